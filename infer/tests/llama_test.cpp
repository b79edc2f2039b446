/*
 * Checks model and projector loading, context creation, metadata lookup and the log sink against
 * the real llama.cpp, with tiny model files written into a temporary directory. A typical test
 * gets a path from the fixture, gives it to load_model, builds a context on the handle and runs
 * text through tokenize and decode. Contexts share ownership of the model, so several tests
 * compare reference counts before and after. The log callback and TOLM_INFER_LOG belong to the
 * whole process, and the sink is installed by the set-up that a load triggers, so a test has to
 * load something before it can look at the sink.
 */
#include "tolm/infer/llama.h"

#include <ggml.h>
#include <llama.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "scoped.h"
#include "tiny_models.h"

namespace tolm::infer {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Each test starts with TOLM_INFER_LOG unset, whatever the environment of the test run.
class LlamaTest : public ::testing::Test {
 protected:
  ScopedEnv quiet_{"TOLM_INFER_LOG", std::nullopt};
  TempDir dir_;

  // Writes the file on the first call and returns the same path afterwards, so a test can ask for
  // it repeatedly. gtest builds a new fixture for each test, so the check for an existing file
  // matters only within one test.
  std::filesystem::path generator_path() {
    const auto path = dir_.file("generator.gguf");
    if (!std::filesystem::exists(path)) testing::write_tiny_generator(path);
    return path;
  }
  std::filesystem::path embedder_path() {
    const auto path = dir_.file("embedder.gguf");
    if (!std::filesystem::exists(path)) testing::write_tiny_embedder(path);
    return path;
  }
  std::filesystem::path text_file(const std::string& name, const std::string& content) {
    const auto path = dir_.file(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

// Reserves one token per byte of text plus eight spare places for special tokens such as BOS. The
// two flags ask for special tokens to be added, but for special-token text inside the input to be
// treated as plain text. llama_tokenize returns a negative number when the buffer is too small,
// and that ends up here as an empty vector, which the callers' size checks catch.
std::vector<llama_token> tokenize(const LlamaModel& model, const std::string& text) {
  std::vector<llama_token> tokens(text.size() + 8);
  const int32_t n = llama_tokenize(llama_model_get_vocab(model.get()), text.data(),
                                   static_cast<int32_t>(text.size()), tokens.data(),
                                   static_cast<int32_t>(tokens.size()), true, false);
  tokens.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return tokens;
}

// Evaluates `tokens` as sequence 0 from position 0 in one batch; returns llama_process's code.
int32_t decode(const LlamaContext& context, const std::vector<llama_token>& tokens, bool every_output) {
  llama_batch_ext* batch = context.batch();
  // The batch belongs to the context and is reused, so tokens from an earlier call must be cleared
  // first.
  llama_batch_ext_clear(batch);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const int32_t index = llama_batch_ext_add_token(batch, 0, tokens[i]);
    // A negative index means that the token was not added. It is returned in place of the process
    // code, so callers comparing with 0 see this failure as well.
    if (index < 0) return index;
    const auto pos = static_cast<llama_pos>(i);
    // The position goes in by pointer. All four slots hold the same number, so token i sits at
    // position i whether one slot is read or all four.
    const std::array<llama_pos, 4> position{pos, pos, pos, pos};
    llama_batch_ext_set_pos(batch, index, position.data());
    // Without every_output only the last token produces output: for five tokens, index 4 alone.
    // Pooling needs output from all of them, so the embedder test passes true.
    llama_batch_ext_set_output_logits(batch, index, every_output || i + 1 == tokens.size());
  }
  const int32_t code = llama_process(context.get(), LLAMA_PROCESS_TYPE_DECODE, batch);
  // llama.cpp may still be computing when the process call returns. Waiting here lets callers read
  // logits or embeddings straight away.
  llama_synchronize(context.get());
  return code;
}

// The log sink that the one-time set-up installed, run through a load that touches no file.
ggml_log_callback installed_log_sink() {
  // The explicit length 6 keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "set" and name an ordinary path. The refusal is expected, so the result is
  // dropped.
  static_cast<void>(load_model(std::string("set\0up", 6), false));
  ggml_log_callback sink = nullptr;
  void* user_data = nullptr;
  llama_log_get(&sink, &user_data);
  return sink;
}

// A file to load and the name of the case.
struct PathCase {
  const char* name;
  std::filesystem::path path;
};

// One call of the sink: the state of the variable, the level and the text, with the exact bytes
// expected on standard error.
struct LogCase {
  const char* name;
  std::optional<std::string> variable;  // TOLM_INFER_LOG; nothing leaves it unset
  ggml_log_level level;
  const char* text;
  std::string printed;
};

TEST_F(LlamaTest, LogSinkPrintsErrorsAlwaysAndTheRestOnlyWithTheVariable) {
  const ggml_log_callback sink = installed_log_sink();
  ASSERT_NE(sink, nullptr);
  // An empty variable counts as set, while one that is not UTF-8 counts as unset. Errors are
  // printed in either state. In the replacement row, \xC3 announces a two-byte character but "("
  // cannot continue it, so that one byte becomes U+FFFD (EF BF BD) and "(" is kept.
  const LogCase cases[] = {
      {"error, unset", std::nullopt, GGML_LOG_LEVEL_ERROR, "failed\n", "failed\n"},
      {"warning, unset", std::nullopt, GGML_LOG_LEVEL_WARN, "careful\n", ""},
      {"information, unset", std::nullopt, GGML_LOG_LEVEL_INFO, "loading\n", ""},
      {"debug, unset", std::nullopt, GGML_LOG_LEVEL_DEBUG, "detail\n", ""},
      {"continuation, unset", std::nullopt, GGML_LOG_LEVEL_CONT, ".", ""},
      {"warning, empty", "", GGML_LOG_LEVEL_WARN, "careful\n", "careful\n"},
      {"continuation, empty", "", GGML_LOG_LEVEL_CONT, ".", "."},
      {"information, set", "1", GGML_LOG_LEVEL_INFO, "loading\n", "loading\n"},
      {"value not UTF-8 counts as unset", "\xFF", GGML_LOG_LEVEL_WARN, "careful\n", ""},
      {"no newline added", std::nullopt, GGML_LOG_LEVEL_ERROR, "no newline", "no newline"},
      {"invalid UTF-8 replaced", std::nullopt, GGML_LOG_LEVEL_ERROR, "bad \xC3(\n", "bad \xEF\xBF\xBD(\n"},
      {"null text", "", GGML_LOG_LEVEL_ERROR, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink was fetched once, before the loop, yet the rows expect different output. It
    // therefore has to consult the variable at each call and not remember the value from the
    // set-up.
    ScopedEnv variable("TOLM_INFER_LOG", c.variable);
    ::testing::internal::CaptureStderr();
    sink(c.level, c.text, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
  }
}

TEST_F(LlamaTest, PathWithNulIsRefusedAfterTheSetUp) {
  // Five letters, the NUL and ".gguf" make 11 bytes. The length must be given, or the string would
  // stop at "model".
  const std::string with_nul("model\0.gguf", 11);

  ::testing::internal::CaptureStderr();
  const auto model = load_model(with_nul, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing was opened, nothing logged
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind(), InferErrorKind::Other);
  EXPECT_EQ(model.error().message(), "path has NUL");

  // The set-up ran: our sink is installed, so a warning stays quiet without TOLM_INFER_LOG.
  ggml_log_callback sink = nullptr;
  void* user_data = nullptr;
  llama_log_get(&sink, &user_data);
  ASSERT_NE(sink, nullptr);
  ::testing::internal::CaptureStderr();
  sink(GGML_LOG_LEVEL_WARN, "quiet\n", nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const auto loaded = load_model(generator_path(), false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // A projector is attached to a loaded model, so a good model is needed before the same path
  // check can be reached here.
  const auto projector = load_projector(with_nul, *loaded, false, 0, std::nullopt);
  ASSERT_FALSE(projector.has_value());
  EXPECT_EQ(projector.error().message(), "path has NUL");
}

TEST_F(LlamaTest, FilesThatAreNotModelsAreRefusedWithTheirPath) {
  // The last row is a readable vocabulary file, so it covers a failure later than the format check
  // that stops the text file.
  const PathCase cases[] = {
      {"missing file", dir_.file("missing.gguf")},
      {"empty file", text_file("empty.gguf", "")},
      {"text file", text_file("notes.gguf", "these are not weights\n")},
      {"vocabulary without weights", testing::vocab_dir() / "ggml-vocab-llama-spm.gguf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const auto model = load_model(c.path, false);
    // The capture ends before the first ASSERT. A fatal failure returns from the test at once and
    // would otherwise leave standard error captured.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().kind(), InferErrorKind::Load);
    EXPECT_EQ(model.error().message(), "could not load: llama.cpp could not load " + c.path.string());
    EXPECT_NE(printed, "") << "llama.cpp's error lines reach standard error";
  }
}

TEST_F(LlamaTest, LoadMessagesShowOnlyWithTheVariable) {
  const auto path = generator_path();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(load_model(path, false).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // The same file is loaded a second time, so the variable is the only difference between the
  // silent load and the talkative one. Its empty value is enough to turn messages on.
  ScopedEnv verbose("TOLM_INFER_LOG", "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(load_model(path, false).has_value());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("llama"), std::string::npos);
}

TEST_F(LlamaTest, BadProjectorsAreRefusedWithTheirPath) {
  const auto model = load_model(generator_path(), false);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  // The third row is a valid model file that loads through load_model, which shows that being well
  // formed is not enough to be accepted as a projector.
  const PathCase cases[] = {
      {"missing file", dir_.file("mmproj.gguf")},
      {"text file", text_file("mmproj.txt", "not a projector")},
      {"a language model", generator_path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const auto projector = load_projector(c.path, *model, false, 280, 2);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(projector.has_value());
    EXPECT_EQ(projector.error().kind(), InferErrorKind::Load);
    EXPECT_EQ(projector.error().message(), "could not load: could not load mmproj " + c.path.string());
    EXPECT_NE(printed, "") << "the library's own error line reaches standard error";
  }
  // The one remaining reference is the test's own handle, after three failed attempts.
  EXPECT_EQ(model->use_count(), 1) << "a failed projector keeps no model reference";
}

TEST_F(LlamaTest, ModelMetaReadsTextValuesCutTo511Bytes) {
  const std::string long_value(600, 'x');
  // 510 letters and the two bytes of "é" make 512. Cutting at 511 leaves a lone \xC3, which is
  // replaced by the three bytes of U+FFFD, so the value read back is 513 bytes long: the limit
  // applies before the replacement.
  const std::string cut_character = std::string(510, 'a') + "\xC3\xA9";  // the cut falls inside "é"
  const auto path = dir_.file("meta.gguf");
  testing::TinyModelOptions options;
  options.metadata = {{"tolm.long", long_value},
                      {"tolm.fits", std::string(511, 'f')},
                      {"tolm.one_over", std::string(512, 'o')},
                      {"tolm.cut", cut_character},
                      {"tolm.empty", ""}};
  // Written directly under its own name, because generator_path would create a file without the
  // added metadata.
  testing::write_tiny_generator(path, options);
  const auto model = load_model(path, false);
  ASSERT_TRUE(model.has_value()) << model.error().message();

  struct Case {
    std::string key;
    std::optional<std::string> value;
  };
  // The values of 511 and 512 bytes sit on either side of the limit. A key with an empty value
  // gives an empty string, a missing key gives nothing. The last key is 22 bytes with a NUL after
  // "general.architecture"; it must not be shortened to the key that does exist.
  const Case cases[] = {
      {"general.architecture", "llama"},
      {"general.name", "tiny-llama"},
      {"tolm.long", std::string(511, 'x')},
      {"tolm.fits", std::string(511, 'f')},
      {"tolm.one_over", std::string(511, 'o')},
      {"tolm.cut", std::string(510, 'a') + "\xEF\xBF\xBD"},
      {"tolm.empty", ""},
      {"tolm.absent", std::nullopt},
      {std::string("general.architecture\0x", 22), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(model_meta(*model, c.key), c.value);
  }
}

TEST_F(LlamaTest, ContextReportsItsOwnLength) {
  const auto model = load_model(generator_path(), false);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  struct Case {
    std::uint32_t requested;
    std::uint32_t reported;
  };
  // llama.cpp rounds the length up to a multiple of 256; 0 takes the model's training length (512).
  const Case cases[] = {{0, 512}, {100, 256}, {256, 256}, {1000, 1024}, {2048, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    ContextParams params;
    params.threads = 1;
    params.n_ctx = c.requested;
    params.n_batch = params.n_ubatch = 64;
    const auto context = new_context(*model, params);
    ASSERT_TRUE(context.has_value()) << context.error().message();
    EXPECT_EQ(context->n_ctx(), c.reported);
    EXPECT_EQ(context->n_batch(), 64u);
    EXPECT_NE(context->batch(), nullptr);
    // One reference is the test's handle, the other the context's. The context dies at the end of
    // each round, so the count starts again from 1.
    EXPECT_EQ(model->use_count(), 2) << "the context holds the model";
  }
  EXPECT_EQ(model->use_count(), 1) << "released contexts let the model go";
}

TEST_F(LlamaTest, FailedContextReleasesTheModelReference) {
  const auto model = load_model(generator_path(), false);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  ::testing::internal::CaptureStderr();
  ContextParams params;
  params.n_batch = params.n_ubatch = 0;  // llama.cpp refuses a context without any batch size
  const auto context = new_context(*model, params);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().kind(), InferErrorKind::Load);
  EXPECT_EQ(context.error().message(), "could not load: llama.cpp could not create a context");
  EXPECT_NE(printed, "");
  // A reference taken for the failed context would show up here as 2 and keep the weights in
  // memory.
  EXPECT_EQ(model->use_count(), 1);
}

TEST_F(LlamaTest, ContextOutlivesTheCallersModelHandle) {
  std::optional<LlamaContext> context;
  {
    const auto model = load_model(generator_path(), false);
    ASSERT_TRUE(model.has_value()) << model.error().message();
    auto made = new_context(*model, ContextParams{});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // The context is moved out of the block, while the model handle made there is destroyed at its
    // end. From then on the context's own reference is what keeps the model alive.
    context.emplace(std::move(*made));
  }
  EXPECT_EQ(context->model().use_count(), 1);
  EXPECT_EQ(model_meta(context->model(), "general.architecture"), "llama");
  // Tokenizing and decoding use the vocabulary and the weights, so this would fail if the model
  // had been freed with the caller's handle.
  EXPECT_EQ(decode(*context, tokenize(context->model(), "still here"), false), 0);
}

TEST_F(LlamaTest, TinyGeneratorDecodesToFiniteScores) {
  const auto model = load_model(generator_path(), false);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(llama_vocab_n_tokens(llama_model_get_vocab(model->get())), testing::kTinyGeneratorVocab);

  ContextParams params;
  params.threads = 2;
  const auto context = new_context(*model, params);
  ASSERT_TRUE(context.has_value()) << context.error().message();
  const auto tokens = tokenize(*model, "The quick brown fox jumps over the lazy dog.");
  ASSERT_GT(tokens.size(), 5u);
  EXPECT_EQ(tokens.front(), 1) << "BOS first";
  ASSERT_EQ(decode(*context, tokens, false), 0);

  // Index -1 selects the last output, here the only one, since decode asked for logits on the
  // final token alone.
  const float* logits = llama_get_logits_ith(context->get(), -1);
  ASSERT_NE(logits, nullptr);
  for (int32_t i = 0; i < testing::kTinyGeneratorVocab; ++i) ASSERT_TRUE(std::isfinite(logits[i])) << i;
}

TEST_F(LlamaTest, TinyEmbedderPoolsAFiniteVector) {
  const auto model = load_model(embedder_path(), false);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(model_meta(*model, "general.architecture"), "bert");
  EXPECT_EQ(llama_model_n_embd(model->get()), testing::kTinyEmbeddingWidth);

  ContextParams params;
  params.embeddings = true;
  params.pooling = true;
  const auto context = new_context(*model, params);
  ASSERT_TRUE(context.has_value()) << context.error().message();
  const auto tokens = tokenize(*model, "search query: tiny models");
  ASSERT_GT(tokens.size(), 3u);
  ASSERT_EQ(decode(*context, tokens, true), 0);

  // With pooling on, the result is stored per sequence and not per token. Sequence 0 is the one
  // decode puts its tokens in.
  const float* pooled = llama_get_embeddings_seq(context->get(), 0);
  ASSERT_NE(pooled, nullptr);
  double norm = 0;
  for (int32_t i = 0; i < testing::kTinyEmbeddingWidth; ++i) {
    ASSERT_TRUE(std::isfinite(pooled[i])) << i;
    norm += pooled[i] * pooled[i];
  }
  // The sum of squares is zero only for an all-zero vector, which would pass the finiteness check
  // unnoticed.
  EXPECT_GT(norm, 0.0);
}

TEST_F(LlamaTest, TinyModelsAreDeterministic) {
  testing::TinyModelOptions options;
  options.seed = 7;
  testing::write_tiny_embedder(dir_.file("a.gguf"), options);
  testing::write_tiny_embedder(dir_.file("b.gguf"), options);
  options.seed = 8;
  testing::write_tiny_embedder(dir_.file("c.gguf"), options);
  // A file that cannot be opened reads as an empty string. If none of the three had been written,
  // the equality below would still hold, but the inequality would fail.
  const auto bytes = [&](const char* name) {
    std::ifstream in(dir_.file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes("a.gguf"), bytes("b.gguf"));
  EXPECT_NE(bytes("a.gguf"), bytes("c.gguf"));
}

TEST_F(LlamaTest, FirstLoadsFromTwoThreadsBothSucceed) {
  // Both files are written before the threads start, so the threads do nothing but load.
  const auto generator = generator_path();
  const auto embedder = embedder_path();
  std::optional<std::expected<LlamaModel, InferError>> first;
  std::optional<std::expected<LlamaModel, InferError>> second;
  // Each thread writes to its own variable, and both are read only after the joins, so no lock is
  // needed.
  std::thread a([&] { first = load_model(generator, false); });
  std::thread b([&] { second = load_model(embedder, false); });
  a.join();
  b.join();
  ASSERT_TRUE(first->has_value()) << first->error().message();
  ASSERT_TRUE(second->has_value()) << second->error().message();
  // The expected count is 1 whether these threads race for the set-up or an earlier test in the
  // same process already caused it.
  EXPECT_EQ(backend_setups(), 1u) << "the set-up runs once, whoever loads first";
  EXPECT_EQ(model_meta(**first, "general.architecture"), "llama");
  EXPECT_EQ(model_meta(**second, "general.architecture"), "bert");
}

}  // namespace
}  // namespace tolm::infer
