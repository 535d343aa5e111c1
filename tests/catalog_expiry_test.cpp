/*
 * Tests rfc3339 parsing and formatting, then how the static_catalog command shows a catalog's
 * expires_at. The fixture serves signed catalogs from a loopback origin with KAVELO_CATALOG
 * pointed at it, and calls the command through a fake launcher. Expiry times come from in_days
 * relative to state::now(), so "future" and "past" stay true whenever the tests run. Each
 * published catalog needs a generated_at no older than the cached one, or the rollback guard
 * serves the cache.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/rfc3339.hpp"
#include "state/dirs.hpp"
#include "support/catalog_origin.hpp"
#include "support/fake_context.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

TEST(Rfc3339, ReadsTheFormatAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Lowercase "t" and "z" are accepted, offsets are converted to UTC and fractional seconds are
  // dropped. Invalid dates, hour 24, a missing offset, a space separator, an empty fraction, an
  // offset without a colon, a date alone, a two-digit year, a trailing space and empty text are
  // refused.
  const std::array<Case, 17> cases = {{
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-31T12:00:00Z", 1'801'396'800},
      {"2027-01-31t12:00:00z", 1'801'396'800},
      {"2027-01-31T13:30:00+01:30", 1'801'396'800},
      {"2027-01-31T10:00:00.999-02:00", 1'801'396'800},
      {"2028-02-29T00:00:00Z", 1'835'395'200},
      {"2027-02-29T00:00:00Z", std::nullopt},  // not a leap year
      {"2027-13-01T00:00:00Z", std::nullopt},
      {"2027-01-31T24:00:00Z", std::nullopt},
      {"2027-01-31T12:00:00", std::nullopt},  // no offset
      {"2027-01-31 12:00:00Z", std::nullopt},
      {"2027-01-31T12:00:00.Z", std::nullopt},
      {"2027-01-31T12:00:00+0100", std::nullopt},
      {"2027-01-31", std::nullopt},
      {"27-01-31T12:00:00Z", std::nullopt},
      {"2027-01-31T12:00:00Z ", std::nullopt},
      {"", std::nullopt},
  }};
  for (const auto& c : cases) EXPECT_EQ(rfc3339::parse(c.text), c.seconds) << c.text;
  EXPECT_EQ(rfc3339::format_utc(1'801'396'800), "2027-01-31T12:00:00Z");
  // One second before a leap-day midnight survives a format and parse round trip.
  EXPECT_EQ(rfc3339::parse(rfc3339::format_utc(1'835'395'199)), 1'835'395'199);
}

// The static catalog command against a loopback origin, with the expiry of each catalog
// given relative to now.
class CatalogExpiry : public testing::HomeTest {
 protected:
  testing::CatalogOrigin origin;
  testing::LoopbackServer http;
  testing::FakeLauncher launcher;

  // Handlers are mounted before start, so the server never accepts a request it cannot route.
  CatalogExpiry() {
    origin.mount(http.server);
    http.start();
    home.set_env("KAVELO_CATALOG", http.url());
  }

  static std::string in_days(int days) {
    // 86 400 seconds per day; a negative count gives a past time.
    return rfc3339::format_utc(static_cast<std::int64_t>(state::now()) + days * 86'400);
  }

  // expires_at is a Json so that values that are not strings can be published.
  static Json catalog(const std::string& generated_at, const std::optional<Json>& expires_at) {
    Json value = testing::sample_catalog(generated_at);
    if (expires_at) value["expires_at"] = *expires_at;
    return value;
  }

  Json shown() {
    auto reply = launcher.call("static_catalog");
    // On failure the error is printed, and an empty object is returned so the later lookups fail
    // instead of throwing.
    EXPECT_TRUE(reply) << reply.error().dump();
    return reply.value_or(Json::object());
  }
};

TEST_F(CatalogExpiry, EachExpiryIsShownAsSignedAndThePastOneAsStale) {
  const std::string future = in_days(30);
  const std::string past = in_days(-1);
  struct Case {
    const char* what;
    std::optional<Json> expires_at;
    bool stale;
    Json shown_expiry;
  };
  // Absent is not stale. A future date is shown as given. A past date is shown and marked stale.
  // Malformed text, an impossible date or a number is marked stale and shown as null.
  const std::array<Case, 6> cases = {{
      {"absent", std::nullopt, false, nullptr},
      {"future", future, false, future},
      {"past", past, true, past},
      {"malformed text", "next spring", true, nullptr},
      {"impossible date", "2027-02-30T00:00:00Z", true, nullptr},
      {"not a text", 20270101, true, nullptr},
  }};
  int day = 1;
  for (const auto& c : cases) {
    // Each case is newer than the last, so the rollback guard accepts it.
    origin.publish(catalog("2026-12-0" + std::to_string(day++), c.expires_at));
    const Json reply = shown();
    EXPECT_EQ(reply["online"], true) << c.what;
    EXPECT_EQ(reply["stale"], c.stale) << c.what;
    EXPECT_EQ(reply["expires_at"], c.shown_expiry) << c.what;
    // Stale or not, the catalog is shown whole.
    EXPECT_EQ(reply["products"].size(), 1u) << c.what;
  }
}

TEST_F(CatalogExpiry, AReplayedOlderCatalogIsRefusedAndAnExpiredCacheStillServes) {
  const std::string future = in_days(30);
  origin.publish(catalog("2026-12-02", future));
  ASSERT_EQ(shown()["stale"], false);

  // The old catalog a replaying middleman keeps serving: the guard refuses it as before.
  origin.publish(catalog("2026-12-01", in_days(-10)));
  Json reply = shown();
  EXPECT_EQ(reply["online"], false);
  // Refused catalog: the reply is offline, and stale and expires_at describe the cached catalog
  // with its future expiry.
  EXPECT_EQ(reply["stale"], false);
  EXPECT_EQ(reply["expires_at"], future);

  // A first start that only ever sees the replayed catalog uses it, marked stale.
  testing::TempHome first_start;
  first_start.set_env("KAVELO_CATALOG", http.url());
  reply = shown();
  EXPECT_EQ(reply["online"], true);
  EXPECT_EQ(reply["stale"], true);
}

TEST_F(CatalogExpiry, AnExpiredCacheIsUsedOfflineAndDiagnosticsReportsIt) {
  testing::LoopbackServer api;
  api.start();
  // Points the API base at a live loopback server for the diagnostics command.
  home.set_env("KAVELO_API", api.url());
  Json report = *launcher.call("diagnostics");
  EXPECT_EQ(report["catalog_fresh"], nullptr);  // no catalog yet
  EXPECT_EQ(report["catalog_expires_at"], nullptr);

  const std::string past = in_days(-2);
  origin.publish(catalog("2026-12-01", past));
  ASSERT_EQ(shown()["online"], true);
  // A 503 from the origin makes the load fall back to the expired cache, served offline but whole.
  origin.set_status(503);
  const Json reply = shown();
  EXPECT_EQ(reply["online"], false);
  EXPECT_EQ(reply["stale"], true);
  EXPECT_EQ(reply["expires_at"], past);
  EXPECT_EQ(reply["products"].size(), 1u);

  report = *launcher.call("diagnostics");
  EXPECT_EQ(report["catalog_fresh"], false);
  EXPECT_EQ(report["catalog_expires_at"], past);
}

}  // namespace
}  // namespace kavelo
