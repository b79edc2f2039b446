/*
 * Runs a llama.cpp language model: loads it with one context, turns text into tokens, evaluates a
 * prompt and then either samples an answer piece by piece or returns the scores of the next token.
 * Both paths take the generator's lock after tokenizing and hold it until they have finished with
 * the context, since the context and the record of its evaluated tokens are shared. That record,
 * `cached_tokens`, must match what the context's memory holds, because prefill() uses it to skip a
 * prefix that was evaluated before. Every failed evaluation therefore empties it.
 */
#include "tolm/infer/generate.h"

#include <llama.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/core.h>

#include "tolm/infer/pieces.h"

namespace tolm::infer {

struct Generator::Impl {
  Impl(std::string architecture, LlamaModel model, LlamaContext context)
      : architecture(std::move(architecture)), model(std::move(model)), state{{}, std::move(context)} {}

  const std::string architecture;
  // Declared before `state`, so that the context inside `state` is destroyed first; a llama.cpp
  // context must not outlive its model.
  const LlamaModel model;
  std::mutex mutex;
  GeneratorState state;  // guarded by mutex
};

const std::string& Generator::architecture() const { return impl_->architecture; }

const LlamaModel& Generator::model() const { return impl_->model; }

// The result carries the mutex and the state together, so callers reach the context and
// `cached_tokens` through the lock. It must be kept in a variable for as long as scores are read
// or tokens sampled.
Generator::Locked Generator::lock() const { return Locked(impl_->mutex, impl_->state); }

// Checks each file of the entry, not just the one named "model", before loading. A null entry
// counts as not ready and so answers not_downloaded.
std::expected<Generator, InferError> load_generator(const ModelManager& manager, std::string_view id,
                                                    const GenerateOptions& options) {
  const CatalogEntry* entry = manager.entry(id);
  const bool ready = entry != nullptr && std::ranges::all_of(entry->files, [&](const FileEntry& file) {
                       return manager.file_ready(id, file);
                     });
  if (!ready) return std::unexpected(InferError::not_downloaded(std::string(id)));
  const auto path = manager.file_path(id, "model");
  if (!path) return std::unexpected(InferError::not_in_catalog(std::string(id)));
  return new_generator(*path, options);
}

std::expected<Generator, InferError> new_generator(const std::filesystem::path& path,
                                                   const GenerateOptions& options) {
  auto model = load_model(path, options.gpu);
  if (!model) return std::unexpected(std::move(model.error()));
  ContextParams params;
  params.threads = options.threads;
  params.n_ctx = options.n_ctx;
  params.n_batch = 512;
  params.n_ubatch = 512;
  // One sequence is enough: batches are filled for sequence 0 alone, and the lock keeps requests
  // from mixing in it.
  params.n_seq_max = 1;
  auto context = new_context(*model, params);
  if (!context) return std::unexpected(std::move(context.error()));
  // Read while `*model` is still whole, as the next statement moves it away. A model without this
  // entry gets an empty architecture name, which is later handed to chat_prompt().
  std::string architecture = model_meta(*model, "general.architecture").value_or("");
  return Generator(std::make_shared<Generator::Impl>(std::move(architecture), std::move(*model),
                                                     std::move(*context)));
}

std::expected<std::vector<Token>, InferError> tokenize(const LlamaModel& model, std::string_view text,
                                                       bool add_special, bool parse_special) {
  const auto failed = [] { return std::unexpected(InferError::other("tokenization failed")); };
  // Keeps the buffer size of text.size() + 8 within int32_t, the type in which llama.cpp takes
  // both lengths.
  if (text.size() > static_cast<std::size_t>(INT32_MAX) - 8) return failed();
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  // A first guess at the room: one token for each byte and 8 to spare, so a 5-byte text gets 13
  // places. If that is too little, the call is repeated once with the size it asked for.
  std::vector<Token> tokens(text.size() + 8);
  const auto run = [&] {
    return llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                          static_cast<int32_t>(tokens.size()), add_special, parse_special);
  };
  int32_t answer = run();
  if (answer < 0) {
    // The answer is minus the room needed (INT32_MIN when even that count does not fit).
    if (answer == INT32_MIN) return failed();
    tokens.resize(std::max(tokens.size(), static_cast<std::size_t>(-answer)));
    answer = run();
    if (answer < 0) return failed();
  }
  // Cuts the buffer down to the tokens written; the rest are zeros from the first guess and would
  // otherwise be read as real token ids.
  tokens.resize(std::min(tokens.size(), static_cast<std::size_t>(answer)));
  return tokens;
}

