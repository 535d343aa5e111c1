/*
 * Exercises the installer end to end through the InstallerTest fixture. Each test publishes
 * releases to a fake origin, drives commands such as install, launch, uninstall and
 * detect_installed through the fixture's call and install helpers, then checks the file system,
 * the registry file and the requests the scripted server saw. Tests that need something in flight
 * start a command with app::handle_call, hold it in a system.before_attach hook or by trickling
 * the body, and pump shell.run_posted_within until the reply callback fills an optional. A few
 * plain TEST cases call swap_in, free_space and download directly against a TempHome, and
 * ExchangeRefused forces the two-rename swap path for one scope.
 */
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "installer/download.hpp"
#include "installer/macos/install.hpp"
#include "installer/macos/swap.hpp"
#include "installer/placement.hpp"
#include "state/files.hpp"
#include "support/installer_fixture.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using testing::err;
using testing::InstallerTest;

// Uses the error_code overload so a missing or unreadable file reads as 0 instead of throwing,
// which lets the cancel test poll a part file before the download has created it.
std::uint64_t length(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Reads the registry file fresh on each call, so an assertion sees what the installer last wrote
// to disk.
Registry registry() {
  return state::read_json<Registry>(state::registry_file);
}

// The exchange of two names refused as a file system without it refuses it, for one scope
// (0: the system's own answer).
struct ExchangeRefused {
  // The refusal holds until destruction, and the destructor resets it to 0 even when an ASSERT
  // returns early, so no later test inherits a refused exchange.
  explicit ExchangeRefused(int error) { installer::macos::refuse_exchange_for_tests(error); }
  ~ExchangeRefused() { installer::macos::refuse_exchange_for_tests(0); }
  // Copying is deleted so only one object ever performs the reset.
  ExchangeRefused(const ExchangeRefused&) = delete;
  ExchangeRefused& operator=(const ExchangeRefused&) = delete;
};

// Walks one product through its whole life: install, launch, update, no-op update, listing, sizing
// and uninstall with data.
TEST_F(InstallerTest, InstallsUpdatesLaunchesAndUninstalls) {
  publish_one({});
  auto first = install("alpha");
  ASSERT_TRUE(first) << first.error().dump();
  EXPECT_EQ(*first, "1.0.0");
  EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"resolving", "downloading", "verifying",
                                                       "installing", "done"}));
  // The final progress event carries zero counters and the installed version as its message.
  EXPECT_EQ(progress("alpha").back(), Json({{"product_id", "alpha"},
                                            {"phase", "done"},
                                            {"received", 0},
                                            {"total", 0},
                                            {"message", "1.0.0"}}));
  const fs::path bundle = install_dir / "Alpha.app";
  // The Current symlink inside Contents must survive as a link, not as a copied folder.
  EXPECT_TRUE(fs::is_symlink(bundle / "Contents" / "Current"));
  EXPECT_EQ(testing::read_text(bundle / "Contents" / "Info.plist"), "<plist>1.0.0</plist>");
  // Nothing of the placement is left behind: no package, staging copy, backup or mount point.
  EXPECT_TRUE(fs::is_empty(cache()));
  // The single entry left in the install folder is the bundle itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1);
  Installed record = registry().at("alpha");
  EXPECT_EQ(record.version, "1.0.0");
  EXPECT_EQ(record.install_dir, install_dir.string());
  EXPECT_EQ(record.data.app_support, std::vector<std::string>{"Alpha"});
  // A fresh install has no launch time until launch is called.
  EXPECT_FALSE(record.last_launched_at);

  ASSERT_TRUE(call("launch", {{"productId", "alpha"}}));
  // Launching goes through an "open" of the bundle path, recorded by the fake system.
  EXPECT_EQ(system.calls().back(), "open " + bundle.string());
  const auto launched_at = registry().at("alpha").last_launched_at;
  ASSERT_TRUE(launched_at);

  // An update replaces the bundle and keeps the launch time.
  publish_one({.version = "1.1.0"});
  // Clearing the events makes phases() report only the update that follows.
  shell.events.clear();
  ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
  EXPECT_EQ(testing::read_text(bundle / "Contents" / "Info.plist"), "<plist>1.1.0</plist>");
  EXPECT_EQ(registry().at("alpha").version, "1.1.0");
  EXPECT_EQ(registry().at("alpha").last_launched_at, launched_at);

  // The same version again as an update has nothing to do.
  shell.events.clear();
  ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
  // An update to the already installed version skips downloading, verifying and installing.
  EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"resolving", "done"}));

  Json listed = *call("installed");
  EXPECT_EQ(listed["alpha"]["intact"], true);
  EXPECT_EQ(listed["alpha"]["version"], "1.1.0");
  auto sizes = call("app_sizes");
  ASSERT_TRUE(sizes);
  EXPECT_GT((*sizes)["alpha"].get<std::uint64_t>(), 0u);

  // This folder matches the release's app_support entry "Alpha", so deleteData must remove it.
  const fs::path data = home.root() / "share" / "Alpha";
  fs::create_directories(data);
  ASSERT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", true}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(data));
  // Deleting data also removes the product's preferences domain through the defaults command.
  EXPECT_EQ(system.calls().back(), "defaults delete cz.kavelo.alpha");
  EXPECT_TRUE(registry().empty());
  // Static mode reports nothing.
  for (const Json& request : server.requests())
    EXPECT_FALSE(request["path"] == "/v1/installations");
}

