/*
 * Checks the text functions against tables of literal cases: UTF-8 decoding and repair,
 * normalization, lower-casing, general categories and white space. Inputs are mostly spelled as
 * bytes, so that the encoding under test is visible and ill-formed sequences can be written at
 * all. Ill-formed input is expected to come out as U+FFFD and never as an error, in decoding,
 * normalization and lower-casing alike.
 */
#include "tolm/format/text.h"

#include <string>

#include <gtest/gtest.h>

namespace tolm::format {
namespace {

TEST(Utf8, DecodingReplacesMaximalIllFormedSubparts) {
  struct Case {
    std::string name;
    std::string text;
    std::u32string code_points;
  };
  // Some literals are split in two because a hex escape swallows the hex digits after it: "\x80b"
  // would be one escape. E2 82 is a valid start of a longer sequence, so it becomes one U+FFFD,
  // while C0 can start nothing and AF continues nothing, which gives two.
  const Case cases[] = {
      {"ASCII", "ab", U"ab"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600"},
      {"lone continuation byte", "a\x80" "b", U"a\uFFFDb"},
      {"truncated three-byte sequence is one subpart", "\xE2\x82" "b", U"\uFFFDb"},
      {"overlong lead C0", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "a\xF0\x9F\x98", U"a\uFFFD"},
      {"byte FF", "\xFF", U"\uFFFD"},
      {"a real U+FFFD", "\xEF\xBF\xBD", U"\uFFFD"},
      {"ill-formed byte after long ASCII runs", "abcdefghijklmnop\x80q", U"abcdefghijklmnop\uFFFDq"},
      {"sequence across an eight-byte block", "abcdefg\xC3\xA9" "abcdefgh", U"abcdefg\u00E9abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_code_points(c.text), c.code_points);
    EXPECT_EQ(code_point_count(c.text), c.code_points.size());
    // A U+FFFD in the expected text marks ill-formed input, except where the input itself spells
    // that character. That case is recognized by its name, so renaming it means changing this line
    // too.
    bool well_formed = c.code_points.find(U'\uFFFD') == std::u32string::npos || c.name == "a real U+FFFD";
    EXPECT_EQ(utf8_valid(c.text), well_formed);
    EXPECT_EQ(utf8_sanitize(c.text), code_points_to_utf8(c.code_points));
    EXPECT_TRUE(utf8_valid(utf8_sanitize(c.text)));
  }
  std::string out;
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so each is appended as U+FFFD, the
  // bytes EF BF BD.
  utf8_append(out, 0xD800);
  utf8_append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Normalization, Forms) {
  struct Case {
    std::string name;
    std::string text;
    std::string nfc;
    std::string nfd;
    std::string nfkd;
  };
  // The ligature and the superscript have only compatibility mappings, so NFC and NFD leave them
  // alone and NFKD replaces them. The two spellings of e acute must meet in the same result under
  // each form.
  const Case cases[] = {
      {"composed e acute", "\xC3\xA9", "\xC3\xA9", "e\xCC\x81", "e\xCC\x81"},
      {"decomposed e acute", "e\xCC\x81", "\xC3\xA9", "e\xCC\x81", "e\xCC\x81"},
      {"fi ligature", "\xEF\xAC\x81", "\xEF\xAC\x81", "\xEF\xAC\x81", "fi"},
      {"superscript two", "\xC2\xB2", "\xC2\xB2", "\xC2\xB2", "2"},
      {"Hangul syllable to jamo", "\xEA\xB0\x80", "\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1", "\xE1\x84\x80\xE1\x85\xA1"},
      {"ill-formed input", "a\xFF", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nfc(c.text), c.nfc);
    EXPECT_EQ(nfd(c.text), c.nfd);
    EXPECT_EQ(nfkd(c.text), c.nfkd);
  }
  EXPECT_EQ(code_point_count(nfc("e\xCC\x81")), 1u);
}

TEST(LowerFull, FullMappingWithFinalSigma) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"CAF\xC3\x89", "caf\xC3\xA9"},
      {"\xC4\xB0", "i\xCC\x87"},                      // İ becomes i and a combining dot above
      {"I", "i"},                                     // no Turkish dotless i
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",            // ΟΔΟΣ
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},           // οδος with a final sigma
      {"\xCE\xA3\xCE\x91 \xCE\x9F\xCE\xA3.",          // ΣΑ ΟΣ.
       "\xCF\x83\xCE\xB1 \xCE\xBF\xCF\x82."},         // σα ος.
      {"\xCE\xA3", "\xCF\x83"},                       // a sigma alone is not word-final
      {"\xE1\xBA\x9E", "\xC3\x9F"},                   // capital sharp s
      {"Iglesias", "iglesias"},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower_full(c.text), c.lower);
  }
  EXPECT_EQ(ascii_lower("\xC3\x89" "Ab-Z"), "\xC3\x89" "ab-z");
  EXPECT_TRUE(ascii_iequal("TrUe", "true"));
  EXPECT_FALSE(ascii_iequal("true", "true "));
}