namespace {

// Adds `token` to the cleared-or-filling batch at position `pos` of sequence 0.
std::expected<void, InferError> batch_add(llama_batch_ext* batch, Token token, std::size_t pos, bool output) {
  const int32_t index = llama_batch_ext_add_token(batch, 0, token);
  if (index < 0) return std::unexpected(InferError::inference(fmt::format("batch add failed ({})", index)));
  const auto p = static_cast<llama_pos>(pos);
  // Text tokens use the first position component; models with several (M-RoPE) read them all.
  const std::array<llama_pos, 4> position{p, p, p, p};
  llama_batch_ext_set_pos(batch, index, position.data());
  llama_batch_ext_set_output_logits(batch, index, output);
  return {};
}

std::expected<void, InferError> decode(const LlamaContext& context) {
  const int32_t code = llama_process(context.get(), LLAMA_PROCESS_TYPE_DECODE, context.batch());
  if (code != 0) return std::unexpected(InferError::inference(fmt::format("llama_process returned {}", code)));
  return {};
}

// Evaluates tokens[from..] at their own positions, the very last one with scores.
std::expected<void, InferError> evaluate_chunks(const LlamaContext& context, std::span<const Token> tokens,
                                                std::size_t from) {
  // The batch object holds at most llama_n_batch tokens, which llama.cpp may have clamped below the
  // requested size (to the context length).
  const std::size_t chunk =
      std::max<std::size_t>(1, std::min<std::size_t>(context.n_batch(), llama_n_batch(context.get())));
  // Each round refills the same batch. With a chunk of 512, 1200 tokens from position 0 go as
  // 0-511, 512-1023 and 1024-1199, and token 1199 alone asks for scores. Positions are indexes
  // into the whole prompt, so a start at `from` continues after the cached prefix.
  llama_batch_ext* batch = context.batch();
  for (std::size_t start = from; start < tokens.size(); start += chunk) {
    const std::size_t end = std::min(tokens.size(), start + chunk);
    llama_batch_ext_clear(batch);
    for (std::size_t i = start; i < end; ++i) {
      auto added = batch_add(batch, tokens[i], i, i + 1 == tokens.size());
      if (!added) return added;
    }
    auto decoded = decode(context);
    if (!decoded) return decoded;
  }
  // Decoding may still be running when the call returns; waiting here means the work is done
  // before the caller records the tokens as cached.
  llama_synchronize(context.get());
  return {};
}

}  // namespace

// Makes the context hold exactly `tokens` and answers how many had to be evaluated. With 1 2 3 4
// cached and 1 2 5 6 wanted, the first two are kept, positions from 2 on are removed and the
// answer is 2. Asking for 1 2 3 4 again keeps three and answers 1. The caller must hold the
// generator's lock.
std::expected<std::size_t, InferError> prefill(GeneratorState& state, std::span<const Token> tokens) {
  const LlamaContext& context = state.context;
  if (tokens.empty()) return std::unexpected(InferError::bad_input("empty prompt"));
  // A prompt as long as the context is refused too, which leaves room for at least one answer
  // token.
  if (tokens.size() >= context.n_ctx()) {
    return std::unexpected(InferError::bad_input(
        fmt::format("prompt of {} tokens does not fit the context ({})", tokens.size(), context.n_ctx())));
  }

  const auto [cached_end, tokens_end] = std::ranges::mismatch(state.cached_tokens, tokens);
  auto keep = static_cast<std::size_t>(tokens_end - tokens.begin());
  // The last token is always evaluated again, so that the prompt yields scores.
  if (keep == tokens.size() && keep > 0) --keep;

  llama_memory_t memory = llama_get_memory(context.get());
  // Removes what follows the common prefix, as old entries at those positions would clash with the
  // new tokens. The removal can be refused, since some kinds of memory cannot drop part of a
  // sequence; then everything is cleared and the prompt is evaluated from position 0.
  const bool reused = keep > 0 && memory != nullptr &&
                      llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(keep), -1);
  if (!reused) {
    if (memory != nullptr) llama_memory_clear(memory, true);
    keep = 0;
  }

  if (auto evaluated = evaluate_chunks(context, tokens, keep); !evaluated) {
    // Some chunks may have been written over the cached positions: nothing of them may be reused.
    state.cached_tokens.clear();
    return std::unexpected(std::move(evaluated.error()));
  }
  state.cached_tokens.assign(tokens.begin(), tokens.end());
  return tokens.size() - keep;
}

// Appends one token to the evaluated sequence and asks for its scores, ready for the next
// sampling. Its position is the number of cached tokens: after a prompt of 10, at positions 0 to
// 9, the first answer token goes to 10. The caller must check beforehand that the context has
// room.
std::expected<void, InferError> evaluate_token(GeneratorState& state, Token token) {
  const LlamaContext& context = state.context;
  llama_batch_ext_clear(context.batch());
  auto evaluated = batch_add(context.batch(), token, state.cached_tokens.size(), true);
  if (evaluated) evaluated = decode(context);
  if (!evaluated) {
    // The memory may no longer match the record, so the next prefill() must start from nothing.
    state.cached_tokens.clear();
    return evaluated;
  }
  llama_synchronize(context.get());
  state.cached_tokens.push_back(token);
  return {};
}