// Every case must fail before any download starts, so no package request, cache file or install
// folder may appear.
TEST_F(InstallerTest, RefusesWhatMustNotBeInstalled) {
  Json good = make_release({});
  Json other_product = make_release({.product = "beta"});
  Json tampered = good;
  // Appending a space changes the manifest bytes while the signature stays the same, so signature
  // verification must fail.
  tampered["manifest"] = tampered["manifest"].get<std::string>() + " ";
  Json insecure = good;
  insecure["url"] = "http://example.com/packages/alpha-1.0.0.dmg";
  // Only an x86_64 build is published, while the server-mode test shows this host resolving as
  // arm64, so no release matches.
  Json x86 = make_release({.version = "2.0.0", .arch = "x86_64"});
  // Data names whose removal would take the launcher's own files or the desktop's.
  Json own_folder = make_release({.version = "3.0.1", .app_support = {"KAVELO"}});
  Json own_folder_lower = make_release({.version = "3.0.2", .app_support = {"kavelo"}});
  // One acceptable name next to an invalid one still rejects the whole manifest.
  Json keyring = make_release({.version = "3.0.3", .app_support = {"Alpha", "keyrings"}});

  struct Case {
    const char* name;
    std::vector<Json> releases;
    std::string product;
    std::string action;
    std::string message;
  };
  const Case cases[] = {
      {"capitalised action", {good}, "alpha", "Install", "bad action"},
      {"unknown product", {good}, "gamma", "install", "Unknown product."},
      {"no release for this computer",
       {x86},
       "alpha",
       "install",
       "No release is available for this system."},
      {"manifest changed after signing",
       {tampered},
       "alpha",
       "install",
       "Release signature is invalid. The package was not installed."},
      {"another product's manifest",
       {other_product},
       "alpha",
       "install",
       "manifest is for another product"},
      {"plain http to another host", {insecure}, "alpha", "install", "insecure download url"},
      {"the launcher's data folder",
       {own_folder},
       "alpha",
       "install",
       "manifest has invalid data entries"},
      {"the launcher's data folder in lower case",
       {own_folder_lower},
       "alpha",
       "install",
       "manifest has invalid data entries"},
      {"the desktop's keyrings",
       {keyring},
       "alpha",
       "install",
       "manifest has invalid data entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing replaces the releases of the previous case, so each case sees only its own.
    publish({{"alpha", c.releases}});
    shell.events.clear();
    EXPECT_EQ(install(c.product, c.action), tl::unexpected(err("local", c.message)));
    // Only the rejected action is checked for an empty event list, because the other cases reach
    // at least the resolving phase first.
    if (c.action == "Install") {
      EXPECT_TRUE(shell.events.empty());
    }
  }
  // Nothing was downloaded or written for any of them.
  EXPECT_TRUE(package_requests().empty());
  // The cache may not exist at all, since nothing had a reason to create it.
  EXPECT_TRUE(!fs::exists(cache()) || fs::is_empty(cache()));
  EXPECT_FALSE(fs::exists(install_dir));
}

// Unlike the refusals above, the package format is only checked once the package is on disk.
TEST_F(InstallerTest, AFormatOtherThanDmgIsRefusedAfterItsDownload) {
  publish_one({.format = "zip"});
  EXPECT_EQ(install("alpha"),
            tl::unexpected(err("local", "Package format .zip is not supported on macOS.")));
  // Exactly one package request: the unsupported format is not retried.
  EXPECT_EQ(package_requests().size(), 1u);
  EXPECT_TRUE(registry().empty());
}

// Each fault of the package server, what the install ends with, and what the cache keeps.
TEST_F(InstallerTest, DownloadFaultsEndAsTheyShould) {
  struct Case {
    const char* name;
    // Each rule becomes the fake server's script for the package path, which is filled in per
    // case.
    Json rule;  // without "path"
    std::optional<std::string> error;
    std::vector<std::string> ranges;  // "range" header of each package request ("" for none)
  };
  // Each case pairs a server fault with the expected reply and the range header of every package
  // request the installer then makes.
  const Case cases[] = {
      {"body one byte short, then resumed",
       {{"size_delta", -1}, {"times", 1}},
       std::nullopt,
       {"", "bytes=@-1-"}},
      {"connection dropped mid-body, then resumed",
       {{"drop_after", 1000}, {"times", 1}},
       std::nullopt,
       {"", "bytes=1000-"}},
      {"body one byte long",
       {{"size_delta", 1}, {"times", 1}},
       "Downloaded file is corrupted (checksum mismatch). Try again.",
       {""}},
      {"not found four times",
       {{"status", 404}},
       "Download failed: HTTP 404 Not Found",
       {"", "", "", ""}},
      {"slow trickle", {{"trickle_ms", 2}}, std::nullopt, {""}},
  };
  // Each case gets its own version, and so its own package path and digest, so no part file from
  // an earlier case can be resumed.
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string version = "1.0." + std::to_string(++serial);
    Json release = publish_one({.version = version});
    const auto manifest = Json::parse(release["manifest"].get<std::string>());
    const std::uint64_t total = manifest["package"]["size"];
    const std::string sha = manifest["package"]["sha256"];
    Json rule = c.rule;
    rule["path"] = "/packages/alpha-" + version + ".dmg";
    // Resetting clears the request log, so package_requests() counts only this case's requests.
    server.reset();
    server.script(Json::array({rule}));

    auto reply = install("alpha");
    if (c.error) {
      EXPECT_EQ(reply, tl::unexpected(err("local", *c.error)));
    } else {
      EXPECT_EQ(reply, Json(version));
    }
    Json requests = package_requests();
    // The 404 case shows four plain attempts without a range, because no part file was ever
    // written to resume from.
    ASSERT_EQ(requests.size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      std::string expected = c.ranges[i];
      // A body one byte short leaves total-1 bytes in the part file, so the resume asks from
      // there; a 4096-byte package resumes with "bytes=4095-".
      if (expected == "bytes=@-1-") expected = "bytes=" + std::to_string(total - 1) + "-";
      EXPECT_EQ(requests[i]["headers"].value("range", ""), expected) << i;
    }
    // Failed or not, no part file stays: the digest failure deletes it, a 404 never opens it.
    EXPECT_FALSE(fs::exists(cache() / (sha + ".part")));
  }
}

