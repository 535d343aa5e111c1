#include <chrono>
#include <optional>
#include <string>

#include <httplib.h>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/catalog_origin.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

// A catalog load is two loopback requests; 20 s only bounds a broken host.
constexpr auto reply_limit = 20s;

// The built host against a catalog origin this test serves on loopback.
class HeadlessCatalog : public testing::HomeTest {
 protected:
  // Declared first so that it outlives the server's handler threads.
  testing::CatalogOrigin origin;
  std::optional<testing::LoopbackServer> http{std::in_place};
  std::optional<testing::ChildProcess> host;

  HeadlessCatalog() {
    origin.mount(http->server);
    http->start();
    home.set_env("KAVELO_CATALOG", http->url());
    host.emplace(std::vector<std::string>{KAVELO_HEADLESS_PATH});
  }

  Json static_catalog(int id) {
    host->write(Json({{"id", id}, {"cmd", "static_catalog"}}).dump() + "\n");
    auto reply = host->read_line(reply_limit);
    if (!reply) return "no reply";
    return Json::parse(*reply);
  }

  std::string cache_bytes() const {
    return testing::read_text(home.data_dir() / "catalog-cache.json");
  }
};

TEST_F(HeadlessCatalog, ServesTheOriginThenTheCacheAndRefusesAnOlderCatalog) {
  origin.publish(testing::sample_catalog("2026-12-01T10:00:00Z"));
  Json first = static_catalog(1);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const Json& prepared = first["ok"];
  EXPECT_EQ(prepared["online"], true);
  EXPECT_EQ(prepared["products"][0]["id"], "alpha");
  EXPECT_EQ(prepared["products"][0]["icon_url"], http->url() + "/icons/alpha.png");
  EXPECT_EQ(prepared["products"][0]["release"]["version"], "1.2.0");
  EXPECT_EQ(prepared["support"]["email"], "help@example.com");
  const std::string cached = cache_bytes();

  // A correctly signed but older catalog: the cached one is served, the cache stays as it was.
  origin.publish(testing::sample_catalog("2026-12-01T09:59:59Z", "Rolled back"));
  Json older = static_catalog(2);
  ASSERT_TRUE(older.contains("ok")) << older.dump();
  EXPECT_EQ(older["ok"]["online"], false);
  EXPECT_EQ(older["ok"]["products"][0]["name"], "Alpha");
  EXPECT_EQ(cache_bytes(), cached);

  // The origin gone: the cached catalog, marked offline.
  http.reset();
  Json offline = static_catalog(3);
  ASSERT_TRUE(offline.contains("ok")) << offline.dump();
  Json expected = prepared;
  expected["online"] = false;
  EXPECT_EQ(offline["ok"], expected);
  EXPECT_EQ(cache_bytes(), cached);
}

TEST_F(HeadlessCatalog, WithoutACacheAnUnreachableOriginIsOffline) {
  http.reset();
  EXPECT_EQ(static_catalog(1), Json({{"id", 1},
                                     {"err",
                                      {{"code", "offline"},
                                       {"message", "The update server is unreachable."},
                                       {"status", 0}}}}));
}

// The demo origin as tools/demo makes it, served by the shared test server as a process: the
// way the run command and the interface's browser tests see a catalog origin.
TEST(HeadlessDemoOrigin, ServesTheSignedDemoCatalogAndItsVariants) {
  testing::TempHome home;
  const auto origin = home.root() / "origin";
  testing::ChildProcess maker({"/bin/sh", "-c",
                               std::string(KAVELO_DEMO_MAKER) + " " + KAVELO_SIGN_PATH + " " +
                                   KAVELO_DEV_KEY_PATH + " " + origin.string()});
  ASSERT_EQ(maker.wait(reply_limit), 0);

  testing::ChildProcess server({KAVELO_TEST_SERVER_PATH, "--origin", origin.string()});
  auto port = server.read_line(reply_limit);
  ASSERT_TRUE(port);
  const std::string url = "http://127.0.0.1:" + *port;
  home.set_env("KAVELO_CATALOG", url);
  testing::ChildProcess host({KAVELO_HEADLESS_PATH});
  int id = 0;
  auto static_catalog = [&] {
    host.write(Json({{"id", ++id}, {"cmd", "static_catalog"}}).dump() + "\n");
    auto reply = host.read_line(reply_limit);
    return reply ? Json::parse(*reply) : Json("no reply");
  };

  Json first = static_catalog();
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["online"], true);
  ASSERT_EQ(first["ok"]["products"].size(), 3u);
  EXPECT_EQ(first["ok"]["products"][0]["release"]["version"], "2.4.1");
  const std::string cached = testing::read_text(home.data_dir() / "catalog-cache.json");

  // One byte changed after signing: refused, and the cache is served as it was.
  std::string text = testing::read_text(origin / "catalog.json");
  text[text.find("Studio")] = 's';
  testing::write_text(origin / "catalog.json", text);
  Json tampered = static_catalog();
  EXPECT_EQ(tampered["ok"]["online"], false) << tampered.dump();
  EXPECT_EQ(tampered["ok"]["products"][0]["name"], "Studio");
  EXPECT_EQ(testing::read_text(home.data_dir() / "catalog-cache.json"), cached);

  // Packages are served with range requests, as resumed downloads need.
  httplib::Client client("127.0.0.1", std::stoi(*port));
  auto part = client.Get("/packages/studio-2.4.1.dmg", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, testing::read_text(origin / "packages/studio-2.4.1.dmg").substr(10, 10));
  auto outside = client.Get("/../catalog.json");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404);
}

}  // namespace
}  // namespace kavelo
