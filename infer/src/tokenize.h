#pragma once
// Tokenising text with a model's own vocabulary.

#include <llama.h>

#include <expected>
#include <string_view>
#include <vector>

#include "tolm/infer/error.h"
#include "tolm/infer/llama.h"

namespace tolm::infer {

// The token ids of `text`. `add_special` adds the model's own start and end tokens; `parse_special` turns
// special-token texts inside `text` into their tokens. Other "tokenization failed" when llama.cpp refuses.
std::expected<std::vector<llama_token>, InferError> tokenize(const LlamaModel& model, std::string_view text,
                                                             bool add_special, bool parse_special);

}  // namespace tolm::infer
