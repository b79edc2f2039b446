/*
 * Turns text into token ids in at most two llama.cpp calls. The first uses a buffer sized from the
 * text; the second runs when a negative answer states the room needed. A buffer larger than the
 * answer is cut to the count written.
 */
#include "tokenize.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tolm::infer {

std::expected<std::vector<llama_token>, InferError> tokenize(const LlamaModel& model, std::string_view text,
                                                             bool add_special, bool parse_special) {
  // llama.cpp counts bytes and tokens in 32-bit integers.
  if (text.size() > static_cast<std::size_t>(INT32_MAX) - 8) {
    return std::unexpected(InferError::other("tokenization failed"));
  }
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const auto run = [&](std::vector<llama_token>& room) {
    return llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), room.data(),
                          static_cast<int32_t>(room.size()), add_special, parse_special);
  };
  // Eight spare slots leave room for added special tokens and keep the buffer non-empty for empty
  // text; the size check above keeps the sum within int32.
  std::vector<llama_token> tokens(text.size() + 8);
  int32_t answer = run(tokens);
  if (answer < 0) {
    // The answer is the room needed; grow to it and try once more.
    tokens.resize(std::max(tokens.size(), static_cast<std::size_t>(-static_cast<int64_t>(answer))));
    answer = run(tokens);
    if (answer < 0) return std::unexpected(InferError::other("tokenization failed"));
  }
  tokens.resize(std::min(tokens.size(), static_cast<std::size_t>(answer)));
  return tokens;
}

}  // namespace tolm::infer
