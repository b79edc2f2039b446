/*
 * Tests text generation end to end on a tiny model file that is written once for the whole suite.
 * Most tests build their own Generator from it, so each starts with an empty prompt cache.
 * Lower-level tests lock the generator's state and call prefill directly, then compare the number
 * of evaluated tokens and the cached tokens; higher-level ones collect streamed pieces and the
 * final answer through run. Greedy requests make answers comparable between generators, which is
 * how cache reuse, failures and concurrency are shown not to change the output.
 */
#include "tolm/infer/generate.h"

#include <ggml.h>
#include <llama.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scoped.h"
#include "tiny_models.h"
#include "tolm/infer/pieces.h"

namespace tolm::infer {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Token 1000 of the tiny generator gets a 100-byte text.
constexpr Token kLongToken = 1000;
// 40 two-byte characters and 20 single bytes make 40 * 2 + 20 = 100 bytes. The lambda runs during
// static initialization, before the suite setup reads the text.
const std::string kLongText = [] {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xC3\xA9";  // é
  return text + std::string(20, 'x');
}();

// The model file is shared and only read after setup; generators are not shared, because each one
// carries a cache that would make evaluation counts depend on test order.
class GenerateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before model_path(), which dereferences dir_. The directory is held by pointer so
    // that it is deleted at suite teardown, not during static destruction.
    dir_ = new TempDir();
    testing::TinyModelOptions options;
    options.token_texts = {{kLongToken, kLongText}};
    testing::write_tiny_generator(model_path(), options);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path model_path() { return dir_->file("generator.gguf"); }

  // Throws on failure because ASSERT macros need a function returning void; GoogleTest reports the
  // exception as a failure of the running test.
  static Generator make(std::uint32_t n_ctx = 0) {
    GenerateOptions options;
    options.threads = 2;
    options.n_ctx = n_ctx;
    auto generator = new_generator(model_path(), options);
    if (!generator) throw std::runtime_error(generator.error().message());
    return std::move(*generator);
  }

  // Gives the tokens that end up in the cache for these messages when no suffix follows. The
  // prompt text already spells out its special tokens, so they are parsed from it and none are
  // added.
  static std::vector<Token> prompt_tokens(const Generator& generator, std::span<const ChatMessage> messages) {
    const std::string prompt = chat_prompt(generator.architecture(), messages, true);
    auto tokens = tokenize(generator.model(), prompt, false, true);
    if (!tokens) throw std::runtime_error(tokens.error().message());
    return std::move(*tokens);
  }

  // Belongs to the fixture object, so it is set up anew for each test and does not yet exist while
  // SetUpTestSuite writes the model.
  ScopedEnv quiet_{"TOLM_INFER_LOG", std::nullopt};
  static TempDir* dir_;
};

TempDir* GenerateTest::dir_ = nullptr;

// A greedy request: the answer depends on the prompt only.
GenerationRequest greedy(std::vector<ChatMessage> messages, std::uint32_t max_tokens) {
  GenerationRequest request;
  request.messages = std::move(messages);
  request.max_tokens = max_tokens;
  // At temperature 0 build_sampler creates a chain with the greedy sampler alone, so no random
  // draw takes part.
  request.temperature = 0.0f;
  return request;
}

const std::vector<ChatMessage> kQuestion = {
    {"You answer questions about documents in one short sentence.", ChatRole::System},
    {"What does the third chapter say about rivers?", ChatRole::User},
};

// An answer and the pieces that were sent for it.
struct Streamed {
  // Starts as an empty string and is replaced by the result of generate. Pieces are kept
  // separately, so a failure can be checked for having sent nothing.
  std::expected<std::string, InferError> answer;
  std::vector<std::string> pieces;
};

Streamed run(const Generator& generator, const GenerationRequest& request) {
  Streamed out{std::string(), {}};
  // Each piece is copied into a string, since the view need not stay valid after the callback
  // returns.
  out.answer = generate(generator, request, [&](std::string_view piece) { out.pieces.emplace_back(piece); });
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& piece : pieces) all += piece;
  return all;
}

// Tokens 100, 101, ... as a prompt of `n` tokens starting at `first`.
std::vector<Token> counting(std::size_t n, Token first = 100) {
  std::vector<Token> tokens(n);
  // Consecutive ids make every position distinct up to 20,000 tokens, after which they repeat. A
  // shorter run is a prefix of a longer one with the same start: counting(3) is 100, 101, 102.
  for (std::size_t i = 0; i < n; ++i) tokens[i] = first + static_cast<Token>(i % 20000);
  return tokens;
}