std::expected<std::vector<float>, InferError> next_logits(const Generator& generator,
                                                          std::span<const ChatMessage> messages,
                                                          std::string_view suffix) {
  std::string prompt = chat_prompt(generator.architecture(), messages, true);
  prompt.append(suffix);
  // The chat markers are already written in the prompt, so they are parsed as special tokens and
  // no further ones are added.
  auto tokens = tokenize(generator.model(), prompt, false, true);
  if (!tokens) return std::unexpected(std::move(tokens.error()));

  const Generator::Locked state = generator.lock();
  if (auto filled = prefill(*state, *tokens); !filled) return std::unexpected(std::move(filled.error()));
  const float* logits = llama_get_logits_ith(state->context.get(), -1);
  if (logits == nullptr) return std::unexpected(InferError::inference("no logits for output -1"));
  const int32_t n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(generator.model().get()));
  // Copied while the lock is held: the scores lie in a buffer of the context, which the next
  // evaluation overwrites.
  return std::vector<float>(logits, logits + n_vocab);
}

void SamplerFree::operator()(llama_sampler* sampler) const noexcept { llama_sampler_free(sampler); }

Sampler build_sampler(std::int32_t top_k, std::uint32_t seed, float temperature, float top_p, float min_p) {
  Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (!chain) {
    std::fputs("sampler chain\n", stderr);
    std::abort();
  }
  // At zero or below, the most likely token is taken, and the seed and the other limits play no
  // part.
  if (temperature <= 0.0f) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    return chain;
  }
  // The order matters, because each step works on the candidates left by the one before. The cuts
  // come first, then the temperature, and the seeded draw must be last as it picks the token. A
  // cut whose value would have no effect is left out: top_k of 0, top_p of 1 or min_p of 0. The 1
  // passed to two of them is the least number of candidates to keep.
  if (top_k > 0) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(top_k));
  if (top_p < 1.0f) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(top_p, 1));
  if (min_p > 0.0f) llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(min_p, 1));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(temperature));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(seed));
  return chain;
}

// Index -1 means the last output, so the token evaluated last must have asked for scores;
// prefill() and evaluate_token() both see to that.
Token sample_token(llama_sampler* sampler, const GeneratorState& state) {
  return llama_sampler_sample(sampler, state.context.get(), -1);
}

bool is_end_of_generation(const LlamaModel& model, Token token) {
  return llama_vocab_is_eog(llama_model_get_vocab(model.get()), token);
}

std::string token_to_piece(const LlamaModel& model, Token token, bool special) {
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  std::string piece(64, '\0');
  int32_t answer =
      llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, special);
  // Widening to 64 bits before the sign change keeps INT32_MIN from overflowing. A piece of 100
  // bytes answers -100 and is fetched again into a string of that size.
  if (answer < 0) {
    // The answer is minus the size needed.
    piece.assign(static_cast<std::size_t>(-static_cast<std::int64_t>(answer)), '\0');
    answer = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, special);
  }
  // A zero or a second negative answer gives an empty string.
  piece.resize(answer > 0 ? std::min(piece.size(), static_cast<std::size_t>(answer)) : 0);
  return piece;
}

// Sends the answer to `send` in pieces and also returns it as a whole. The lock is held for the
// full run, so `send` is called under it and must not use the same generator, or it would wait for
// itself. If an evaluation fails midway, the pieces already sent stay sent and the caller gets the
// error.
std::expected<std::string, InferError> generate(const Generator& generator, const GenerationRequest& request,
                                                const PieceSink& send) {
  const LlamaModel& model = generator.model();
  const std::string prompt = chat_prompt(generator.architecture(), request.messages, true);
  auto tokens = tokenize(model, prompt, false, true);
  if (!tokens) return std::unexpected(std::move(tokens.error()));

  const Generator::Locked state = generator.lock();
  if (auto filled = prefill(*state, *tokens); !filled) return std::unexpected(std::move(filled.error()));
  const Sampler sampler =
      build_sampler(request.top_k, request.seed, request.temperature, request.top_p, request.min_p);

  AnswerStream answer(request.stop);
  const auto emit = [&](const std::string& text) {
    if (!text.empty()) send(text);
  };
  // Each round samples from the newest scores, passes the text on and then evaluates the token to
  // get the next scores. With a context of 100 and a prompt of 98 tokens, two answer tokens are
  // evaluated; a third is still sampled and sent before the full context ends the loop.
  for (std::uint32_t sampled = 0; sampled < request.max_tokens; ++sampled) {
    const Token token = sample_token(sampler.get(), *state);
    if (is_end_of_generation(model, token)) break;
    emit(answer.add(token_to_piece(model, token, false)));
    if (answer.stopped()) return answer.text();
    // A full context cannot take the token: the answer ends here, as at max_tokens.
    if (state->cached_tokens.size() >= state->context.n_ctx()) break;
    if (auto evaluated = evaluate_token(*state, token); !evaluated) {
      return std::unexpected(std::move(evaluated.error()));
    }
  }
  // Reached at the end of generation, at max_tokens or with a full context, but not after a stop
  // text: this sends what the stream still gives at its end.
  emit(answer.finish());
  return answer.text();
}

}  // namespace tolm::infer
