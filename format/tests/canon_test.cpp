/*
 * Pins the canonical JSON text down to the byte: how numbers, strings and object keys are written,
 * and what a value becomes when it is canonicalized. Number and object tables also take a second
 * route, reading the text back or canonicalizing before writing, so the routes cannot drift apart
 * unseen. Canonical text rounds fractions to six digits, while `format_number` keeps the shortest
 * digits that give the same double. The last test switches the locale of the whole process and has
 * to put it back.
 */
#include "tolm/format/canon.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

// Both columns lay numbers out as ECMAScript does: plain digits from 1e-6 to below 1e21, an
// exponent outside that range. The canonical column rounds to six fraction digits first, so 1e-7
// is "0" there.
TEST(CanonNumbers, DoubleTableBothWays) {
  struct Case {
    std::string name;
    double value;
    std::string canonical;
    std::string shortest;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rounding goes by the double's exact value. 0.0078125 is 2^-7, held exactly, so it is a true
  // tie and goes to the even 0.007812; 123.4567895 has no exact double, and the nearest lies just
  // under the tie, so it ends in 789.
  const Case cases[] = {
      {"0.1 + 0.2", 0.1 + 0.2, "0.3", "0.30000000000000004"},
      {"123.4567895", 123.4567895, "123.456789", "123.4567895"},
      {"exact tie goes to even", 0.0078125, "0.007812", "0.0078125"},
      {"1.23e-5", 1.23e-5, "0.000012", "0.0000123"},
      {"2.0000004", 2.0000004, "2", "2.0000004"},
      {"1e-7", 1e-7, "0", "1e-7"},
      {"smallest subnormal", 5e-324, "0", "5e-324"},
      {"negative zero", -0.0, "0", "0"},
      {"1e16", 1e16, "10000000000000000", "10000000000000000"},
      {"1e21", 1e21, "1e+21", "1e+21"},
      {"NaN", nan, "null", "null"},
      {"infinity", inf, "null", "null"},
      {"minus infinity", -inf, "null", "null"},
      {"1e20", 1e20, "100000000000000000000", "100000000000000000000"},
      {"1.5e300", 1.5e300, "1.5e+300", "1.5e+300"},
      {"1e-6", 1e-6, "0.000001", "0.000001"},
      {"negative fraction", -1.5, "-1.5", "-1.5"},
      {"rounds to negative zero", -1e-9, "0", "-1e-9"},
      {"large with fraction", 123456789.123, "123456789.123", "123456789.123"},
      {"2^53 + 1 as a double", 9007199254740993.0, "9007199254740992", "9007199254740992"},
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), "1.7976931348623157e+308",
       "1.7976931348623157e+308"},
      {"three", 3.0, "3", "3"},
      {"one half negative", -0.5, "-0.5", "-0.5"},
      {"123e-20", 123e-20, "0", "1.23e-18"},
      {"12.5", 12.5, "12.5", "12.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_json_number(Json(c.value)), c.canonical);
    EXPECT_EQ(format_number(c.value), c.shortest);
    EXPECT_EQ(canonical_json(Json(c.value)), c.canonical);
    // Reading the canonical text back and writing it again changes nothing.
    if (c.canonical != "null") {
      // A double such as 3.0 is written "3", which reads back as an integer; the text must hold
      // though the kind of number changed.
      EXPECT_EQ(canonical_json(parsed(c.canonical)), c.canonical);
    }
  }
}

// Integers must not pass through a double: 9007199254740993 is 2^53 + 1 and keeps its last digit
// here, while the same number given as a double in the table above ends in 2.
TEST(CanonNumbers, IntegersKeepEveryDigit) {
  struct Case {
    Json value;
    std::string canonical;
  };
  const Case cases[] = {
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::uint64_t{9007199254740993}), "9007199254740993"},
      {json_integer(0), "0"},
      {json_integer(-42), "-42"},
      {Json("5"), "\"5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.canonical);
    EXPECT_EQ(canonical_json(c.value), c.canonical);
  }
  // The number writer answers "null" for a value that is no number; `canonical_json` goes by the
  // kind and quotes a string.
  EXPECT_EQ(write_json_number(Json("x")), "null");
  EXPECT_EQ(canonical_json(parsed("[18446744073709551615,-9223372036854775808]")),
            "[18446744073709551615,-9223372036854775808]");
}

