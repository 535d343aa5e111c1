#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::rfc3339 {

// Unix seconds of an RFC 3339 date-time ("2027-01-31T12:00:00Z", "…T12:00:00.5+01:00"; "T" and
// "Z" in either case). Fractions of a second are dropped. nullopt for anything else, an
// impossible date or time included.
std::optional<std::int64_t> parse(std::string_view text);

// The UTC form "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds (years 0000 to 9999).
std::string format_utc(std::int64_t seconds);

}  // namespace kavelo::rfc3339
