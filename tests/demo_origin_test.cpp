// The demo origin that the run command serves: its catalog and every release must pass the
// launcher's own checks, and every disk image must hold runnable bundles as the manifests name
// them, so that a newcomer's first install cannot fail on the demo itself.

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "catalog/cache.hpp"
#include "catalog/catalog.hpp"
#include "release/digest.hpp"
#include "release/file_list.hpp"
#include "release/manifest.hpp"
#include "release/signature.hpp"
#include "release/version.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Making twelve images of a few hundred kilobytes takes well under this.
constexpr auto maker_limit = 60s;

// One entry of an image as the archive reader sees it.
struct Entry {
  mode_t type = 0;
  mode_t permissions = 0;
  std::string symlink;
  std::string content;
};

// Every entry of an image, keyed by its path without a leading "./" or "/"; the contents of
// Info.plist files and the first bytes of executables are kept for the checks below.
std::optional<std::map<std::string, Entry>> read_image(const fs::path& image) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  if (archive_read_open_filename(reader.get(), image.c_str(), 1 << 16) != ARCHIVE_OK) {
    ADD_FAILURE() << image << ": " << archive_error_string(reader.get());
    return std::nullopt;
  }
  std::map<std::string, Entry> entries;
  archive_entry* header = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
    std::string path = archive_entry_pathname(header);
    while (path.starts_with("./") || path.starts_with("/")) path.erase(0, path[0] == '/' ? 1 : 2);
    while (path.ends_with("/")) path.pop_back();
    if (path.empty() || path == ".") continue;
    Entry entry;
    entry.type = archive_entry_filetype(header);
    entry.permissions = archive_entry_perm(header);
    if (const char* target = archive_entry_symlink(header)) entry.symlink = target;
    if (entry.type == AE_IFREG) {
      const std::size_t keep = path.ends_with("Info.plist") ? 1 << 16 : 4;
      std::string bytes(keep, '\0');
      const auto got = archive_read_data(reader.get(), bytes.data(), bytes.size());
      if (got > 0) entry.content = bytes.substr(0, static_cast<std::size_t>(got));
    }
    entries[path] = entry;
  }
  if (status != ARCHIVE_EOF) {
    ADD_FAILURE() << image << ": " << archive_error_string(reader.get());
    return std::nullopt;
  }
  return entries;
}

// A string member of a property list's top-level dictionary, or the empty text.
std::string plist_string(const std::string& text, const char* key) {
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
  std::string value;
  if (root && plist_get_node_type(root) == PLIST_DICT) {
    if (plist_t node = plist_dict_get_item(root, key);
        node && plist_get_node_type(node) == PLIST_STRING) {
      char* chars = nullptr;
      plist_get_string_val(node, &chars);
      if (chars) value = chars;
      std::free(chars);
    }
  }
  if (root) plist_free(root);
  return value;
}

class DemoOrigin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    origin_ = new fs::path(fs::temp_directory_path() /
                           ("kavelo-demo-origin-" + std::to_string(::getpid())));
    fs::remove_all(*origin_);
    testing::ChildProcess maker(
        {KAVELO_DEMO_MAKER, "--update", KAVELO_SIGN_PATH, KAVELO_DEV_KEY_PATH, origin_->string()});
    maker_status_ = maker.wait(maker_limit);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*origin_);
    delete origin_;
  }
  void SetUp() override { ASSERT_EQ(maker_status_, 0) << "make-origin failed"; }

  // The catalog as a value, once the launcher has accepted its signature and text.
  static Json catalog() {
    const std::string text = testing::read_text(*origin_ / "catalog.json");
    auto parsed = catalog::parse({text, testing::read_text(*origin_ / "catalog.json.sig")});
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    if (!parsed) return Json::object();
    return json::parse(text).value_or(Json::object());
  }

  static inline fs::path* origin_ = nullptr;
  static inline std::optional<int> maker_status_;
};

TEST_F(DemoOrigin, CatalogIsSignedWithTheTrustedKey) {
  const Json products = catalog()["products"];
  ASSERT_TRUE(products.is_array());
  std::set<std::string> ids;
  for (const auto& product : products) ids.insert(product.value("id", ""));
  EXPECT_EQ(ids, (std::set<std::string>{"studio", "notes", "sketch"}));

  // One changed byte is refused: the check above is a real one.
  std::string text = testing::read_text(*origin_ / "catalog.json");
  text[text.find("Studio")] = 's';
  EXPECT_FALSE(catalog::parse({text, testing::read_text(*origin_ / "catalog.json.sig")}));
}

