/*
 * Tests catalog loading from a signed origin, the cache file format, the rollback guard, link
 * joining, release choice and the catalog prepared for the interface. load fetches catalog.json
 * and then catalog.json.sig from KAVELO_CATALOG and checks the signature before reading the JSON.
 * A catalog older than the cached one is refused, and an accepted one is stored as a text and
 * signature pair. Any refusal serves the cache marked offline, or fails with an offline ApiError
 * when no cache exists.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/cache.hpp"
#include "catalog/catalog.hpp"
#include "catalog/release.hpp"
#include "catalog/static_catalog.hpp"
#include "common/text.hpp"
#include "support/catalog_origin.hpp"
#include "support/fake_context.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo::catalog {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A catalog value in the form catalogs are kept in once read.
json::Document document(const Json& value) {
  // Dereferenced unchecked: text dumped from a Json value always parses.
  return *json::Document::parse(value.dump());
}

// A catalog origin on a loopback server, with KAVELO_CATALOG pointing at it.
class CatalogLoad : public testing::HomeTest {
 protected:
  // Declared first so that it outlives the server's handler threads.
  testing::CatalogOrigin origin;
  // Declared after origin, so it is destroyed first and its handler threads never outlive the
  // origin.
  testing::LoopbackServer http;

  CatalogLoad() {
    origin.mount(http.server);
    http.start();
    // The trailing "/" tests that exactly one "/" separates the origin from each file name.
    home.set_env("KAVELO_CATALOG", http.url() + "/");
  }

  fs::path cache_path() const { return home.data_dir() / "catalog-cache.json"; }

  // Loads a first catalog so that a cache exists; returns the cache file's bytes.
  std::string accept_first(const Json& catalog) {
    // Returns the cache bytes so later refusals can be compared byte for byte.
    origin.publish(catalog);
    auto loaded = load();
    EXPECT_TRUE(loaded && loaded->online);
    return testing::read_text(cache_path());
  }
};

TEST_F(CatalogLoad, AcceptsASignedCatalogAndStoresItExactly) {
  const Json catalog = testing::sample_catalog("2026-12-01T00:00:00Z");
  origin.publish(catalog);
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->online);
  // The kept document converts back to exactly the published value.
  EXPECT_EQ(loaded->catalog.root().to_json(), catalog);

  // One "/" between the origin and the file names, and nothing that identifies the user.
  EXPECT_EQ(origin.paths(), (std::vector<std::string>{"/catalog.json", "/catalog.json.sig"}));
  // Both requests carry an empty Authorization, so nothing identifying the user is sent.
  EXPECT_EQ(origin.authorizations(), (std::vector<std::string>{"", ""}));

  const std::string text = origin.text();
  // The stored signature is the trimmed form of what the origin serves.
  const std::string signature(text::trim(testing::dev_signature(text)));
  Json stored = Json::object();
  stored["text"] = text;
  stored["signature"] = signature;
  // The cache is an object of the exact served text and its signature, dumped with two-space
  // indent.
  EXPECT_EQ(testing::read_text(cache_path()), stored.dump(2));
  // A finished load leaves no temporary file beside the cache.
  EXPECT_FALSE(fs::exists(home.data_dir() / "catalog-cache.tmp"));
}

TEST_F(CatalogLoad, WithoutACacheEachFailureIsOfflineWithItsReason) {
  const std::string text = testing::sample_catalog("2026-12-01").dump(2);
  std::string tampered = text;
  // Changes one letter of the signed text, so the old signature no longer matches.
  tampered[text.find("Alpha")] = 'a';
  const std::string not_json = "generated_at: 2026-12-01";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* message;
  };
  // The parser quotes what it read; the reason must not follow the words it quotes.
  const std::string quotes_signature = "\"signature";
  // A NUL byte once ended the reading, so a signed catalog with anything after it was stored.
  const std::string nul_tail = text + std::string("\0garbage", 8);
  // Repair makes each bad byte three: this body would grow past the 64 MiB body limit.
  const std::string bad_bytes(24u << 20, '\xff');
  // Each failure maps to one of three messages: unreachable for HTTP errors and oversized bodies,
  // invalid signature for a changed text or a malformed signature, and cannot be read for signed
  // text that is not a single JSON value.
  const std::array<Case, 9> cases = {{
      {"missing files", [&] { origin.set_status(404); }, "The update server is unreachable."},
      {"server error", [&] { origin.set_status(503); }, "The update server is unreachable."},
      {"tampered byte", [&] { origin.serve(tampered, testing::dev_signature(text)); },
       "Catalog signature is invalid."},
      {"signature of 65 bytes", [&] { origin.serve(text, std::string(86, 'A') + "=="); },
       "Catalog signature is invalid."},
      {"signature not base64", [&] { origin.serve(text, "???"); }, "Catalog signature is invalid."},
      {"signed text that is not JSON",
       [&] { origin.serve(not_json, testing::dev_signature(not_json)); },
       "The catalog cannot be read."},
      {"parser message naming a signature",
       [&] { origin.serve(quotes_signature, testing::dev_signature(quotes_signature)); },
       "The catalog cannot be read."},
      {"signed text with a NUL byte and more after the value",
       [&] { origin.serve(nul_tail, testing::dev_signature(nul_tail)); },
       "The catalog cannot be read."},
      {"a body of bad bytes too large once repaired",
       [&] { origin.serve(bad_bytes, testing::dev_signature(bad_bytes)); },
       "The update server is unreachable."},
  }};
  for (const auto& c : cases) {
    // Each case starts from a healthy origin, since an earlier case may have set an error status.
    origin.set_status(200);
    c.arrange();
    auto loaded = load();
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error(), (ApiError{0, "offline", c.message})) << c.what;
    // A failed load with no cache never creates one.
    EXPECT_FALSE(fs::exists(cache_path())) << c.what;
  }
}

TEST_F(CatalogLoad, WithACacheEveryRefusalServesItAndLeavesItByteForByte) {
  const Json first = testing::sample_catalog("2026-12-01T00:00:00Z");
  const std::string cache_bytes = accept_first(first);
  const std::string newer = testing::sample_catalog("2026-12-02", "Changed").dump(2);
  std::string tampered = newer;
  tampered[newer.find("Changed")] = 'c';
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::array<Case, 4> cases = {{
      {"unreachable", [&] { origin.set_status(500); }},
      {"tampered byte", [&] { origin.serve(tampered, testing::dev_signature(newer)); }},
      {"older catalog", [&] { origin.publish(testing::sample_catalog("2026-11-30T23:59:59Z")); }},
      {"older by its missing time stamp",
       [&] {
         // Without generated_at the catalog counts as older than the dated cache and is refused.
         Json undated = testing::sample_catalog("");
         undated.erase("generated_at");
         origin.publish(undated);
       }},
  }};
  for (const auto& c : cases) {
    origin.set_status(200);
    c.arrange();
    auto loaded = load();
    ASSERT_TRUE(loaded) << c.what;
    EXPECT_FALSE(loaded->online) << c.what;
    EXPECT_EQ(loaded->catalog.root().to_json(), first) << c.what;
    EXPECT_EQ(testing::read_text(cache_path()), cache_bytes) << c.what;
  }
}

// Only a strictly older catalog is refused; an equal time stamp is accepted and replaces the
// cached text.
TEST_F(CatalogLoad, AnEqualTimeStampIsAcceptedAndRewritesTheCache) {
  accept_first(testing::sample_catalog("2026-12-01"));
  const Json same_time = testing::sample_catalog("2026-12-01", "Renamed");
  origin.publish(same_time);
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->online);
  EXPECT_EQ(cache_from_text(testing::read_text(cache_path()))->text, same_time.dump(2));
}

TEST_F(CatalogLoad, ASlowOriginCountsAsUnreachable) {
  const Json first = testing::sample_catalog("2026-12-01");
  accept_first(first);
  origin.publish(testing::sample_catalog("2026-12-02"));
  // The origin answers after 2 s; a 200 ms limit stands in for the 20 s one.
  origin.set_delay(2s);
  // load takes the request limit as a parameter.
  auto loaded = load(200ms);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->online);
  EXPECT_EQ(loaded->catalog.root().to_json(), first);
}

TEST_F(CatalogLoad, AGoneOriginFallsBackToTheCacheOrFailsWithoutOne) {
  testing::LoopbackServer closed;
  closed.start();
  const std::string gone = closed.url();
  // Started and then stopped, so the URL points at a port where nothing listens.
  closed.server.stop();

  home.set_env("KAVELO_CATALOG", gone);
  EXPECT_EQ(load().error(), (ApiError{0, "offline", "The update server is unreachable."}));

  home.set_env("KAVELO_CATALOG", http.url());
  const Json first = testing::sample_catalog("2026-12-01");
  accept_first(first);
  home.set_env("KAVELO_CATALOG", gone);
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->online);
  EXPECT_EQ(loaded->catalog.root().to_json(), first);
}

TEST_F(CatalogLoad, ADamagedCacheCountsAsNone) {
  const Json first = testing::sample_catalog("2026-12-01");
  const std::string good = accept_first(first);
  const std::string text = first.dump(2);
  const std::string signature(text::trim(testing::dev_signature(text)));
  origin.set_status(500);
  // Each damaged cache counts as no cache, so with the origin failing the load ends with the
  // unreachable error. The forms: broken JSON, empty, no signature, a one-element array, text that
  // is not a string, a duplicated member, a wrong signature, a duplicate nested in an ignored
  // member, and bytes after a NUL.
  const std::array<std::string, 9> damaged = {{
      "{",
      "",
      R"({"text": "x"})",
      Json::array({text}).dump(),
      R"({"text": 1, "signature": "x"})",
      // A member named twice, even when both copies would verify.
      "{\"text\": " + Json(text).dump() + ", \"text\": " + Json(text).dump() +
          ", \"signature\": " + Json(signature).dump() + "}",
      // Well formed, but the signature does not match the text.
      Json({{"text", text + " "}, {"signature", signature}}).dump(),
      // A repeat inside a member that is otherwise ignored.
      "{\"note\": [{\"a\": 1, \"a\": 1}], \"text\": " + Json(text).dump() +
          ", \"signature\": " + Json(signature).dump() + "}",
      // Anything after a NUL byte was ignored once.
      good + std::string("\0x", 2),
  }};
  for (const auto& bytes : damaged) {
    testing::write_text(cache_path(), bytes);
    EXPECT_EQ(load().error().message, "The update server is unreachable.") << bytes;
  }
  // The array form and members in any order, with others beside them, are read.
  for (const auto& bytes :
       {Json::array({text, signature}).dump(),
        Json({{"signature", signature}, {"note", 1}, {"text", text}}).dump(), good}) {
    testing::write_text(cache_path(), bytes);
    auto loaded = load();
    ASSERT_TRUE(loaded) << bytes;
    EXPECT_EQ(loaded->catalog.root().to_json(), first);
  }
}

TEST_F(CatalogLoad, ACacheThatCannotBeWrittenFailsTheLoad) {
  origin.publish(testing::sample_catalog("2026-12-01"));
  // A directory at the cache path makes the write fail. The system's error text comes back as a
  // local error, and the directory is left in place.
  fs::create_directories(cache_path() / "occupied");
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), ApiError::local("Is a directory"));
  EXPECT_TRUE(fs::is_directory(cache_path() / "occupied"));
}

// Six loads in parallel must all come back online, and the final cache must hold one whole catalog
// rather than interleaved writes.
TEST_F(CatalogLoad, ConcurrentLoadsLeaveOneWholeCache) {
  const Json catalog = testing::sample_catalog("2026-12-01");
  origin.publish(catalog);
  std::vector<std::thread> loads;
  std::atomic<int> online = 0;
  for (int i = 0; i < 6; ++i) {
    loads.emplace_back([&] {
      auto loaded = load();
      if (loaded && loaded->online) ++online;
    });
  }
  for (auto& t : loads) t.join();
  EXPECT_EQ(online, 6);
  EXPECT_EQ(cache_from_text(testing::read_text(cache_path()))->text, catalog.dump(2));
}

// A load that read an older cache must not replace a newer catalog that another load stored
// while this one was fetching.
TEST_F(CatalogLoad, ACatalogStoredMeanwhileKeepsTheRollbackGuard) {
  accept_first(testing::sample_catalog("2026-12-01"));
  origin.publish(testing::sample_catalog("2026-12-02"));
  // The fetch is delayed; the loop waits for the first request, so the cache is replaced after the
  // load has already read the older one.
  origin.set_delay(300ms);  // holds the fetch while the newer catalog is stored
  std::optional<tl::expected<Loaded, ApiError>> result;
  std::thread loading([&] { result = load(); });

  while (origin.paths().empty()) std::this_thread::sleep_for(1ms);
  const std::string newer = testing::sample_catalog("2026-12-03").dump(2);
  // cache_to_text builds the on-disk form used by load.
  const std::string stored =
      cache_to_text({newer, std::string(text::trim(testing::dev_signature(newer)))}).value();
  testing::write_text(cache_path(), stored);
  loading.join();

  ASSERT_TRUE(result && *result);
  // The 12-02 catalog fetched is older than the 12-03 stored meanwhile, so load checks again
  // against the current cache: it serves 12-03 offline and leaves the file untouched.
  EXPECT_FALSE((*result)->online);
  EXPECT_EQ((*result)->catalog.root().member("generated_at").string(), "2026-12-03");
  EXPECT_EQ(testing::read_text(cache_path()), stored);
}

TEST(CatalogOriginUnset, NoOriginIsALocalError) {
  testing::TempHome home;
  // An empty origin is a local error both from load and from the command, which passes it on as
  // JSON.
  home.set_env("KAVELO_CATALOG", "");
  EXPECT_EQ(load().error(), ApiError::local("no catalog url"));

  testing::FakeLauncher launcher;
  EXPECT_EQ(launcher.call("static_catalog"),
            command::Reply(tl::unexpected(ApiError::local("no catalog url").to_json())));
}

TEST(CatalogParse, ChecksTheSignatureBeforeReadingTheText) {
  const std::string text = R"({"products": []})";
  const std::string signature = testing::dev_signature(text);
  EXPECT_EQ(parse({text, signature})->root().to_json(), Json::parse(text));
  // A single trailing space breaks the signature, and the signature error comes before any JSON
  // reading.
  EXPECT_EQ(parse({text + " ", signature}).error(), "Catalog signature is invalid.");
  EXPECT_EQ(parse({text, "!"}).error(), "Catalog signature is invalid.");
  const std::string broken = "{\"products\": ";
  auto unread = parse({broken, testing::dev_signature(broken)});
  ASSERT_FALSE(unread);
  // The signature is valid but the text is cut short, so the parser's own error text is returned.
  EXPECT_TRUE(unread.error().starts_with("parse error")) << unread.error();
}

TEST(CatalogLinks, RelativeLinksJoinTheOrigin) {
  testing::TempHome home;
  // Absolute http and https links are kept. Relative ones join the origin once its trailing
  // slashes are stripped, and a leading slash stays, giving "//". An upper-case scheme is not
  // recognised. With no origin, a relative link just gets a "/" prefix.
  home.set_env("KAVELO_CATALOG", "https://cdn.example.com//");
  EXPECT_EQ(absolute("https://a.example/x.png"), "https://a.example/x.png");
  EXPECT_EQ(absolute("http://a.example/x.png"), "http://a.example/x.png");
  EXPECT_EQ(absolute("icons/a.png"), "https://cdn.example.com/icons/a.png");
  EXPECT_EQ(absolute("/icons/a.png"), "https://cdn.example.com//icons/a.png");
  EXPECT_EQ(absolute("HTTPS://a.example/x.png"), "https://cdn.example.com/HTTPS://a.example/x.png");
  home.set_env("KAVELO_CATALOG", "");
  EXPECT_EQ(absolute("icons/a.png"), "/icons/a.png");
}

TEST(BestRelease, PicksTheHighestFittingVersion) {
  // Builds one release; a null version leaves the member out.
  auto r = [](const char* channel, Json version, const char* arch = "arm64", Json os = "macos") {
    Json release = {{"os", os}, {"arch", arch}, {"channel", channel}};
    if (!version.is_null()) release["version"] = version;
    return release;
  };
  struct Case {
    const char* what;
    const char* setting;
    Json releases;
    int expected;  // index into releases, -1 for none
  };
  // The rules shown: releases must be an array. "stable" sees only stable, "beta" sees beta and
  // stable, and exactly "dev" sees all, while any other setting acts as stable. The arch must be
  // arm64 or universal and the os the string "macos". Versions compare by semantic order, so
  // 2.1.0-rc.1 beats 2.0.0. On a tie the later release wins, and a missing or non-string version
  // counts as 0.
  const std::array<Case, 16> cases = {{
      {"releases is an object", "stable", Json::object({{"0", r("stable", "1.0")}}), -1},
      {"no releases", "stable", Json::array(), -1},
      {"only beta on stable", "stable", {r("beta", "1.0"), r("beta", "2.0")}, -1},
      {"highest beta on beta", "beta", {r("beta", "1.0"), r("beta", "2.0"), r("beta", "1.5")}, 1},
      {"stable 2.0.0 over beta 1.9.0", "beta", {r("stable", "2.0.0"), r("beta", "1.9.0")}, 0},
      {"beta rc over stable", "beta", {r("stable", "2.0.0"), r("beta", "2.1.0-rc.1")}, 1},
      {"dev takes all", "dev", {r("beta", "1.0"), r("dev", "3.0"), r("stable", "2.0")}, 1},
      {"Dev is any other text", "Dev", {r("dev", "3.0"), r("beta", "2.0"), r("stable", "1.0")}, 2},
      {"unknown setting", "nightly", {r("beta", "2.0"), r("stable", "1.0")}, 1},
      {"other processor", "stable", {r("stable", "9.0", "x86_64"), r("stable", "1.0")}, 1},
      {"universal competes", "stable", {r("stable", "1.0"), r("stable", "1.1", "universal")}, 1},
      {"other system", "stable", {r("stable", "9.0", "arm64", "windows"), r("stable", "1.0")}, 1},
      {"os of another type", "stable", {r("stable", "9.0", "arm64", Json::array({"macos"}))}, -1},
      {"equal versions: the later", "stable", {r("stable", "1.0"), r("stable", "1.0.0")}, 1},
      {"no version is 0", "stable", {r("stable", nullptr), r("stable", "0.0.1")}, 1},
      {"version not a string is 0", "stable", {r("stable", nullptr), r("stable", 5)}, 1},
  }};
  for (const auto& c : cases) {
    Json product = {{"id", "p"}, {"releases", c.releases}};
    const json::Document parsed = document(product);
    const json::Node chosen = best_release(parsed.root(), c.setting);
    // The releases of each case differ, so the chosen one is known by its value.
    EXPECT_EQ(chosen.to_json(), c.expected < 0 ? Json() : product["releases"][c.expected])
        << c.what;
    EXPECT_EQ(chosen.present(), c.expected >= 0) << c.what;
  }
  // A product that is not an object yields nothing.
  EXPECT_FALSE(best_release(document("not a product").root(), "stable").present());
}

TEST(StaticCatalogShape, BuildsEachProductForTheInterface) {
  testing::TempHome home;
  home.set_env("KAVELO_CATALOG", "https://cdn.example.com");
  Json catalog = testing::sample_catalog("2026-12-01");
  // Adds a product with wrong-typed history and icon_url, and an entry that is not an object.
  catalog["products"].push_back({{"id", "bare"}, {"history", "none"}, {"icon_url", 7}});
  catalog["products"].push_back("not an object");

  Json prepared = prepare(document(catalog).root(), false, "stable");
  Json alpha = {{"id", "alpha"},
                {"name", "Alpha"},
                {"tagline", "The first"},
                {"description", nullptr},
                {"features", nullptr},
                {"accent", nullptr},
                {"platforms", nullptr},
                {"install", nullptr},
                {"data", nullptr},
                {"icon_url", "https://cdn.example.com/icons/alpha.png"},
                {"images", Json::array()},
                {"variants", Json::array()},
                {"history", catalog["products"][0]["history"]},
                {"status", "available"},
                {"release",
                 {{"version", "1.2.0"},
                  {"channel", "stable"},
                  {"size_bytes", 1000},
                  {"changelog", "Fixes"},
                  {"published_at", "2026-11-30"}}}};
  ASSERT_EQ(prepared["products"].size(), 3u);
  EXPECT_EQ(prepared["products"][0], alpha);
  // Comparing the dumps also pins the member order.
  EXPECT_EQ(prepared["products"][0].dump(), alpha.dump());  // member order too
  // Wrong types become an empty history and a null icon, and there is no release without releases.
  // An entry that is not an object still produces an item, with a null id.
  EXPECT_EQ(prepared["products"][1]["history"], Json::array());
  EXPECT_EQ(prepared["products"][1]["release"], nullptr);
  EXPECT_EQ(prepared["products"][1]["icon_url"], nullptr);
  EXPECT_EQ(prepared["products"][2]["id"], nullptr);
  EXPECT_EQ(prepared["online"], false);
  EXPECT_EQ(prepared["launcher"], catalog["launcher"]);
  EXPECT_EQ(prepared["support"], catalog["support"]);

  // products given as an object yield an empty list. generated_at is not passed on, and launcher
  // and support are null when absent.
  Json empty =
      prepare(document({{"generated_at", "x"}, {"products", {{"k", 1}}}}).root(), true, "stable");
  EXPECT_EQ(empty, Json({{"products", Json::array()},
                         {"online", true},
                         {"launcher", nullptr},
                         {"support", nullptr}}));
}

TEST_F(CatalogLoad, TheCommandRepliesThePreparedCatalogForTheChannelSetting) {
  Json catalog = testing::sample_catalog("2026-12-01");
  catalog["products"][0]["releases"].push_back(
      {{"os", "macos"}, {"arch", "universal"}, {"channel", "beta"}, {"version", "2.0.0-beta"}});
  origin.publish(catalog);
  // With the beta setting, the universal 2.0.0-beta release outranks the stable 1.2.0.
  testing::write_text(home.data_dir() / "settings.json", R"({"channel": "beta"})");

  testing::FakeLauncher launcher;
  auto reply = launcher.call("static_catalog");
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ((*reply)["online"], true);
  EXPECT_EQ((*reply)["products"][0]["release"]["version"], "2.0.0-beta");
}

}  // namespace
}  // namespace kavelo::catalog
