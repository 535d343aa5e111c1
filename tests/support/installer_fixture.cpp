/*
 * Sets up an installer test around a loopback server that serves the origin folder as static
 * files. The constructor points the catalog and the API at that server and writes settings with a
 * private install folder. make_release builds a signed release whose package file names a folder
 * of app bundles, and publish writes a signed catalog that lists releases. call drives a command
 * by pumping the main thread. progress, phases and package_requests read back the recorded events
 * and requests.
 */
#include "support/installer_fixture.hpp"

#include "installer/download.hpp"
#include "state/files.hpp"
#include "support/catalog_origin.hpp"

namespace kavelo::testing {

namespace fs = std::filesystem;

InstallerTest::InstallerTest() {
  origin = home.root() / "origin";
  install_dir = home.root() / "Apps";
  fs::create_directories(origin / "packages");
  server.serve_files(origin);
  server.start();
  home.set_env("KAVELO_CATALOG", server.url());
  home.set_env("KAVELO_API", server.url());
  Settings settings = Settings::defaults();
  settings.install_dir = install_dir.string();
  EXPECT_TRUE(state::write_json(state::settings_file, settings));
  // The waits between download attempts (2, 4 and 6 s) shortened to keep retries quick.
  installer::set_retry_wait_unit(std::chrono::milliseconds(1));
}

Json InstallerTest::make_release(const ReleaseSpec& spec) {
  const fs::path image = origin / "images" / (spec.product + "-" + spec.version);
  fs::remove_all(image);  // a release made again is made afresh
  fs::create_directories(image);
  // When image_apps is given, it replaces the bundles placed in the image while the manifest still
  // lists `apps`, so the two can differ.
  for (const std::string& app : spec.image_apps.empty() ? spec.apps : spec.image_apps) {
    const fs::path contents = image / app / "Contents";
    fs::create_directories(contents / "MacOS");
    write_text(contents / "MacOS" / "run", "#!/bin/sh\n");
    write_text(contents / "Info.plist", "<plist>" + spec.version + "</plist>");
    fs::create_symlink("MacOS/run", contents / "Current");
    if (!spec.data.empty()) {
      fs::create_directories(contents / "Resources");
      write_text(contents / "Resources" / "data", spec.data);
    }
    if (spec.read_only) {
      // Write permission is dropped only after everything inside Contents exists, since nothing
      // could be created in it afterwards.
      fs::permissions(contents, fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec);
    }
  }
  const std::string file = spec.product + "-" + spec.version + "." + spec.format;
  // The first line is the image folder's path, followed by `padding` bytes of 'K'. For example,
  // product "alpha", version "1.2.0" and format "dmg" give alpha-1.2.0.dmg.
  write_text(origin / "packages" / file, image.string() + "\n" + std::string(spec.padding, 'K'));
  sign::ReleaseOptions options;
  options.url = server.url("/packages/" + file);
  options.product_id = spec.product;
  options.version = spec.version;
  options.channel = spec.channel;
  options.apps = spec.apps;
  // The first listed app is the one launched; with no apps the launch field is empty.
  options.launch = spec.apps.empty() ? "" : spec.apps.front();
  options.arch = spec.arch;
  options.format = spec.format;
  options.app_support = spec.app_support;
  options.preferences = spec.preferences;
  options.file_list = spec.file_list;
  options.bundles = image;
  options.patches = spec.patches;
  auto release = sign::release(dev_seed(), origin / "packages" / file, options);
  EXPECT_TRUE(release) << release.error();
  // When signing fails, the test is marked failed and a null Json is returned.
  return release ? *release : Json();
}

void InstallerTest::publish(
    const std::vector<std::pair<std::string, std::vector<Json>>>& products) {
  Json listed = Json::array();
  for (const auto& [id, releases] : products) {
    listed.push_back({{"id", id}, {"name", id}, {"releases", releases}});
  }
  char stamp[32];
  // Each publish uses the next serial as the minute, so the first call gives minute 01 and each
  // catalog is stamped later than the one before.
  std::snprintf(stamp, sizeof stamp, "2026-12-01T10:%02d:00Z", ++catalog_serial_);
  const std::string text = Json({{"generated_at", stamp}, {"products", listed}}).dump(2);
  write_text(origin / "catalog.json", text);
  write_text(origin / "catalog.json.sig", dev_signature(text));
}

Json InstallerTest::publish_one(const ReleaseSpec& spec) {
  Json release = make_release(spec);
  publish({{spec.product, {release}}});
  return release;
}

command::Reply InstallerTest::call(const std::string& name, Json args, std::chrono::seconds limit) {
  std::optional<command::Reply> reply;
  app::handle_call(dispatcher, "main", {name, std::move(args)},
                   [&reply](command::Reply r) { reply = std::move(r); });
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reply && std::chrono::steady_clock::now() < deadline) {
    // Posted main-thread work runs in 20 ms slices until the reply arrives or `limit` passes.
    shell.run_posted_within(std::chrono::milliseconds(20));
  }
  if (!reply) return tl::unexpected(Json("no reply"));
  return *reply;
}

command::Reply InstallerTest::install(const std::string& id, const std::string& action) {
  return call("install", {{"productId", id}, {"action", action}});
}

std::vector<Json> InstallerTest::progress(const std::string& id) {
  std::vector<Json> out;
  for (const auto& [event, payload] : shell.events) {
    if (event == "install-progress" && payload["product_id"] == id) out.push_back(payload);
  }
  return out;
}

std::vector<std::string> InstallerTest::phases(const std::string& id) {
  std::vector<std::string> out;
  for (const Json& entry : progress(id)) {
    const std::string phase = entry["phase"];
    // "downloading" repeats as often as the data arrives; one stands for all.
    if (phase == "downloading" && !out.empty() && out.back() == phase) continue;
    out.push_back(phase);
  }
  return out;
}

Json InstallerTest::package_requests() {
  Json out = Json::array();
  for (const Json& request : server.requests()) {
    // Only package downloads are kept, so retried attempts show up as separate requests.
    if (request["path"].get<std::string>().starts_with("/packages/")) out.push_back(request);
  }
  return out;
}

Json err(const std::string& code, const std::string& message) {
  // Builds an error object with this code and message, and status 0.
  return {{"code", code}, {"message", message}, {"status", 0}};
}

}  // namespace kavelo::testing