// A stale part file exists, the client asks to resume, and the server answers with the whole body,
// which must overwrite the part file rather than extend it.
TEST_F(InstallerTest, AServerIgnoringTheRangeRewritesThePartFile) {
  Json release = publish_one({});
  const auto manifest = Json::parse(release["manifest"].get<std::string>());
  const std::string sha = manifest["package"]["sha256"];
  fs::create_directories(cache());
  // 5000 junk bytes stand in the part file named after the package digest, so the installer treats
  // them as a download to resume.
  testing::write_text(cache() / (sha + ".part"), std::string(5000, 'Z'));
  server.script(Json::array({{{"path", "/packages/alpha-1.0.0.dmg"}, {"ignore_range", true}}}));
  auto reply = install("alpha");
  ASSERT_EQ(reply, Json("1.0.0")) << reply.error().dump();
  // The resume request still carries a range from the end of the junk.
  EXPECT_EQ(package_requests()[0]["headers"]["range"], "bytes=5000-");
  // "received" counted from 0 again: it ends at the package size, not 5000 beyond it, and the
  // digest matched, so the part file was written from its start.
  const std::uint64_t total = manifest["package"]["size"];
  std::uint64_t last = 0;
  for (const Json& e : progress("alpha")) {
    if (e["phase"] == "downloading") last = e["received"];
  }
  EXPECT_EQ(last, total);
}

