/*
 * Converts between RFC 3339 date-time text and Unix seconds. parse reads the text once with a
 * shared cursor `at`, and each helper consumes what it matches and moves the cursor, so any
 * mismatch ends the parse. std::chrono's year_month_day checks the calendar and sys_days does the
 * epoch arithmetic. format_utc uses the same types the other way, splitting seconds into a day and
 * a time of day.
 */
#include "common/rfc3339.hpp"

#include <chrono>
#include <cstdio>

namespace kavelo::rfc3339 {
namespace {

// Reads exactly `width` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t width) {
  // The length is checked before any byte is read, so a short tail fails instead of reading past
  // the end; `at` moves only when all digits matched.
  if (text.size() < at + width) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += width;
  return value;
}

bool literal(std::string_view text, std::size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

bool either(std::string_view text, std::size_t& at, char upper) {
  // `upper` must be an uppercase ASCII letter; 'T' gives 't', so the separator and 'Z' pass in
  // either case.
  const char lower = static_cast<char>(upper - 'A' + 'a');
  return literal(text, at, upper) || literal(text, at, lower);
}

}  // namespace

std::optional<std::int64_t> parse(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto y = digits(text, at, 4);
  if (!y || !literal(text, at, '-')) return std::nullopt;
  const auto mo = digits(text, at, 2);
  if (!mo || !literal(text, at, '-')) return std::nullopt;
  const auto d = digits(text, at, 2);
  if (!d || !either(text, at, 'T')) return std::nullopt;
  const auto h = digits(text, at, 2);
  if (!h || !literal(text, at, ':')) return std::nullopt;
  const auto mi = digits(text, at, 2);
  if (!mi || !literal(text, at, ':')) return std::nullopt;
  const auto s = digits(text, at, 2);
  if (!s) return std::nullopt;
  // Digits after the point are skipped, not added: "12:00:00.999Z" gives the same seconds as
  // "12:00:00Z". A point with no digit after it fails.
  if (literal(text, at, '.')) {
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (!either(text, at, 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto oh = digits(text, at, 2);
    if (!oh || !literal(text, at, ':')) return std::nullopt;
    const auto om = digits(text, at, 2);
    // An offset such as "+24:00" or "+01:60" is refused here, after both parts have been read.
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + *om);
  }
  // Any byte left over, a trailing space included, fails the parse.
  if (at != text.size()) return std::nullopt;

  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  // Second 60 is the leap second the format allows.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // Days since 1970-01-01, negative for earlier dates; ok() above has already refused dates such
  // as February 30.
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  // Local time minus the offset is UTC: "12:00:00+01:00" sets offset_minutes to 60, giving 3,600
  // seconds fewer than "12:00:00Z". Second 60 just adds one, so "23:59:60Z" equals the next day's
  // "00:00:00Z".
  return days * 86'400 + *h * 3'600 + *mi * 60 + *s - offset_minutes * 60;
}

std::string format_utc(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  // floor, not truncation, so negative seconds land in the day before: -1 gives a day_start of
  // 1969-12-31 and a time of 23:59:59.
  const sys_days day_start = floor<days>(time);
  const year_month_day date{day_start};
  const hh_mm_ss clock{time - day_start};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return out;
}

}  // namespace kavelo::rfc3339
