/*
 * Pins down how JSON text becomes a value, how that value is read as a number, string, boolean or
 * member, and how it is written back as text. Most tests are tables whose rows go through
 * `parsed`, which reports a text that fails to parse and carries on with null. The plain accessors
 * answer a value of the wrong kind with an empty result, while the decoders answer with an error
 * text that is compared whole. The parser tests call parse_json and parse_json_cell directly
 * because they need the failures themselves. The writer tests build their values in code, since
 * parsed text cannot hold NaN or invalid UTF-8.
 */
#include "tolm/format/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

// Integers keep their exact value and are checked against the range asked for: 9223372036854775808
// is one past the largest i64, so it reads as u64 only, and -5 reads as i64 only. A number written
// with a point or an exponent is not an integer even when its value is whole, so 90.0 and 1e3 read
// only as doubles.
TEST(JsonNumbers, StrictAccessorsNeverWrapOrTruncate) {
  constexpr auto none_i = std::optional<std::int64_t>();
  constexpr auto none_u = std::optional<std::uint64_t>();
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    std::optional<double> f64;
  };
  const Case cases[] = {
      {"5", 5, 5u, 5.0},
      {"0", 0, 0u, 0.0},
      {"-5", -5, none_u, -5.0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807u, 9223372036854775807.0},
      {"9223372036854775808", none_i, 9223372036854775808u, 9223372036854775808.0},
      {"18446744073709551615", none_i, std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), none_u, -9223372036854775808.0},
      {"3.5", none_i, none_u, 3.5},
      {"90.0", none_i, none_u, 90.0},
      {"1e3", none_i, none_u, 1000.0},
      {"\"5\"", none_i, none_u, std::nullopt},
      {"null", none_i, none_u, std::nullopt},
      {"true", none_i, none_u, std::nullopt},
      {"[5]", none_i, none_u, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json value = parsed(c.text);
    EXPECT_EQ(json_to_i64(value), c.i64);
    EXPECT_EQ(json_to_u64(value), c.u64);
    // Exact comparison works because the text and the literal round to the same double:
    // 9223372036854775807 and 9223372036854775808 both become 2^63.
    EXPECT_EQ(json_to_double(value), c.f64);
    // Being an integer means fitting at least one of the two integer columns: 18446744073709551615
    // has only the u64 and still counts, while 1e3 has neither and does not.
    EXPECT_EQ(json_is_integer(value), c.u64.has_value() || c.i64.has_value());
  }
}

TEST(JsonNumbers, KindsFollowTheSign) {
  EXPECT_TRUE(parsed("5").is_number_unsigned());
  // is_number_integer holds for both integer kinds, so the second half is what shows that -5 is
  // kept as signed.
  EXPECT_TRUE(parsed("-5").is_number_integer() && !parsed("-5").is_number_unsigned());
  EXPECT_TRUE(parsed("5.0").is_number_float());
  EXPECT_TRUE(parsed("1e3").is_number_float());
  EXPECT_TRUE(json_integer(5).is_number_unsigned());
  EXPECT_TRUE(json_integer(0).is_number_unsigned());
  EXPECT_FALSE(json_integer(-5).is_number_unsigned());
  EXPECT_EQ(json_to_i64(json_integer(-5)), -5);
  // A signed-kind non-negative value made by code still reads as unsigned.
  EXPECT_EQ(json_to_u64(Json(std::int64_t{7})), 7u);
  // JSON has no way to write NaN or an infinity, so json_double gives null for them instead of a
  // number that could not be written.
  EXPECT_TRUE(json_double(std::nan("")).is_null());
  EXPECT_TRUE(json_double(-INFINITY).is_null());
  EXPECT_EQ(json_double(2.5), Json(2.5));
}