// Cancels a slow download mid-body, checks that the guards refuse concurrent work meanwhile, then
// shows that the next install resumes from the kept bytes.
TEST_F(InstallerTest, ACancelledDownloadKeepsItsPartFileAndResumesWithARange) {
  // Padding plus a 5 ms trickle makes the download slow enough for the polling loop to catch it
  // after 10000 bytes.
  Json release = publish_one({.padding = 200000});
  const auto manifest = Json::parse(release["manifest"].get<std::string>());
  const fs::path part = cache() / (manifest["package"]["sha256"].get<std::string>() + ".part");
  server.script(Json::array({{{"path", "/packages/alpha-1.0.0.dmg"}, {"trickle_ms", 5}}}));

  std::optional<command::Reply> reply;
  // Runs the install asynchronously; the reply lands later through posted work on the shell.
  app::handle_call(dispatcher, "main", {"install", {{"productId", "alpha"}, {"action", "install"}}},
                   [&reply](command::Reply r) { reply = std::move(r); });
  while (length(part) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A second install of the same product meanwhile is refused; the first goes on.
  EXPECT_EQ(install("alpha"),
            tl::unexpected(err("local", "This product is already being installed.")));
  // The cache cannot be cleared while any installation is running.
  EXPECT_EQ(call("clear_cache"), tl::unexpected(err("local", "An installation is running.")));
  // Cancelling answers at once; the install itself ends later with a "cancelled" error.
  ASSERT_EQ(call("cancel_install", {{"productId", "alpha"}}), Json(nullptr));
  while (!reply) shell.run_posted_within(std::chrono::milliseconds(20));
  EXPECT_EQ(*reply, tl::unexpected(err("local", "cancelled")));
  EXPECT_EQ(phases("alpha").back(), "cancelled");
  // The part file keeps at least the bytes seen before the cancel, so the next range can start
  // there.
  const std::uint64_t kept = length(part);
  EXPECT_GE(kept, 10000u);

  // The reset makes the resumed request the first one in the log.
  server.reset();
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  EXPECT_EQ(package_requests()[0]["headers"]["range"], "bytes=" + std::to_string(kept) + "-");
}

// Only files directly in the cache count: 300 + 700 = 1000 bytes, while the 5000 bytes inside the
// mnt-x folder are neither counted nor removed.
TEST_F(InstallerTest, CacheSizeAndClearCacheCountTopLevelFilesOnly) {
  EXPECT_EQ(call("cache_size"), Json(0));
  // An empty or missing cache reports 0 for both the size and the amount cleared.
  EXPECT_EQ(call("clear_cache"), Json(0));
  testing::write_text(cache() / "a.part", std::string(300, 'a'));
  testing::write_text(cache() / "b.dmg", std::string(700, 'b'));
  fs::create_directories(cache() / "mnt-x");
  testing::write_text(cache() / "mnt-x" / "inside", std::string(5000, 'c'));
  EXPECT_EQ(call("cache_size"), Json(1000));
  EXPECT_EQ(call("clear_cache"), Json(1000));
  EXPECT_TRUE(fs::exists(cache() / "mnt-x" / "inside"));
  EXPECT_EQ(call("cache_size"), Json(0));
}

TEST_F(InstallerTest, PlacementChecksRunningAppsAndTheImageContents) {
  // Running from the install folder: code "running", nothing attached.
  publish_one({});
  // The fake process list holds a command line under the install folder, with arguments, which
  // counts as the app running.
  system.commands = {(install_dir / "Alpha.app" / "Contents" / "MacOS" / "run").string() + " -x"};
  EXPECT_EQ(install("alpha"), tl::unexpected(err("running", "Close Alpha first.")));
  // The running check happens before the image is attached.
  for (const auto& c : system.calls()) EXPECT_NE(c, "attach");
  system.commands.clear();

  // A listed bundle the image lacks; an installed version stays untouched.
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  // The release lists Helper.app, but the image only holds Alpha.app.
  publish_one(
      {.version = "2.0.0", .apps = {"Alpha.app", "Helper.app"}, .image_apps = {"Alpha.app"}});
  EXPECT_EQ(install("alpha", "update"),
            tl::unexpected(err("local", "Helper.app is missing in the package")));
  EXPECT_EQ(testing::read_text(install_dir / "Alpha.app" / "Contents" / "Info.plist"),
            "<plist>1.0.0</plist>");
  // A failed placement leaves no staging copy behind and the registry still names 1.0.0.
  EXPECT_FALSE(fs::exists(installer::macos::staging_path(install_dir, "Alpha.app")));
  EXPECT_EQ(registry().at("alpha").version, "1.0.0");

  // A listed name that is a plain file in the image.
  Json plain =
      make_release({.version = "3.0.0", .apps = {"Alpha.app"}, .image_apps = {"Other.app"}});
  testing::write_text(origin / "images" / "alpha-3.0.0" / "Alpha.app", "not a folder");
  publish({{"alpha", {plain}}});
  EXPECT_EQ(install("alpha", "update"),
            tl::unexpected(err("local", "Alpha.app is not an application bundle")));

  // A stale empty mount point goes; a non-empty one stays.
  fs::create_directories(cache() / "mnt-stale");
  fs::create_directories(cache() / "mnt-full" / "x");
  publish_one({.version = "4.0.0"});
  ASSERT_EQ(install("alpha", "update"), Json("4.0.0"));
  EXPECT_FALSE(fs::exists(cache() / "mnt-stale"));
  EXPECT_TRUE(fs::exists(cache() / "mnt-full" / "x"));
}

// Launch and uninstall refuse without a record, stop for a running app, and confine a tampered
// record to its own folders.
TEST_F(InstallerTest, LaunchQuitAndUninstallGuardTheirRecords) {
  EXPECT_EQ(call("launch", {{"productId", "alpha"}}),
            tl::unexpected(err("local", "Product is not installed.")));
  publish_one({});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));

  // Quit: the app goes when asked.
  system.commands = {(install_dir / "Alpha.app" / "Contents" / "MacOS" / "run").string()};
  EXPECT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}),
            tl::unexpected(err("running", "Close Alpha first.")));
  EXPECT_EQ(call("quit_product", {{"productId", "alpha"}}), Json(nullptr));
  EXPECT_TRUE(system.commands.empty());

  // A tampered record cannot reach outside its folders.
  const fs::path outside = home.root() / "precious";
  fs::create_directories(outside);
  // Rewrites the registry so the record names paths outside the install and data folders, plus
  // shared and the launcher's own names.
  Registry tampered = registry();
  tampered["alpha"].launch = "../precious";
  tampered["alpha"].apps = {"../precious", "Alpha.app"};
  tampered["alpha"].data.app_support = {"..",       "KAVELO",       "kavelo",
                                        "keyrings", "applications", "Alpha"};
  tampered["alpha"].data.preferences = {"../../precious", "monitors.xml", "user-dirs.dirs",
                                        "cz.kavelo.launcher", "cz.kavelo.alpha"};
  // The shared folders are created so that their survival after uninstall actually means
  // something.
  for (const char* shared : {"kavelo", "keyrings", "applications"}) {
    fs::create_directories(home.root() / "share" / shared);
  }
  ASSERT_TRUE(state::write_json(state::registry_file, tampered));
  // A launch target with ".." is treated as missing files, and no launch time is written for it.
  EXPECT_EQ(
      call("launch", {{"productId", "alpha"}}),
      tl::unexpected(err("missing", "Application files are missing. Repair the installation.")));
  EXPECT_FALSE(registry().at("alpha").last_launched_at);
  // Uninstall still succeeds, removing only the real bundle and the product's own data.
  ASSERT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", true}}), Json(nullptr));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(install_dir / "Alpha.app"));
  for (const char* kept : {"KAVELO", "kavelo", "keyrings", "applications"}) {
    EXPECT_TRUE(fs::exists(home.root() / "share" / kept)) << kept;
  }
  std::vector<std::string> deleted;
  for (const auto& c : system.calls()) {
    if (c.starts_with("defaults delete ")) deleted.push_back(c);
  }
  // Of all the preference domains listed, only the product's own is deleted.
  EXPECT_EQ(deleted, std::vector<std::string>{"defaults delete cz.kavelo.alpha"});
  EXPECT_TRUE(registry().empty());
}

