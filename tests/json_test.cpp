#include <array>
#include <iterator>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "common/api_error.hpp"
#include "common/json.hpp"
#include "common/json_document.hpp"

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

// A NUL byte used to end the input silently: whatever followed it was ignored.
TEST(JsonParse, RefusesEveryNulByte) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"{}\0garbage"s, "{}\0"s, "{} \0 "s, "\0{}"s, "[1,\0]"s, "\"a\0b\""s, "{\"a\0\": 1}"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(json::parse(text));
    EXPECT_FALSE(json::parse_reporting(text));
    EXPECT_FALSE(json::parse_strict(text));
  }
  EXPECT_EQ(json::parse_reporting("{}\0x"s).error(), "NUL byte at offset 2");
  // The escaped form is an ordinary character of a string.
  EXPECT_EQ(json::parse(R"("a\u0000b")")->get<std::string>(), "a\0b"s);
}

// Of two members with one name the last value counts, in the place of the first; the strict
// reader names the first repeat. Objects past a short scan are searched through an index, so
// both sizes are covered.
TEST(JsonParse, RepeatedMembers) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i)
    wide += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  const struct {
    std::string text;
    std::string lenient;  // compact form of the lenient reading
    std::string strict;   // the strict reader's error, empty when it accepts
  } cases[] = {
      {R"({"a": 1, "b": 2})", R"({"a":1,"b":2})", ""},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})", "duplicate field `a`"},
      {R"({"a": {"k": 1, "k": [2]}, "b": {"k": 3}})", R"({"a":{"k":[2]},"b":{"k":3}})",
       "duplicate field `k`"},
      {R"([{"x": 1}, {"x": 2}])", R"([{"x":1},{"x":2}])", ""},
      {R"({"a": 1, "a": 2, "b": 1, "b": 2})", R"({"a":2,"b":2})", "duplicate field `a`"},
      {R"({"": 1, "": 2})", R"({"":2})", "duplicate field ``"},
      {wide + R"("m3": "again", "last": {"m3": 0}})", "", "duplicate field `m3`"},
      {wide + R"("last": 1})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto lenient = json::parse(c.text);
    ASSERT_TRUE(lenient);
    if (!c.lenient.empty()) {
      EXPECT_EQ(lenient->dump(), c.lenient);
    }
    auto strict = json::parse_strict(c.text);
    EXPECT_EQ(strict ? "" : strict.error(), c.strict);
    if (strict) {
      EXPECT_EQ(*strict, *lenient);
    }
  }
  auto wide_value = json::parse(wide + R"("m3": "again", "last": 1})");
  EXPECT_EQ(wide_value->size(), 41u);
  EXPECT_EQ((*wide_value)["m3"], "again");
  EXPECT_EQ(std::next(wide_value->begin(), 3).key(), "m3");
}

// Parsed objects keep the member order of the text, so a value read and written again is
// the same bytes.
TEST(JsonParse, ReadingAndWritingKeepsTheBytes) {
  std::string many = "{";
  for (int i = 99; i >= 0; --i)
    many += "\"k" + std::to_string(i * 7 % 100) + "\":" + std::to_string(i) + ",";
  many.back() = '}';
  for (const std::string& text :
       {std::string(R"({"z":1,"a":[true,false,null],"m":{"y":"é\n\u0001","b":-5e-08}})"),
        std::string(R"([18446744073709551615,-9223372036854775808,1.5,"x"])"),
        std::string(R"({"b":{},"a":[],"c":""})"), many}) {
    SCOPED_TRACE(text);
    auto value = json::parse_strict(text);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json::compact(*value).value(), text);
    EXPECT_EQ(json::pretty(*json::parse(*json::pretty(*value))), json::pretty(*value));
  }
  EXPECT_EQ(json::pretty(*json::parse(R"({"b": [1, {"c": null}], "a": "x"})")).value(),
            "{\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n  \"a\": \"x\"\n}");
}

// An object of a million members took hours when every insert searched the members before
// it; read in one pass it is a matter of seconds, far inside the test time limit.
TEST(JsonParse, AnObjectOfAMillionMembersIsReadInOnePass) {
  constexpr int count = 1'000'000;
  std::string text = "{";
  text.reserve(count * 16);
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":\"last\"}";
  auto lenient = json::parse(text);
  ASSERT_TRUE(lenient);
  ASSERT_EQ(lenient->size(), static_cast<std::size_t>(count));
  EXPECT_EQ(lenient->begin().key(), "k0");
  EXPECT_EQ(lenient->begin().value(), "last");
  EXPECT_EQ(std::prev(lenient->end()).key(), "k" + std::to_string(count - 1));
  EXPECT_EQ(json::parse_strict(text).error(), "duplicate field `k0`");
}

// The compact form for large texts reads exactly what the Json readers read, with the same
// values and member order, and refuses what they refuse with their message.
TEST(JsonDocument, AgreesWithTheJsonReader) {
  using namespace std::string_literals;
  const std::string deep = std::string(json::max_depth, '[') + std::string(json::max_depth, ']');
  for (const std::string& text :
       {R"({"z": 1, "a": [true, null, -0.5, 18446744073709551615, -3], "m": {"é": "\u0000"}})"s,
        R"({"a": 1, "b": 2, "a": {"c": 3}})"s, "\"x\""s, " 7 \n"s, deep}) {
    SCOPED_TRACE(text);
    auto document = json::Document::parse(text);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->root().to_json().dump(), json::parse(text)->dump());
  }
  for (const std::string& text : {"{}\0garbage"s, "[1,\0]"s, "{} x"s, "{}{}"s, ""s, " "s, "[1,]"s,
                                  "\"\xff\""s, "[" + deep + "]", "{\"a\" 1}"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto document = json::Document::parse(text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), json::parse_reporting(text).error());
  }
}

TEST(JsonDocument, MembersAndItems) {
  auto document = json::Document::parse(R"({"a": 1, "s": "text", "a": [2, {"b": null}]})");
  ASSERT_TRUE(document);
  const json::Node root = document->root();
  EXPECT_TRUE(root.is_object());
  EXPECT_EQ(root.member("a").to_json(), Json::parse(R"([2, {"b": null}])"));  // the last counts
  EXPECT_EQ(root.member("s").string(), "text");
  EXPECT_EQ(root.member("a").string(), std::nullopt);
  EXPECT_FALSE(root.member("missing").present());
  EXPECT_EQ(root.member("missing").to_json(), Json());
  EXPECT_FALSE(root.member("s").member("a").present());
  const auto items = root.member("a").items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1].member("b").present());
  EXPECT_TRUE(root.member("s").items().empty());
}

TEST(JsonDump, InvalidUtf8IsAnErrorNotACrash) {
  Json bad = std::string("\xff");
  EXPECT_FALSE(json::compact(bad));
  EXPECT_FALSE(json::pretty(bad));
}

}  // namespace
}  // namespace kavelo
