/*
 * Checks the verify_product command through the InstallerTest fixture. Installing a release that
 * has a signed file list stores that list under the data folder as one JSON file per version.
 * verify then compares the installed bundle against the list and reports missing, changed and
 * extra paths. A list that does not match its signature stops the install before the package is
 * downloaded. Only the lists of the installed version and the kept version remain on disk.
 */
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "state/files.hpp"
#include "support/installer_fixture.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using testing::err;
using testing::InstallerTest;

// verify's reply when the installed files match the list exactly: all three arrays are present and
// empty.
const Json intact = {
    {"missing", Json::array()}, {"changed", Json::array()}, {"extra", Json::array()}};

class VerifyProduct : public InstallerTest {
 protected:
  command::Reply verify(const std::string& id = "alpha") {
    return call("verify_product", {{"productId", id}});
  }
  // Each version's list is stored here as "<version>.json", as the checks on the install and on
  // pruning show.
  fs::path lists() const { return home.data_dir() / "file-lists" / "alpha"; }
  fs::path contents() const { return install_dir / "Alpha.app" / "Contents"; }
};

TEST_F(VerifyProduct, AnInstallKeepsItsListAndVerifiesIntactUntilFilesChange) {
  publish_one({.file_list = true});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  // The list is fetched quietly: the events are the package's alone.
  EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"resolving", "downloading", "verifying",
                                                       "installing", "done"}));
  EXPECT_TRUE(fs::is_regular_file(lists() / "1.0.0.json"));
  EXPECT_EQ(verify(), intact);

  // Only the content changes here, so reporting it as changed shows that verify compares contents
  // and not just sizes.
  testing::write_text(contents() / "Info.plist", "<plist>9.9.9</plist>");  // same size
  fs::remove(contents() / "MacOS" / "run");
  testing::write_text(contents() / "MacOS" / "dropped", "");
  // Each category lists paths relative to the install folder, and a single tampered bundle can
  // fill all three at once.
  EXPECT_EQ(verify(), Json({{"missing", {"Alpha.app/Contents/MacOS/run"}},
                            {"changed", {"Alpha.app/Contents/Info.plist"}},
                            {"extra", {"Alpha.app/Contents/MacOS/dropped"}}}));

  // The repair action puts the release back, and it verifies again.
  ASSERT_EQ(install("alpha", "repair"), Json("1.0.0"));
  EXPECT_EQ(verify(), intact);
}

TEST_F(VerifyProduct, ProductsWithoutAListSaySo) {
  // With nothing installed, the not-installed refusal comes before any question of a list.
  EXPECT_EQ(verify(), tl::unexpected(err("local", "Product is not installed.")));

  // A release signed before lists existed.
  publish_one({});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  // publish_one without file_list publishes the package alone, so the install succeeds but no list
  // is stored for 1.0.0.
  EXPECT_EQ(verify(), tl::unexpected(err("local", "No file list for this version.")));

  // Found by detection.
  fs::create_directories(install_dir / "Notes.app" / "Contents");
  // The detected product never went through an install, so no list exists for it either and it
  // gets the same reply.
  Json known = Json::array(
      {{{"id", "notes"}, {"install", {{"apps", {"Notes.app"}}, {"launch", "Notes.app"}}}}});
  EXPECT_EQ(call("detect_installed", {{"products", known}}), Json::array({"notes"}));
  EXPECT_EQ(verify("notes"), tl::unexpected(err("local", "No file list for this version.")));
}

TEST_F(VerifyProduct, AListThatIsNotTheSignedOneInstallsNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& list)> harm;
    std::string message;
  };
  // Each case damages the published list before installing. Every case must leave no registry
  // entry and no bundle, and must not download the package.
  const std::vector<Case> cases = {
      // Same size, not JSON: refused by its digest before the reader sees it.
      {"bytes changed",
       [](const fs::path& list) {
         testing::write_text(list, std::string(fs::file_size(list), '{'));
       },
       "Downloaded file is corrupted (checksum mismatch). Try again."},
      {"longer and different",
       [](const fs::path& list) {
         testing::write_text(list, std::string(fs::file_size(list) + 1, ' '));
       },
       "Downloaded file is corrupted (checksum mismatch). Try again."},
      {"gone from the server", [](const fs::path& list) { fs::remove(list); },
       "Download failed: HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    // Publishing again at the start of each case restores an intact list, so the cases do not
    // build on each other's damage.
    publish_one({.file_list = true});
    const fs::path list = origin / "packages" / "alpha-1.0.0.files.json";
    ASSERT_TRUE(fs::exists(list));
    c.harm(list);
    EXPECT_EQ(install("alpha"), tl::unexpected(err("local", c.message))) << c.what;
    // The registry is read from disk to show that the refused install recorded nothing.
    EXPECT_TRUE(state::read_json<Registry>(state::registry_file).empty()) << c.what;
    EXPECT_FALSE(fs::exists(install_dir / "Alpha.app")) << c.what;
    // Nothing of the package was fetched.
    for (const Json& request : package_requests()) {
      EXPECT_NE(request["path"], "/packages/alpha-1.0.0.dmg") << c.what;
    }
  }
}

TEST_F(VerifyProduct, ListsOfVersionsNeitherInstalledNorKeptArePruned) {
  // The error_code form makes a missing lists folder give an empty set instead of throwing.
  auto names = [&] {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(lists(), ec); !ec && it != fs::directory_iterator(); ++it) {
      out.insert(it->path().filename().string());
    }
    return out;
  };
  // Three updates in a row leave 1.2.0 installed and 1.1.0 kept. The list of 1.0.0 has been
  // replaced twice and is pruned.
  for (const char* version : {"1.0.0", "1.1.0", "1.2.0"}) {
    publish_one({.version = version, .file_list = true});
    ASSERT_EQ(install("alpha", "update"), Json(version));
  }
  // 1.2.0 installed, 1.1.0 kept as the way back.
  EXPECT_EQ(names(), (std::set<std::string>{"1.1.0.json", "1.2.0.json"}));
  // After going back, 1.1.0 is installed again and verifies against its own stored list.
  ASSERT_EQ(call("rollback", {{"productId", "alpha"}}), Json("1.1.0"));
  EXPECT_EQ(verify(), intact);

  // A release without a list drops a stale list of the same version.
  publish_one({.version = "1.1.0"});
  // Repairing with a list-less 1.1.0 deletes 1.1.0.json. 1.2.0.json survives because 1.2.0 is now
  // the kept version.
  ASSERT_EQ(install("alpha", "repair"), Json("1.1.0"));
  EXPECT_EQ(names(), (std::set<std::string>{"1.2.0.json"}));
  EXPECT_EQ(verify(), tl::unexpected(err("local", "No file list for this version.")));

  // Uninstalling removes the product's whole lists folder, not just the current version's file.
  ASSERT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(lists()));
}

}  // namespace
}  // namespace kavelo
