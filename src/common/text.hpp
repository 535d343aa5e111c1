#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::text {

// Checked in place, without a copy (simdjson's validator).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (its longest valid-looking start) replaced
// by U+FFFD. Valid text is handed back as it is; a repair is built in one allocation.
std::string lossy_utf8(std::string bytes);

// The length `lossy_utf8` would give the bytes, found without building the text: a repair
// turns each bad byte into three, so a caller can refuse what would grow past its bound.
std::size_t lossy_utf8_size(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t count);

// Without white space at either end.
std::string_view trim(std::string_view text);

// Without every "/" at the end, however many there are.
std::string without_trailing_slashes(std::string_view text);

// An environment variable that is set and valid UTF-8 (possibly empty); nullopt otherwise.
std::optional<std::string> env_utf8(const char* name);

}  // namespace kavelo::text