TEST(GeneralCategory, Table) {
  struct Case {
    char32_t cp;
    std::string_view name;
  };
  // One example for each of the 30 categories, plus a value past the last code point, which must
  // read as unassigned. The surrogate is written as a number because a character literal cannot
  // name one.
  const Case cases[] = {
      {U'A', "Lu"},     {U'a', "Ll"},      {U'\u01C5', "Lt"}, {U'\u02B0', "Lm"}, {U'\u4E2D', "Lo"},
      {U'\u0301', "Mn"}, {U'\u0903', "Mc"}, {U'\u20DD', "Me"}, {U'7', "Nd"},     {U'\u2162', "Nl"},
      {U'\u00B2', "No"}, {U'_', "Pc"},      {U'-', "Pd"},      {U'(', "Ps"},     {U')', "Pe"},
      {U'\u00AB', "Pi"}, {U'\u00BB', "Pf"}, {U'\'', "Po"},     {U'+', "Sm"},     {U'$', "Sc"},
      {U'^', "Sk"},      {U'\u00A9', "So"}, {U' ', "Zs"},      {U'\u2028', "Zl"}, {U'\u2029', "Zp"},
      {U'\t', "Cc"},     {U'\u200B', "Cf"}, {0xD800, "Cs"},    {U'\uE000', "Co"}, {0x0378, "Cn"},
      {0x110000, "Cn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    EXPECT_EQ(general_category_name(general_category(c.cp)), c.name);
  }
  EXPECT_TRUE(is_letter(GeneralCategory::Lt));
  EXPECT_FALSE(is_letter(GeneralCategory::Mn));
  EXPECT_TRUE(is_mark(GeneralCategory::Me));
  EXPECT_FALSE(is_mark(GeneralCategory::Nd));
  EXPECT_TRUE(is_number(GeneralCategory::No));
  EXPECT_FALSE(is_number(GeneralCategory::Pc));
}

TEST(WhiteSpace, PropertySplitAndTrim) {
  for (char32_t cp : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                      U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_TRUE(is_white_space(cp));
  }
  // Zero-width space, U+FEFF and U+180E are easily taken for spaces but lack the White_Space
  // property; the last value lies beyond Unicode.
  for (char32_t cp : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0', char32_t{0x110000}}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_FALSE(is_white_space(cp));
  }

  struct Case {
    std::string text;
    std::vector<std::string_view> pieces;
    std::string_view trimmed;
  };
  // A run of separators counts as one and no empty piece is returned, so blank and empty texts
  // give an empty list. Trimming removes U+00A0 and U+2028 at the ends but keeps the U+3000
  // between x and y.
  const Case cases[] = {
      {"a  b", {"a", "b"}, "a  b"},
      {"  lead and trail \n", {"lead", "and", "trail"}, "lead and trail"},
      {"\xC2\xA0x\xE3\x80\x80y\xE2\x80\xA8", {"x", "y"}, "x\xE3\x80\x80y"},
      {" \t\n", {}, ""},
      {"", {}, ""},
      {"one", {"one"}, "one"},
      {"zero\xE2\x80\x8Bwidth", {"zero\xE2\x80\x8Bwidth"}, "zero\xE2\x80\x8Bwidth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_white_space(c.text), c.pieces);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace tolm::format
