/*
 * Checks that static_catalog calls which overlap a slow fetch share that one fetch, and that a
 * call made after they finish fetches again. The fixture mounts a CatalogOrigin on a loopback
 * server and points KAVELO_CATALOG at it. catalog_fetches counts requests for /catalog.json among
 * the paths the origin recorded.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/static_catalog.hpp"
#include "support/catalog_origin.hpp"
#include "support/fake_context.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

class StaticCatalog : public testing::HomeTest {
 protected:
  // Declared first so that it outlives the server's handler threads.
  testing::CatalogOrigin origin;
  testing::LoopbackServer http;
  testing::FakeLauncher launcher;

  // The origin is mounted before the server starts, so no request can reach a server with no
  // handlers.
  StaticCatalog() {
    origin.mount(http.server);
    http.start();
    home.set_env("KAVELO_CATALOG", http.url() + "/");
  }

  std::size_t catalog_fetches() const {
    std::size_t n = 0;
    // The bool comparison adds 1 for each matching path.
    for (const auto& path : origin.paths()) n += path == "/catalog.json";
    return n;
  }
};

TEST_F(StaticCatalog, OverlappingCallsShareOneFetchAndLaterOnesFetchAgain) {
  origin.publish(testing::sample_catalog("2026-12-01"));
  origin.set_delay(300ms);  // long enough for every call to arrive while the first fetches
  std::vector<std::thread> calls;
  std::atomic<int> online = 0;
  for (int i = 0; i < 8; ++i) {
    calls.emplace_back([&] {
      auto reply = catalog::static_catalog({"static_catalog", Json::object()}, launcher.context);
      if (reply && reply->at("online") == true) ++online;
    });
  }
  for (auto& t : calls) t.join();
  // All 8 callers must get an online reply, while the 300 ms delay keeps them inside one fetch.
  EXPECT_EQ(online, 8);
  EXPECT_EQ(catalog_fetches(), 1u);

  origin.set_delay(0ms);
  ASSERT_TRUE(catalog::static_catalog({"static_catalog", Json::object()}, launcher.context));
  // With the earlier fetch finished, a new call fetches again rather than reusing its result.
  EXPECT_EQ(catalog_fetches(), 2u);
}

}  // namespace
}  // namespace kavelo
