#pragma once
// Token text that is safe to stream. A model's tokens are byte strings: one character may be split across
// two tokens, and a token may hold bytes that are not UTF-8 at all. These helpers turn such pieces into
// valid UTF-8 text without ever cutting a character, and decide which part of an answer may be sent while
// stop texts are watched for.
//
// Pure functions and a value type; safe from any thread on distinct objects.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::infer {

// Appends `piece` to `pending` (the caller's buffer, one per answer, empty at the start) and returns the
// text that may be emitted now:
// - all of it when the pending bytes are valid UTF-8 (the buffer is emptied);
// - the valid front when only an incomplete character is cut off at the end: those last bytes stay in
//   the buffer, so that the character comes out whole with a later piece;
// - all of it with each invalid sequence replaced by U+FFFD when the bytes hold one (buffer emptied).
std::string push_piece(std::string& pending, std::string_view piece);

// The pending bytes as text, invalid or incomplete sequences replaced by U+FFFD; empties the buffer. Called
// once when an answer ends.
std::string flush_pieces(std::string& pending);

// Keeps the first `n` bytes of `text` when n is not beyond its length; otherwise leaves it unchanged.
// `n` must fall on a character boundary.
void truncate_text(std::string& text, std::size_t n);

// An answer built from token pieces while it is streamed: assembles the pieces into whole characters,
// watches for stop texts, and holds back the end of the answer that could still be the start of a stop
// text, so that no part of a stop text is ever sent.
//
// Every text returned by add() and finish(), concatenated, equals text() at the end.
class AnswerStream {
 public:
  explicit AnswerStream(std::vector<std::string> stops);

  // Adds one token's bytes and returns the text that may be sent now (possibly empty).
  // When a stop text occurs anywhere in the answer, the answer is cut at the earliest position where one
  // occurs (an empty stop text occurs at 0), bytes still pending are dropped, stopped() turns true and
  // the returned text completes what was sent up to the cut. Otherwise everything but the last L bytes
  // (L the longest stop text's length; the cut moved back to a character start) is released.
  // Must not be called after stopped() or finish().
  std::string add(std::string_view piece);

  // Ends an answer that did not stop: appends the pending bytes (invalid or incomplete sequences
  // replaced) and returns everything not sent yet.
  std::string finish();

  bool stopped() const { return stopped_; }
  // The answer so far (valid UTF-8).
  const std::string& text() const { return text_; }

 private:
  std::string take_unsent(std::size_t end);

  std::vector<std::string> stops_;
  std::size_t hold_ = 0;  // the longest stop text's length in bytes
  std::string pending_;
  std::string text_;
  std::size_t sent_ = 0;  // bytes of text_ already released
  bool stopped_ = false;
};

}  // namespace tolm::infer
