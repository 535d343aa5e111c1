/*
 * Runs the launcher's "diagnostics" command against a temporary home, a fake launcher and, where
 * needed, a loopback HTTP server that plays the API, and checks the JSON report. The tests cover
 * the report's member names and order, and that a 503 reply, a refused connection or a failing
 * keychain come back as false values inside a successful reply. They check that the health check
 * stops reading a large reply body. They also cover the install-folder write probe, which must
 * report false when the folder cannot be created and must not write through a symlink planted at
 * its name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "state/files.hpp"
#include "support/fake_context.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

// Any failed call is recorded as a test failure. A default Json is still returned so that the
// calling test can index it and report its other mismatches.
Json report(testing::FakeLauncher& launcher) {
  auto reply = launcher.call("diagnostics");
  EXPECT_TRUE(reply.has_value());
  return reply.value_or(Json());
}

TEST(Diagnostics, ReportsEveryMemberInNameOrder) {
  testing::TempHome home;
  testing::LoopbackServer api;
  api.server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\":true}", "application/json");
  });
  api.start();
  // The launcher finds the API through this environment variable, so every request goes to the
  // loopback server.
  home.set_env("KAVELO_API", api.url());
  Settings settings;
  // No part of this path exists yet, so a true writability result means the report created the
  // folders itself.
  settings.install_dir = (home.root() / "not" / "yet" / "Applications").string();
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  testing::FakeLauncher launcher;
  // The keychain item is keyed by service and account, and its presence is what keychain_session
  // reports.
  launcher.keychain.items[{"cz.kavelo.launcher", "session"}] = "token";

  Json r = report(launcher);
  std::vector<std::string> names;
  // Names are collected in the order the Json object yields them, and the expected list below is
  // alphabetical.
  for (const auto& [name, value] : r.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"api_latency_ms", "api_reachable", "api_url", "arch",
                                             "catalog_expires_at", "catalog_fresh", "data_dir",
                                             "free_space_mb", "install_dir", "install_dir_writable",
                                             "keychain_session", "launcher_version", "os"}));
  EXPECT_EQ(r["api_reachable"], true);
  EXPECT_EQ(r["api_url"], api.url());
  EXPECT_EQ(r["arch"], "arm64");
  EXPECT_EQ(r["os"], "macos");
  EXPECT_EQ(r["launcher_version"], "0.11.0");
  EXPECT_EQ(r["data_dir"], home.data_dir().string());
  // Only a lower bound is checked, because the real free space depends on the machine.
  EXPECT_GT(r["free_space_mb"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(r["install_dir"], settings.install_dir);
  // A folder that did not exist yet in a writable place is created and found writable, and
  // the probe does not stay behind.
  EXPECT_EQ(r["install_dir_writable"], true);
  // is_empty needs the folder to exist, so this line also confirms that the folder was created.
  EXPECT_TRUE(std::filesystem::is_empty(settings.install_dir));
  EXPECT_EQ(r["keychain_session"], true);
}

TEST(Diagnostics, ServerTroubleAndNoTokenAreReportedNotFailed) {
  testing::TempHome home;
  testing::LoopbackServer api;
  api.server.Get("/health",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  api.start();
  home.set_env("KAVELO_API", api.url());
  testing::FakeLauncher launcher;
  // Every keychain lookup now fails, yet the report itself must still succeed.
  launcher.keychain.fail = true;
  Json r = report(launcher);
  EXPECT_EQ(r["api_reachable"], false);
  EXPECT_EQ(r["keychain_session"], false);

  // Nobody listens on the port any more: the refusal is immediate.
  int port = api.port();
  // Stopping the server frees the port, so the next health check gets a connection refusal instead
  // of a reply.
  api.server.stop();
  home.set_env("KAVELO_API", "http://127.0.0.1:" + std::to_string(port));
  r = report(launcher);
  EXPECT_EQ(r["api_reachable"], false);
  // The bound shows that a refusal is reported promptly rather than after a long wait.
  EXPECT_LT(r["api_latency_ms"].get<std::uint64_t>(), 5000u);
}

TEST(Diagnostics, TheHealthReplysBodyIsNotDownloaded) {
  testing::TempHome home;
  testing::LoopbackServer api;
  // Far more than the socket buffers hold: the server can only send it all to a client that
  // reads it.
  constexpr std::size_t body_bytes = 256u << 20;
  // Both counters are written on the server's thread and read here, hence the atomics.
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> finished{false};
  api.server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        body_bytes, "application/octet-stream",
        [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The 64 KiB chunk is static and shared by every call. n is the chunk size or whatever
          // remains, so at offset body_bytes - 1000, n is 1000.
          static const std::string chunk(64 * 1024, 'x');
          const std::size_t n = std::min(chunk.size(), body_bytes - offset);
          // write fails once the client has gone. Returning false then ends the reply early.
          if (!sink.write(chunk.data(), n)) return false;
          sent += n;
          return true;
        },
        [&](bool) { finished = true; });
  });
  api.start();
  home.set_env("KAVELO_API", api.url());
  testing::FakeLauncher launcher;

  EXPECT_EQ(report(launcher)["api_reachable"], true);
  // The loop polls up to 1000 times at 10 ms each, about ten seconds, for the server to give up on
  // the reply.
  for (int i = 0; i < 1000 && !finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(finished) << "the client neither read nor dropped the reply";
  // Fewer bytes sent than the body's size shows the client closed the connection without draining
  // it.
  EXPECT_LT(sent.load(), body_bytes);
}

TEST(Diagnostics, FolderThatCannotBeCreatedIsNotWritable) {
  testing::TempHome home;
  // A regular file where a parent folder should be: creation fails even for root.
  auto blocker = home.root() / "blocker";
  // A regular file sits where the install folder's parent should be.
  std::ofstream(blocker) << "x";
  Settings settings;
  settings.install_dir = (blocker / "Applications").string();
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  testing::FakeLauncher launcher;
  EXPECT_EQ(report(launcher)["install_dir_writable"], false);
}

TEST(Diagnostics, TheWriteTestNeverWritesThroughALinkPlantedAtTheProbe) {
  testing::TempHome home;
  Settings settings;
  settings.install_dir = (home.root() / "Applications").string();
  std::filesystem::create_directories(settings.install_dir);
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  const auto victim = home.root() / "victim";
  std::ofstream(victim) << "precious";
  const auto probe =
      std::filesystem::path(settings.install_dir) / (".kavelo-probe-" + std::to_string(::getpid()));
  std::filesystem::create_symlink(victim, probe);

  testing::FakeLauncher launcher;
  // With a link at the probe's name, the check reports false instead of following the link.
  EXPECT_EQ(report(launcher)["install_dir_writable"], false);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(probe)) << "only the probe's own file is removed";
}

}  // namespace
}  // namespace kavelo
