#include "tolm/utf8/utf8.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace tolm::utf8 {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  const std::string r = kFffd;
  const LossyCase cases[] = {
      {"empty", "", ""},
      {"ascii", "abc", "abc"},
      {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone invalid byte", "a\xFF" "b", "a" + r + "b"},
      {"lone continuation", "\x80", r},
      {"cut at the end", "a\xC3", "a" + r},
      {"three-byte start cut at the end", "\xE2\x82", r},
      {"three-byte start broken by ascii", "\xE2\x82" "A", r + "A"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\x80", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy(c.bytes), c.text);
    EXPECT_EQ(valid(c.bytes), c.bytes == c.text);
  }
}

TEST(Utf8, StepTellsACutSequenceFromABrokenOne) {
  const Step cut = step("\xF0\x9F\x98");
  EXPECT_EQ(cut.kind, Step::Kind::Incomplete);
  EXPECT_EQ(cut.length, 3u);

  const Step broken = step("\xF0\x9F" "A");
  EXPECT_EQ(broken.kind, Step::Kind::Invalid);
  EXPECT_EQ(broken.length, 2u);

  const Step whole = step("\xF0\x9F\x98\x80" "rest");
  EXPECT_EQ(whole.kind, Step::Kind::Valid);
  EXPECT_EQ(whole.length, 4u);
  EXPECT_EQ(whole.code_point, U'\U0001F600');
}

// Long runs go through the eight- and 32-byte ASCII paths of `valid`: a bad byte is found wherever it sits.
TEST(Utf8, ValidFindsABadByteInLongRuns) {
  for (std::size_t at = 0; at < 80; ++at) {
    SCOPED_TRACE(at);
    std::string text(80, 'a');
    EXPECT_TRUE(valid(text));
    text[at] = '\xC3';  // a lead byte followed by ASCII, or cut by the end
    EXPECT_FALSE(valid(text));
    text.insert(at + 1, 1, '\xA9');
    EXPECT_TRUE(valid(text));
  }
}

// The table is the White_Space property as ICU knows it, at every code point.
TEST(Utf8, WhiteSpaceIsUnicodesProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

}  // namespace
}  // namespace tolm::utf8
