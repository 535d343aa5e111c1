// The RFC 3339 reader of a catalog's "expires_at", and the UTC writer kavelo-sign uses.
#include "common/rfc3339.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto seconds = rfc3339::parse(input);
  if (!seconds) return 0;
  fuzz::require(input.size() >= 20, "an accepted text has a date, a time and an offset");
  // Years 0000 to 9999 in UTC: what the writer covers.
  if (*seconds >= -62'167'219'200 && *seconds <= 253'402'300'799) {
    const std::string written = rfc3339::format_utc(*seconds);
    fuzz::require(written.size() == 20, "the UTC form has one length");
    fuzz::require(rfc3339::parse(written) == seconds, "the written time reads back the same");
  }
  return 0;
}
