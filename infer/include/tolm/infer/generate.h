#pragma once
// The local text generation engine: one chat model with one context. It tokenises chat prompts, evaluates a
// prompt while reusing whatever prefix the context already holds, builds the sampler chain, turns sampled
// tokens back into text, generates streamed answers, and gives the judge the scores of the next token.
//
// Thread-safety: a Generator is a shared handle; copies may be used from any thread. Every use of its
// context goes through lock(), which serialises them: one evaluation at a time per generator, while
// different generators run in parallel. The architecture and the model are read without the lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/infer/chat.h"
#include "tolm/infer/error.h"
#include "tolm/infer/llama.h"
#include "tolm/infer/manager.h"

struct llama_sampler;

namespace tolm::infer {

// A token id of a model's vocabulary (llama.cpp's llama_token).
using Token = std::int32_t;

struct GenerateOptions {
  std::optional<std::int32_t> threads;  // llama.cpp's thread counts; absent keeps its defaults
  std::uint32_t n_ctx = 0;              // context length in tokens; 0 takes the model's training length
  bool gpu = false;                     // offload all layers to a GPU back end when there is one
};

// What a generator's context holds for sequence 0, and the context itself; a generator's state is reached
// only through its lock().
struct GeneratorState {
  // The tokens of every position the context holds, in order: the last prompt evaluated completely,
  // then the tokens evaluated after it. Empty when nothing may be reused (at creation, after a failure).
  std::vector<Token> cached_tokens;
  LlamaContext context;
};

// A shared handle: copies refer to the same engine, which is released with the last copy.
class Generator {
 public:
  // The engine state, locked for the life of this object.
  class Locked {
   public:
    GeneratorState& operator*() const { return *state_; }
    GeneratorState* operator->() const { return state_; }

   private:
    friend class Generator;
    Locked(std::mutex& mutex, GeneratorState& state) : lock_(mutex), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    GeneratorState* state_;
  };

  // The model's "general.architecture", empty when it has none: it chooses the chat prompt format.
  const std::string& architecture() const;
  const LlamaModel& model() const;
  // Waits for, then holds, the generator's lock.
  Locked lock() const;

 private:
  struct Impl;
  friend std::expected<Generator, InferError> new_generator(const std::filesystem::path& path,
                                                            const GenerateOptions& options);
  explicit Generator(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Loads the model of catalogue entry `id` and makes its generator.
// Errors: NotDownloaded (id) when no entry has this id or any of its files is not ready; NotInCatalog (id)
// when the entry has no file of role "model"; then the errors of new_generator.
std::expected<Generator, InferError> load_generator(const ModelManager& manager, std::string_view id,
                                                    const GenerateOptions& options);

// Loads the GGUF model at `path` and makes a context for it (logical and physical batches of 512 tokens, one
// sequence, no embeddings), with nothing cached. Errors: those of load_model and new_context.
std::expected<Generator, InferError> new_generator(const std::filesystem::path& path,
                                                   const GenerateOptions& options);

// The tokens of `text`. `add_special` adds the model's own start and end tokens; `parse_special` turns
// special-token texts inside the text (such as "<|im_start|>") into their tokens.
// Errors: Other "tokenization failed" when the tokenizer refuses even with the room it asked for.
std::expected<std::vector<Token>, InferError> tokenize(const LlamaModel& model, std::string_view text,
                                                       bool add_special, bool parse_special);

// Evaluates a prompt, reusing the longest prefix it shares with the cached tokens (the last token is always
// evaluated again, so that it yields scores), in chunks of at most the context's batch size, with scores for
// the very last token only. Returns the number of tokens evaluated; afterwards the cached tokens are the
// prompt.
// Errors, with nothing evaluated and the cache left as it was: BadInput "empty prompt"; BadInput "prompt of
// N tokens does not fit the context (C)" when N >= the context's n_ctx (a prompt must leave a position free
// for a generated token). Errors of evaluation: Inference "batch add failed (I)" or "llama_process returned
// R", after which the cached tokens are empty: what the context holds is no longer known, so nothing of it
// is reused.
std::expected<std::size_t, InferError> prefill(GeneratorState& state, std::span<const Token> tokens);

// Evaluates one generated token at the next position (the number of cached tokens) with scores, and appends
// it to the cached tokens. The caller checks that a position is free (cached tokens fewer than n_ctx).
// Errors: Inference "batch add failed (I)" or "llama_process returned R", which empty the cached tokens.
std::expected<void, InferError> evaluate_token(GeneratorState& state, Token token);

// The raw scores of every vocabulary token for the token that follows the chat prompt of `messages` (in
// the generator's format, with the generation prompt) and `suffix` appended to it; vocabulary order.
// Errors: those of tokenize and prefill; Inference "no logits for output -1" when there are none.
std::expected<std::vector<float>, InferError> next_logits(const Generator& generator,
                                                          std::span<const ChatMessage> messages,
                                                          std::string_view suffix);

struct SamplerFree {
  void operator()(llama_sampler* sampler) const noexcept;
};
// A llama.cpp sampler chain.
using Sampler = std::unique_ptr<llama_sampler, SamplerFree>;

// A sampler chain: greedy alone when temperature <= 0; otherwise, in order, top-k (only when top_k > 0),
// top-p (only when top_p < 1), min-p (only when min_p > 0), each keeping at least one candidate, then the
// temperature and a random draw seeded with `seed`. A chain that llama.cpp cannot make stops the process.
Sampler build_sampler(std::int32_t top_k, std::uint32_t seed, float temperature, float top_p, float min_p);

// The next token drawn by `sampler` from the scores of the context's last output.
Token sample_token(llama_sampler* sampler, const GeneratorState& state);

// Whether the model's vocabulary marks `token` as ending a generation.
bool is_end_of_generation(const LlamaModel& model, Token token);

// The bytes of a token's text, however long (not necessarily whole UTF-8 characters); `special` renders
// control tokens. Empty for a token that has no text.
std::string token_to_piece(const LlamaModel& model, Token token, bool special);

// How to generate an answer.
struct GenerationRequest {
  std::vector<ChatMessage> messages;
  std::uint32_t max_tokens = 700;  // at most this many sampled tokens; 0 samples none
  float temperature = 0.2f;
  std::int32_t top_k = 64;
  float top_p = 0.95f;
  float min_p = 0.0f;
  std::uint32_t seed = 0xC0FFEE;
  // Texts that end the answer where the first of them occurs (valid UTF-8); nothing of them is sent.
  std::vector<std::string> stop;
};

// Receives the answer piece by piece, in order; pieces are valid UTF-8 and never empty.
using PieceSink = std::function<void(std::string_view)>;

// Generates an answer with the generator's lock held throughout, streaming it to `send`, and returns the
// whole answer (the concatenation of the pieces sent). The loop samples up to max_tokens tokens and ends
// early at an end-of-generation token, at a stop text (see AnswerStream), or when the context is full.
// The context keeps the prompt and every token evaluated, so that a later prompt that begins alike reuses
// them. Errors: those of tokenize and prefill (before anything is sent); those of evaluate_token (pieces
// already sent stay sent).
std::expected<std::string, InferError> generate(const Generator& generator, const GenerationRequest& request,
                                                const PieceSink& send);

}  // namespace tolm::infer
