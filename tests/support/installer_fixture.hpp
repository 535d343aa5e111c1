#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/session.hpp"
#include "app/dispatcher.hpp"
#include "command/context.hpp"
#include "platform/fake/services.hpp"
#include "platform/fake/shell.hpp"
#include "server/test_server.hpp"
#include "signing.hpp"
#include "support/folder_image_system.hpp"
#include "support/temp_home.hpp"

namespace kavelo::testing {

// A launcher over folder "disk images" against the test server as catalog origin (static
// mode) or account server, with a temporary install folder.
class InstallerTest : public HomeTest {
 protected:
  TestServer server;
  platform::fake::FakeShell shell;
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeNotifier notifier;
  platform::fake::FakeLoginItem login_item;
  FolderImageSystem system;
  command::WorkerPool pool{16};
  command::WorkerPool blocking_pool{4};
  api::Session session{keychain};
  command::Context context{
      {shell, keychain, notifier, login_item, system}, pool, blocking_pool, session};
  app::Dispatcher dispatcher{context};
  std::filesystem::path origin;
  std::filesystem::path install_dir;

  InstallerTest();

  // The bundles of one release as folders: each with Contents/MacOS/<name>, Info.plist and a
  // symbolic link; the package is a file naming that folder, padded to `padding` more bytes.
  struct ReleaseSpec {
    std::string product = "alpha";
    std::string version = "1.0.0";
    std::string channel = "stable";
    std::vector<std::string> apps = {"Alpha.app"};
    std::vector<std::string> image_apps = {};  // bundles in the image; default: apps
    std::string arch = "arm64";
    std::string format = "dmg";
    std::size_t padding = 40000;
    std::vector<std::string> app_support = {"Alpha"};
    std::vector<std::string> preferences = {"cz.kavelo.alpha"};
    bool read_only = false;  // each bundle's Contents folder read-only (r-x), as signed ones are
    // A file list beside the package, named by the manifest. Off unless a test is about
    // lists, so that the other tests see the package's requests and phases alone.
    bool file_list = false;
    std::vector<sign::PatchOption> patches = {};  // patches the manifest lists
    std::string data = {};  // when given, the content of Contents/Resources/data
  };
  Json make_release(const ReleaseSpec& spec);
  // Publishes a signed catalog of these products ({"id", "releases"}).
  void publish(const std::vector<std::pair<std::string, std::vector<Json>>>& products);
  // One product with one release, published; returns the release.
  Json publish_one(const ReleaseSpec& spec);

  // Calls a command as the main window does and pumps the main thread until it replies.
  command::Reply call(const std::string& name, Json args = Json::object(),
                      std::chrono::seconds limit = std::chrono::seconds(30));
  command::Reply install(const std::string& id, const std::string& action = "install");

  // "install-progress" phases of the product, in order.
  std::vector<std::string> phases(const std::string& id);
  std::vector<Json> progress(const std::string& id);
  std::filesystem::path cache() const { return home.data_dir() / "cache"; }
  Json package_requests();

 private:
  int catalog_serial_ = 0;
};

Json err(const std::string& code, const std::string& message);

}  // namespace kavelo::testing
