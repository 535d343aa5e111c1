/*
 * Builds signed test releases of a small app bundle and publishes a signed one-product catalog
 * into an origin directory. alpha_release lays out Alpha.app under work/build/<version>, writes it
 * into an ISO image named alpha-<version>.dmg under origin/packages, and signs it with the dev
 * seed, returning the release JSON. publish_alpha wraps the given releases in a catalog and writes
 * catalog.json together with its signature. Releases must be built before they are published,
 * because the catalog only embeds the JSON that alpha_release returned.
 */
#include "support/alpha_origin.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "image_writer.hpp"
#include "signing.hpp"
#include "support/catalog_origin.hpp"
#include "support/temp_home.hpp"

namespace kavelo::testing {

namespace fs = std::filesystem;

// Builds a minimal property list that gives only the executable name and the short version string,
// inserted as given.
std::string bundle_plist(const std::string& executable, const std::string& version) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>)" +
         executable + R"(</string>
<key>CFBundleShortVersionString</key><string>)" +
         version + R"(</string>
</dict></plist>
)";
}

std::string alpha_plist(const std::string& version) {
  return bundle_plist("alpha", version);
}

Json alpha_release(const fs::path& work, const fs::path& origin, const std::string& version,
                   std::size_t padding, bool read_only,
                   const std::function<void(const fs::path& contents)>& change,
                   const std::vector<sign::PatchOption>& patches) {
  const fs::path folder = work / "build" / version;
  const fs::path contents = folder / "Alpha.app" / "Contents";
  // Removing an earlier build of the same version keeps its old files out of the new image.
  fs::remove_all(folder);
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources");
  fs::create_directories(origin / "packages");
  fs::copy_file(KAVELO_DEMO_APP_PATH, contents / "MacOS" / "alpha",
                fs::copy_options::overwrite_existing);
  write_text(contents / "Info.plist", alpha_plist(version));
  // The padding file's size is set by the caller, which controls how large the image is.
  write_text(contents / "Resources" / "padding", std::string(padding, 'p'));
  // The relative link points inside the bundle, so the image must carry links as links.
  fs::create_symlink("../MacOS/alpha", contents / "Resources" / "program");
  if (read_only) {
    // Owner write is removed from Resources only after its files are in place; a change callback
    // cannot add files there afterwards.
    fs::permissions(contents / "Resources", fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  }
  // The callback runs after the layout is built and before imaging, so its edits end up in the
  // image.
  if (change) change(contents);
  const std::string file = "alpha-" + version + ".dmg";
  auto written = image::write_iso_image(folder, origin / "packages" / file);
  EXPECT_TRUE(written) << written.error();
  sign::ReleaseOptions options;
  options.url = "packages/" + file;
  options.product_id = "alpha";
  options.version = version;
  options.channel = "stable";
  options.apps = {"Alpha.app"};
  options.launch = "Alpha.app";
  options.app_support = {"Alpha"};
  options.preferences = {"cz.kavelo.alpha"};
  options.patches = patches;
  auto made = sign::release(dev_seed(), origin / "packages" / file, options);
  EXPECT_TRUE(made) << made.error();
  // On failure the EXPECT has already recorded the error, and a null Json is returned.
  return made ? *made : Json();
}

void publish_alpha(const fs::path& origin, const Json& releases, int serial,
                   const std::string& expires_at) {
  char stamp[32];
  // The serial fills the minutes field with two digits, so each serial from 0 to 59 gives a
  // distinct generated_at.
  std::snprintf(stamp, sizeof stamp, "2026-12-01T10:%02d:00Z", serial);
  Json catalog = {
      {"generated_at", stamp},
      {"products", Json::array({{{"id", "alpha"}, {"name", "Alpha"}, {"releases", releases}}})}};
  // expires_at is added only when given, so an empty string publishes a catalog without it.
  if (!expires_at.empty()) catalog["expires_at"] = expires_at;
  const std::string text = catalog.dump(2);
  write_text(origin / "catalog.json", text);
  // The signature is made over the same text that was written, so any change to the file breaks
  // it.
  write_text(origin / "catalog.json.sig", dev_signature(text));
}

}  // namespace kavelo::testing
