#pragma once

#include <string>
#include <string_view>

namespace kavelo::net {

// The registered reason phrase of an HTTP status code (the IANA status code registry), or
// empty for a code that has none.
std::string_view reason_phrase(long status);

// "409 Conflict": the code with its registered phrase; for a code without one, with the
// phrase the server gave (visible ASCII and spaces only, at most 64 characters), else alone.
std::string status_text(long status, std::string_view server_reason);

}  // namespace kavelo::net
