/*
 * Turns the byte pieces of a generated answer into text that can be sent on at once. Bytes first
 * wait in a pending buffer until they form whole UTF-8 characters, then join the full text, where
 * stop texts are searched. Only text that can no longer belong to a stop text is released, and
 * finish() hands out the rest.
 */
#include "tolm/infer/pieces.h"

#include <algorithm>
#include <utility>

#include "tolm/utf8/utf8.h"

namespace tolm::infer {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

// If "é" arrives as C3 and then A9, the first call returns nothing and the second returns the
// character. An invalid byte flushes the whole buffer lossily, so it cannot block later text.
std::string push_piece(std::string& pending, std::string_view piece) {
  pending.append(piece);
  // Find where the valid text ends, and whether what follows is only a character cut short by the end.
  std::string_view rest = pending;
  while (!rest.empty()) {
    const utf8::Step step = utf8::step(rest);
    if (step.kind == utf8::Step::Kind::Invalid) return flush_pieces(pending);
    if (step.kind == utf8::Step::Kind::Incomplete) break;
    rest.remove_prefix(step.length);
  }
  const std::size_t valid = pending.size() - rest.size();
  std::string text = pending.substr(0, valid);
  pending.erase(0, valid);
  return text;
}

std::string flush_pieces(std::string& pending) {
  std::string text = utf8::lossy(pending);
  pending.clear();
  return text;
}

void truncate_text(std::string& text, std::size_t n) {
  // The guard keeps resize from lengthening the text with NUL bytes.
  if (n <= text.size()) text.resize(n);
}

AnswerStream::AnswerStream(std::vector<std::string> stops) : stops_(std::move(stops)) {
  for (const std::string& stop : stops_) hold_ = std::max(hold_, stop.size());
}

std::string AnswerStream::add(std::string_view piece) {
  text_ += push_piece(pending_, piece);

  std::size_t cut = std::string::npos;
  // npos is the largest value, so min ignores stops not found and keeps the earliest match.
  for (const std::string& stop : stops_) cut = std::min(cut, text_.find(stop));
  if (cut != std::string::npos) {
    truncate_text(text_, cut);
    pending_.clear();
    stopped_ = true;
    return take_unsent(text_.size());
  }

  // Hold back the last bytes that may still become a stop text, never splitting a character.
  std::size_t end = text_.size() > hold_ ? text_.size() - hold_ : 0;
  while (end > 0 && end < text_.size() && is_continuation(text_[end])) --end;
  // With "END" as the only stop, hold_ is 3 and "Hello" releases "He".
  return take_unsent(end);
}

std::string AnswerStream::finish() {
  text_ += flush_pieces(pending_);
  return take_unsent(text_.size());
}

std::string AnswerStream::take_unsent(std::size_t end) {
  // sent_ never moves back, so no byte is handed out twice.
  if (end <= sent_) return {};
  std::string out = text_.substr(sent_, end - sent_);
  sent_ = end;
  return out;
}

}  // namespace tolm::infer
