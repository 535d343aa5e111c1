/*
 * Tests the kept previous version through the InstallerTest fixture. An update moves the replaced
 * bundle into a per-product folder under the install folder and records it as "kept". rollback
 * swaps the installed and kept bundles without downloading anything. The cases cover how many
 * versions are kept and how repair, keep_previous, an interrupted install, tampered records, named
 * versions, holds, freeing and uninstall affect the kept copy. The registry is always read back
 * from its file, so each assertion checks what was persisted.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/busy.hpp"
#include "state/files.hpp"
#include "support/installer_fixture.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using testing::err;
using testing::read_text;

// Reads the registry file fresh on every call, so each check sees what the commands wrote to disk
// and not a cached copy.
Registry registry() {
  return state::read_json<Registry>(state::registry_file);
}

// Returns the sorted file names in dir. The error_code form makes a missing folder give an empty
// list instead of throwing.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Versions : public testing::InstallerTest {
 protected:
  fs::path bundle() const { return install_dir / "Alpha.app"; }
  std::string on_disk() const { return read_text(bundle() / "Contents" / "Info.plist"); }
  // Kept versions live in one subfolder per product id under this folder, as the assertion on the
  // kept path's parent shows.
  fs::path kept_root() const { return install_dir / ".kavelo-kept.noindex"; }
  command::Reply rollback(const std::string& id = "alpha") {
    return call("rollback", {{"productId", id}});
  }
  command::Reply install_version(const std::string& version, const std::string& id = "alpha") {
    return call("install_version", {{"productId", id}, {"version", version}});
  }

  // 1.0.0 installed and launched, then updated to 1.1.0.
  void install_and_update() {
    publish_one({});
    ASSERT_EQ(install("alpha"), Json("1.0.0"));
    ASSERT_TRUE(call("launch", {{"productId", "alpha"}}));
    publish_one({.version = "1.1.0"});
    ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
  }
};

TEST_F(Versions, AnUpdateKeepsTheReplacedVersionAndGoingBackUndoesItself) {
  install_and_update();
  const Installed updated = registry().at("alpha");
  ASSERT_TRUE(updated.kept);
  EXPECT_EQ(updated.kept->version, "1.0.0");
  EXPECT_EQ(updated.kept->channel, "stable");
  EXPECT_EQ(updated.kept->apps, std::vector<std::string>{"Alpha.app"});
  const fs::path kept = updated.kept->path;
  // The kept path is one folder per kept version inside the product's subfolder. Its name is not
  // fixed, so only its parent is compared.
  EXPECT_EQ(kept.parent_path(), kept_root() / "alpha");
  EXPECT_EQ(read_text(kept / "Alpha.app" / "Contents" / "Info.plist"), "<plist>1.0.0</plist>");
  // Hidden from the install folder's listing of bundles: only the bundle and the kept place.
  EXPECT_EQ(entries(install_dir), (std::vector<std::string>{".kavelo-kept.noindex", "Alpha.app"}));
  EXPECT_EQ((*call("installed"))["alpha"]["kept"]["version"], "1.0.0");

  // The download count is recorded here so the final check can show that two rollbacks fetched
  // nothing.
  const auto downloads = package_requests().size();
  shell.events.clear();
  ASSERT_EQ(rollback(), Json("1.0.0"));
  // Going back emits only the installing and done phases: there is no resolving or downloading.
  EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"installing", "done"}));
  EXPECT_EQ(progress("alpha").back()["message"], "1.0.0");
  EXPECT_EQ(on_disk(), "<plist>1.0.0</plist>");
  // The bundle's symlink is still a link with its relative target after the move, rather than
  // being copied as a file.
  EXPECT_EQ(fs::read_symlink(bundle() / "Contents" / "Current"), "MacOS/run");
  const Installed back = registry().at("alpha");
  EXPECT_EQ(back.version, "1.0.0");
  EXPECT_EQ(back.last_launched_at, updated.last_launched_at);
  ASSERT_TRUE(back.kept);
  // rollback swaps the two versions: the replaced 1.1.0 now sits at the same kept path, and that
  // product folder holds only one entry.
  EXPECT_EQ(back.kept->version, "1.1.0");
  EXPECT_EQ(back.kept->path, kept.string());
  EXPECT_EQ(read_text(kept / "Alpha.app" / "Contents" / "Info.plist"), "<plist>1.1.0</plist>");
  EXPECT_EQ(entries(kept_root() / "alpha"), std::vector<std::string>{kept.filename()});

  // A second rollback undoes the first, because the kept copy is always the version that was just
  // replaced.
  ASSERT_EQ(rollback(), Json("1.1.0"));
  EXPECT_EQ(on_disk(), "<plist>1.1.0</plist>");
  EXPECT_EQ(registry().at("alpha").kept->version, "1.0.0");
  EXPECT_EQ(package_requests().size(), downloads);  // going back downloads nothing
}

TEST_F(Versions, OneVersionIsKeptAndARepairKeepsTheWayBack) {
  install_and_update();
  const std::string first_kept = registry().at("alpha").kept->path;
  ASSERT_EQ(install("alpha", "repair"), Json("1.1.0"));
  // A repair reinstalls the same version, so the kept 1.0.0 stays at its original path.
  EXPECT_EQ(registry().at("alpha").kept->path, first_kept);
  EXPECT_EQ(registry().at("alpha").kept->version, "1.0.0");

  publish_one({.version = "1.2.0"});
  // An update to 1.2.0 keeps 1.1.0 and deletes the 1.0.0 folder, so only one version is ever kept
  // per product.
  ASSERT_EQ(install("alpha", "update"), Json("1.2.0"));
  const Installed record = registry().at("alpha");
  EXPECT_EQ(record.kept->version, "1.1.0");
  EXPECT_FALSE(fs::exists(first_kept));
  EXPECT_EQ(entries(kept_root() / "alpha"),
            std::vector<std::string>{fs::path(record.kept->path).filename()});
}

TEST_F(Versions, WithKeepingOffTheReplacedBundlesAreRemovedAsBefore) {
  // keep_previous is written to the settings file before any install, so the first update already
  // runs with keeping off.
  Settings settings = state::read_json<Settings>(state::settings_file);
  settings.keep_previous = false;
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  install_and_update();
  EXPECT_FALSE(registry().at("alpha").kept);
  // With keeping off, no kept folder is created at all, so the install folder holds only the
  // bundle.
  EXPECT_EQ(entries(install_dir), std::vector<std::string>{"Alpha.app"});
  EXPECT_EQ(rollback().error(), err("local", "No earlier version is kept."));
}

// An install cut off after its swap leaves bundles the record does not describe: the next
// one keeps nothing under the record's version and clears what the cut-off run left.
TEST_F(Versions, AfterACutOffInstallNothingIsKeptUnderAWrongName) {
  install_and_update();
  // An unknown version folder plus a ".placing" file stand for what an interrupted install leaves
  // behind.
  fs::create_directories(kept_root() / "alpha" / "v-orphan" / "Alpha.app");
  testing::write_text(kept_root() / "alpha" / ".placing", "");
  publish_one({.version = "1.2.0"});
  ASSERT_EQ(install("alpha", "update"), Json("1.2.0"));
  // The update records no kept version and removes the product's whole kept folder, orphan
  // included.
  EXPECT_FALSE(registry().at("alpha").kept);
  EXPECT_FALSE(fs::exists(kept_root() / "alpha"));
}

TEST_F(Versions, GoingBackRefusesWhatItCannotDoAndChangesNothing) {
  // The not-installed refusal is an err(...) object, while a missing argument is rejected earlier
  // as a plain string.
  EXPECT_EQ(rollback().error(), err("local", "Product is not installed."));
  EXPECT_EQ(call("rollback").error(), Json("command rollback missing required key productId"));
  publish_one({});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  EXPECT_EQ(rollback().error(), err("local", "No earlier version is kept."));
  publish_one({.version = "1.1.0"});
  ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
  const Registry before = registry();
  const fs::path kept = before.at("alpha").kept->path;

  // A running process whose command line is the bundle's executable makes rollback refuse with the
  // "running" kind after the installing phase starts.
  system.commands = {(bundle() / "Contents" / "MacOS" / "run").string()};
  shell.events.clear();
  EXPECT_EQ(rollback().error(), err("running", "Close Alpha first."));
  EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"installing", "error"}));
  system.commands.clear();

  // A product already marked busy is refused. The busy mark must be cleared so the later calls in
  // this test can run.
  ASSERT_TRUE(installer::mark_busy("alpha"));
  EXPECT_EQ(rollback().error(), err("local", "This product is already being installed."));
  installer::clear_busy("alpha");
  // None of the refusals changed the registry or the installed bundle.
  EXPECT_EQ(registry(), before);
  EXPECT_EQ(on_disk(), "<plist>1.1.0</plist>");

  // A record pointing its kept version anywhere but the launcher's own place is not followed:
  // neither going back nor freeing touches that folder.
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere / "Alpha.app");
  Registry tampered = before;
  // The tampered record points the kept path outside the kept folder. rollback rejects it as
  // incomplete, and kept_sizes and free_kept both ignore it.
  tampered.at("alpha").kept->path = elsewhere.string();
  ASSERT_TRUE(state::write_json(state::registry_file, tampered));
  EXPECT_EQ(rollback().error(), err("local", "The kept version is incomplete."));
  EXPECT_EQ(call("kept_sizes"), Json::object());
  (void)call("free_kept");
  EXPECT_TRUE(fs::exists(elsewhere / "Alpha.app"));
  EXPECT_EQ(on_disk(), "<plist>1.1.0</plist>");

  // The intact record is restored and only the kept bundle is removed. rollback then finds the
  // kept copy incomplete and leaves the installed 1.1.0 in place.
  ASSERT_TRUE(state::write_json(state::registry_file, before));
  fs::remove_all(kept / "Alpha.app");
  EXPECT_EQ(rollback().error(), err("local", "The kept version is incomplete."));
  EXPECT_EQ(on_disk(), "<plist>1.1.0</plist>");
}

TEST_F(Versions, InstallsANamedReleaseForThisComputerOnAnyChannel) {
  const Json old_release = make_release({});
  const Json current = make_release({.version = "1.1.0"});
  const Json beta = make_release({.version = "1.2.0-beta.1", .channel = "beta"});
  // This release targets another architecture, so it is listed but never installable on this
  // machine.
  const Json intel = make_release({.version = "0.9.0", .arch = "x86_64"});
  publish({{"alpha", {old_release, current, beta, intel}}});
  ASSERT_EQ(install("alpha"), Json("1.1.0"));

  ASSERT_EQ(install_version("1.0.0"), Json("1.0.0"));
  EXPECT_EQ(on_disk(), "<plist>1.0.0</plist>");
  // Installing a named version keeps the replaced one just like an update does.
  EXPECT_EQ(registry().at("alpha").kept->version, "1.1.0");
  ASSERT_EQ(install_version("1.2.0-beta.1"), Json("1.2.0-beta.1"));
  // Installing a beta release moves the record to the beta channel.
  EXPECT_EQ(registry().at("alpha").channel, "beta");
  EXPECT_EQ(registry().at("alpha").kept->version, "1.0.0");

  const Registry before = registry();
  // A release for another architecture, an unpublished version and an inexact "1.0" (which does
  // not match 1.0.0) all get the same refusal.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"0.9.0", err("local", "Version 0.9.0 is not available for this system.")},
      {"3.0.0", err("local", "Version 3.0.0 is not available for this system.")},
      {"1.0", err("local", "Version 1.0 is not available for this system.")},
  };
  for (const auto& [version, expected] : refused) {
    SCOPED_TRACE(version);
    shell.events.clear();
    EXPECT_EQ(install_version(version).error(), expected);
    // Each refusal happens during resolving, before any download or install phase.
    EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"resolving", "error"}));
  }
  // An id missing from the catalog is reported as unknown, which is different from a known product
  // that is not installed.
  EXPECT_EQ(install_version("1.0.0", "nobody").error(), err("local", "Unknown product."));
  EXPECT_EQ(call("install_version", {{"productId", "alpha"}}).error(),
            Json("command install_version missing required key version"));
  EXPECT_EQ(registry(), before);
}

TEST_F(Versions, ServerModeRefusesANamedVersionBeforeAnythingStarts) {
  home.set_env("KAVELO_CATALOG", "");
  EXPECT_EQ(install_version("1.0.0").error(),
            err("local", "This catalog does not offer a choice of versions."));
  // No event, server request or registry entry exists, so the refusal came before any work
  // started.
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(registry().empty());
}

TEST_F(Versions, AHoldStaysThroughUpdatesAndGoingBackAndShowsInTheInventory) {
  EXPECT_EQ(call("hold_product", {{"productId", "alpha"}, {"held", true}}).error(),
            err("local", "Product is not installed."));
  install_and_update();
  // held must be a JSON boolean. The string "yes" is rejected by argument parsing with the text
  // shown.
  EXPECT_EQ(call("hold_product", {{"productId", "alpha"}, {"held", "yes"}}).error(),
            Json("invalid args `held` for command `hold_product`: invalid type: string, expected "
                 "a boolean"));
  EXPECT_EQ(call("hold_product", {{"productId", "alpha"}, {"held", true}}), Json(true));
  EXPECT_EQ((*call("installed"))["alpha"]["held"], true);
  // A manual update still goes ahead; the hold is the interface's to honour.
  publish_one({.version = "1.2.0"});
  // The hold does not block a manual update or a rollback, and it survives both.
  ASSERT_EQ(install("alpha", "update"), Json("1.2.0"));
  ASSERT_EQ(rollback(), Json("1.1.0"));
  EXPECT_TRUE(registry().at("alpha").held);

  EXPECT_EQ(call("hold_product", {{"productId", "alpha"}, {"held", false}}), Json(false));
  // Once the hold is released, the "held" key is dropped from the registry file entirely rather
  // than stored as false.
  EXPECT_EQ(read_text(home.data_dir() / "registry.json").find("held"), std::string::npos);
}

TEST_F(Versions, FreeingKeptVersionsLeavesTheInstalledBundles) {
  install_and_update();
  const fs::path kept = registry().at("alpha").kept->path;
  auto sizes = call("kept_sizes");
  ASSERT_TRUE(sizes);
  const std::uint64_t kept_bytes = (*sizes)["alpha"].get<std::uint64_t>();
  EXPECT_GT(kept_bytes, 0u);
  // What a cut-off uninstall left of another product goes too.
  fs::create_directories(kept_root() / "gone" / "v-abc123" / "Gone.app");
  testing::write_text(kept_root() / "gone" / "v-abc123" / "Gone.app" / "x", "12345");

  // free_kept returns the bytes removed: the kept bundle's size plus 5 for the orphan's file
  // "12345".
  EXPECT_EQ(call("free_kept"), Json(kept_bytes + 5));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(kept_root() / "gone"));
  EXPECT_FALSE(registry().at("alpha").kept);
  EXPECT_EQ(on_disk(), "<plist>1.1.0</plist>");
  // The installed bundle is untouched and still reports intact.
  EXPECT_EQ((*call("installed"))["alpha"]["intact"], true);
  EXPECT_EQ(call("kept_sizes"), Json::object());
  // Once everything is freed, a second call removes nothing and returns 0.
  EXPECT_EQ(call("free_kept"), Json(0));
}

TEST_F(Versions, UninstallTakesTheKeptVersionAlong) {
  install_and_update();
  // An uninstall with deleteData false still removes the product's kept folder together with the
  // bundle.
  ASSERT_TRUE(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}));
  EXPECT_FALSE(fs::exists(kept_root() / "alpha"));
  EXPECT_FALSE(fs::exists(bundle()));
}

}  // namespace
}  // namespace kavelo
