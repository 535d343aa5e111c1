// UTF-8 checking and repair, and the small text helpers that read outside text. The JSON
// printer, which refuses invalid UTF-8, is the second opinion on validity.
#include "common/text.hpp"
#include "common/json.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const bool valid = text::is_valid_utf8(input);
  // Json holding a string with invalid UTF-8 fails to print, so for every input, compact having a
  // value must match is_valid_utf8.
  fuzz::require(valid == json::compact(Json(std::string(input))).has_value(),
                "the UTF-8 check agrees with the JSON printer");

  const std::string repaired = text::lossy_utf8(std::string(input));
  fuzz::require(text::is_valid_utf8(repaired), "repaired text is valid UTF-8");
  if (valid) fuzz::require(repaired == input, "valid text is left as it is");
  // lossy_utf8_size has to give the repaired length without building the repaired string.
  fuzz::require(text::lossy_utf8_size(input) == repaired.size(), "the repair's size is foretold");

  // The first byte picks a count from 0 to 15; for example 0x23 is 35, and 35 % 16 gives 3
  // characters.
  const std::size_t count = size == 0 ? 0 : data[0] % 16;
  const std::string_view head = text::first_chars(repaired, count);
  fuzz::require(repaired.starts_with(head), "the first characters are a prefix");
  fuzz::require(text::is_valid_utf8(head), "the first characters end on a boundary");

  // trim returns a view, so the result must appear inside the input.
  const std::string_view trimmed = text::trim(input);
  fuzz::require(input.find(trimmed) != std::string_view::npos, "trimmed text is a part");
  const std::string bare = text::without_trailing_slashes(input);
  // Every trailing slash must go, so "a//" becomes "a" and "/" becomes "".
  fuzz::require(!bare.ends_with('/') && input.starts_with(bare), "no slash is left at the end");
  return 0;
}