TEST_F(GenerateTest, NewGeneratorReadsTheArchitecture) {
  const Generator generator = make();
  EXPECT_EQ(generator.architecture(), "llama");
  // The temporary lock is released at the end of this statement.
  EXPECT_TRUE(generator.lock()->cached_tokens.empty());
}

struct TokenizeCase {
  const char* name;
  std::string text;
  bool add_special;
  bool parse_special;
  // Set only where the ids are known in full; otherwise just the first token is checked.
  std::optional<std::vector<Token>> exactly;
  bool starts_with_bos;
};

TEST_F(GenerateTest, TokenizeAddsAndParsesSpecialTokensOnRequest) {
  const Generator generator = make();
  const TokenizeCase cases[] = {
      {"empty", "", false, false, std::vector<Token>{}, false},
      {"start token added", "Hello", true, false, std::nullopt, true},
      {"start token not added", "Hello", false, false, std::nullopt, false},
      {"special text parsed", "<s>", false, true, std::vector<Token>{1}, true},
      {"special text kept as text", "<s>", false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tokens = tokenize(generator.model(), c.text, c.add_special, c.parse_special);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
    if (c.exactly) {
      EXPECT_EQ(*tokens, *c.exactly);
    }
    // The emptiness check comes first because front() on an empty vector is undefined. Id 1 is the
    // start token, whether it was added or parsed from the text.
    EXPECT_EQ(!tokens->empty() && tokens->front() == 1, c.starts_with_bos);
  }
}

TEST_F(GenerateTest, TokenPiecesComeBackWhole) {
  const Generator generator = make();
  const LlamaModel& model = generator.model();
  EXPECT_EQ(token_to_piece(model, kLongToken, false), kLongText) << "a token longer than 64 bytes";
  EXPECT_EQ(token_to_piece(model, 1, true), "<s>") << "a control token rendered";
  EXPECT_EQ(token_to_piece(model, 1, false), "") << "a control token not rendered";

  // A character that the vocabulary only has as bytes comes out whole, never as replacement marks.
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E
  const auto tokens = tokenize(model, clef, false, false);
  ASSERT_TRUE(tokens.has_value());
  std::string pending;
  std::string text;
  std::size_t held = 0;
  for (const Token token : *tokens) {
    // push_piece returns only complete characters and keeps the rest in pending. With one token
    // per byte, the first three bytes of the clef give an empty string and the fourth releases all
    // of them.
    const std::string emitted = push_piece(pending, token_to_piece(model, token, false));
    if (emitted.empty()) ++held;
    text += emitted;
  }
  EXPECT_GE(held, 1U) << "the character is split across tokens";
  EXPECT_EQ(flush_pieces(pending), "");
  // Compares only the end, which leaves room for a space that the tokenizer may put in front.
  EXPECT_TRUE(text.ends_with(clef)) << text;
}

struct SamplerCase {
  const char* name;
  std::int32_t top_k;
  float temperature;
  float top_p;
  float min_p;
  std::vector<std::string> chain;
};

TEST_F(GenerateTest, SamplerChainFollowsTheOptions) {
  // A temperature of 0 or below replaces the whole chain by greedy, whatever the filters say.
  // Otherwise a filter is left out when it would change nothing: top-k at 0 or below, top-p at 1,
  // min-p at 0. The order is checked too, since each sampler works on what the one before it left.
  const SamplerCase cases[] = {
      {"temperature 0 is greedy", 64, 0.0f, 0.95f, 0.05f, {"greedy"}},
      {"negative temperature is greedy", 64, -1.0f, 0.5f, 0.0f, {"greedy"}},
      {"answers", 64, 0.7f, 0.95f, 0.0f, {"top-k", "top-p", "temp", "dist"}},
      {"every filter", 10, 0.2f, 0.9f, 0.05f, {"top-k", "top-p", "min-p", "temp", "dist"}},
      {"no filter", 0, 0.8f, 1.0f, 0.0f, {"temp", "dist"}},
      {"negative top-k left out", -1, 0.5f, 1.0f, 0.1f, {"min-p", "temp", "dist"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sampler sampler = build_sampler(c.top_k, 0xC0FFEE, c.temperature, c.top_p, c.min_p);
    ASSERT_NE(sampler, nullptr);
    std::vector<std::string> chain;
    for (int32_t i = 0; i < llama_sampler_chain_n(sampler.get()); ++i) {
      // The chain keeps ownership of the samplers it hands out here, so they must not be freed.
      chain.emplace_back(llama_sampler_name(llama_sampler_chain_get(sampler.get(), i)));
    }
    EXPECT_EQ(chain, c.chain);
  }
}

TEST_F(GenerateTest, PromptMustLeaveAPositionFree) {
  const Generator generator = make(300);
  const Generator::Locked state = generator.lock();
  // The limits below are taken from the real size, because a prompt of 300 tokens could still fit
  // the rounded context.
  const std::size_t n_ctx = state->context.n_ctx();  // llama.cpp's rounding of 300
  ASSERT_GE(n_ctx, 300U);

  const auto full = prefill(*state, counting(n_ctx));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind(), InferErrorKind::BadInput);
  EXPECT_EQ(full.error().message(), fmt::format("bad input: prompt of {} tokens does not fit the context ({})",
                                                n_ctx, n_ctx));

  // One token less is the largest prompt accepted. The cache is still empty after the refusal, so
  // all n_ctx - 1 tokens count as evaluated.
  const auto fits = prefill(*state, counting(n_ctx - 1));
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(*fits, n_ctx - 1);
  EXPECT_EQ(state->cached_tokens, counting(n_ctx - 1));

  // A refused prompt leaves the cache as it was: the next prompt still reuses it.
  ASSERT_FALSE(prefill(*state, counting(n_ctx + 10)).has_value());
  // The whole prompt is cached, yet its last token is evaluated again to obtain scores. Comparing
  // the result directly also fails if it holds an error.
  EXPECT_EQ(prefill(*state, counting(n_ctx - 1)), 1U);
}

TEST_F(GenerateTest, GenerationRefusesAPromptWithoutRoomBeforeSendingAnything) {
  const Generator generator = make(256);
  std::string content;
  // 300 words against a requested context of 256 positions; the 10 tokens of answer asked for play
  // no part in the refusal.
  for (int i = 0; i < 300; ++i) content += "river ";
  const Streamed out = run(generator, greedy({{content, ChatRole::User}}, 10));
  ASSERT_FALSE(out.answer.has_value());
  EXPECT_EQ(out.answer.error().kind(), InferErrorKind::BadInput);
  EXPECT_TRUE(out.pieces.empty());
}

struct ReuseStep {
  const char* name;
  std::vector<Token> prompt;
  std::size_t evaluated;
};

TEST_F(GenerateTest, PrefillEvaluatesOnlyWhatDiffersFromTheCache) {
  const Generator generator = make();
  // The ids appended below are all under 100, so they cannot match a cached token by chance and
  // the shared prefix ends exactly where the vectors part.
  const std::vector<Token> a = counting(100);
  std::vector<Token> longer = a;
  longer.insert(longer.end(), {7, 8, 9, 10, 11});
  std::vector<Token> branch(a.begin(), a.begin() + 60);
  branch.insert(branch.end(), {20, 21, 22});
  // The order matters, as each count depends on the cache left by the step before. The extension
  // has 105 tokens with 100 cached, leaving 5; the branch has 63 and shares 60, leaving 3. The
  // 30-token prefix is cached entirely, but its last token still has to be evaluated.
  const ReuseStep steps[] = {
      {"first prompt", a, 100},
      {"same prompt: only the last token again", a, 1},
      {"extension: only the new tokens", longer, 5},
      {"branch after 60 tokens", branch, 3},
      {"shorter prefix of the cache", std::vector<Token>(a.begin(), a.begin() + 30), 1},
      {"nothing in common", counting(40, 5000), 40},
  };
  const Generator::Locked state = generator.lock();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto evaluated = prefill(*state, step.prompt);
    // Stops the test on failure, since the later counts would start from the wrong cache.
    ASSERT_TRUE(evaluated.has_value()) << evaluated.error().message();
    EXPECT_EQ(*evaluated, step.evaluated);
    EXPECT_EQ(state->cached_tokens, step.prompt);
  }
}

// What llama.cpp evaluated, graph by graph: the tokens of each, and how many rows of scores it computed.
struct Evaluations {
  std::vector<std::int64_t> tokens;
  std::vector<std::int64_t> scored;
};

// Called with ask set before a tensor is computed. Its shape is already known then, so rows can be
// counted without waiting for the values or asking for them.
bool record_evaluation(ggml_tensor* tensor, bool ask, void* data) {
  if (ask) {
    auto& seen = *static_cast<Evaluations*>(data);
    const std::string_view name = ggml_get_name(tensor);
    // The first layer's input norm holds one row per token of the graph, the output one row per score.
    if (name == "attn_norm-0") seen.tokens.push_back(tensor->ne[1]);
    if (name == "result_output") seen.scored.push_back(tensor->ne[1]);
  }
  return false;  // nothing to look at once computed
}

TEST_F(GenerateTest, LongPromptIsEvaluatedInBatchSizedChunks) {
  // The generator's context settings, watched by llama.cpp's evaluation callback.
  Evaluations seen;
  // The context is built by hand because make() offers no way to set the evaluation callback.
  const auto model = load_model(model_path(), false);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  ContextParams params;
  params.threads = 2;
  params.n_ctx = 2048;
  params.eval_callback = record_evaluation;
  // The context keeps this pointer, so seen is declared first and is destroyed after it.
  params.eval_callback_data = &seen;
  auto context = new_context(*model, params);
  ASSERT_TRUE(context.has_value()) << context.error().message();
  // Pairs an empty token cache with the new context, which matches because nothing has been
  // evaluated in it yet.
  GeneratorState state{{}, std::move(*context)};

  // 1,200 tokens do not fit one batch of 512: three chunks (512, 512, 176), and only the prompt's very last
  // token asks for scores.
  const auto evaluated = prefill(state, counting(1200));
  ASSERT_TRUE(evaluated.has_value()) << evaluated.error().message();
  EXPECT_EQ(*evaluated, 1200U);
  EXPECT_EQ(seen.tokens, (std::vector<std::int64_t>{512, 512, 176}));
  EXPECT_EQ(seen.scored, (std::vector<std::int64_t>{0, 0, 1}));
  // Index -1 means the last row of scores, here the only one.
  EXPECT_NE(llama_get_logits_ith(state.context.get(), -1), nullptr);
}

struct FailureCase {
  const char* name;
  std::string message;
  // Makes the evaluation of `prompt` fail; returns the prompt to evaluate.
  std::function<std::vector<Token>(GeneratorState&, const std::vector<Token>& cached)> arrange;
};

bool abort_always(void* /*data*/) { return true; }

// The cache list must describe what the context really holds. If it kept tokens after a failed
// evaluation, the next prefill would skip positions that are gone or overwritten, and the scores
// would be wrong without any error.
TEST_F(GenerateTest, FailedEvaluationLeavesNothingStaleBehind) {
  const GenerationRequest request = greedy(kQuestion, 16);
  const Generator fresh = make(2048);
  // The reference uses the same context size and the same order of calls, scores first and then
  // the answer, as the generators that fail below.
  const auto fresh_scores = next_logits(fresh, request.messages, "");
  const Streamed fresh_answer = run(fresh, request);
  ASSERT_TRUE(fresh_scores.has_value()) << fresh_scores.error().message();
  ASSERT_TRUE(fresh_answer.answer.has_value()) << fresh_answer.answer.error().message();

  const FailureCase cases[] = {
      {"evaluation aborted after the cache was trimmed", "inference failed: llama_process returned 2",
       [](GeneratorState& state, const std::vector<Token>& cached) {
         llama_set_abort_callback(state.context.get(), abort_always, nullptr);
         // Ten cached tokens are kept and 100 others follow, so prefill has to drop the rest of
         // the cache before it starts the evaluation that is aborted.
         std::vector<Token> prompt(cached.begin(), cached.begin() + 10);
         const auto more = counting(100);
         prompt.insert(prompt.end(), more.begin(), more.end());
         return prompt;
       }},
      {"token refused in the second chunk, after the first overwrote the cache",
       "inference failed: batch add failed (-2)",
       [](GeneratorState&, const std::vector<Token>& cached) {
         // With 10 tokens reused, 601 remain: a full batch of 512 that succeeds, then 89 with the
         // invalid id at the end.
         std::vector<Token> prompt(cached.begin(), cached.begin() + 10);
         const auto more = counting(600);
         prompt.insert(prompt.end(), more.begin(), more.end());
         prompt.push_back(testing::kTinyGeneratorVocab + 5);  // not in the vocabulary
         return prompt;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Generator generator = make(2048);
    {
      // Held only within this block, because next_logits and run below need the same state and
      // would otherwise wait for it.
      const Generator::Locked state = generator.lock();
      // The context holds exactly the prompt that is asked for below, then loses part of it to a failure.
      ASSERT_TRUE(prefill(*state, prompt_tokens(generator, request.messages)).has_value());
      // The prompt is a separate vector, so it stays intact when prefill changes the cache it was
      // built from.
      const std::vector<Token> failing = c.arrange(*state, state->cached_tokens);
      ::testing::internal::CaptureStderr();  // llama.cpp reports the aborted computation
      const auto failed = prefill(*state, failing);
      ::testing::internal::GetCapturedStderr();
      // Removed before the checks, so the evaluations that follow are not aborted as well. In the
      // second case no callback was set and this changes nothing.
      llama_set_abort_callback(state->context.get(), nullptr, nullptr);
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message(), c.message);
      EXPECT_TRUE(state->cached_tokens.empty());
    }
    // Same scores to the last bit, and so the same answer, as on a context that never failed.
    const auto scores = next_logits(generator, request.messages, "");
    ASSERT_TRUE(scores.has_value()) << scores.error().message();
    // Exact comparison of floats is intended: even a tiny difference would mean that the context
    // was rebuilt differently.
    EXPECT_TRUE(*scores == *fresh_scores);
    const Streamed after = run(generator, request);
    EXPECT_EQ(after.answer.value_or("failed"), *fresh_answer.answer);
  }
}

TEST_F(GenerateTest, GreedyGenerationIsDeterministic) {
  const GenerationRequest request = greedy(kQuestion, 24);
  const Generator generator = make();
  const Streamed first = run(generator, request);
  ASSERT_TRUE(first.answer.has_value()) << first.answer.error().message();
  EXPECT_FALSE(first.answer->empty());
  EXPECT_EQ(joined(first.pieces), *first.answer);
  for (const auto& piece : first.pieces) {
    EXPECT_FALSE(piece.empty());
    std::string bytes = piece;
    // Flushing would turn an incomplete character into replacement marks, so an unchanged result
    // shows that no piece ends inside a character.
    EXPECT_EQ(flush_pieces(bytes), piece) << "pieces are valid UTF-8";
  }

  const Streamed again = run(generator, request);  // reusing the cached prompt
  // A new generator evaluates the whole prompt, while the run above reused its cache; both have to
  // give the same text.
  const Streamed elsewhere = run(make(), request);
  EXPECT_EQ(again.answer.value_or("failed"), *first.answer);
  EXPECT_EQ(elsewhere.answer.value_or("failed"), *first.answer);
}

TEST_F(GenerateTest, ConcurrentGenerationsTakeTurns) {
  const Generator generator = make();
  const GenerationRequest question = greedy(kQuestion, 12);
  const GenerationRequest other = greedy({{"Name three rivers.", ChatRole::User}}, 12);
  // Each expected answer comes from its own generator, so neither is influenced by a cache the
  // other left.
  const Streamed expected_question = run(make(), question);
  const Streamed expected_other = run(make(), other);

  // Each answer holds the lock from its prompt to its last token, so interleaving changes nothing.
  std::vector<Streamed> answers(4, Streamed{std::string(), {}});
  {
    // Leaving this block joins the threads, so all answers are written before they are read. The
    // vector has its final size beforehand and each thread writes only its own element, which
    // needs no lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The index is captured by value because the loop goes on while the threads run. Even
      // indexes ask the question, odd ones the other request.
      threads.emplace_back([&, i] { answers[i] = run(generator, i % 2 == 0 ? question : other); });
    }
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    const Streamed& expected = i % 2 == 0 ? expected_question : expected_other;
    // The two fallback texts differ, so a pair of failures does not pass as equal.
    EXPECT_EQ(answers[i].answer.value_or("failed"), expected.answer.value_or("expected failed"));
  }
}

TEST_F(GenerateTest, SecondPromptReusesTheSharedPrefix) {
  const Generator generator = make();
  const std::vector<Token> first_prompt = prompt_tokens(generator, kQuestion);
  const Streamed first = run(generator, greedy(kQuestion, 6));
  ASSERT_TRUE(first.answer.has_value());

  // Taken only after run has finished, since generating needs the lock itself. Tokenizing below
  // uses just the model and works while it is held.
  const Generator::Locked state = generator.lock();
  // The cache holds the prompt and every generated token that was evaluated.
  ASSERT_GT(state->cached_tokens.size(), first_prompt.size());
  // Six tokens at most are generated, so the cache can exceed the prompt by no more than six.
  EXPECT_LE(state->cached_tokens.size(), first_prompt.size() + 6);
  EXPECT_TRUE(std::equal(first_prompt.begin(), first_prompt.end(), state->cached_tokens.begin()));

  const std::vector<ChatMessage> follow_up = {kQuestion[0], {"And about mountains?", ChatRole::User}};
  const std::vector<Token> second_prompt = prompt_tokens(generator, follow_up);
  // The position of the first difference is the number of shared tokens. The cache begins with the
  // first prompt, so prefill can keep that many and has to evaluate the remainder.
  const auto shared = static_cast<std::size_t>(
      std::ranges::mismatch(first_prompt, second_prompt).in2 - second_prompt.begin());
  ASSERT_GT(shared, 10U) << "the system text is shared";
  EXPECT_EQ(prefill(*state, second_prompt), second_prompt.size() - shared);
}

struct StopCase {
  const char* name;
  std::uint32_t max_tokens;
  std::vector<std::string> stop;  // "<mid>" stands for a text from the middle of the unstopped answer
  bool cut_at_mid;
};

TEST_F(GenerateTest, StopTextsAndMaxTokensEndTheAnswer) {
  const Generator generator = make();
  const Streamed full = run(generator, greedy(kQuestion, 24));
  ASSERT_TRUE(full.answer.has_value());
  const std::string& text = *full.answer;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop moves forward to the start
  // of one. If the middle falls on the second byte of C3 A9, start advances by one.
  std::size_t start = text.size() / 2;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  ASSERT_LT(start + 2, text.size());
  // Takes at least two bytes, then extends to the end of the character, so the stop text is valid
  // UTF-8.
  std::size_t end = start + 2;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  const std::string mid = text.substr(start, end - start);
  // The same text may also occur before the middle, and generation stops at its first occurrence,
  // so the cut is searched for and not taken from start.
  const std::size_t cut = text.find(mid);

  const StopCase cases[] = {
      {"max_tokens 0: nothing", 0, {}, false},
      {"empty stop text: nothing", 24, {""}, false},
      {"stop text in the middle", 24, {"\x01never", "<mid>"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerationRequest request = greedy(kQuestion, c.max_tokens);
    for (const auto& stop : c.stop) request.stop.push_back(stop == "<mid>" ? mid : stop);
    const Streamed out = run(generator, request);
    ASSERT_TRUE(out.answer.has_value()) << out.answer.error().message();
    EXPECT_EQ(*out.answer, c.cut_at_mid ? text.substr(0, cut) : "");
    // A piece cannot be taken back once sent, so text that may begin a stop text has to be held
    // until that is decided.
    EXPECT_EQ(joined(out.pieces), *out.answer) << "nothing of the stop text was sent";
  }
}

TEST_F(GenerateTest, FullContextEndsTheAnswer) {
  const Generator generator = make(256);
  const std::uint32_t n_ctx = generator.lock()->context.n_ctx();
  // A user message whose prompt leaves exactly three positions free.
  std::vector<ChatMessage> messages = {{"river", ChatRole::User}};
  while (prompt_tokens(generator, messages).size() < n_ctx - 3) messages[0].content += " river";
  // Confirms that the loop hit the size exactly; a word adding more than one token could have
  // jumped past it.
  ASSERT_EQ(prompt_tokens(generator, messages).size(), n_ctx - 3);

  const Streamed out = run(generator, greedy(messages, 50));
  ASSERT_TRUE(out.answer.has_value()) << out.answer.error().message();
  EXPECT_EQ(joined(out.pieces), *out.answer);
  // Of the 50 tokens allowed only three find a free position: n_ctx - 3 from the prompt plus 3
  // fills the context, and the answer ends normally, not with an error.
  EXPECT_EQ(generator.lock()->cached_tokens.size(), n_ctx);
}

TEST_F(GenerateTest, NextLogitsScoreTheTokenAfterThePrompt) {
  const Generator generator = make();
  const auto logits = next_logits(generator, kQuestion, "The");
  ASSERT_TRUE(logits.has_value()) << logits.error().message();
  ASSERT_EQ(logits->size(), static_cast<std::size_t>(testing::kTinyGeneratorVocab));
  EXPECT_TRUE(std::ranges::all_of(*logits, [](float x) { return std::isfinite(x); }));

  // The suffix is joined to the prompt before tokenizing, because tokenizing the two separately
  // could split the text differently at the seam.
  const auto evaluated = tokenize(generator.model(), chat_prompt("llama", kQuestion, true) + "The", false, true);
  ASSERT_TRUE(evaluated.has_value());
  EXPECT_EQ(generator.lock()->cached_tokens, *evaluated) << "the suffix follows the generation prompt";

  // Greedy generation takes the best scored token first.
  const auto scores = next_logits(generator, kQuestion, "");
  ASSERT_TRUE(scores.has_value());
  // Scores are indexed by token id, so the offset of the largest one is the token.
  const auto best = static_cast<Token>(std::ranges::max_element(*scores) - scores->begin());
  std::string piece = token_to_piece(generator.model(), best, false);
  const Streamed one = run(generator, greedy(kQuestion, 1));
  ASSERT_TRUE(one.answer.has_value());
  // A single token may hold only part of a character. Flushing the expected piece treats such a
  // remainder as the end of an answer does.
  EXPECT_EQ(*one.answer, flush_pieces(piece));
}

struct LoadCase {
  const char* name;
  std::string id;
  std::optional<InferErrorKind> error;
};

TEST_F(GenerateTest, LoadGeneratorNeedsEveryFileReadyAndAModelFile) {
  const TempDir models;
  const auto digest = sha256_file(model_path());
  ASSERT_TRUE(digest.has_value());
  const auto bytes = std::filesystem::file_size(model_path());

  // Places the tiny model as <id>/<path>, marked as verified.
  const auto place = [&](const std::string& id, const std::string& path) {
    const auto target = models.path() / id / path;
    // copy_file does not create missing directories. It also throws if the target exists, so each
    // file is placed once.
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(model_path(), target);
    // The temporary stream is closed at the end of the statement, so the marker is on disk before
    // the manager is created.
    std::ofstream(ok_marker_path(target)) << *digest << "\n";
  };
  const auto entry = [&](const std::string& id, const std::string& role, const std::string& path) {
    CatalogEntry e;
    e.id = id;
    e.engine = "llama.cpp";
    // The reserved .invalid domain never resolves, so these entries cannot be downloaded.
    e.files.push_back({role, path, "https://example.invalid/" + path, bytes, *digest});
    return e;
  };
  Catalog catalog;
  catalog.models.push_back(entry("ready", "model", "tiny.gguf"));
  catalog.models.push_back(entry("missing", "model", "tiny.gguf"));
  catalog.models.push_back(entry("no-model-file", "weights", "tiny.gguf"));
  catalog.models.push_back(entry("projector-missing", "model", "tiny.gguf"));
  // Applies to the entry added last, so it must directly follow the line that adds
  // "projector-missing". This second file is never placed, which leaves the entry incomplete
  // although its model file is ready.
  catalog.models.back().files.push_back({"mmproj", "mmproj.gguf", "https://example.invalid/m", 10, *digest});
  place("ready", "tiny.gguf");
  place("no-model-file", "tiny.gguf");
  place("projector-missing", "tiny.gguf");
  auto manager = ModelManager::create(models.path(), std::move(catalog));
  ASSERT_TRUE(manager.has_value());

  // An unknown id counts as not downloaded. NotInCatalog is kept for an entry whose files are all
  // ready but none of which has the role "model".
  const LoadCase cases[] = {
      {"ready", "ready", std::nullopt},
      {"unknown id", "nowhere", InferErrorKind::NotDownloaded},
      {"file not downloaded", "missing", InferErrorKind::NotDownloaded},
      {"projector not downloaded", "projector-missing", InferErrorKind::NotDownloaded},
      {"no file of role model", "no-model-file", InferErrorKind::NotInCatalog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto generator = load_generator(*manager, c.id, {});
    if (!c.error) {
      ASSERT_TRUE(generator.has_value()) << generator.error().message();
      EXPECT_EQ(generator->architecture(), "llama");
      // A loaded generator has no error to read, and calling error() on it would be undefined.
      continue;
    }
    ASSERT_FALSE(generator.has_value());
    EXPECT_EQ(generator.error().kind(), *c.error);
    EXPECT_EQ(generator.error().text(), c.id);
  }
}

}  // namespace
}  // namespace tolm::infer
