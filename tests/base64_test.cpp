/*
 * Checks that base64::decode accepts only the canonical standard-alphabet form with exact padding,
 * and that whatever encode produces decodes back.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.hpp"

namespace kavelo {
namespace {

TEST(Base64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    const char* decoded;  // nullptr when the text must be refused
  };
  // Empty text decodes to empty. Nonzero unused bits, short padding, padding in the middle, a
  // space and URL-safe symbols are all refused.
  const Case cases[] = {
      {"", ""},
      {"cmI=", "rb"},
      {"cmFi", "rab"},
      {"cg==", "r"},
      // The last symbol carries bits that the padding says are unused.
      {"rrorrob=", nullptr},
      {"cmJ=", nullptr},
      {"ch==", nullptr},
      {"cg=", nullptr},
      {"c=g=", nullptr},
      {"cm I", nullptr},
      {"cm-_", nullptr},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.text);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(decoded) << c.text;
    } else {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, c.decoded) << c.text;
    }
  }
}

TEST(Base64, EveryEncodingDecodesBack) {
  std::string bytes;
  // The input grows one byte per round up to 40, so every padding remainder is encoded and decoded
  // many times.
  for (int i = 0; i < 40; ++i) {
    bytes.push_back(static_cast<char>(i * 37 + 255));
    auto decoded = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace
}  // namespace kavelo