// A record's install folder is a text in a user file: uninstall removes only bundles there.
TEST_F(InstallerTest, UninstallRemovesOnlyBundlesWhateverTheRecordNames) {
  // Builds a folder with a non-app folder, a plain file named like an app, and a real bundle, then
  // points a planted record at it.
  const fs::path victim = home.root() / "victimroot";
  fs::create_directories(victim / "important" / "Contents");
  testing::write_text(victim / "important" / "Contents" / "notes.txt", "keep");
  testing::write_text(victim / "file.app", "keep");
  fs::create_directories(victim / "Real.app" / "Contents");
  testing::write_text(victim / "Real.app" / "Contents" / "Info.plist", "<plist/>");
  Registry planted;
  // The install folder field is the victim folder, and the apps list names all three entries.
  planted["alpha"] = Installed{"1.0.0",    "stable",        {"important", "file.app", "Real.app"},
                               "Real.app", victim.string(), {},
                               1,          std::nullopt};
  ASSERT_TRUE(state::write_json(state::registry_file, planted));
  ASSERT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}), Json(nullptr));
  // Only Real.app is removed; the folder without an app name and the plain file both keep their
  // contents.
  EXPECT_EQ(testing::read_text(victim / "important" / "Contents" / "notes.txt"), "keep");
  EXPECT_EQ(testing::read_text(victim / "file.app"), "keep");
  EXPECT_FALSE(fs::exists(victim / "Real.app"));
  EXPECT_TRUE(registry().empty());
}

// Adopts bundles found in the install folder as records, refusing entries whose names or data are
// invalid, and does nothing on a second run.
TEST_F(InstallerTest, DetectionAdoptsBundlesPlacedByHand) {
  fs::create_directories(install_dir / "Alpha.app" / "Contents");
  fs::create_directories(install_dir / "Notes.app");
  // The version reply carries surrounding whitespace, which the record must not keep.
  system.version = " 3.2.1\n";
  // The duplicate alpha is adopted once, notes lacks Helper.app, a hidden name is refused, greedy
  // and nosy name forbidden data, and none has no install section.
  Json products = Json::array({
      {{"id", "alpha"}, {"install", {{"apps", {"Alpha.app"}}, {"launch", "Alpha.app"}}}},
      {{"id", "alpha"}, {"install", {{"apps", {"Alpha.app"}}, {"launch", "Alpha.app"}}}},
      {{"id", "notes"},
       {"install", {{"apps", {"Notes.app", "Helper.app"}}, {"launch", "Notes.app"}}}},
      {{"id", "bad"}, {"install", {{"apps", {".hidden"}}, {"launch", ".hidden"}}}},
      // Data that names the launcher's own folder or the desktop's is never recorded.
      {{"id", "greedy"},
       {"install", {{"apps", {"Alpha.app"}}, {"launch", "Alpha.app"}}},
       {"data", {{"app_support", {"KAVELO"}}}}},
      {{"id", "nosy"},
       {"install", {{"apps", {"Alpha.app"}}, {"launch", "Alpha.app"}}},
       {"data", {{"app_support", {"Alpha"}}, {"preferences", {"user-dirs.dirs"}}}}},
      {{"id", "none"}},
  });
  EXPECT_EQ(call("detect_installed", {{"products", products}}), Json::array({"alpha"}));
  Installed record = registry().at("alpha");
  EXPECT_EQ(record.version, "3.2.1");
  EXPECT_EQ(record.install_dir, install_dir.string());
  EXPECT_FALSE(record.last_launched_at);
  // A second detection adopts nothing and leaves the registry file byte for byte the same.
  const std::string before = testing::read_text(home.data_dir() / "registry.json");
  EXPECT_EQ(call("detect_installed", {{"products", products}}), Json::array());
  EXPECT_EQ(testing::read_text(home.data_dir() / "registry.json"), before);
}

