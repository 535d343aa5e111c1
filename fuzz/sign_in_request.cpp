// One request from the browser to the sign-in listener, read for the query members it carries.
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "google/pkce.hpp"
#include "google/sign_in.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request = fuzz::as_text(data, size);
  // The listener reads at most this much of a request in one go.
  if (request.size() > 8192) return 0;
  if (const auto members = google::redirect_members(request)) {
    for (const auto& [name, value] : *members) {
      fuzz::require(text::is_valid_utf8(name) && text::is_valid_utf8(value),
                    "query members are valid UTF-8");
    }
  }
  for (const auto& [name, value] : google::query_members(request)) {
    fuzz::require(text::is_valid_utf8(name) && text::is_valid_utf8(value),
                  "query members are valid UTF-8");
  }
  return 0;
}