// A value of the wrong kind is an "invalid type"; an integer outside the range is an "invalid
// value", as 18446744073709551615 is for i64. The optional decoders turn null into an empty
// optional but still refuse other kinds, and only the string one adds "or null" to what it
// expected.
TEST(JsonDecode, MessagesNameWhatWasFoundAndExpected) {
  EXPECT_EQ(decode_string(parsed("\"ab\"")).value(), "ab");
  EXPECT_EQ(decode_string(Json()).error(), "invalid type: null, expected a string");
  EXPECT_EQ(decode_string(parsed("12")).error(), "invalid type: integer `12`, expected a string");
  EXPECT_EQ(decode_optional_string(Json()).value(), std::nullopt);
  EXPECT_EQ(decode_optional_string(parsed("true")).error(), "invalid type: boolean `true`, expected a string or null");

  EXPECT_EQ(decode_i64(parsed("-7")).value(), -7);
  EXPECT_EQ(decode_i64(parsed("3.5")).error(), "invalid type: floating point `3.5`, expected i64");
  EXPECT_EQ(decode_i64(parsed("90.0")).error(), "invalid type: floating point `90.0`, expected i64");
  EXPECT_EQ(decode_i64(parsed("18446744073709551615")).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(decode_i64(parsed("\"5\"")).error(), "invalid type: string \"5\", expected i64");
  EXPECT_EQ(decode_i64(Json()).error(), "invalid type: null, expected i64");
  EXPECT_EQ(decode_optional_i64(Json()).value(), std::nullopt);
  EXPECT_EQ(decode_optional_i64(parsed("[1]")).error(), "invalid type: sequence, expected i64");

  // The widening goes one way: the integer 90 decodes as a double, though decode_i64 refuses 90.0.
  EXPECT_EQ(decode_double(parsed("90")).value(), 90.0);
  EXPECT_EQ(decode_double(parsed("{}")).error(), "invalid type: map, expected f64");
  EXPECT_EQ(decode_optional_double(Json()).value(), std::nullopt);
  EXPECT_EQ(decode_optional_double(parsed("-0.5")).value(), -0.5);
}

// A number is true unless it is zero, so -1 and 0.5 are true. Of the strings here, only "1" and
// "true" in whatever case count as true; white space is not trimmed, so " true" is false. Null,
// arrays and objects are false rather than errors.
TEST(JsonLenientBool, Table) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"true", true},     {"false", false},   {"0", false},       {"1", true},       {"7", true},
      {"-1", true},       {"0.0", false},     {"0.5", true},      {"\"1\"", true},   {"\"true\"", true},
      {"\"TrUe\"", true}, {"\"0\"", false},   {"\"yes\"", false}, {"\"\"", false},   {"null", false},
      {"[1]", false},     {"{\"a\":1}", false}, {"\" true\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_lenient_bool(parsed(c.text)), c.expected);
  }
}

TEST(JsonMembers, FindAndMember) {
  Json object = parsed(R"({"a":1,"b":null})");
  // Fatal on failure, because the next line dereferences the pointer.
  ASSERT_NE(json_find(object, "a"), nullptr);
  EXPECT_EQ(*json_find(object, "a"), Json(1u));
  // json_find tells a member holding null from a missing one: "b" gives a pointer to a null value,
  // "c" gives no pointer. json_member gives null for both, and for a value that is not an object.
  EXPECT_NE(json_find(object, "b"), nullptr);
  EXPECT_EQ(json_find(object, "c"), nullptr);
  EXPECT_EQ(json_find(parsed("[1]"), "a"), nullptr);
  EXPECT_TRUE(json_member(object, "c").is_null());
  EXPECT_TRUE(json_member(parsed("3"), "a").is_null());
  EXPECT_EQ(json_to_string(parsed("\"x\""))->size(), 1u);
  EXPECT_EQ(json_to_string(parsed("1")), nullptr);
}

TEST(JsonEqual, StructuralEquality) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},  // member order does not matter
      {"[1,2]", "[2,1]", false},                              // element order does
      {"1", "1.0", false},                                    // integer against double
      {"1.0", "1.00", true},
      {"0.0", "-0.0", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {"\"x\"", "\"x\"", true},
      {"\"x\"", "\"X\"", false},
      {"null", "false", false},
      {"[]", "{}", false},
      {"-3", "-3", true},
      {"-3", "3", false},
      {"18446744073709551615", "-1", false},
      {R"([{"x":{"p":1,"q":2}}])", R"([{"x":{"q":2,"p":1}}])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(json_equal(parsed(c.a), parsed(c.b)), c.equal);
    // Asked both ways round, since a comparison that walked the members of one side only would
    // miss the extra "b" when {"a":1} comes first.
    EXPECT_EQ(json_equal(parsed(c.b), parsed(c.a)), c.equal);
  }
  // The same integer held in either kind is one value.
  EXPECT_TRUE(json_equal(Json(std::int64_t{5}), Json(std::uint64_t{5})));
}

