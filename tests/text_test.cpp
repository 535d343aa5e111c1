/*
 * Checks the UTF-8 helpers: validity judged by scalar values, cutting by characters, trimming, and
 * replacing bad sequences with a size known beforehand. Also checks that the catalog origin is
 * read from the environment again on every call.
 */
#include <array>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "catalog/origin.hpp"
#include "common/text.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

TEST(Text, Utf8Validity) {
  // The last case keeps its NUL by giving the length explicitly; an embedded NUL counts as valid.
  const std::array<std::tuple<std::string, bool>, 8> cases = {{
      {"plain", true},
      {"Nováková ✓ 😀", true},
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {std::string("a\0b", 3), true},
  }};
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(text::is_valid_utf8(bytes), valid) << bytes;
}

TEST(Text, FirstCharsCountsScalarValuesNotBytes) {
  EXPECT_EQ(text::first_chars("čšžřď", 3), "čšž");
  // A limit longer than the text returns it whole.
  EXPECT_EQ(text::first_chars("ab", 5), "ab");
  EXPECT_EQ(text::first_chars("😀😀", 1), "😀");
  EXPECT_EQ(text::trim(" \t x y \n"), "x y");
  EXPECT_EQ(text::without_trailing_slashes("http://h///"), "http://h");
}

TEST(Text, LossyUtf8ReplacesEachInvalidSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  // A valid lead with a missing continuation is one replacement. Bytes that can never begin a
  // valid sequence are replaced one at a time, as is a stray continuation byte after a complete
  // character.
  const std::array<std::pair<std::string, std::string>, 7> cases = {{
      {"plain čeština", "plain čeština"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"a\xE2\x82z", "a" + r + "z"},  // a cut-off three-byte sequence is one character
      {"\xE2\x82", r},                // also at the end
      {"\xC0\xAF", r + r},            // an overlong form is two bad bytes
      {"\xED\xA0\x80", r + r + r},    // a surrogate is not text
      {"\xF0\x9F\x98\x80\x80", "😀" + r},
  }};
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(text::lossy_utf8(bytes), expected);
    EXPECT_EQ(text::lossy_utf8_size(bytes), expected.size()) << "known before it is built";
  }
}

TEST(CatalogOrigin, FollowsTheEnvironmentAtEveryCall) {
  testing::TempHome home;
  // Trailing slashes are stripped, and a set address means static mode.
  home.set_env("KAVELO_CATALOG", "http://127.0.0.1:9/demo///");
  EXPECT_EQ(catalog::base_url(), "http://127.0.0.1:9/demo");
  EXPECT_TRUE(catalog::static_mode());
  // An empty value and a value of only slashes both leave static mode off.
  home.set_env("KAVELO_CATALOG", "");
  EXPECT_EQ(catalog::base_url(), std::nullopt);
  EXPECT_FALSE(catalog::static_mode());
  home.set_env("KAVELO_CATALOG", "///");
  EXPECT_FALSE(catalog::static_mode());
  home.set_env("KAVELO_CATALOG", "\xff");  // not Unicode: the built-in default
  EXPECT_TRUE(catalog::static_mode());
  // With the variable cleared, the built-in default applies, which is static.
  home.set_env("KAVELO_CATALOG", std::nullopt);
  EXPECT_TRUE(catalog::static_mode());
}

}  // namespace
}  // namespace kavelo
