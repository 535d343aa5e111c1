#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "installer/download.hpp"
#include "release/digest.hpp"
#include "support/installer_fixture.hpp"
#include "support/raw_server.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::err;
using testing::InstallerTest;
using testing::RawServer;

// One published release with the names its package has in the cache.
struct Published {
  std::string version;
  std::string url_path;
  fs::path part;
  fs::path package;
  std::string manifest;  // the signed manifest's text
};

class DownloadCache : public InstallerTest {
 protected:
  int serial_ = 0;

  void TearDown() override { installer::set_stall_limit(60s); }

  Published publish_next() {
    const std::string version = "1.0." + std::to_string(++serial_);
    Json release = publish_one({.version = version});
    const auto manifest = Json::parse(release["manifest"].get<std::string>());
    const std::string sha = manifest["package"]["sha256"];
    fs::create_directories(cache());
    return {version, "/packages/alpha-" + version + ".dmg", cache() / (sha + ".part"),
            cache() / (sha + ".dmg"), release["manifest"].get<std::string>()};
  }

  // Sends every request for the package to `target` instead.
  void redirect_package(const Published& release, const std::string& target) {
    server.reset();
    server.script(Json::array({{{"path", release.url_path}, {"redirect", target}}}));
  }

  // The same package under a path no rule redirects, for a redirect to end at.
  std::string direct_path(const Published& release) {
    const std::string name = fs::path(release.url_path).filename().string();
    fs::copy_file(origin / "packages" / name, origin / "packages" / ("direct-" + name));
    return "/packages/direct-" + name;
  }
};

// Whatever is planted under a cache name is neither written through, nor read, nor waited on:
// it goes, and the package is downloaded afresh.
TEST_F(DownloadCache, PlantedLinksAndSpecialFilesAreNeverFollowedOrRead) {
  const fs::path victim = home.root() / "victim.txt";
  struct Case {
    const char* name;
    std::function<fs::path(const Published&)> target;  // the cache name planted on
    std::function<void(const fs::path&)> plant;
  };
  auto link_to = [](fs::path to) {
    return [to](const fs::path& at) { fs::create_symlink(to, at); };
  };
  auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  auto part = [](const Published& r) { return r.part; };
  auto package = [](const Published& r) { return r.package; };
  const Case cases[] = {
      {"part file linking to a user's file", part, link_to(victim)},
      {"package file linking to a user's file", package, link_to(victim)},
      {"part file linking to /dev/zero", part, link_to("/dev/zero")},
      {"part file as a FIFO", part, fifo},
      {"package file as a FIFO", package, fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(victim, "the user's own words");
    const Published release = publish_next();
    const fs::path planted = c.target(release);
    c.plant(planted);

    EXPECT_EQ(install("alpha"), Json(release.version));
    EXPECT_EQ(testing::read_text(victim), "the user's own words");
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted))) << "installed and removed as usual";
  }
}

// The digest is taken from the bytes as they arrive, ahead of the part file's writes. When a
// write fails (here the file size limit), the next attempt resumes from what the file holds,
// read back for the digest, and the package still installs.
TEST_F(DownloadCache, AFailedWriteIsResumedFromWhatThePartFileHolds) {
  const Published release = publish_next();
  constexpr rlim_t limit = 20000;  // below the package's size
  ::rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_TRUE(before.rlim_max == RLIM_INFINITY || before.rlim_max > limit);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  ::rlimit lowered = before;
  lowered.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  // The limit is lifted once the part file has stopped at it, well within the wait before
  // the next attempt.
  installer::set_retry_wait_unit(1s);
  std::atomic<bool> done{false};
  std::thread lift([&] {
    std::error_code ec;
    while (!done && fs::file_size(release.part, ec) != limit) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    ::setrlimit(RLIMIT_FSIZE, &before);
  });

  auto reply = install("alpha");
  done = true;
  lift.join();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  installer::set_retry_wait_unit(1ms);

  EXPECT_EQ(reply, Json(release.version));
  const Json requests = package_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["headers"]["range"], "bytes=" + std::to_string(limit) + "-");
}

// The digest pass reads in pieces and stops between them when the install is cancelled.
TEST(PackageDigest, StopsWhenCancelled) {
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  int asked = 0;
  auto digest = installer::sha256_of(zero, [&] { return ++asked > 3; });
  ::close(zero);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), "cancelled");
}