TEST(CanonText, ObjectsSortByUtf16Keys) {
  struct Case {
    std::string name;
    std::string input;
    std::string canonical;
  };
  // U+1F600 is the pair D83D DE00 in UTF-16, and D83D is below FB01, so it sorts before U+FB01. By
  // UTF-8 bytes the two would change places, as F0 is above EF.
  const Case cases[] = {
      {"insertion order b first", R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
      {"insertion order a first", R"({"a":[true,null,"x"],"b":1})", R"({"a":[true,null,"x"],"b":1})"},
      {"prefix first", R"({"ab":1,"a":2})", R"({"a":2,"ab":1})"},
      {"UTF-16 order, not UTF-8 order",
       "{\"\xEF\xAC\x81\":3,\"\xF0\x9F\x98\x80\":2,\"\xE2\x82\xAC\":1}",
       "{\"\xE2\x82\xAC\":1,\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\x81\":3}"},
      {"nested objects inside arrays", R"([{"z":{"y":1,"x":2},"a":0}])", R"([{"a":0,"z":{"x":2,"y":1}}])"},
      {"empty containers", R"({"o":{},"a":[]})", R"({"a":[],"o":{}})"},
      {"white space removed", " { \"k\" : [ 1 , 2 ] } ", R"({"k":[1,2]})"},
      {"capitals sort before small letters", R"({"a":1,"B":2})", R"({"B":2,"a":1})"},
      {"doubles inside", R"({"x":1.0,"y":0.1234567})", R"({"x":1,"y":0.123457})"},
      {"literals", "[true,false,null]", "[true,false,null]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json value = parsed(c.input);
    EXPECT_EQ(canonical_json(value), c.canonical);
    EXPECT_EQ(canonical_json(canonicalize(value)), c.canonical);
  }
  std::string buffer = "prefix:";
  write_canonical_json(parsed("{}"), buffer);
  EXPECT_EQ(buffer, "prefix:{}");  // appends, never clears
}

TEST(CanonText, StringEscapes) {
  struct Case {
    std::string name;
    std::string text;
    std::string written;
  };
  // Literals are split after a hex escape where a following "b" would be read as one more hex
  // digit. In the ill-formed row FF gives one U+FFFD and the cut-off sequence E2 82 gives one
  // more, not one for each of its bytes.
  const Case cases[] = {
      {"U+0001 between letters", std::string("a\x01" "b"), R"("a\u0001b")"},
      {"solidus and e acute unescaped", "/\xC3\xA9", "\"/\xC3\xA9\""},
      {"tab", "\t", R"("\t")"},
      {"short escapes", "\"\\\b\f\n\r", R"("\"\\\b\f\n\r")"},
      {"U+000B and U+001F", "\x0B\x1F", R"("\u000b\u001f")"},
      {"NUL", std::string(1, '\0'), R"("\u0000")"},
      {"U+007F, U+2028, U+2029 unescaped", "\x7F\xE2\x80\xA8\xE2\x80\xA9", "\"\x7F\xE2\x80\xA8\xE2\x80\xA9\""},
      {"astral character", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"ill-formed UTF-8 becomes U+FFFD", "a\xFF\xE2\x82" "b", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""},
      {"empty", "", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    write_json_string(c.text, out);
    EXPECT_EQ(out, c.written);
  }
}

TEST(CanonText, CompareUtf16) {
  const std::string euro = "\xE2\x82\xAC";       // U+20AC
  const std::string grin = "\xF0\x9F\x98\x80";   // U+1F600, D83D DE00
  const std::string fi = "\xEF\xAC\x81";         // U+FB01
  EXPECT_EQ(compare_utf16(euro, grin), std::strong_ordering::less);
  EXPECT_EQ(compare_utf16(grin, fi), std::strong_ordering::less);
  EXPECT_EQ(compare_utf16(fi, grin), std::strong_ordering::greater);
  EXPECT_EQ(compare_utf16("a", "ab"), std::strong_ordering::less);
  EXPECT_EQ(compare_utf16("ab", "a"), std::strong_ordering::greater);
  EXPECT_EQ(compare_utf16("", ""), std::strong_ordering::equal);
  EXPECT_EQ(compare_utf16(grin, grin), std::strong_ordering::equal);
  // Both share the high surrogate D83D, so the low ones, DE00 and DE01, decide.
  EXPECT_EQ(compare_utf16("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"), std::strong_ordering::less);
}

TEST(Canonicalize, NumbersAndKinds) {
  struct Case {
    std::string name;
    Json input;
    Json expected;
  };
  // A double is rounded to six digits first and becomes an integer if no fraction is left:
  // -2.0000001 rounds to -2. The integer is unsigned unless negative. 1e16 is whole as well, yet
  // stays a double.
  const Case cases[] = {
      {"3.0 becomes the integer 3", Json(3.0), json_integer(3)},
      {"-2.0000001 becomes the signed integer -2", Json(-2.0000001), json_integer(-2)},
      {"0.5 stays a double", Json(0.5), Json(0.5)},
      {"1e16 stays a double", Json(1e16), Json(1e16)},
      {"infinity becomes null", Json(std::numeric_limits<double>::infinity()), Json(nullptr)},
      {"negative zero becomes unsigned 0", Json(-0.0), json_integer(0)},
      {"1e-7 becomes unsigned 0", Json(1e-7), json_integer(0)},
      {"0.1234567 is rounded", Json(0.1234567), Json(0.123457)},
      {"integers unchanged", Json(std::numeric_limits<std::uint64_t>::max()),
       Json(std::numeric_limits<std::uint64_t>::max())},
      {"strings unchanged", Json("3.0"), Json("3.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json result = canonicalize(c.input);
    EXPECT_EQ(result.type(), c.expected.type());
    EXPECT_TRUE(json_equal(result, c.expected)) << result.dump();
  }
  EXPECT_TRUE(canonicalize(Json(3.0)).is_number_unsigned());
  EXPECT_FALSE(canonicalize(Json(-2.0)).is_number_unsigned());
}

TEST(Canonicalize, RebuildsObjectsInCanonicalOrderWithoutTouchingTheInput) {
  Json input = parsed(R"({"b":{"d":1.5,"c":2.0},"a":[{"z":1,"y":-0.0}]})");
  const Json before = input;
  Json copy = canonicalize(input);
  EXPECT_EQ(json_compact(copy), R"({"a":[{"y":0,"z":1}],"b":{"c":2,"d":1.5}})");
  EXPECT_EQ(json_compact(input), json_compact(before));
}

// Rounding happens once, from the full value: 12.345649999 to four digits is 12.3456, where a
// detour through 12.34565 could give 12.3457. 1e300 comes back unchanged instead of overflowing,
// and -1e-9 becomes -0.0, whose sign the canonical writer drops.
TEST(CanonNumbers, RoundFractionDigits) {
  EXPECT_EQ(round_fraction_digits(12.3456789, 6), 12.345679);
  EXPECT_EQ(round_fraction_digits(12.345649999, 4), 12.3456);
  EXPECT_EQ(round_fraction_digits(0.125, 2), 0.12);  // exact tie to even
  EXPECT_EQ(round_fraction_digits(1e300, 6), 1e300);
  EXPECT_TRUE(std::isnan(round_fraction_digits(std::nan(""), 6)));
  EXPECT_TRUE(std::signbit(round_fraction_digits(-1e-9, 6)));
}

// The process may run under a locale whose decimal separator is a comma (GTK sets the user's locale).
TEST(CanonNumbers, IndependentOfTheDecimalComma) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied, as a later `setlocale` call may overwrite the string it returned.
  std::string saved = previous ? previous : "C";
  bool found = false;
  for (const char* name : {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "es_ES.utf8"}) {
    // Null means the locale is not installed and the current one stays in force, so the skip below
    // has nothing to restore.
    if (std::setlocale(LC_ALL, name)) {
      found = true;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(format_number(1.5), "1.5");
  // Reading is at stake too: a C number parser under such a locale stops at the point and takes
  // 2.25 for 2.
  EXPECT_EQ(canonical_json(parsed("[2.25,1e-7]")), "[2.25,0]");
  EXPECT_EQ(json_compact(parsed("0.5")), "0.5");
  // The checks above are EXPECTs, which carry on after a failure, so this line is still reached
  // and later tests do not inherit the locale.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace tolm::format
