/*
 * Checks and repairs UTF-8 and does small string trimming. The repair path is shared: sequence_at
 * measures one sequence, and walk groups them into valid runs and invalid pieces. lossy_utf8_size
 * and lossy_utf8 each give walk their own pair of callbacks, one counting bytes and one appending
 * them, so the size reported and the text built agree. Both return at once through simdjson's
 * validator when the input is already valid.
 */
#include "common/text.hpp"

#include <cstdlib>

#include <simdjson.h>

namespace kavelo::text {

namespace {

// Length of the well-formed sequence at `i`, or zero; `seen` is how many bytes of an invalid
// one belong together (at least one).
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& seen) {
  // A lone continuation byte, or a lead byte 0xC0, 0xC1 or above 0xF4, falls to the final else and
  // returns zero with `seen` at 1.
  const auto c = static_cast<unsigned char>(bytes[i]);
  seen = 1;
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // Narrowing the second byte keeps out overlong forms (after E0 and F0), UTF-16 surrogates
    // (after ED) and values above U+10FFFF (after F4).
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A sequence cut off by the end is invalid, but `seen` already counts the bytes that fitted,
    // so a trailing E2 82 becomes one replacement, not two.
    if (i + k >= bytes.size()) return 0;
    const auto next = static_cast<unsigned char>(bytes[i + k]);
    const bool fits = k == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
    if (!fits) return 0;
    seen = k + 1;
  }
  return length;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Walks the bytes as `lossy_utf8` reads them: `valid` for each well-formed stretch, `invalid`
// for each sequence that becomes one U+FFFD.
template <typename Valid, typename Invalid>
void walk(std::string_view bytes, Valid valid, Invalid invalid) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    std::size_t seen = 0;
    // Takes as many well-formed sequences as follow one another, so each valid stretch reaches
    // `valid` once rather than once per character.
    for (std::size_t length; i < bytes.size() && (length = sequence_at(bytes, i, seen)) > 0;) {
      i += length;
    }
    if (i > start) valid(bytes.substr(start, i - start));
    if (i < bytes.size()) {
      invalid();
      // Skips the whole invalid prefix that sequence_at measured: F0 9F 41 gives one replacement
      // for F0 9F, and 'A' starts the next stretch.
      i += seen;
    }
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::size_t lossy_utf8_size(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return bytes.size();
  std::size_t size = 0;
  walk(
      bytes, [&](std::string_view run) { size += run.size(); },
      [&] { size += replacement.size(); });
  return size;
}

std::string lossy_utf8(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(lossy_utf8_size(bytes));
  walk(
      bytes, [&](std::string_view run) { out.append(run); }, [&] { out.append(replacement); });
  return out;
}

std::string_view first_chars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  // Counts one character per lead byte and then steps over its continuation bytes; a count beyond
  // the text gives the whole text, and zero gives an empty view.
  for (std::size_t seen = 0; i < utf8.size() && seen < count; ++seen) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  // Empty or all-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but is not UTF-8 is treated like an unset one.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace kavelo::text