// A depth of 2 gives [[]]: the innermost array is empty and counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Nesting is refused from 129 levels on, closed or not, and the next test shows 128 accepted. The
// 100000-deep rows matter because a parser that recursed on them without a limit could exhaust the
// stack instead of returning an error.
TEST(JsonParse, CellsThatDoNotParse) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[1]"},
      {"129 levels", nested_arrays(129)},
      {"100000-deep array", nested_arrays(100000)},
      {"100000-deep unclosed array", std::string(100000, '[')},
      {"deep objects", [] {
         // Builds {"a":{"a":...1}} with 200 levels, so that the depth limit is seen to count
         // objects as well as arrays.
         std::string text;
         for (int i = 0; i < 200; ++i) text += "{\"a\":";
         return text + "1" + std::string(200, '}');
       }()},
      {"empty", ""},
      {"white space only", "  \n"},
      {"not JSON", "hello"},
      {"trailing garbage", "[1] x"},
      {"two documents", "1 2"},
      {"comment", "[1] // c"},
      {"number overflow", "1e400"},
      {"invalid UTF-8 in a string", "\"a\xFF\""},
      {"lone surrogate escape", "\"\\ud800\""},
      {"NaN", "NaN"},
      {"single quotes", "'a'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_json_cell(c.text).has_value());
    auto result = parse_json(c.text);
    // Fatal on failure, because the lines below read the error, which a successful result does not
    // have.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), FormatErrorKind::Json);
    EXPECT_TRUE(result.error().message().starts_with("JSON error: ")) << result.error().message();
    // The payload must not carry the JSON library's own exception tag, which would otherwise end
    // up in messages.
    EXPECT_EQ(result.error().payload().find("[json.exception"), std::string::npos);
  }
}

TEST(JsonParse, CellsThatParse) {
  struct Case {
    std::string name;
    std::string text;
    std::string compact;
  };
  const Case cases[] = {
      {"128 levels", nested_arrays(128), nested_arrays(128)},
      {"brackets inside strings do not nest", "[\"" + std::string(300, '[') + "\\\"{{\"]",
       "[\"" + std::string(300, '[') + "\\\"{{\"]"},
      {"surrounding white space", " \t\n[1, 2]\r\n", "[1,2]"},
      {"member order kept", R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})"},
      {"duplicate key keeps the last value", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"number kinds", "[5,-5,5.0,1e3,2.50]", "[5,-5,5.0,1000.0,2.5]"},
      {"bare number", "12", "12"},
      {"bare string", "\"xii\"", "\"xii\""},
      {"escaped surrogate pair", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = parse_json_cell(c.text);
    ASSERT_TRUE(cell.has_value());
    // Comparing the written text also checks what a value comparison could hide: 5.0 keeps its
    // point, 1e3 becomes 1000.0, and a repeated key keeps its first place while taking its last
    // value.
    EXPECT_EQ(json_compact(*cell), c.compact);
  }
}

TEST(JsonCompact, NeverThrowsAndKeepsOrder) {
  Json object = Json::object();
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  object["z"] = std::string("a\xFF" "b");  // invalid UTF-8 made by code
  object["a"] = std::nan("");
  object["m"] = 3.0;
  object["e"] = 1e16;
  object["s"] = "/\x01";
  std::string text;
  EXPECT_NO_THROW(text = json_compact(object));
  // The invalid byte becomes the three bytes of U+FFFD, where the library's default is to throw;
  // NaN becomes null, the control character is escaped and the slash is not.
  EXPECT_EQ(text, "{\"z\":\"a\xEF\xBF\xBD" "b\",\"a\":null,\"m\":3.0,\"e\":1e+16,\"s\":\"/\\u0001\"}");
}

TEST(JsonIndented, NeverThrowsAndKeepsOrder) {
  Json object = Json::object();
  object["z"] = std::string("a\xFF");
  object["a"] = Json::array({1, std::nan("")});
  std::string text;
  EXPECT_NO_THROW(text = json_indented(object, 2));
  // The second argument is the number of spaces for each level. Bad bytes and NaN are replaced as
  // in the compact form, and no newline follows the last brace.
  EXPECT_EQ(text, "{\n  \"z\": \"a\xEF\xBF\xBD\",\n  \"a\": [\n    1,\n    null\n  ]\n}");
}

}  // namespace
}  // namespace tolm::format
