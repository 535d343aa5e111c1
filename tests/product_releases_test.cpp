/*
 * Tests the product_releases command against a catalog served over loopback HTTP. The fixture
 * mounts a CatalogOrigin on a LoopbackServer and points KAVELO_CATALOG at it. publish puts a
 * release list into the first product of a sample catalog, ask runs the command through a fake
 * launcher's context, and versions pulls the version strings from the reply. In these tests macos
 * releases for arm64 or universal are listed and all others dropped. The tests cover ordering,
 * duplicate versions, empty results and error codes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/product_releases.hpp"
#include "support/catalog_origin.hpp"
#include "support/fake_context.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

// Builds one catalog release, macos and arm64 by default; it carries url, manifest and signature
// so the tests can see the reply leave them out.
Json release(const std::string& version, const std::string& channel,
             const std::string& os = "macos", const std::string& arch = "arm64", int size = 1000) {
  return {{"os", os},
          {"arch", arch},
          {"channel", channel},
          {"version", version},
          {"size_bytes", size},
          {"changelog", "Notes of " + version},
          {"published_at", "2026-11-30"},
          {"url", "pkg/alpha-" + version + ".dmg"},
          {"manifest", "{}"},
          {"signature", "AA=="}};
}

class ProductReleases : public testing::HomeTest {
 protected:
  // Declared first so that it outlives the server's handler threads.
  testing::CatalogOrigin origin;
  testing::LoopbackServer http;
  testing::FakeLauncher launcher;

  // The origin is mounted before the server starts, and the catalog variable points at the server
  // with a trailing slash.
  ProductReleases() {
    origin.mount(http.server);
    http.start();
    home.set_env("KAVELO_CATALOG", http.url() + "/");
  }

  // Replaces the first product's releases in a sample catalog and publishes it through the origin.
  void publish(const Json& releases) {
    Json catalog = testing::sample_catalog("2026-12-01");
    catalog["products"][0]["releases"] = releases;
    origin.publish(catalog);
  }

  command::Reply ask(const std::string& product_id) {
    return catalog::product_releases({"product_releases", {{"productId", product_id}}},
                                     launcher.context);
  }

  static std::vector<std::string> versions(const Json& list) {
    std::vector<std::string> out;
    for (const Json& r : list) out.push_back(r.at("version").get<std::string>());
    return out;
  }
};

TEST_F(ProductReleases, ListsEveryChannelForThisComputerNewestFirst) {
  publish(Json::array({release("1.9.0", "stable"),
                       release("2.0.0-beta.1", "beta", "macos", "universal"),
                       release("1.10.0", "stable"), release("2.0.0", "dev"),
                       release("3.0.0", "stable", "windows", "x64"),
                       release("3.0.0", "stable", "macos", "x86_64"), release("1.2.0", "stable")}));
  auto reply = ask("alpha");
  ASSERT_TRUE(reply) << reply.error().dump();
  // 2.0.0 ranks above its beta and 1.10.0 above 1.9.0, so versions compare by number and
  // pre-release rather than as text; the dev channel stays while the windows and x86_64 builds are
  // dropped.
  EXPECT_EQ(versions(*reply),
            (std::vector<std::string>{"2.0.0", "2.0.0-beta.1", "1.10.0", "1.9.0", "1.2.0"}));
  // What the interface shows, and nothing of how to fetch it.
  EXPECT_EQ(reply->at(1), (Json{{"version", "2.0.0-beta.1"},
                                {"channel", "beta"},
                                {"size_bytes", 1000},
                                {"changelog", "Notes of 2.0.0-beta.1"},
                                {"published_at", "2026-11-30"}}));
}

TEST_F(ProductReleases, AVersionListedTwiceIsTheLastListingAsInstallingItWouldTake) {
  publish(Json::array({release("1.2.0", "stable", "macos", "arm64", 10), release("1.1.0", "stable"),
                       release("1.2.0", "beta", "macos", "universal", 20),
                       release("1.2.0", "stable", "windows", "x64", 30)}));
  auto reply = ask("alpha");
  ASSERT_TRUE(reply) << reply.error().dump();
  // Of the three 1.2.0 listings the windows one is dropped, and of the arm64 and universal ones
  // the later one, size 20 on beta, is shown.
  ASSERT_EQ(versions(*reply), (std::vector<std::string>{"1.2.0", "1.1.0"}));
  EXPECT_EQ(reply->at(0).at("size_bytes"), 20);
  EXPECT_EQ(reply->at(0).at("channel"), "beta");
}

TEST_F(ProductReleases, NothingForThisComputerIsAnEmptyList) {
  // A non-object entry is skipped rather than failing the request.
  publish(Json::array({release("1.0.0", "stable", "windows", "x64"), Json("not a release")}));
  auto reply = ask("alpha");
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ(*reply, Json::array());
}

TEST_F(ProductReleases, Errors) {
  publish(Json::array({release("1.0.0", "stable")}));
  struct Case {
    const char* what;
    Json args;
    std::string catalog;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      // First, while no catalog is cached yet.
      {"no origin reachable", {{"productId", "alpha"}}, "http://127.0.0.1:9", "offline", ""},
      {"server mode",
       {{"productId", "alpha"}},
       "",
       "local",
       "This catalog does not offer a choice of versions."},
      {"unknown product", {{"productId", "beta"}}, http.url(), "local", "Unknown product."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets the catalog variable. Port 9 on loopback has nothing listening, an empty
    // value is the case named server mode, and the server's own address serves a catalog that has
    // no product beta.
    home.set_env("KAVELO_CATALOG", c.catalog);
    auto reply = catalog::product_releases({"product_releases", c.args}, launcher.context);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().at("code"), c.code);
    // An empty message leaves the message unchecked.
    if (!c.message.empty()) {
      EXPECT_EQ(reply.error().at("message"), c.message);
    }
  }
  // Without productId the command fails; its code is not checked.
  EXPECT_FALSE(catalog::product_releases({"product_releases", Json::object()}, launcher.context));
}

}  // namespace
}  // namespace kavelo
