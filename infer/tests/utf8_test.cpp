/*
 * Checks the UTF-8 helpers on well-formed, truncated and ill-formed bytes: a table drives
 * replacement and validation together, and a second test checks the kind and length of single
 * steps.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tolm::infer {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  const std::string r = kFffd;
  // Literals are split after some escapes because a hex escape would swallow a following "b" or
  // "A". E2 82 is one valid beginning and gives one U+FFFD; in E0 80 80 no 80 may follow E0, so
  // each byte gives its own.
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
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
    // Text equals bytes only where nothing was replaced, so the table also supplies the expected
    // validity.
    EXPECT_EQ(utf8_valid(c.bytes), c.bytes == c.text);
  }
}

TEST(Utf8, StepTellsACutSequenceFromABrokenOne) {
  const Utf8Step cut = utf8_step("\xF0\x9F\x98");
  EXPECT_EQ(cut.kind, Utf8Step::Kind::Incomplete);
  EXPECT_EQ(cut.length, 3u);

  // Length 2 leaves out the "A", which can then be read as a character.
  const Utf8Step broken = utf8_step("\xF0\x9F" "A");
  EXPECT_EQ(broken.kind, Utf8Step::Kind::Invalid);
  EXPECT_EQ(broken.length, 2u);

  const Utf8Step whole = utf8_step("\xF0\x9F\x98\x80" "rest");
  EXPECT_EQ(whole.kind, Utf8Step::Kind::Valid);
  EXPECT_EQ(whole.length, 4u);
}

}  // namespace
}  // namespace tolm::infer
