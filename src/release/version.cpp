/*
 * Orders version strings by cutting each into a list of numbers and an optional tag. The numbers
 * are compared position by position, with missing ones counted as 0, and the tag decides only when
 * all numbers match.
 */
#include "release/version.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavelo::installer {
namespace {

struct Version {
  std::vector<std::uint64_t> numbers;
  std::optional<std::string_view> tag;
};

std::uint64_t piece_value(std::string_view piece) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Empty, not all digits (a sign included) or beyond 64 bits: 0.
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

Version read(std::string_view text) {
  // Build metadata is cut first, so a "-" inside it never starts a tag: "1.2-rc.1+b-7" keeps the
  // tag "rc.1".
  text = text.substr(0, text.find('+'));
  Version version;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    version.tag = text.substr(dash + 1);
  }
  // An empty core still yields one number, 0, so "" compares equal to "0".
  for (;;) {
    auto dot = core.find('.');
    version.numbers.push_back(piece_value(core.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return version;
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const Version left = read(a);
  const Version right = read(b);
  const std::size_t positions = std::max(left.numbers.size(), right.numbers.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t x = i < left.numbers.size() ? left.numbers[i] : 0;
    const std::uint64_t y = i < right.numbers.size() ? right.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  if (left.tag && right.tag) {
    // Tags compare bytewise, so "rc.10" sorts before "rc.2".
    int order = left.tag->compare(*right.tag);
    return order <=> 0;
  }
  if (left.tag) return std::strong_ordering::less;
  if (right.tag) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace kavelo::installer