// A part file kept from an earlier run is hashed from disk before its download resumes, then the
// rest as it arrives: a genuine beginning ends in the package, a damaged one in the digest
// failure (and no part file), whatever the resumed bytes are.
TEST_F(DownloadCache, AKeptPartFileIsHashedBeforeItsDownloadResumes) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& package)> kept;  // the part file's bytes
    bool installs;
  };
  const Case cases[] = {
      {"the package's first bytes", [](const std::string& p) { return p.substr(0, 30000); }, true},
      {"one byte changed",
       [](const std::string& p) {
         std::string kept = p.substr(0, 30000);
         kept[12345] = static_cast<char>(kept[12345] ^ 1);
         return kept;
       },
       false},
      {"the whole package", [](const std::string& p) { return p; }, true},
      {"the whole package, damaged",
       [](const std::string& p) { return std::string(p.size(), 'x'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Published release = publish_next();
    const std::string package =
        testing::read_text(origin / "packages" / fs::path(release.url_path).filename());
    const std::string kept = c.kept(package);
    testing::write_text(release.part, kept);
    server.reset();

    auto reply = install("alpha");
    if (c.installs) {
      EXPECT_EQ(reply, Json(release.version));
    } else {
      EXPECT_EQ(reply,
                tl::unexpected(
                    err("local", "Downloaded file is corrupted (checksum mismatch). Try again.")));
    }
    EXPECT_FALSE(fs::exists(release.part));
    const Json requests = package_requests();
    if (kept.size() < package.size()) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0]["headers"]["range"], "bytes=" + std::to_string(kept.size()) + "-");
    } else {
      EXPECT_TRUE(requests.empty()) << "a complete part file needs no request";
    }
  }
}

// A cancel that arrives while the kept part is being read back ends the download there: no
// request is sent and the part file stays as it was, for the next install to resume.
TEST_F(DownloadCache, CancelStopsTheReadingBackOfAKeptPartFile) {
  const Published release = publish_next();
  const std::string package =
      testing::read_text(origin / "packages" / fs::path(release.url_path).filename());
  const std::string kept = package.substr(0, package.size() / 2);
  testing::write_text(release.part, kept);
  auto parsed = installer::parse_manifest(release.manifest);
  ASSERT_TRUE(parsed);
  installer::DownloadJob job{"alpha", server.url(release.url_path), parsed->package,
                             std::make_shared<std::atomic<bool>>(true)};

  server.reset();
  auto downloaded = installer::download(shell, job);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "cancelled");
  EXPECT_TRUE(package_requests().empty());
  EXPECT_EQ(testing::read_text(release.part), kept);
}

// Hashing from an open file: a limit stops at exactly that many bytes, and a file that ends
// before it is an error, not a short digest.
TEST(PackageDigest, ReadsUpToALimitAndRefusesAShortFile) {
  testing::TempHome home;
  const fs::path file = home.root() / "data";
  testing::write_text(file, "abcdefgh");
  auto digest_of =
      [&](std::optional<std::uint64_t> limit) -> tl::expected<std::string, std::string> {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    installer::Sha256 hash;
    auto read = hash.update_from(fd, limit);
    ::close(fd);
    if (!read) return tl::unexpected(read.error());
    return hash.hex();
  };
  installer::Sha256 abc;
  abc.update("abc");
  EXPECT_EQ(digest_of(3), abc.hex());
  EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_of(std::nullopt), installer::sha256_file(file));
  EXPECT_FALSE(digest_of(9));
}

// A package server may not hold an install past the stall limit with anything but package
// bytes: a redirect is followed once its head is in, and a head that never ends is given up.
TEST_F(DownloadCache, HostileServersCannotHoldAnInstall) {
  installer::set_stall_limit(1500ms);
  struct Case {
    const char* name;
    std::function<void(RawServer::Connection&, const std::string& package_url)> reply;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a redirect whose body never ends",
       [](RawServer::Connection& connection, const std::string& url) {
         if (!connection.send("HTTP/1.1 302 Found\r\nLocation: " + url + "\r\n\r\n")) return;
         while (connection.send(std::string(16384, 'x'))) {
         }
       },
       std::nullopt},
      {"a redirect whose body trickles a byte every 0.5 s",
       [](RawServer::Connection& connection, const std::string& url) {
         if (!connection.send("HTTP/1.1 302 Found\r\nLocation: " + url + "\r\n\r\n")) return;
         while (connection.send("x") && connection.pause(500ms)) {
         }
       },
       std::nullopt},
      {"a head line every 0.5 s",
       [](RawServer::Connection& connection, const std::string&) {
         if (!connection.send("HTTP/1.1 200 OK\r\n")) return;
         while (connection.pause(500ms) && connection.send("X-Slow: 1\r\n")) {
         }
       },
       "Download failed: Timeout was reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Published release = publish_next();
    // The hostile server sends the client on to the real package.
    const std::string package_url = server.url(direct_path(release));
    RawServer hostile([&](RawServer::Connection& connection) { c.reply(connection, package_url); });
    redirect_package(release, hostile.url("/held"));

    auto reply = install("alpha");
    if (c.error) {
      EXPECT_EQ(reply, tl::unexpected(err("local", *c.error)));
    } else {
      EXPECT_EQ(reply, Json(release.version));
    }
  }
}

