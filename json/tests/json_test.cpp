/*
 * Checks the JSON layer through its public calls: parsing with a depth limit, naming values in
 * messages, locating an offset and writing. Most tests walk a table of cases, with SCOPED_TRACE
 * naming the failing row. Expected texts are spelled out in full, so a change of wording or number
 * format shows up here. The locale test changes state of the whole process and puts it back before
 * it ends.
 */
#include "tolm/json/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace tolm::json {
namespace {

// A failed parse is recorded without stopping the test, since gtest's ASSERT macros need a void
// function. The null value returned then lets the caller's comparison run and fail with a readable
// text.
Value parsed(std::string_view text) {
  auto value = parse(text, 128);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The inputs on which the program's readers once named a value each in their own way: the number as the
// writer writes it (shortest round trip, a fraction or an exponent), never the text it was read from.
TEST(JsonDescribe, NamesAValueAsTheWriterWritesIt) {
  struct Case {
    std::string_view text;
    std::string_view described;
  };
  // The second and third rows sit on either side of the unsigned 64-bit limit:
  // 18446744073709551615 stays an integer, one more turns into floating point. "-0" has neither
  // fraction nor exponent, so it reads as an integer and loses its sign, while "-0.0" keeps it.
  const Case cases[] = {
      {"123456789012345678901", "floating point `1.2345678901234568e+20`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1e2", "floating point `100.0`"},
      {"1.50", "floating point `1.5`"},
      {"3.0", "floating point `3.0`"},
      {"1e15", "floating point `1e+15`"},
      {"123456789012.0", "floating point `123456789012.0`"},
      {"1e16", "floating point `1e+16`"},
      {"1e-7", "floating point `1e-07`"},
      {"-0", "integer `0`"},
      {"-0.0", "floating point `-0.0`"},
      {"null", "null"},
      {"false", "boolean `false`"},
      {R"("a\"b\u00e9")", "string \"a\\\"bé\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(parsed(c.text)), c.described);
  }
}

TEST(JsonDescribe, RefusalTexts) {
  EXPECT_EQ(invalid_type(Value(), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type(parsed("1e2"), "i64"), "invalid type: floating point `100.0`, expected i64");
  EXPECT_EQ(invalid_value(parsed("-1"), "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(missing_field("files"), "missing field `files`");
  EXPECT_EQ(duplicate_field("id"), "duplicate field `id`");
}

TEST(JsonDescribe, IgnoresTheLocale) {
  // GTK sets the user's locale, which may write a decimal comma.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string behind the returned
  // pointer.
  const std::string saved = before ? before : "C";
  // Stops at the first locale installed on the machine. With none installed the checks below still
  // run, under the locale already set.
  for (const char* locale : {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, locale)) break;
  }
  EXPECT_EQ(describe(Value(2.25)), "floating point `2.25`");
  EXPECT_EQ(write_compact(Value(2.25)), "2.25");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(JsonParse, NestingUpToTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t max_depth;
    bool parses;
  };
  // The limit applies to the brackets open at one time, not to their total: the siblings row opens
  // seven arrays but never more than three at once. In the strings row, the escaped backslash and
  // the escaped quote check that the end of a string is found correctly.
  const Case cases[] = {
      {"at the limit", nested_arrays(128), 128, true},
      {"one level more", nested_arrays(129), 128, false},
      {"objects count as arrays", R"({"a":{"a":{"a":1}}})", 2, false},
      {"100,000 levels", nested_arrays(100000), 512, false},
      {"siblings do not add up", "[[[]],[[]],[[]]]", 3, true},
      {"brackets inside strings open nothing", R"(["[[[[", "\\", "\"[[["])", 1, true},
      {"depth that closes again", "[" + nested_arrays(300) + "," + nested_arrays(300) + "]", 301, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse(c.text, c.max_depth);
    EXPECT_EQ(value.has_value(), c.parses);
    if (!value) {
      EXPECT_EQ(value.error().text, too_deep(c.max_depth));
      EXPECT_EQ(value.error().text, "JSON nested deeper than " + std::to_string(c.max_depth) + " levels");
    }
  }
}

TEST(JsonParse, RefusesWhatIsNoStrictJson) {
  // Offsets count bytes from zero and point at what was refused: in "[1,]" the closing bracket is
  // byte 3.
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
    std::size_t offset;
  };
  const Case cases[] = {
      {"empty", "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal", 0},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark before the JSON text", 0},
      {"trailing comma", "[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal", 3},
      {"second value", "{} {}", "trailing characters", 3},
      {"comment", "[1] // c", "trailing characters", 4},
      {"comment inside", "[1 // c\n]", "syntax error while parsing array - invalid literal; last read: '1 /'; expected ']'", 3},
      {"invalid UTF-8", "\"a\xFF\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\xFF'", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse(c.text, 128);
    // The checks below read the error, which exists only when parsing failed, so this one has to
    // end the test.
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().reason, c.reason);
    EXPECT_EQ(value.error().offset, c.offset);
    EXPECT_NE(value.error().text.find(c.reason), std::string::npos);
    EXPECT_EQ(value.error().text.find("[json.exception"), std::string::npos);
  }
}

TEST(JsonParse, ObserverSeesEveryEventAndMayDropValues) {
  int keys = 0;
  // The elements 1 and 2 arrive at depth 2 and are dropped, leaving an empty array; 3 arrives at
  // depth 1 and stays.
  const auto value = parse(R"({"a":[1,2],"b":3})", 8, [&](int depth, Value::parse_event_t event, Value&) {
    if (event == Value::parse_event_t::key) ++keys;
    return !(event == Value::parse_event_t::value && depth == 2);  // drops the array's elements
  });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(write_compact(*value), R"({"a":[],"b":3})");
}

TEST(JsonPlace, CountsLinesAndCharacters) {
  const std::string text = "{\n  \"é€\": x";
  EXPECT_EQ(place_of(text, 0).line, 1u);
  EXPECT_EQ(place_of(text, 0).column, 1u);
  // In bytes the x would be in column 12, because é takes two bytes and € three.
  const Place x = place_of(text, text.find('x'));
  EXPECT_EQ(x.line, 2u);
  EXPECT_EQ(x.column, 9u);  // two blanks, a quote, two characters, a quote, a colon, a blank
}

TEST(JsonWrite, CompactNeverFails) {
  Value object = Value::object();
  // The literal is split so that the b is not read as a further digit of the hexadecimal escape.
  object["z"] = std::string("a\xFF" "b");
  object["n"] = std::nan("");
  object["i"] = std::numeric_limits<double>::infinity();
  object["m"] = 3.0;
  // The ill-formed byte becomes U+FFFD, NaN and infinity become null, and the members keep the
  // order in which they were added.
  EXPECT_EQ(write_compact(object), "{\"z\":\"a\xEF\xBF\xBD" "b\",\"n\":null,\"i\":null,\"m\":3.0}");
  EXPECT_EQ(write_indented(Value::array({1}), 2), "[\n  1\n]");
}

}  // namespace
}  // namespace tolm::json