// Each release passes the checks an install makes before downloading, and its package is the
// file the manifest describes, an image with the named bundles laid out as the platform runs
// them.
TEST_F(DemoOrigin, EveryReleaseVerifiesAndItsImageHoldsRunnableBundles) {
  std::size_t releases = 0;
  const Json products = catalog()["products"];
  for (const auto& product : products) {
    const std::string id = product["id"];
    for (const auto& release : product["releases"]) {
      SCOPED_TRACE(id + " " + release.value("version", ""));
      ++releases;
      const std::string text = release["manifest"];
      ASSERT_TRUE(installer::verify_release_sig(text, release["signature"].get<std::string>()));
      auto manifest = installer::parse_manifest(text);
      ASSERT_TRUE(manifest) << manifest.error();
      auto fits = installer::verify_manifest(*manifest, id);
      ASSERT_TRUE(fits) << fits.error();
      EXPECT_EQ(manifest->version, release["version"]);
      EXPECT_EQ(manifest->channel, release["channel"]);
      EXPECT_EQ(manifest->package.format, "dmg");
      EXPECT_EQ(manifest->install.apps, product["install"]["apps"].get<std::vector<std::string>>());

      const std::string url = release["url"];
      ASSERT_FALSE(url.starts_with("/") || url.find("..") != std::string::npos) << url;
      const fs::path package = *origin_ / url;
      ASSERT_EQ(fs::file_size(package), manifest->package.size);
      EXPECT_TRUE(installer::digest_matches(package, manifest->package.sha256));
      // Its file list is published beside it, as signed, and names every bundle.
      ASSERT_TRUE(manifest->files);
      const fs::path list = *origin_ / manifest->files->url;
      ASSERT_EQ(fs::file_size(list), manifest->files->size);
      EXPECT_TRUE(installer::digest_matches(list, manifest->files->sha256));
      auto listed = installer::parse_file_list(testing::read_text(list));
      ASSERT_TRUE(listed) << listed.error();
      for (const auto& app : manifest->install.apps) {
        EXPECT_TRUE(std::any_of(listed->entries.begin(), listed->entries.end(),
                                [&](const installer::FileEntry& e) { return e.path == app; }))
            << app;
      }

      auto entries = read_image(package);
      ASSERT_TRUE(entries);
      for (const auto& app : manifest->install.apps) {
        SCOPED_TRACE(app);
        const auto at = [&](const std::string& path) -> const Entry* {
          auto found = entries->find(app + "/" + path);
          return found == entries->end() ? nullptr : &found->second;
        };
        const Entry* plist = at("Contents/Info.plist");
        ASSERT_TRUE(plist && plist->type == AE_IFREG);
        EXPECT_EQ(plist_string(plist->content, "CFBundleShortVersionString"), manifest->version);
        const std::string exe = plist_string(plist->content, "CFBundleExecutable");
        ASSERT_FALSE(exe.empty());
        // A native program: a script's command line would start with its interpreter, and the
        // running check looks for the bundle's own path.
        const Entry* program = at("Contents/MacOS/" + exe);
        ASSERT_TRUE(program && program->type == AE_IFREG);
        EXPECT_EQ(program->content,
                  "\x7f"
                  "ELF");
        EXPECT_EQ(program->permissions & 0111, 0111);
        const Entry* link = at("Contents/Resources/Base.lproj");
        ASSERT_TRUE(link && link->type == AE_IFLNK);
        EXPECT_EQ(link->symlink, "en.lproj");
        const Entry* linked = at("Contents/Resources/" + link->symlink);
        EXPECT_TRUE(linked && linked->type == AE_IFDIR);
      }
    }
  }
  EXPECT_EQ(releases, 5u);
}

// The newer Notes comes with its patch from the plain origin's version. The patch and the file
// lists are made from the bundles, so a second build of the origin gives the same bytes and a
// Notes installed from one build takes the patch of another.
TEST_F(DemoOrigin, PatchesAndListsAreTheSameInEveryBuild) {
  const fs::path again = *origin_ / ".." / (origin_->filename().string() + "-again");
  testing::ChildProcess maker(
      {KAVELO_DEMO_MAKER, "--update", KAVELO_SIGN_PATH, KAVELO_DEV_KEY_PATH, again.string()});
  ASSERT_EQ(maker.wait(maker_limit), 0);
  for (const auto& entry : fs::directory_iterator(*origin_ / "packages")) {
    if (entry.path().extension() == ".dmg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(testing::read_text(entry.path()),
              testing::read_text(again / "packages" / entry.path().filename()));
  }
  EXPECT_TRUE(fs::is_regular_file(again / "packages" / "notes-1.8.0-1.9.0.kvpatch"));
  fs::remove_all(again);
}

// The demo shows an update: an installed stable Notes 1.8.0 and Studio 2.4.1 each have a newer
// release, Notes on its own channel and Studio on the beta channel.
TEST_F(DemoOrigin, OffersAnUpdateOnEachPath) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> versions;
  const Json products = catalog()["products"];
  for (const auto& product : products) {
    for (const auto& release : product["releases"]) {
      versions[product["id"]].emplace_back(release["version"], release["channel"]);
    }
  }
  using Versions = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(versions["notes"], (Versions{{"1.8.0", "stable"}, {"1.9.0", "stable"}}));
  EXPECT_EQ(versions["studio"], (Versions{{"2.4.1", "stable"}, {"2.5.0-beta.2", "beta"}}));
  EXPECT_EQ(installer::compare_versions("2.5.0-beta.2", "2.4.1"), std::strong_ordering::greater);
}

}  // namespace
}  // namespace kavelo