// Cancel reaches a download whatever it waits for: a reply head that never ends, or the pause
// between two attempts.
TEST_F(DownloadCache, CancelIsHonouredWhileTheServerHoldsTheDownload) {
  struct Case {
    const char* name;
    std::chrono::milliseconds retry_wait_unit;
    RawServer::Handler reply;
  };
  const Case cases[] = {
      {"a head that trickles", 1ms,
       [](RawServer::Connection& connection) {
         if (!connection.send("HTTP/1.1 200 OK\r\n")) return;
         while (connection.pause(200ms) && connection.send("X-Slow: 1\r\n")) {
         }
       }},
      {"the wait before the next attempt", 20s,
       [](RawServer::Connection& connection) {
         connection.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installer::set_retry_wait_unit(c.retry_wait_unit);
    const Published release = publish_next();
    RawServer hostile(c.reply);
    redirect_package(release, hostile.url("/held"));

    std::optional<command::Reply> reply;
    app::handle_call(dispatcher, "main",
                     {"install", {{"productId", "alpha"}, {"action", "install"}}},
                     [&reply](command::Reply r) { reply = std::move(r); });
    while (hostile.requests().empty()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(call("cancel_install", {{"productId", "alpha"}}), Json(nullptr));
    // Far beyond what a cancel needs; only a download deaf to it takes this long.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!reply && std::chrono::steady_clock::now() < deadline) {
      shell.run_posted_within(20ms);
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, tl::unexpected(err("local", "cancelled")));
    EXPECT_EQ(phases("alpha").back(), "cancelled");
  }
}

// The plain-http exception holds for every hop: a redirect may lead to https anywhere or to
// this computer, and nowhere else over plain http.
TEST_F(DownloadCache, EveryRedirectHopMeetsTheDownloadUrlRule) {
  RawServer elsewhere(
      [](RawServer::Connection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      },
      "127.0.0.2");

  const Published refused = publish_next();
  redirect_package(refused, elsewhere.url("/package.dmg"));
  EXPECT_EQ(install("alpha"), tl::unexpected(err("local", "insecure download url")));
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(package_requests().size(), 1u) << "a refused hop is not tried again";

  const Published allowed = publish_next();
  redirect_package(allowed,
                   "http://localhost:" + std::to_string(server.port()) + direct_path(allowed));
  EXPECT_EQ(install("alpha"), Json(allowed.version));
}

// A failed download names the status with its reason: the registered phrase, or the server's
// own words for a code without one.
TEST_F(DownloadCache, AFailedDownloadNamesTheStatusAndItsReason) {
  RawServer own_words([](RawServer::Connection& connection) {
    connection.send("HTTP/1.1 499 Client Closed Request\r\nContent-Length: 0\r\n\r\n");
  });
  struct Case {
    Json rule;  // for the package path
    const char* error;
  };
  const Case cases[] = {
      {{{"status", 409}, {"body", "taken"}}, "Download failed: HTTP 409 Conflict"},
      {{{"status", 429}, {"body", "slow down"}}, "Download failed: HTTP 429 Too Many Requests"},
      {{{"redirect", own_words.url("/p")}}, "Download failed: HTTP 499 Client Closed Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Published release = publish_next();
    Json rule = c.rule;
    rule["path"] = release.url_path;
    server.reset();
    server.script(Json::array({rule}));
    EXPECT_EQ(install("alpha"), tl::unexpected(err("local", c.error)));
  }
}

}  // namespace
}  // namespace kavelo
