/*
 * Pins down how text that arrives in pieces, cut at arbitrary bytes, is released as valid UTF-8
 * and ended at a stop text. push_piece and flush_pieces share a buffer owned by the caller: the
 * first returns what can go out and keeps a cut character, the second empties the buffer at the
 * end. AnswerStream takes pieces through add() until it stops, and finish() is called just when it
 * did not. The tables give the output step by step, so a row checks when text is released as well
 * as the total.
 */
#include "tolm/infer/pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolm::infer {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct PushCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> emitted;  // one per piece
  std::string left;                  // the pending bytes after the last piece
};

TEST(PushPiece, EmitsWholeCharactersOnly) {
  // A hex escape takes in the hex digits that follow it, so "a\xFF" "b" is split to keep b out of
  // the escape. In the row before the last, the cut \xE2\x82 behind an invalid byte is replaced
  // too rather than kept, which gives two replacement characters.
  const PushCase cases[] = {
      {"ascii", {"ab", "c"}, {"ab", "c"}, ""},
      {"two-byte character split", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}, ""},
      {"three-byte character, two bytes then one", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, ""},
      {"four-byte character in three pieces",
       {"\xF0", "\x9F\x98", "\x80 ok"},
       {"", "", "\xF0\x9F\x98\x80 ok"},
       ""},
      {"valid front released, cut tail kept", {"ab\xE2\x82"}, {"ab"}, "\xE2\x82"},
      {"lone invalid byte replaced at once", {"a\xFF" "b"}, {"a" + kFffd + "b"}, ""},
      {"lone continuation byte replaced at once", {"\x80"}, {kFffd}, ""},
      {"cut character broken by the next piece", {"\xE2\x82", "A"}, {"", kFffd + "A"}, ""},
      {"invalid sequence releases a cut tail too", {"\xFF\xE2\x82"}, {kFffd + kFffd}, ""},
      {"empty piece", {"\xC3", ""}, {"", ""}, "\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pending;
    // The loop below indexes emitted by i, so a row with unequal lists has to end the test here.
    ASSERT_EQ(c.pieces.size(), c.emitted.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(push_piece(pending, c.pieces[i]), c.emitted[i]);
    EXPECT_EQ(pending, c.left);
  }
}

TEST(FlushPieces, ReplacesWhatIsLeftAndEmptiesTheBuffer) {
  // Two bytes of one cut character give a single replacement character, not one per byte.
  std::string pending = "\xE2\x82";
  EXPECT_EQ(flush_pieces(pending), kFffd);
  EXPECT_EQ(pending, "");
  EXPECT_EQ(flush_pieces(pending), "");
}

TEST(TruncateText, KeepsTheFirstBytesOrLeavesTheText) {
  std::string text = "abc\xC3\xA9";
  // The text is 5 bytes long, so limits 6 and 5 both leave it as it is.
  truncate_text(text, 6);
  EXPECT_EQ(text, "abc\xC3\xA9");
  truncate_text(text, 5);
  EXPECT_EQ(text, "abc\xC3\xA9");
  truncate_text(text, 3);
  EXPECT_EQ(text, "abc");
  truncate_text(text, 0);
  EXPECT_EQ(text, "");
}

struct StreamCase {
  const char* name;
  std::vector<std::string> stops;
  std::vector<std::string> pieces;
  // What each add() released, then, when the answer did not stop, what finish() released.
  std::vector<std::string> sent;
  std::string text;
  bool stopped;
};

TEST(AnswerStream, HoldsBackStopTextsAndCutsAtTheEarliest) {
  const std::string e = "\xC3\xA9";  // é
  // With ## and END the longest stop text has 3 bytes: "Hello" releases "He" and keeps "llo", then
  // " wor" makes 7 bytes and releases 4. With zz, holding back 2 of the 4 bytes of "aéb" would cut
  // inside é, so just "a" goes out.
  const StreamCase cases[] = {
      {"no stop texts: every whole character at once",
       {},
       {"Hola", " caf\xC3", "\xA9."},
       {"Hola", " caf", e + ".", ""},
       "Hola caf" + e + ".",
       false},
      {"stop texts of 2 and 3 bytes: the last 3 bytes held back",
       {"##", "END"},
       {"Hello", " wor", "ld", "##", "ignored"},
       {"He", "llo ", "wo", "rld"},
       "Hello world",
       true},
      {"stop text across pieces",
       {"</s>"},
       {"a<", "/s", ">b"},
       {"", "", "a"},
       "a",
       true},
      {"earlier occurrence wins whichever is listed first",
       {"BB", "A"},
       {"xxAyyBB"},
       {"xx"},
       "xx",
       true},
      {"empty stop text occurs at 0",
       {"", "zz"},
       {"first"},
       {""},
       "",
       true},
      {"hold-back moved back to a character start",
       {"zz"},
       {"a" + e + "b"},
       {"a", e + "b"},
       "a" + e + "b",
       false},
      {"pending bytes dropped at a stop",
       {"."},
       {"fin.\xE2\x82"},
       {"fin"},
       "fin",
       true},
      {"held-back text and pending bytes released at the end",
       {"STOP"},
       {"done", "\xE2\x82"},
       {"", "", "done" + kFffd},
       "done" + kFffd,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerStream stream(c.stops);
    std::vector<std::string> sent;
    std::string all;
    for (const std::string& piece : c.pieces) {
      // Nothing is added after a stop, so the piece "ignored" has no entry in sent.
      if (stream.stopped()) break;
      sent.push_back(stream.add(piece));
      all += sent.back();
    }
    if (!stream.stopped()) {
      sent.push_back(stream.finish());
      all += sent.back();
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(stream.text(), c.text);
    EXPECT_EQ(stream.stopped(), c.stopped);
    EXPECT_EQ(all, stream.text());  // the pieces sent add up to the answer
  }
}

}  // namespace
}  // namespace tolm::infer