// With the catalog variable emptied, the release is fetched from the server, and installs,
// uninstalls and launches are reported there.
TEST_F(InstallerTest, ServerModeResolvesThroughTheServerAndReports) {
  Json release = make_release({});
  home.set_env("KAVELO_CATALOG", "");
  server.script(Json::array({{{"path", "/v1/products/alpha/release"}, {"json", release}}}));
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  ASSERT_EQ(call("launch", {{"productId", "alpha"}}), Json(nullptr));
  ASSERT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}), Json(nullptr));
  // The usage report is sent in the background.
  for (int i = 0; i < 200; ++i) {
    bool seen = false;
    for (const Json& r : server.requests()) seen = seen || r["path"] == "/v1/usage";
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<Json> reports;
  bool usage = false;
  for (const Json& request : server.requests()) {
    if (request["path"] == "/v1/products/alpha/release") {
      // The release query carries the operating system, architecture and channel.
      EXPECT_EQ(request["target"], "/v1/products/alpha/release?os=macos&arch=arm64&channel=stable");
    }
    if (request["path"] == "/v1/installations")
      reports.push_back(Json::parse(request["body"].get<std::string>()));
    if (request["path"] == "/v1/usage") {
      usage = true;
      EXPECT_EQ(Json::parse(request["body"].get<std::string>()), Json({{"product_id", "alpha"}}));
    }
  }
  EXPECT_TRUE(usage);
  // Launching sends a usage report, not an installation report, so only install and uninstall
  // appear here.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(
      reports[0].dump(),
      R"({"action":"install","channel":"stable","error":null,"product_id":"alpha","state":"installed","version":"1.0.0"})");
  EXPECT_EQ(
      reports[1].dump(),
      R"({"action":"uninstall","channel":"stable","error":null,"product_id":"alpha","state":"uninstalled","version":"1.0.0"})");

  // A failure is reported with its message.
  server.script(Json::array({{{"path", "/v1/products/beta/release"}, {"json", release}}}));
  EXPECT_EQ(install("beta"), tl::unexpected(err("local", "manifest is for another product")));
  // The failure report is the last request the server saw.
  auto last = server.requests().back();
  EXPECT_EQ(last["path"], "/v1/installations");
  EXPECT_EQ(Json::parse(last["body"].get<std::string>())["state"], "failed");
}

