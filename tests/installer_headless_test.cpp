/*
 * End-to-end tests that run the built headless installer host as a child process and talk to it in
 * newline-delimited JSON. Each command carries an increasing id, and the matching reply is picked
 * out while interleaved event lines are kept as progress payloads. A fixture owns a temporary home
 * and an origin folder that a local test server serves, and it publishes signed releases there
 * before or between commands. Tests then check the install folder, registry.json in the data
 * folder, the download cache and the server's log of requests. Kill tests stop the host with
 * SIGKILL at environment-driven pause points and restart it to check recovery.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "patch_maker.hpp"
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

// Installs are small local images over loopback; this only bounds a broken host.
constexpr auto reply_limit = 60s;

// Expected Info.plist text for a version; tests compare it byte for byte with the installed file
// rather than parsing it.
std::string plist(const std::string& version) {
  return testing::alpha_plist(version);
}

// Command lines of this machine's processes, from /proc.
std::vector<std::string> command_lines() {
  std::vector<std::string> lines;
  std::error_code ec;
  // An error opening /proc leaves ec set and the loop empty; entries without a readable cmdline
  // give an empty line, which is dropped.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments in cmdline are NUL-separated; turning them into spaces lets callers match a
    // program path as a prefix.
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The built host over the real Linux layer, against kavelo-test-server serving an origin of
// ISO images whose bundles run the demo program.
class HeadlessInstaller : public testing::HomeTest {
 protected:
  // Folder the test server serves; package URLs such as /packages/alpha-1.0.0.dmg name files below
  // it.
  fs::path origin = home.root() / "origin";
  fs::path install_dir = home.root() / "Apps";
  // Both are optional so the host can be started late, after settings and environment are
  // prepared, and reset to end its process between phases of a test.
  std::optional<testing::OriginServer> server;
  std::optional<testing::ChildProcess> host;
  // Last id used; request pre-increments it, so ids start at 1, while killed_at sends the fixed id
  // 99 outside this count.
  int next_id = 0;
  // Raised before every publish, so successive catalogs carry serials 1, 2, 3 and so on.
  int catalog_serial = 0;
  // Payloads of event lines seen while waiting for replies, in arrival order; tests clear it to
  // look at one command's phases.
  std::vector<Json> events;

  HeadlessInstaller() {
    // The packages folder is made before the server is set up over the origin and before any
    // release is written into it.
    fs::create_directories(origin / "packages");
    server.emplace(home, origin);
  }

  ~HeadlessInstaller() override {
    // Products the test left running must not outlive it.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string line;
      // Reads only the first NUL-terminated argument, the executable path; a product started from
      // the install folder begins with install_dir plus a slash.
      std::getline(in, line, '\0');
      if (line.starts_with(install_dir.string() + "/")) {
        ::kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
      }
    }
  }

  // Reads the current settings and writes them back with only install_dir changed, so every other
  // setting keeps its value; callers set environment variables meant for the host before this.
  void start_host() {
    host.emplace(std::vector<std::string>{KAVELO_HEADLESS_PATH});
    Json settings = request("get_settings")["ok"];
    settings["install_dir"] = install_dir.string();
    EXPECT_TRUE(request("set_settings", {{"settings", settings}}).contains("ok"));
  }

  // A signed release of Alpha.app at this version: an ISO image holding the demo program.
  // `read_only`: its Resources folder is read-only to its owner, as in many signed bundles.
  // `change` may alter the bundle before it is packed; `patches` are listed in the manifest.
  Json release(const std::string& version, std::size_t padding = 0, bool read_only = false,
               const std::function<void(const fs::path& contents)>& change = {},
               const std::vector<sign::PatchOption>& patches = {}) {
    return testing::alpha_release(home.root(), origin, version, padding, read_only, change,
                                  patches);
  }

  // Build folder holding the bundles of one version; make_patch compares two of these.
  fs::path bundles(const std::string& version) { return home.root() / "build" / version; }

  void publish(const Json& release) { publish_all(Json::array({release})); }
  void publish_all(const Json& releases) {
    // The serial rises with every publish, including each call through publish.
    testing::publish_alpha(origin, releases, ++catalog_serial);
  }

  // Sends one command and reads lines until its reply, keeping the events seen on the way.
  Json request(const std::string& cmd, Json args = Json::object()) {
    // The id is taken before writing so reply_to can wait for exactly this command's reply.
    const int id = ++next_id;
    host->write(Json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n");
    return reply_to(id);
  }
  // Reads line by line: event lines are stored and skipped, and replies carrying other ids are
  // dropped. When no line arrives within reply_limit it returns the JSON string "no reply" instead
  // of waiting further, so callers' checks do not match.
  Json reply_to(int id) {
    for (;;) {
      auto line = host->read_line(reply_limit);
      if (!line) return "no reply";
      Json value = Json::parse(*line);
      if (value.contains("event")) {
        events.push_back(value["payload"]);
        continue;
      }
      if (value["id"] == id) return value;
    }
  }

  // Collapses each run of consecutive downloading events into one entry while keeping every other
  // phase, e.g. resolving, downloading, downloading, verifying becomes resolving, downloading,
  // verifying.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const Json& e : events) {
      const std::string phase = e["phase"];
      if (phase == "downloading" && !out.empty() && out.back() == phase) continue;
      out.push_back(phase);
    }
    return out;
  }

  // Prefix match over every process's command line, so a program path matches whatever arguments
  // follow it.
  bool running(const std::string& program) {
    for (const std::string& line : command_lines()) {
      if (line.starts_with(program)) return true;
    }
    return false;
  }

  // Starts a host that stops for good at the pause point `step` of the command, and kills it
  // there (SIGKILL); false when the step was never reached.
  bool killed_at(const std::string& step, const std::string& cmd, const Json& args) {
    const fs::path paused = home.root() / "paused";
    fs::remove(paused);
    // These are set before start_host; the host creates the paused file once it halts at the step.
    home.set_env("KAVELO_TEST_PAUSE_AT", step);
    home.set_env("KAVELO_TEST_PAUSED_FILE", paused.string());
    start_host();
    // Written directly with a fixed id because no reply will come; going through request would
    // block for reply_limit.
    host->write(Json({{"id", 99}, {"cmd", cmd}, {"args", args}}).dump() + "\n");
    // Polls up to 2000 times every 10 ms, about 20 seconds, for the paused marker.
    for (int i = 0; i < 2000 && !fs::exists(paused); ++i) std::this_thread::sleep_for(10ms);
    // Destroying the child ends the host while it sits at the pause point.
    host.reset();
    // Clearing the step lets the next start_host run commands through without halting.
    home.set_env("KAVELO_TEST_PAUSE_AT", std::nullopt);
    return fs::exists(paused);
  }

  // Starts afresh (no install folder, no launcher data) with a host that has installed 1.0.0.
  void start_with_first_install() {
    // Removing the data folder drops the registry and cache left by an earlier loop pass, so each
    // pass starts from one fresh install.
    fs::remove_all(install_dir);
    fs::remove_all(home.data_dir());
    publish(release("1.0.0"));
    start_host();
    // This ASSERT returns only from the helper; callers wrap it in ASSERT_NO_FATAL_FAILURE so a
    // failed install stops the test.
    ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  }

  // Read from disk on each call, so it shows what the host last wrote, even a host that was
  // killed.
  Json registry() { return Json::parse(testing::read_text(home.data_dir() / "registry.json")); }
  std::string installed_version() {
    return testing::read_text(install_dir / "Alpha.app" / "Contents" / "Info.plist");
  }
};

TEST_F(HeadlessInstaller, InstallsLaunchesQuitsUpdatesAndUninstalls) {
  publish(release("1.0.0"));
  start_host();
  EXPECT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  // The run of downloading events counts once, because phases collapses it.
  EXPECT_EQ(phases(), (std::vector<std::string>{"resolving", "downloading", "verifying",
                                                "installing", "done"}));
  const fs::path bundle = install_dir / "Alpha.app";
  // The relative link inside the bundle arrives unchanged in the install folder.
  EXPECT_EQ(fs::read_symlink(bundle / "Contents" / "Resources" / "program"), "../MacOS/alpha");
  EXPECT_EQ(registry()["alpha"]["version"], "1.0.0");

  const std::string program = (bundle / "Contents" / "MacOS" / "alpha").string();
  // Launch replies at once with ok null, so the loop below polls up to 2 seconds for the process
  // to show up.
  EXPECT_EQ(request("launch", {{"productId", "alpha"}})["ok"], nullptr);
  for (int i = 0; i < 200 && !running(program); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(running(program));
  // Kept so the update below can be shown not to reset the launch time.
  const Json launched_at = registry()["alpha"]["last_launched_at"];
  EXPECT_TRUE(launched_at.is_number());
  // Running: the update is refused until the product is quit.
  publish(release("1.1.0"));
  EXPECT_EQ(request("install", {{"productId", "alpha"}, {"action", "update"}})["err"]["code"],
            "running");
  EXPECT_EQ(request("quit_product", {{"productId", "alpha"}})["ok"], nullptr);
  // Checked at once with no polling: the product must be gone by the time quit_product replies.
  EXPECT_FALSE(running(program));

  EXPECT_EQ(request("install", {{"productId", "alpha"}, {"action", "update"}})["ok"], "1.1.0");
  EXPECT_EQ(installed_version(), plist("1.1.0"));
  EXPECT_EQ(registry()["alpha"]["last_launched_at"], launched_at);

  const fs::path data = home.root() / "share" / "Alpha";
  const fs::path preferences = home.config_dir() / "cz.kavelo.alpha";
  fs::create_directories(data);
  testing::write_text(preferences, "x");
  // With deleteData the Alpha folder under share and the preferences file named after the bundle
  // id under the config folder are removed too.
  EXPECT_EQ(request("uninstall", {{"productId", "alpha"}, {"deleteData", true}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(preferences));
  EXPECT_EQ(registry(), Json::object());

  // A bundle placed by hand is adopted with the version its Info.plist gives.
  fs::create_directories(bundle / "Contents");
  testing::write_text(bundle / "Contents" / "Info.plist", plist("0.9.0"));
  // The product list tells detect_installed which bundle makes up alpha and which one it launches.
  Json known = Json::array(
      {{{"id", "alpha"}, {"install", {{"apps", {"Alpha.app"}}, {"launch", "Alpha.app"}}}}});
  EXPECT_EQ(request("detect_installed", {{"products", known}})["ok"], Json::array({"alpha"}));
  EXPECT_EQ(registry()["alpha"]["version"], "0.9.0");
}

// The disk image keeps the bundle's modes, so its read-only folder reaches the install folder:
// updates must still clear the previous version away, and uninstall the last one.
TEST_F(HeadlessInstaller, ReadOnlyFoldersInABundleDoNotStopUpdatesOrUninstall) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root passes every permission check, so a read-only folder cannot show "
                    "the fault here: run this test as an ordinary user";
  }
  publish(release("1.0.0", 0, true));
  start_host();
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  const fs::path resources = install_dir / "Alpha.app" / "Contents" / "Resources";
  // The read-only mode of Resources survives the install.
  EXPECT_EQ(fs::status(resources).permissions() & fs::perms::owner_write, fs::perms::none);
  // Two updates in a row, so the second replaces a bundle that itself came from an update with a
  // read-only folder.
  for (const std::string version : {"1.1.0", "1.2.0"}) {
    SCOPED_TRACE(version);
    publish(release(version, 0, true));
    const Json updated = request("install", {{"productId", "alpha"}, {"action", "update"}});
    EXPECT_EQ(updated["ok"], version) << updated.dump();
    EXPECT_EQ(installed_version(), plist(version));
    // No leftover under this name may remain beside the bundle after an update.
    EXPECT_FALSE(fs::exists(install_dir / ".Alpha.app.kavelo-old"));
  }
  const Json removed = request("uninstall", {{"productId", "alpha"}, {"deleteData", false}});
  EXPECT_TRUE(removed.contains("ok")) << removed.dump();
  EXPECT_FALSE(fs::exists(install_dir / "Alpha.app"));
  EXPECT_EQ(request("installed")["ok"], Json::object());
  // Uninstall also leaves the download cache empty.
  EXPECT_TRUE(fs::is_empty(home.data_dir() / "cache"));
}

TEST_F(HeadlessInstaller, ACancelledDownloadResumesWithARangeHeader) {
  // Three million bytes of padding make the image big enough that the trickled download is still
  // running when cancelled.
  publish(release("1.0.0", 3'000'000));
  start_host();
  // Only the first request for the image is slowed, so the resumed download runs at full speed.
  server->script(
      Json::array({{{"path", "/packages/alpha-1.0.0.dmg"}, {"trickle_ms", 1}, {"times", 1}}}));
  // Written by hand instead of through request, which would block until the install ends; its
  // reply is collected later with reply_to.
  const int id = ++next_id;
  host->write(Json({{"id", id},
                    {"cmd", "install"},
                    {"args", {{"productId", "alpha"}, {"action", "install"}}}})
                  .dump() +
              "\n");
  // Wait for data to arrive, then cancel.
  for (;;) {
    auto line = host->read_line(reply_limit);
    ASSERT_TRUE(line);
    Json value = Json::parse(*line);
    if (value.contains("event") && value["payload"]["phase"] == "downloading") break;
  }
  request("cancel_install", {{"productId", "alpha"}});
  Json cancelled = reply_to(id);
  EXPECT_EQ(cancelled["err"]["message"], "cancelled");
  // The partial download stays in the cache as a .part file; its size is where the next download
  // must start.
  std::uint64_t kept = 0;
  for (const auto& entry : fs::directory_iterator(home.data_dir() / "cache")) {
    if (entry.path().extension() == ".part") kept = fs::file_size(entry.path());
  }
  ASSERT_GT(kept, 0u);
  EXPECT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  Json last = Json();
  // Takes the last request for the image in the server log; e.g. 1200000 kept bytes should give
  // bytes=1200000-.
  for (const Json& r : server->requests()) {
    if (r["path"] == "/packages/alpha-1.0.0.dmg") last = r;
  }
  EXPECT_EQ(last["headers"]["range"], "bytes=" + std::to_string(kept) + "-");
}

TEST_F(HeadlessInstaller, ServerModeReportsInstallUsageAndUninstall) {
  Json made = release("1.0.0");
  // The release's relative URL is made absolute against the test server, since here it is served
  // as a reply rather than beside a catalog.
  made["url"] = server->url() + "/" + made["url"].get<std::string>();
  // With KAVELO_CATALOG empty, the host gets the release from the scripted
  // /v1/products/alpha/release reply.
  home.set_env("KAVELO_CATALOG", "");
  server->script(Json::array({{{"path", "/v1/products/alpha/release"}, {"json", made}}}));
  start_host();
  EXPECT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  EXPECT_EQ(request("launch", {{"productId", "alpha"}})["ok"], nullptr);
  EXPECT_EQ(request("quit_product", {{"productId", "alpha"}})["ok"], nullptr);
  EXPECT_EQ(request("uninstall", {{"productId", "alpha"}, {"deleteData", false}})["ok"], nullptr);
  std::vector<std::string> seen;
  // Reports may reach the server after the replies, so the log is polled up to 100 times every 20
  // ms until three reports are seen.
  for (int i = 0; i < 100; ++i) {
    seen.clear();
    for (const Json& r : server->requests()) {
      const std::string path = r["path"];
      if (path == "/v1/installations") {
        // Installation reports carry their JSON as a body string; only its state is recorded.
        seen.push_back(Json::parse(r["body"].get<std::string>())["state"]);
      } else if (path == "/v1/usage") {
        seen.push_back("usage");
      }
    }
    if (seen.size() >= 3) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"installed", "usage", "uninstalled"}));
}

// A kill -9 at each step of an update leaves a complete bundle, a registry whose record names
// bundles that are there, and a state from which the next update finishes cleanly.
TEST_F(HeadlessInstaller, AKilledUpdateIsRecoveredByTheNextOne) {
#ifndef KAVELO_TEST_SEAMS
  // Without pause points killed_at could never see the paused file.
  GTEST_SKIP() << "built without the pause points";
#endif
  for (const std::string step : {"download", "staging", "swap", "registry"}) {
    SCOPED_TRACE(step);
    ASSERT_NO_FATAL_FAILURE(start_with_first_install());
    // The first host is ended so killed_at can start one that reads the pause environment.
    host.reset();

    // The step name goes into the version, so each pass publishes a distinct release.
    publish(release("2.0.0-" + step, 1'000'000));
    ASSERT_TRUE(killed_at(step, "install", {{"productId", "alpha"}, {"action", "update"}}));

    const std::string on_disk = installed_version();
    // Killed mid-update, the bundle may hold either version, but it must be whole.
    EXPECT_TRUE(on_disk == plist("1.0.0") || on_disk == plist("2.0.0-" + step)) << on_disk;
    EXPECT_TRUE(fs::exists(install_dir / "Alpha.app" / "Contents" / "MacOS" / "alpha"));
    EXPECT_EQ(registry()["alpha"]["apps"], Json::array({"Alpha.app"}));

    start_host();
    EXPECT_EQ(request("install", {{"productId", "alpha"}, {"action", "update"}})["ok"],
              "2.0.0-" + step);
    EXPECT_EQ(installed_version(), plist("2.0.0-" + step));
    EXPECT_EQ(registry()["alpha"]["version"], "2.0.0-" + step);
    std::vector<std::string> left;
    // Only the bundle may remain in the install folder, apart from the kept folder removed below.
    for (const auto& e : fs::directory_iterator(install_dir)) left.push_back(e.path().filename());
    std::erase(left, ".kavelo-kept.noindex");  // the replaced version, kept for going back
    EXPECT_EQ(left, std::vector<std::string>{"Alpha.app"});
    // Any entry left in the cache after the finishing update fails the pass.
    for (const auto& e : fs::directory_iterator(home.data_dir() / "cache")) {
      ADD_FAILURE() << "left in the cache: " << e.path();
    }
    host.reset();
  }
}

// Every entry below a bundle: its kind, and a file's bytes or a link's target.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keyed by path relative to the root, so two trees are equal only when the same names hold the
  // same kind and content. Links are recorded as their target and not followed, because the
  // iterator does not descend into linked folders.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      out[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "folder";
    } else {
      out[name] = testing::read_text(entry.path());
    }
  }
  return out;
}

TEST_F(HeadlessInstaller, GoingBackRestoresTheKeptBundleAndUndoesItself) {
  publish(release("1.0.0"));
  start_host();
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  const fs::path bundle = install_dir / "Alpha.app";
  // Snapshot of the first install, compared after going back.
  const auto first = tree(bundle);
  const std::string program = (bundle / "Contents" / "MacOS" / "alpha").string();
  ASSERT_EQ(request("launch", {{"productId", "alpha"}})["ok"], nullptr);
  for (int i = 0; i < 200 && !running(program); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(request("quit_product", {{"productId", "alpha"}})["ok"], nullptr);
  const Json launched_at = registry()["alpha"]["last_launched_at"];
  ASSERT_TRUE(launched_at.is_number());
  publish(release("1.1.0"));
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "update"}})["ok"], "1.1.0");
  const auto second = tree(bundle);
  // The two snapshots must differ, or matching the first one later would prove nothing.
  ASSERT_NE(first, second);

  // Cleared so phases shows only the rollback, which has no resolving, downloading or verifying
  // phases.
  events.clear();
  EXPECT_EQ(request("rollback", {{"productId", "alpha"}})["ok"], "1.0.0");
  EXPECT_EQ(phases(), (std::vector<std::string>{"installing", "done"}));
  EXPECT_EQ(tree(bundle), first);
  EXPECT_EQ(registry()["alpha"]["version"], "1.0.0");
  // Going back swaps the slots: the replaced 1.1.0 now becomes the kept version.
  EXPECT_EQ(registry()["alpha"]["kept"]["version"], "1.1.0");
  // Going back keeps the recorded launch time.
  EXPECT_EQ(registry()["alpha"]["last_launched_at"], launched_at);

  // While the product runs, going back is refused and changes nothing.
  ASSERT_EQ(request("launch", {{"productId", "alpha"}})["ok"], nullptr);
  for (int i = 0; i < 200 && !running(program); ++i) std::this_thread::sleep_for(10ms);
  const Json before = registry();
  const Json refused = request("rollback", {{"productId", "alpha"}});
  EXPECT_EQ(refused["err"],
            Json({{"code", "running"}, {"message", "Close Alpha first."}, {"status", 0}}));
  EXPECT_EQ(tree(bundle), first);
  ASSERT_EQ(request("quit_product", {{"productId", "alpha"}})["ok"], nullptr);
  // The refused request left the kept record unchanged.
  EXPECT_EQ(registry()["alpha"]["kept"], before["alpha"]["kept"]);
  EXPECT_EQ(registry()["alpha"]["version"], "1.0.0");

  // A second rollback swaps back again, so the kept slot alternates between the two versions.
  EXPECT_EQ(request("rollback", {{"productId", "alpha"}})["ok"], "1.1.0");
  EXPECT_EQ(tree(bundle), second);
  EXPECT_EQ(registry()["alpha"]["kept"]["version"], "1.0.0");
}

// The release's file list is made from its disk image by the signing tool; the installed
// bundle, with its executable and its link, verifies against it until a file changes.
TEST_F(HeadlessInstaller, AnInstalledReleaseVerifiesAgainstItsSignedFileList) {
  publish(release("1.0.0"));
  start_host();
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");
  // An intact bundle gives three empty lists.
  const Json intact = {
      {"missing", Json::array()}, {"changed", Json::array()}, {"extra", Json::array()}};
  EXPECT_EQ(request("verify_product", {{"productId", "alpha"}})["ok"], intact);

  const fs::path contents = install_dir / "Alpha.app" / "Contents";
  // A lost exec bit and a retargeted link each count as changed, not as missing or extra; paths
  // are given relative to the install folder.
  fs::permissions(contents / "MacOS" / "alpha", fs::perms::owner_exec, fs::perm_options::remove);
  fs::remove(contents / "Resources" / "program");
  fs::create_symlink("/bin/sh", contents / "Resources" / "program");
  EXPECT_EQ(
      request("verify_product", {{"productId", "alpha"}})["ok"],
      Json({{"missing", Json::array()},
            {"changed", {"Alpha.app/Contents/MacOS/alpha", "Alpha.app/Contents/Resources/program"}},
            {"extra", Json::array()}}));
  // A product without a registry record is refused rather than verified.
  EXPECT_EQ(request("verify_product", {{"productId", "beta"}})["err"]["message"],
            "Product is not installed.");
}

TEST_F(HeadlessInstaller, InstallsAnOlderNamedReleaseFromTheSignedCatalog) {
  publish_all(Json::array({release("1.0.0"), release("1.1.0")}));
  start_host();
  // With both releases published, a plain install takes 1.1.0.
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.1.0");
  EXPECT_EQ(request("install_version", {{"productId", "alpha"}, {"version", "1.0.0"}})["ok"],
            "1.0.0");
  EXPECT_EQ(installed_version(), plist("1.0.0"));
  // The replaced 1.1.0 becomes the kept version, as with going back.
  EXPECT_EQ(registry()["alpha"]["kept"]["version"], "1.1.0");
  EXPECT_EQ(
      request("install_version", {{"productId", "alpha"}, {"version", "0.1.0"}})["err"]["message"],
      "Version 0.1.0 is not available for this system.");
  // The refused request leaves the installed version as it was.
  EXPECT_EQ(installed_version(), plist("1.0.0"));
}

// A kill -9 at each step of going back leaves a complete bundle in place, and the next run
// finishes what was asked: the version the registry then names as kept goes in.
TEST_F(HeadlessInstaller, AKilledGoingBackIsFinishedByTheNextRun) {
#ifndef KAVELO_TEST_SEAMS
  // Without pause points killed_at could never see the paused file.
  GTEST_SKIP() << "built without the pause points";
#endif
  for (const std::string step : {"back-journal", "back-swap", "back-registry", "back-finish"}) {
    SCOPED_TRACE(step);
    ASSERT_NO_FATAL_FAILURE(start_with_first_install());
    publish(release("1.1.0"));
    // After this update 1.1.0 is installed and 1.0.0 is kept, the state every step starts from.
    ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "update"}})["ok"], "1.1.0");
    host.reset();

    ASSERT_TRUE(killed_at(step, "rollback", {{"productId", "alpha"}}));

    const std::string on_disk = installed_version();
    EXPECT_TRUE(on_disk == plist("1.0.0") || on_disk == plist("1.1.0")) << on_disk;
    EXPECT_TRUE(fs::exists(install_dir / "Alpha.app" / "Contents" / "MacOS" / "alpha"));

    // Read before restarting, since the finishing run rewrites the record.
    const std::string wanted = registry()["alpha"]["kept"]["version"];
    start_host();
    EXPECT_EQ(request("rollback", {{"productId", "alpha"}})["ok"], wanted);
    EXPECT_EQ(installed_version(), plist(wanted));
    const Json record = registry()["alpha"];
    EXPECT_EQ(record["version"], wanted);
    // Whichever version goes in, the other one must end up kept.
    const std::string other = wanted == "1.0.0" ? "1.1.0" : "1.0.0";
    EXPECT_EQ(record["kept"]["version"], other);
    const fs::path kept = record["kept"]["path"].get<std::string>();
    EXPECT_EQ(testing::read_text(kept / "Alpha.app" / "Contents" / "Info.plist"), plist(other));
    // The going-back.json file beside the kept folder must not outlive a finished run.
    EXPECT_FALSE(fs::exists(kept.parent_path() / "going-back.json"));
    host.reset();
  }
}

}  // namespace
}  // namespace kavelo

namespace kavelo {
namespace {

// Kind, permission bits and content or link target of every node below a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Unlike tree, this records permission bits as a decimal number (0755 gives 493) and uses
  // symlink_status, so a link's own status is read and only its target is stored.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto status = fs::symlink_status(it->path());
    const std::string mode = std::to_string(static_cast<int>(status.permissions()));
    const std::string path = it->path().lexically_relative(root).string();
    if (fs::is_symlink(status)) {
      out[path] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[path] = "folder " + mode;
    } else {
      out[path] = "file " + mode + " " + testing::read_text(it->path());
    }
  }
  return out;
}

// 1.1.0 changes a few bytes of the program, a resource, a link and a folder's mode, adds a
// folder with an executable and removes a file; its manifest lists the patch from 1.0.0.
TEST_F(HeadlessInstaller, AnUpdateByPatchEqualsAFullInstallFileForFile) {
  // notes.txt exists only in 1.0.0, so the patch must delete it.
  const auto first = [](const fs::path& contents) {
    testing::write_text(contents / "Resources" / "notes.txt", "to be removed");
  };
  const auto change = [](const fs::path& contents) {
    std::string program = testing::read_text(contents / "MacOS" / "alpha");
    // Overwrites 8 bytes from the middle of the program, giving the patch a small binary change.
    program.replace(program.size() / 2, 8, "KAVELO16");
    testing::write_text(contents / "MacOS" / "alpha", program);
    fs::remove(contents / "Resources" / "program");
    fs::create_symlink("../MacOS", contents / "Resources" / "program");
    fs::create_directories(contents / "Helpers");
    testing::write_text(contents / "Helpers" / "tool", "#!/bin/sh\n");
    fs::permissions(contents / "Helpers" / "tool", fs::perms::owner_exec, fs::perm_options::add);
    // Both folders end up readable and searchable only by their owner, so applying the patch has
    // to cope with read-only folders.
    fs::permissions(contents / "Helpers", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(contents / "Resources", fs::perms::owner_read | fs::perms::owner_exec);
  };
  fs::remove_all(install_dir);
  publish(release("1.0.0", 300000, false, first));
  start_host();
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "install"}})["ok"], "1.0.0");

  // This first build only lays out the 1.1.0 bundles for make_patch; its manifest is not
  // published.
  release("1.1.0", 300000, false, change);
  const fs::path patch = origin / "packages" / "alpha-1.0.0-1.1.0.kvpatch";
  ASSERT_TRUE(sign::make_patch(bundles("1.0.0"), bundles("1.1.0"), {"Alpha.app"}, patch));
  // The release is made again with the patch: its read-only folders must be removable.
  for (const char* folder : {"Helpers", "Resources"}) {
    fs::permissions(bundles("1.1.0") / "Alpha.app" / "Contents" / folder, fs::perms::owner_all,
                    fs::perm_options::add);
  }
  // The patch entry gives the source version, the URL path on the origin and the local file.
  publish(release("1.1.0", 300000, false, change,
                  {{"1.0.0", "packages/alpha-1.0.0-1.1.0.kvpatch", patch}}));
  events.clear();
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "update"}})["ok"], "1.1.0");
  // The full image of 1.1.0 must never be requested during the patch update.
  for (const Json& request : server->requests()) {
    EXPECT_NE(request["path"], "/packages/alpha-1.1.0.dmg");
  }
  // Downloading events whose total equals the patch file's size show that the patch was what was
  // fetched.
  const auto downloads = std::count_if(events.begin(), events.end(), [&](const Json& e) {
    return e["phase"] == "downloading" && e["total"] == fs::file_size(patch);
  });
  EXPECT_GT(downloads, 0);
  const auto patched = tree_of(install_dir / "Alpha.app");

  // The repair action places the full package of the same release.
  ASSERT_EQ(request("install", {{"productId", "alpha"}, {"action", "repair"}})["ok"], "1.1.0");
  bool package_fetched = false;
  for (const Json& request : server->requests()) {
    package_fetched = package_fetched || request["path"] == "/packages/alpha-1.1.0.dmg";
  }
  EXPECT_TRUE(package_fetched);
  // The patched bundle matches the full install in kind, mode and content, file for file.
  EXPECT_EQ(patched, tree_of(install_dir / "Alpha.app"));
  EXPECT_EQ(patched.count("Contents/Resources/notes.txt"), 0u);
  EXPECT_EQ(patched.count("Contents/Helpers/tool"), 1u);
  EXPECT_EQ(patched.at("Contents/Resources/program"), "link ../MacOS");
}

}  // namespace
}  // namespace kavelo
