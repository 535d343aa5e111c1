#include <chrono>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace kavelo