// Four installs, an uninstall and a detection all run at once; no registry write may lose
// another's record.
TEST_F(InstallerTest, ConcurrentInstallsUninstallAndDetectionKeepEveryRecord) {
  std::vector<std::pair<std::string, std::vector<Json>>> products;
  // Each product gets its own bundle name and no data folders, so their placements cannot collide.
  for (const std::string id : {"p1", "p2", "p3", "p4", "old"}) {
    std::string app = id + ".app";
    products.push_back(
        {id, {make_release({.product = id, .apps = {app}, .app_support = {}, .preferences = {}})}});
  }
  publish(products);
  ASSERT_EQ(install("old"), Json("1.0.0"));
  // A bundle placed by hand for the concurrent detection to adopt.
  fs::create_directories(install_dir / "Found.app");

  // Six reply slots: the four installs at 0 to 3, the uninstall at 4 and the detection at 5.
  std::vector<std::optional<command::Reply>> replies(6);
  int index = 0;
  for (const std::string id : {"p1", "p2", "p3", "p4"}) {
    app::handle_call(dispatcher, "main", {"install", {{"productId", id}, {"action", "install"}}},
                     [&replies, i = index++](command::Reply r) { replies[i] = std::move(r); });
  }
  app::handle_call(dispatcher, "main", {"uninstall", {{"productId", "old"}, {"deleteData", false}}},
                   [&replies](command::Reply r) { replies[4] = std::move(r); });
  Json found = Json::array(
      {{{"id", "found"}, {"install", {{"apps", {"Found.app"}}, {"launch", "Found.app"}}}}});
  app::handle_call(dispatcher, "main", {"detect_installed", {{"products", found}}},
                   [&replies](command::Reply r) { replies[5] = std::move(r); });
  // A 60-second bound keeps a stuck command from hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto all = [&] {
    return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); });
  };
  while (!all() && std::chrono::steady_clock::now() < deadline) {
    shell.run_posted_within(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(all());
  for (const auto& reply : replies) EXPECT_TRUE(*reply) << reply->error().dump();
  Registry after = registry();
  // Five records: p1 to p4 and the adopted one, with old removed.
  EXPECT_EQ(after.size(), 5u);
  for (const char* id : {"p1", "p2", "p3", "p4", "found"}) EXPECT_TRUE(after.contains(id)) << id;
}

// Signed bundles often hold folders that are read-only to their owner, and every copy keeps
// those modes: updates and uninstall must still clear them away.
TEST_F(InstallerTest, BundlesWithReadOnlyFoldersAreReplacedAndRemoved) {
  // Skips when running as root.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root passes every permission check, so a read-only folder cannot show "
                    "the fault here: run this test as an ordinary user";
  }
  const fs::path bundle = install_dir / "Alpha.app";
  // The published bundle has folders that are read-only to their owner.
  publish_one({.read_only = true});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  // Two updates in a row, so a bundle that is already read-only on disk must be replaced as well.
  for (const std::string version : {"1.1.0", "1.2.0"}) {
    SCOPED_TRACE(version);
    publish_one({.version = version, .read_only = true});
    ASSERT_EQ(install("alpha", "update"), Json(version));
    EXPECT_EQ(testing::read_text(bundle / "Contents" / "Info.plist"),
              "<plist>" + version + "</plist>");
    // The old bundle's backup is gone after each update.
    EXPECT_FALSE(fs::exists(installer::macos::backup_path(bundle)));
  }
  // The product's data may hold read-only folders as well.
  const fs::path data = home.root() / "share" / "Alpha";
  fs::create_directories(data / "locked");
  // The owner can read and enter the folder but not write to it, so removing it requires changing
  // its mode first.
  fs::permissions(data / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", true}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(data));
  // After uninstall, the installed listing is an empty object.
  EXPECT_EQ(call("installed"), Json::object());
}

// File systems without an exchange of two names (NFS, FAT, exFAT, many FUSE ones) refuse it
// with one of these errors; updates then go by two renames.
TEST_F(InstallerTest, UpdatesWhereTheFileSystemHasNoExchange) {
  const fs::path bundle = install_dir / "Alpha.app";
  publish_one({});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  int serial = 0;
  // Runs one update under each refusal errno; each must still finish with two renames.
  for (int refusal : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    // The refusal lasts for this iteration only.
    const ExchangeRefused refused(refusal);
    const std::string version = "1.0." + std::to_string(++serial);
    publish_one({.version = version});
    EXPECT_EQ(install("alpha", "update"), Json(version));
    EXPECT_EQ(testing::read_text(bundle / "Contents" / "Info.plist"),
              "<plist>" + version + "</plist>");
    // Neither the backup nor the staging copy may be left behind by the rename path.
    EXPECT_FALSE(fs::exists(installer::macos::backup_path(bundle)));
    EXPECT_FALSE(fs::exists(installer::macos::staging_path(install_dir, "Alpha.app")));
  }
}

// A failed swap puts every bundle back as it was, with the exchange and with two renames.
TEST(BundleSwap, AFailedSwapRestoresEveryTarget) {
  testing::TempHome home;
  const fs::path dir = home.root() / "Apps";
  auto bundle = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path / "Contents");
    testing::write_text(path / "Contents" / "Info.plist", text);
  };
  auto text_of = [](const fs::path& path) {
    return testing::read_text(path / "Contents" / "Info.plist");
  };
  // Runs the same failure with the exchange and with each refusal that forces renames.
  for (int refusal : {0, EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    // Removing the folder resets each iteration to the same starting layout.
    fs::remove_all(dir);
    const ExchangeRefused refused(refusal);
    // A replaces an old A, B is new, C's copy vanished before its swap: C fails.
    std::vector<installer::macos::Staged> staged;
    for (const std::string name : {"A.app", "B.app", "C.app"}) {
      // Each entry pairs a staging copy with its final target in the apps folder.
      staged.push_back({installer::macos::staging_path(dir, name), dir / name});
      // A has both a new and an old copy, B only a new one, and C only an old one, so C's swap has
      // nothing to move.
      if (name != "C.app") bundle(staged.back().staging, "new " + name);
      if (name != "B.app") bundle(dir / name, "old " + name);
    }
    std::vector<installer::macos::Swapped> swapped;
    // swap_in reports C's ENOENT and leaves swapped empty after undoing A and B.
    EXPECT_EQ(installer::macos::swap_in(staged, swapped), ENOENT);
    EXPECT_TRUE(swapped.empty());
    EXPECT_EQ(text_of(dir / "A.app"), "old A.app");
    // B did not exist before the swap, so restoring means removing it again.
    EXPECT_FALSE(fs::exists(dir / "B.app"));
    EXPECT_EQ(text_of(dir / "C.app"), "old C.app");
    for (const auto& entry : staged)
      EXPECT_FALSE(fs::exists(installer::macos::backup_path(entry.target)));
  }
}

