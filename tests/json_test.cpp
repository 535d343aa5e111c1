#include <array>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "common/api_error.hpp"
#include "common/json.hpp"

namespace kavelo {
namespace {

TEST(ApiError, SerialisesCodeMessageStatusInThatOrder) {
  EXPECT_EQ(ApiError::local("disk full").to_json().dump(),
            R"({"code":"local","message":"disk full","status":0})");
  EXPECT_EQ((ApiError{404, "not_found", "Nenalezeno"}).to_json().dump(),
            R"({"code":"not_found","message":"Nenalezeno","status":404})");
}

TEST(JsonDecoders, RefuseWrongTypesAndRanges) {
  EXPECT_EQ(json::as_u32(Json(4294967295u)).value(), 4294967295u);
  EXPECT_EQ(json::as_u64(Json(18446744073709551615u)).value(), 18446744073709551615u);
  const std::array<std::tuple<const char*, bool>, 8> u32_cases = {{
      {"-1", false},
      {"4294967296", false},
      {"1.0", false},
      {"\"6\"", false},
      {"null", false},
      {"true", false},
      {"0", true},
      {"24", true},
  }};
  for (const auto& [text, ok] : u32_cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::as_u32(Json::parse(text)).has_value(), ok);
  }
  EXPECT_EQ(json::as_u32(Json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::as_string(Json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json::as_bool(Json("yes")).error(), "invalid type: string, expected a boolean");
  EXPECT_FALSE(json::as_strings(Json::parse(R"(["a", 1])")));
}

TEST(JsonParse, AcceptsOneValueWithTrailingWhiteSpaceOnly) {
  EXPECT_TRUE(json::parse("{} \n\t"));
  EXPECT_FALSE(json::parse("{} x"));
  EXPECT_FALSE(json::parse("{}{}"));
  EXPECT_FALSE(json::parse(""));
  EXPECT_FALSE(json::parse(std::string(json::max_depth + 1, '[')));
  EXPECT_TRUE(json::parse(std::string(json::max_depth, '[') + std::string(json::max_depth, ']')));
  // Brackets inside strings do not count towards the depth.
  EXPECT_TRUE(json::parse("\"" + std::string(10000, '[') + "\""));
}

TEST(JsonParseStrict, RefusesRepeatedMembersAtAnyDepthAndReportsParserErrors) {
  EXPECT_EQ(*json::parse_strict(R"({"a": {"b": 1}, "c": [{"b": 2}, {"b": 3}]})"),
            Json::parse(R"({"a": {"b": 1}, "c": [{"b": 2}, {"b": 3}]})"));
  EXPECT_EQ(json::parse_strict(R"({"a": 1, "a": 1})").error(), "duplicate field `a`");
  EXPECT_EQ(json::parse_strict(R"([{"x": {"k": 1, "k": 2}}])").error(), "duplicate field `k`");
  auto trailing = json::parse_strict("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().starts_with("parse error at line 1, column 4")) << trailing.error();
  EXPECT_FALSE(json::parse_strict(std::string(300, '[') + std::string(300, ']')));
  EXPECT_FALSE(json::parse_reporting(std::string(300, '[') + std::string(300, ']')));
  EXPECT_EQ(*json::parse_reporting(R"({"a": 1, "a": 2})"), Json::parse(R"({"a": 2})"));
}

TEST(JsonDump, InvalidUtf8IsAnErrorNotACrash) {
  Json bad = std::string("\xff");
  EXPECT_FALSE(json::compact(bad));
  EXPECT_FALSE(json::pretty(bad));
}

}  // namespace
}  // namespace kavelo
