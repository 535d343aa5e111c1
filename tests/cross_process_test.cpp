// Two launcher processes over one data folder: kavelo-headless hosts (as the window, the
// headless host and the command line run side by side) install, uninstall, detect and clear
// the cache at once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "image_writer.hpp"
#include "signing.hpp"
#include "support/alpha_origin.hpp"
#include "support/catalog_origin.hpp"
#include "support/child_process.hpp"
#include "support/origin_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto reply_limit = 60s;

// One kavelo-headless process: requests may be sent ahead and their replies collected later.
class Host {
 public:
  Host() : process_({KAVELO_HEADLESS_PATH}) {}

  int send(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    process_.write(Json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n");
    return id;
  }
  // The reply to `id` ("ok" or "err"), or "no reply" when none came within `limit`.
  Json reply(int id, std::chrono::milliseconds limit = reply_limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto it = replies_.find(id); it != replies_.end()) return it->second;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return "no reply";
      auto line = process_.read_line(left);
      if (!line) return "no reply";
      Json value = Json::parse(*line);
      if (value.contains("id") && value["id"].is_number()) {
        replies_[value["id"].get<int>()] = value.contains("ok") ? value["ok"] : value["err"];
      }
    }
  }
  Json request(const std::string& cmd, const Json& args = Json::object()) {
    return reply(send(cmd, args));
  }

 private:
  testing::ChildProcess process_;
  int next_id_ = 0;
  std::map<int, Json> replies_;
};

class CrossProcess : public testing::HomeTest {
 protected:
  fs::path origin = home.root() / "origin";
  fs::path install_dir = home.root() / "Apps";
  std::optional<testing::OriginServer> server;
  std::vector<std::string> products;

  CrossProcess() {
    fs::create_directories(origin / "packages");
    server.emplace(home, origin);
  }

  // A bundle "<Name>.app" of `id` at `version` in `folder`, running the demo program.
  static void write_bundle(const fs::path& folder, const std::string& id,
                           const std::string& version) {
    const fs::path contents = folder / app(id) / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::copy_file(KAVELO_DEMO_APP_PATH, contents / "MacOS" / id,
                  fs::copy_options::overwrite_existing);
    testing::write_text(contents / "Info.plist", testing::bundle_plist(id, version));
  }
  static std::string app(const std::string& id) { return id + ".app"; }

  // Publishes a signed catalog with version 1.0.0 of each product, a disk image each.
  void publish(const std::vector<std::string>& ids) {
    products = ids;
    Json listed = Json::array();
    for (const std::string& id : ids) {
      const fs::path folder = home.root() / "build" / id;
      write_bundle(folder, id, "1.0.0");
      const std::string file = id + ".dmg";
      auto written = image::write_iso_image(folder, origin / "packages" / file);
      ASSERT_TRUE(written) << written.error();
      sign::ReleaseOptions options;
      options.url = "packages/" + file;
      options.product_id = id;
      options.version = "1.0.0";
      options.channel = "stable";
      options.apps = {app(id)};
      options.launch = app(id);
      auto release = sign::release(testing::dev_seed(), origin / "packages" / file, options);
      ASSERT_TRUE(release) << release.error();
      listed.push_back({{"id", id}, {"name", id}, {"releases", Json::array({*release})}});
    }
    const std::string text =
        Json({{"generated_at", "2026-12-01T10:00:00Z"}, {"products", listed}}).dump(2);
    testing::write_text(origin / "catalog.json", text);
    testing::write_text(origin / "catalog.json.sig", testing::dev_signature(text));
  }

  std::unique_ptr<Host> start_host() {
    auto host = std::make_unique<Host>();
    Json settings = host->request("get_settings");
    settings["install_dir"] = install_dir.string();
    EXPECT_EQ(host->request("set_settings", {{"settings", settings}}), settings);
    return host;
  }

  // A host that stops for good at the pause point `step` while installing `id`.
  std::unique_ptr<Host> host_paused_at(const std::string& step, const std::string& id) {
    const fs::path paused = home.root() / "paused";
    fs::remove(paused);
    home.set_env("KAVELO_TEST_PAUSE_AT", step);
    home.set_env("KAVELO_TEST_PAUSED_FILE", paused.string());
    auto host = start_host();
    host->send("install", {{"productId", id}, {"action", "install"}});
    for (int i = 0; i < 3000 && !fs::exists(paused); ++i) std::this_thread::sleep_for(10ms);
    home.set_env("KAVELO_TEST_PAUSE_AT", std::nullopt);
    EXPECT_TRUE(fs::exists(paused)) << step;
    return host;
  }

  Json registry() {
    const fs::path file = home.data_dir() / "registry.json";
    return fs::exists(file) ? Json::parse(testing::read_text(file)) : Json::object();
  }
  std::vector<std::string> recorded() {
    std::vector<std::string> ids;
    const Json records = registry();
    for (const auto& [id, record] : records.items()) ids.push_back(id);
    return ids;
  }
};