// An uninstall that arrives while an update of the same product is placing is refused, then
// succeeds once the update ends.
TEST_F(InstallerTest, UninstallWaitsForNoPlacementOfItsProduct) {
  publish_one({});
  ASSERT_EQ(install("alpha"), Json("1.0.0"));
  publish_one({.version = "1.1.0"});
  // The update is held just before its image is attached.
  std::promise<void> held, release;
  // A shared_future lets the hook's thread wait while the test keeps the promise to release it.
  std::shared_future<void> released = release.get_future().share();
  system.before_attach = [&](const fs::path&, const fs::path&) {
    held.set_value();
    released.wait();
  };
  std::optional<command::Reply> updated;
  app::handle_call(dispatcher, "main", {"install", {{"productId", "alpha"}, {"action", "update"}}},
                   [&updated](command::Reply r) { updated = std::move(r); });
  // A 30-second bound turns a hook that never runs into a failure instead of a hang.
  ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // Uninstall is refused with the same message a second install would get.
  EXPECT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}),
            tl::unexpected(err("local", "This product is already being installed.")));
  release.set_value();
  while (!updated) shell.run_posted_within(std::chrono::milliseconds(20));
  EXPECT_EQ(*updated, Json("1.1.0"));
  // The refused uninstall touched nothing, and the update completed.
  EXPECT_TRUE(fs::exists(install_dir / "Alpha.app"));
  EXPECT_EQ(registry().at("alpha").version, "1.1.0");
  // Once the update is over, uninstall goes ahead.
  EXPECT_EQ(call("uninstall", {{"productId", "alpha"}, {"deleteData", false}}), Json(nullptr));
}

// Two placements at once: the second's clearing of empty mount points must leave the first's
// fresh, still empty mount point alone.
TEST_F(InstallerTest, ConcurrentPlacementsKeepEachOthersMountPoints) {
  // Two products, each with its own bundle, are published together.
  publish({{"alpha", {make_release({})}},
           {"beta", {make_release({.product = "beta", .apps = {"Beta.app"}})}}});
  std::promise<fs::path> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  system.before_attach = [&](const fs::path& image, const fs::path& mount) {
    // The package names the folder of its bundles, which names the product.
    if (testing::read_text(image).find("/alpha-") == std::string::npos) return;
    held.set_value(mount);
    released.wait();
  };
  std::optional<command::Reply> alpha;
  app::handle_call(dispatcher, "main", {"install", {{"productId", "alpha"}, {"action", "install"}}},
                   [&alpha](command::Reply r) { alpha = std::move(r); });
  auto mount = held.get_future();
  ASSERT_EQ(mount.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The mount point alpha created is still empty while it waits.
  const fs::path alpha_mount = mount.get();

  // A stale one from an earlier run still goes.
  fs::create_directories(cache() / "mnt-stale");
  // Beta's placement runs to completion while alpha is held, and its clearing must skip alpha's
  // mount point.
  EXPECT_EQ(install("beta"), Json("1.0.0"));
  // Alpha's mount point must survive even though it is empty at this moment.
  EXPECT_TRUE(fs::is_directory(alpha_mount));
  EXPECT_FALSE(fs::exists(cache() / "mnt-stale"));
  release.set_value();
  while (!alpha) shell.run_posted_within(std::chrono::milliseconds(20));
  EXPECT_EQ(*alpha, Json("1.0.0"));
  // Alpha removes its own mount point once it finishes.
  EXPECT_FALSE(fs::exists(alpha_mount));
}

// A folder not made yet (the install folder before the first install) is measured on the
// volume that will hold it.
TEST(FreeSpace, IsMeasuredAtTheNearestExistingAncestor) {
  // Measures free space at an existing folder and at a path below it that does not exist yet.
  testing::TempHome home;
  const std::uint64_t here = installer::free_space(home.root());
  const std::uint64_t below = installer::free_space(home.root() / "not" / "made" / "yet");
  // The path that does not exist must still give a measurement, not the largest uint64_t.
  EXPECT_NE(below, std::numeric_limits<std::uint64_t>::max());
  // Other programs write meanwhile; 256 MiB leaves room for that and none for another volume.
  EXPECT_LT(below > here ? below - here : here - below, 256u << 20);
}

// A manifest's size near 2^64 must not wrap round to a small need once the margin is added.
TEST(FreeSpace, TheDownloadNeedsSaturateInsteadOfWrapping) {
  testing::TempHome home;
  // A fresh fake shell and temporary home, with no fixture, are enough to reach the space check.
  platform::fake::FakeShell shell;
  // A 1 ms retry unit keeps any retry waits short.
  installer::set_retry_wait_unit(std::chrono::milliseconds(1));
  // The package size is one below the uint64_t maximum, and the URL points at a loopback port
  // where no request is expected to succeed.
  installer::DownloadJob job{
      "alpha",
      "http://127.0.0.1:1/alpha.dmg",
      {"dmg", std::string(64, 'a'), std::numeric_limits<std::uint64_t>::max() - 1},
      std::make_shared<std::atomic<bool>>(false)};
  auto downloaded = installer::download(shell, job);
  ASSERT_FALSE(downloaded);
  // The need is reported as a huge number rather than one that wrapped round past zero, so the
  // space check refuses before any download.
  EXPECT_EQ(downloaded.error(), "Not enough disk space: 18446744073759 MB needed.");
}

}  // namespace
}  // namespace kavelo
