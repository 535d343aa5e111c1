/*
 * Tests delta updates. An installed product whose next release lists a patch from the installed
 * version downloads only that patch, and every way the patch can fail ends with the full package
 * installed instead. The DeltaUpdate fixture builds on InstallerTest's origin, server and shell.
 * install_first installs 1.0.0 with a file list and then clears the recorded events and requests.
 * publish_update builds 1.1.0, makes the patch from two bundle trees and publishes the release
 * listing it. A case can swap either tree through the before_patch hook, or alter the origin or
 * the installed files after publishing.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_maker.hpp"
#include "release/digest.hpp"
#include "support/installer_fixture.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using testing::InstallerTest;

// This is the verify_product reply for an install whose files all match the signed list.
const Json intact = {
    {"missing", Json::array()}, {"changed", Json::array()}, {"extra", Json::array()}};

// Alpha 1.0.0 installed with its list; 1.1.0 published with a patch from 1.0.0.
class DeltaUpdate : public InstallerTest {
 protected:
  // Holds each release's unpacked bundle tree, from which patches are made.
  fs::path images = origin / "images";
  // make_patch writes here, and publish_one lists the file under packages/.
  fs::path patch = origin / "packages" / "alpha-1.0.0-1.1.0.kvpatch";

  // A resource large enough that its change travels as a delta that needs the old bytes.
  static std::string data(const std::string& change) {
    std::string bytes;
    // Appends numbers until the text reaches 200000 bytes. The text is the same on every call, so
    // two releases differ only in the change.
    for (int i = 0; bytes.size() < 200000; ++i) bytes += std::to_string(i * 7919 % 100003) + ",";
    // Overwrites change.size() bytes at offset 100000 and keeps the length. An empty change leaves
    // the text as built, while "changed" alters 7 bytes in the middle.
    return bytes.replace(100000, change.size(), change);
  }

  void install_first() {
    publish_one({.file_list = true, .data = data("")});
    ASSERT_EQ(install("alpha"), Json("1.0.0"));
    // Clearing the events and the server's requests leaves later assertions seeing only the
    // update's traffic.
    shell.events.clear();
    server.reset();
  }

  // Makes the patch from `base` to `target` (the two releases' bundles unless a case swaps
  // one), then publishes 1.1.0 listing it.
  void publish_update(const std::function<void()>& before_patch = {}) {
    make_release({.version = "1.1.0", .data = data("changed")});
    if (before_patch) before_patch();
    // A leftover images/base would silently serve as the base, which is why each failure case
    // removes both swap trees first.
    const fs::path base = fs::exists(images / "base") ? images / "base" : images / "alpha-1.0.0";
    const fs::path target =
        fs::exists(images / "target") ? images / "target" : images / "alpha-1.1.0";
    // Only Alpha.app is covered by the patch.
    auto made = sign::make_patch(base, target, {"Alpha.app"}, patch);
    ASSERT_TRUE(made) << made.error();
    publish_one({.version = "1.1.0",
                 .file_list = true,
                 .patches = {{"1.0.0", "packages/" + patch.filename().string(), patch}},
                 .data = data("changed")});
  }

  bool package_downloaded(const std::string& version) {
    for (const Json& request : package_requests()) {
      // Matches the full package's exact path, so a patch download never counts.
      if (request["path"] == "/packages/alpha-" + version + ".dmg") return true;
    }
    return false;
  }
  command::Reply verify() { return call("verify_product", {{"productId", "alpha"}}); }
};

TEST_F(DeltaUpdate, AnUpdateDownloadsOnlyThePatchAndPlacesLikeAPackage) {
  install_first();
  publish_update();
  // The second argument asks for an update rather than a fresh install.
  ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
  EXPECT_FALSE(package_downloaded("1.1.0"));
  EXPECT_EQ(phases("alpha"), (std::vector<std::string>{"resolving", "downloading", "verifying",
                                                       "installing", "done"}));
  for (const Json& event : progress("alpha")) {
    if (event["phase"] == "downloading") {
      // The download total is the patch's size, not the package's.
      EXPECT_EQ(event["total"], fs::file_size(patch));
    }
  }
  EXPECT_EQ(testing::read_text(install_dir / "Alpha.app" / "Contents" / "Info.plist"),
            "<plist>1.1.0</plist>");
  EXPECT_EQ(verify(), intact);
  // Staying under 2000 bytes shows that the 7-byte change travelled as a delta rather than as the
  // 200 KB resource.
  EXPECT_LT(fs::file_size(patch), 2000u);
  // The previous version is kept, as after a package's update, and can be gone back to.
  Json registry = Json::parse(testing::read_text(home.data_dir() / "registry.json"));
  EXPECT_EQ(registry["alpha"]["kept"]["version"], "1.0.0");
  // The patch leaves the cache once placed.
  EXPECT_FALSE(fs::exists(cache() / (*installer::sha256_file(patch) + ".patch")));
}

// Whatever goes wrong on the patch's way, the update ends with the full package in place.
TEST_F(DeltaUpdate, EveryFailureOfThePatchFallsBackToTheFullPackage) {
  const fs::path info = fs::path("Alpha.app") / "Contents" / "Info.plist";
  struct Case {
    std::string name;
    std::function<void()> before_patch;   // changes the trees the patch is made from
    std::function<void()> after_publish;  // changes the origin or the installed bundles
  };
  const std::vector<Case> cases = {
      {"tampered patch",
       {},
       [&] {
         std::string bytes = testing::read_text(patch);
         // Flips bits in one byte near the end and keeps the file's length, so only the content
         // check can catch it.
         bytes[bytes.size() - 2] ^= 0x55;
         testing::write_text(patch, bytes);
       }},
      {"made from another base",
       [&] {
         fs::copy(images / "alpha-1.0.0", images / "base",
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         // The base's resource no longer matches the installed 1.0.0 bytes, so the patch cannot
         // apply to them.
         testing::write_text(images / "base" / "Alpha.app" / "Contents" / "Resources" / "data",
                             data("") + "longer");
       },
       {}},
      {"locally modified installed file",
       {},
       [&] { testing::write_text(install_dir / info, "<plist>1.0.X</plist>"); }},
      {"patch missing on the server", {}, [&] { fs::remove(patch); }},
      {"result unlike the signed list",
       [&] {
         fs::copy(images / "alpha-1.1.0", images / "target",
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         testing::write_text(images / "target" / info, "<plist>1.1.X</plist>");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the swap trees left by an earlier case, so each case starts from the two real
    // releases.
    fs::remove_all(images / "base");
    fs::remove_all(images / "target");
    (void)call("uninstall", {{"productId", "alpha"}, {"deleteData", false}});
    // Each case reinstalls 1.0.0 from scratch after the uninstall above.
    install_first();
    publish_update(c.before_patch);
    if (c.after_publish) c.after_publish();
    ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
    // Every failure must end with the full package being fetched.
    EXPECT_TRUE(package_downloaded("1.1.0"));
    EXPECT_EQ(verify(), intact);
  }
}

TEST_F(DeltaUpdate, OnlyAnUpdateFromTheListedVersionUsesThePatch) {
  install_first();
  make_release({.version = "1.1.0"});
  ASSERT_TRUE(
      sign::make_patch(images / "alpha-1.0.0", images / "alpha-1.1.0", {"Alpha.app"}, patch));
  // The patch is listed for 0.9.0, while 1.0.0 is installed, so it does not apply.
  publish_one({.version = "1.1.0",
               .file_list = true,
               .patches = {{"0.9.0", "packages/" + patch.filename().string(), patch}}});
  ASSERT_EQ(install("alpha", "update"), Json("1.1.0"));
  EXPECT_TRUE(package_downloaded("1.1.0"));
  // The server must never have been asked for the patch file.
  for (const Json& request : server.requests()) {
    EXPECT_NE(request["path"], "/packages/" + patch.filename().string());
  }
}

}  // namespace
}  // namespace kavelo