Json install_args(const std::string& id) {
  return {{"productId", id}, {"action", "install"}};
}

const std::string busy = "This product is already being installed.";

// The message of an error reply; any other reply as it is.
Json message_of(const Json& reply) {
  return reply.is_object() && reply.contains("message") ? reply["message"] : reply;
}

TEST_F(CrossProcess, AProductMarkedByAnotherProcessIsRefusedUntilThatProcessDies) {
#ifndef KAVELO_TEST_SEAMS
  GTEST_SKIP() << "built without the pause points";
#endif
  publish({"alpha", "beta"});
  // Stopped while downloading (its mark, the cache and the package held) and while writing
  // the registry (its mark and the registry held).
  for (const std::string step : {"download", "registry"}) {
    SCOPED_TRACE(step);
    fs::remove_all(install_dir);
    fs::remove_all(home.data_dir());
    auto first = host_paused_at(step, "alpha");
    auto second = start_host();

    for (const char* cmd : {"install", "install_version"}) {
      Json args = install_args("alpha");
      args["version"] = "1.0.0";
      EXPECT_EQ(message_of(second->request(cmd, args)), busy) << cmd;
    }
    EXPECT_EQ(
        message_of(second->request("uninstall", {{"productId", "alpha"}, {"deleteData", false}})),
        busy);
    EXPECT_EQ(message_of(second->request("rollback", {{"productId", "alpha"}})), busy);
    EXPECT_EQ(message_of(second->request("clear_cache")), "An installation is running.");

    const int beta = second->send("install", install_args("beta"));
    if (step == "registry") {
      // Beta's bundle gets placed, but its record waits for the registry the first host holds.
      for (int i = 0; i < 3000 && !fs::exists(install_dir / "beta.app"); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(fs::exists(install_dir / "beta.app"));
      EXPECT_EQ(second->reply(beta, 1s), "no reply");
      EXPECT_FALSE(registry().contains("beta"));
    }

    first.reset();  // SIGKILL: the kernel drops every lock the host held
    EXPECT_EQ(second->reply(beta), "1.0.0");
    EXPECT_EQ(second->request("install", install_args("alpha")), "1.0.0");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(second->request("clear_cache").is_number());
  }
}

TEST_F(CrossProcess, TwoHostsInstallingUninstallingAndDetectingAtOnceLoseNoRecord) {
  publish({"alpha", "beta", "gamma", "delta", "epsilon", "zeta"});
  // Found by detection: placed by hand, not by the launcher.
  write_bundle(install_dir, "found", "3.1.0");
  const Json known = Json::array(
      {{{"id", "found"}, {"install", {{"apps", {app("found")}}, {"launch", app("found")}}}}});
  auto one = start_host();
  auto two = start_host();

  std::vector<int> sent_one;
  std::vector<int> sent_two;
  for (const char* id : {"alpha", "beta", "gamma"})
    sent_one.push_back(one->send("install", install_args(id)));
  for (const char* id : {"delta", "epsilon", "zeta"})
    sent_two.push_back(two->send("install", install_args(id)));
  const int detected = two->send("detect_installed", {{"products", known}});
  for (int id : sent_one) EXPECT_EQ(one->reply(id), "1.0.0");
  for (int id : sent_two) EXPECT_EQ(two->reply(id), "1.0.0");
  EXPECT_EQ(two->reply(detected), Json::array({"found"}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"alpha", "beta", "delta", "epsilon", "found",
                                                  "gamma", "zeta"}));

  const Json keep_data = {{"deleteData", false}};
  auto uninstall = [&](Host& host, const char* id) {
    Json args = keep_data;
    args["productId"] = id;
    return host.send("uninstall", args);
  };
  const std::vector<int> gone_one = {uninstall(*one, "alpha"), uninstall(*one, "gamma")};
  const std::vector<int> gone_two = {uninstall(*two, "delta"), uninstall(*two, "found")};
  // The same product from both at once: one removes it, the other finds it busy or gone.
  const int beta_one = uninstall(*one, "beta");
  const int beta_two = uninstall(*two, "beta");
  for (int id : gone_one) EXPECT_EQ(one->reply(id), nullptr);
  for (int id : gone_two) EXPECT_EQ(two->reply(id), nullptr);
  const Json first = one->reply(beta_one);
  const Json second = two->reply(beta_two);
  EXPECT_TRUE((first == nullptr) != (second == nullptr)) << first << second;
  EXPECT_EQ(recorded(), (std::vector<std::string>{"epsilon", "zeta"}));
  EXPECT_TRUE(fs::exists(install_dir / "epsilon.app"));
  EXPECT_FALSE(fs::exists(install_dir / "beta.app"));
}

}  // namespace
}  // namespace kavelo
