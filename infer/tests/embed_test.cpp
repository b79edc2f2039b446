/*
 * Checks text embedding at three depths: the pure helpers that build a task's prefix and cut and
 * rescale a vector, a deterministic embedder that needs no model file, and the llama.cpp embedder
 * run on tiny models written into a temporary directory. For the llama.cpp embedder the expected
 * vectors come from a second route: the test tokenizes the prefixed text itself, decodes it in a
 * context of its own, normalises the pooled result and compares the two component by component.
 * The last group puts files and a catalogue together by hand and loads embedders by id, covering
 * both the entries that load and those that are refused.
 */
#include "tolm/infer/embed.h"

#include <llama.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "installed.h"
#include "scoped.h"
#include "tiny_models.h"
#include "tolm/infer/llama.h"

namespace tolm::infer {

// Failure messages show the whole description.
void PrintTo(const SpaceDescription& space, std::ostream* out) {
  *out << "{" << space.id << ", " << space.provider << ", " << space.model << ", "
       << space.version.value_or("(none)") << ", dims " << space.dims << ", " << space.dtype
       << (space.normalized ? ", normalized" : "") << ", truncated_from "
       << (space.truncated_from ? std::to_string(*space.truncated_from) : "(none)") << ", "
       << space.modalities.size() << " modalities, "
       << (space.task_prefixes ? std::to_string(space.task_prefixes->size()) : "no") << " task prefixes}";
}

namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Kind = EmbedTask::Kind;

// Options of an embedder of the model "tiny".
EmbedOptions tiny(std::optional<std::string> version = std::nullopt, std::uint32_t n_ctx = 2048,
                  bool multimodal = false) {
  EmbedOptions options;
  // The name comes back in the space id, which is why the tests below expect ids such as "tiny@8".
  options.model = "tiny";
  options.version = std::move(version);
  options.n_ctx = n_ctx;
  options.multimodal = multimodal;
  return options;
}

// Goes through document() to have the title stored and then overwrites the kind, which gives a
// title on a task that is not a document.
EmbedTask titled(Kind kind, std::string title) {
  EmbedTask task = EmbedTask::document(std::move(title));
  task.kind = kind;
  return task;
}

// Sums in double, so that rounding over several hundred float components stays well below the
// tolerances the tests allow around 1.
double norm(const std::vector<float>& vector) {
  double sum = 0;
  for (const float value : vector) sum += static_cast<double>(value) * value;
  return std::sqrt(sum);
}

// ---------------------------------------------------------------------------------------------------------
// Prefixes, truncation and normalisation

TEST(TaskPrefix, EveryTaskHasItsPrefix) {
  struct Case {
    const char* name;
    EmbedTask task;
    std::string prefix;
  };
  // A title is tested for blankness but not trimmed: "  Niebla " keeps its three spaces inside the
  // prefix. An empty title, ASCII white space, or just the UTF-8 bytes of U+00A0 and U+3000 count
  // as no title and give "none".
  const std::vector<Case> cases = {
      {"query", {Kind::RetrievalQuery, std::nullopt}, "task: search result | query: "},
      {"document with title", EmbedTask::document("Don Quijote"), "title: Don Quijote | text: "},
      {"document title written untrimmed", EmbedTask::document("  Niebla "), "title:   Niebla  | text: "},
      {"document without title", EmbedTask::document(std::nullopt), "title: none | text: "},
      {"document with empty title", EmbedTask::document(""), "title: none | text: "},
      {"document with blank title", EmbedTask::document(" \t\n "), "title: none | text: "},
      {"document with a no-break space only", EmbedTask::document("\xC2\xA0\xE3\x80\x80"), "title: none | text: "},
      {"question answering", {Kind::QuestionAnswering, std::nullopt}, "task: question answering | query: "},
      {"fact checking", {Kind::FactChecking, std::nullopt}, "task: fact checking | query: "},
      {"classification", {Kind::Classification, std::nullopt}, "task: classification | query: "},
      {"clustering", {Kind::Clustering, std::nullopt}, "task: clustering | query: "},
      {"sentence similarity", {Kind::SentenceSimilarity, std::nullopt}, "task: sentence similarity | query: "},
      {"code retrieval", {Kind::CodeRetrieval, std::nullopt}, "task: code retrieval | query: "},
      {"a title on another task is ignored", titled(Kind::RetrievalQuery, "Niebla"), "task: search result | query: "},
      {"raw", {Kind::Raw, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(task_prefix(c.task), c.prefix);
  }
  // The recorded map holds templates rather than finished prefixes: the document entry keeps a
  // literal {title}, and of all the tasks only document and query are listed.
  const std::map<std::string, std::string> recorded{{"document", "title: {title} | text: "},
                                                     {"query", "task: search result | query: "}};
  EXPECT_EQ(task_prefixes(), recorded);
}

TEST(TruncateNormalize, CutsAndScalesToUnitLength) {
  struct Case {
    const char* name;
    std::vector<float> vector;
    std::optional<std::size_t> dims;
    std::vector<float> expected;  // empty: the error below
    std::string error;
  };
  // The scale comes from the components that are kept: {3, 4, 12} cut to 2 leaves {3, 4} of length
  // 5, hence 0.6 and 0.8, although the whole vector has length 13. Zeros have no length to divide
  // by and must come back as they are instead of turning into NaN. Without dims the vector's own
  // length stands in, so an empty vector is refused as dims 0.
  const Case cases[] = {
      {"whole vector", {3, 4}, std::nullopt, {0.6f, 0.8f}, ""},
      {"all dims", {3, 4}, 2, {0.6f, 0.8f}, ""},
      {"cut", {3, 4, 12}, 2, {0.6f, 0.8f}, ""},
      {"one dim keeps its sign", {-2, 5}, 1, {-1.0f}, ""},
      {"zeros unchanged", {0, 0, 0}, 2, {0, 0}, ""},
      {"already unit", {0, 1, 0}, std::nullopt, {0, 1, 0}, ""},
      {"dims 0", {3, 4}, 0, {}, "bad input: dims 0 out of range (native 2)"},
      {"dims above the length", {3, 4}, 3, {}, "bad input: dims 3 out of range (native 2)"},
      {"empty vector", {}, std::nullopt, {}, "bad input: dims 0 out of range (native 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = truncate_normalize(c.vector, c.dims);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      // Exact float equality, so the scaling has to round to the very floats that 0.6f and 0.8f
      // denote.
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), InferErrorKind::BadInput);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The test embedder

TEST(FakeEmbedder, GoldenVectors) {
  // Computed apart from this code, from the FNV-1a and SplitMix64 definitions.
  struct Case {
    const char* name;
    std::string input;
    EmbedTask task;
    std::size_t native;
    std::optional<std::size_t> dims;
    std::vector<float> expected;
  };
  // The last two cases expect the same numbers, because the query prefix typed out under a raw
  // task gives the same text as the query task. They are also the first case cut and rescaled: its
  // first three components have length about 0.5939, and -0.5818 / 0.5939 is about -0.9796.
  const Case cases[] = {
      {"query",
       "hola",
       EmbedTask::query(),
       8,
       std::nullopt,
       {-0.5817813277244568f, 0.05521135404706001f, -0.10579947382211685f, -0.29628312587738037f,
        -0.05817485228180885f, 0.4456484317779541f, -0.4658012092113495f, 0.37489643692970276f}},
      {"document without title",
       "hola",
       EmbedTask::document(std::nullopt),
       8,
       std::nullopt,
       {-0.2918755114078522f, -0.39953622221946716f, 0.04512936994433403f, 0.3730529546737671f,
        0.3755865693092346f, -0.24011021852493286f, 0.6159923076629639f, -0.18923434615135193f}},
      {"empty raw text",
       "",
       {Kind::Raw, std::nullopt},
       4,
       std::nullopt,
       {0.4190674424171448f, -0.6949701309204102f, -0.268402099609375f, -0.5189983248710632f}},
      {"query cut to 3",
       "hola",
       EmbedTask::query(),
       8,
       3,
       {-0.9796029329299927f, 0.09296483546495438f, -0.17814506590366364f}},
      {"prefix is part of the text",
       "task: search result | query: hola",
       {Kind::Raw, std::nullopt},
       8,
       3,
       {-0.9796029329299927f, 0.09296483546495438f, -0.17814506590366364f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vector = fake_embed_one(FakeEmbedder(c.native), c.input, c.task, c.dims);
    ASSERT_TRUE(vector.has_value()) << vector.error().message();
    // Compared exactly: a change to the hashing, the number generator, a prefix or the
    // normalisation shows here, and would also make vectors stored earlier incomparable with new
    // ones.
    EXPECT_EQ(*vector, c.expected);
  }
}

TEST(FakeEmbedder, TasksGiveDifferentVectors) {
  const FakeEmbedder fake(768);
  const auto query = fake_embed_one(fake, "el ingenioso hidalgo", EmbedTask::query(), std::nullopt);
  const auto again = fake_embed_one(fake, "el ingenioso hidalgo", EmbedTask::query(), std::nullopt);
  const auto document = fake_embed_one(fake, "el ingenioso hidalgo", EmbedTask::document("x"), std::nullopt);
  ASSERT_TRUE(query && again && document);
  EXPECT_EQ(*query, *again);
  // The words are identical in both calls, so the difference can only come from the task, through
  // its prefix.
  EXPECT_NE(*query, *document);
  EXPECT_NEAR(norm(*query), 1.0, 1e-6);
}

TEST(FakeEmbedder, DimsSetTheWidthAndTheSpace) {
  const FakeEmbedder fake(768);
  const std::vector<std::string> inputs{"uno", "dos"};

  const auto cut = fake.embed(inputs, EmbedTask::query(), 256);
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  ASSERT_EQ(cut->size(), 2u);
  for (const auto& vector : *cut) {
    EXPECT_EQ(vector.size(), 256u);
    EXPECT_NEAR(norm(vector), 1.0, 1e-6);
  }
  EXPECT_NE((*cut)[0], (*cut)[1]);

  // truncated_from carries the native width when the dims asked for are smaller, and stays empty
  // when they equal or exceed it. space() only describes: it accepts 1000 here, while embed()
  // below already refuses 769.
  EXPECT_EQ(fake.space(256), (SpaceDescription{"tolm-fake@256", "tolm", "tolm-fake", "1", 256, "f32", true, 768,
                                                {"text"}, task_prefixes()}));
  EXPECT_EQ(fake.space(768).truncated_from, std::nullopt);
  EXPECT_EQ(fake.space(std::nullopt).dims, 768u);
  EXPECT_EQ(fake.space(1000).dims, 1000u) << "recorded as asked";
  // Dims beyond 32 bits are recorded whole: cut to their low bits they would read as a truncated 256.
  constexpr std::size_t kHuge = (std::size_t{1} << 32) + 256;
  EXPECT_EQ(fake.space(kHuge).dims, kHuge);
  EXPECT_EQ(fake.space(kHuge).truncated_from, std::nullopt);
  // 4294967552 is 2^32 + 256 written out, so the id too has to be built from the full-width value.
  EXPECT_EQ(fake.space(kHuge).id, "tolm-fake@4294967552");

  // The two values just outside the accepted range of 1 to 768.
  for (const std::size_t dims : {0u, 769u}) {
    SCOPED_TRACE(dims);
    const auto refused = fake.embed(inputs, EmbedTask::query(), dims);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "bad input: dims " + std::to_string(dims) + " out of range (native 768)");
  }
  // With no inputs there is no vector to cut, so dims 0, refused just above, gives an empty result
  // and not an error.
  const auto none = fake.embed({}, EmbedTask::query(), 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// ---------------------------------------------------------------------------------------------------------
// The llama.cpp embedder on the tiny BERT model

class LlamaEmbedderTest : public ::testing::Test {
 protected:
  ScopedEnv quiet_{"TOLM_INFER_LOG", std::nullopt};
  TempDir dir_;

  // Writes a file once per name and afterwards returns the one already there, so `options` and
  // `generator` count only on the first call for a name. Tests that vary the options put the
  // varying value into the name; reusing a name with other options would silently test the first
  // model.
  std::filesystem::path model(const std::string& name, const testing::TinyModelOptions& options = {},
                              bool generator = false) {
    const auto path = dir_.file(name);
    if (!std::filesystem::exists(path)) {
      if (generator) {
        testing::write_tiny_generator(path, options);
      } else {
        testing::write_tiny_embedder(path, options);
      }
    }
    return path;
  }

  // Throws on failure because gtest's ASSERT macros need a function returning void; gtest reports
  // the exception as a failure of the running test. The thread count is fixed at 2 whatever the
  // caller's options say, the same as in bare_embedding().
  std::shared_ptr<LlamaEmbedder> embedder(const std::filesystem::path& path, EmbedOptions options = tiny()) {
    options.threads = 2;
    auto made = new_embedder(path, std::nullopt, std::move(options));
    if (!made) throw std::runtime_error(made.error().message());
    return *made;
  }
};

// The same work through llama.cpp's own API: the tokens as given, mean-pooled and normalised.
std::vector<float> bare_embedding(const LlamaEmbedder& embedder, const std::vector<llama_token>& tokens) {
  const auto model = load_model(embedder.model_path(), false);
  if (!model) throw std::runtime_error(model.error().message());
  ContextParams params;
  params.threads = 2;
  // All three sizes equal the input length, because pooling and a non-causal model such as BERT
  // both need the whole sequence in a single micro-batch. A smaller n_ubatch would make the decode
  // fail or pool over a part only.
  params.n_ctx = params.n_batch = params.n_ubatch = static_cast<std::uint32_t>(tokens.size());
  params.embeddings = params.pooling = true;
  const auto context = new_context(*model, params);
  if (!context) throw std::runtime_error(context.error().message());
  // The 0 asks for a batch of token ids rather than of ready-made embeddings, and the 1 allows one
  // sequence id per token. The arrays belong to this function until llama_batch_free().
  llama_batch batch = llama_batch_init(static_cast<int32_t>(tokens.size()), 0, 1);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    batch.token[i] = tokens[i];
    batch.pos[i] = static_cast<llama_pos>(i);
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    // Marks each token as an output, since the pooled vector is taken over the whole sequence.
    batch.logits[i] = 1;
  }
  // llama_batch_init() only reserves room; the number of tokens in use has to be set by hand, or
  // the decode sees an empty batch.
  batch.n_tokens = static_cast<int32_t>(tokens.size());
  const int32_t code = llama_decode(context->get(), batch);
  // Freed before the result code is looked at, so that the throw below does not leak the batch.
  llama_batch_free(batch);
  if (code != 0) throw std::runtime_error("llama_decode failed");
  const float* pooled = llama_get_embeddings_seq(context->get(), 0);
  if (pooled == nullptr) throw std::runtime_error("no pooled vector");
  // `pooled` points into memory owned by the context, so the values are copied into a vector
  // before the context is released on return.
  return *truncate_normalize(std::vector<float>(pooled, pooled + embedder.native_dims()), std::nullopt);
}

std::vector<llama_token> tokens_of(const LlamaEmbedder& embedder, const std::string& text) {
  const auto model = load_model(embedder.model_path(), false);
  const llama_vocab* vocab = llama_model_get_vocab(model->get());
  std::vector<llama_token> tokens(text.size() + 8);
  // The first flag adds the model's own special tokens, [CLS] and [SEP] for BERT; the second keeps
  // anything in the text that looks like a special token as ordinary text. The buffer allows one
  // token per byte and eight more, and is then shrunk to the count returned.
  const int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                   static_cast<int32_t>(tokens.size()), true, false);
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

void expect_same_embedding(const std::vector<float>& got, const std::vector<float>& expected) {
  // A size mismatch has to end the function here, since the loop indexes both vectors by the
  // length of the first. The tolerance leaves room for rounding differences between two contexts
  // of different sizes.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5) << "component " << i;
}

// `count` words that the BERT vocabulary keeps as one token each.
std::string words(std::size_t count) {
  // The words repeat in a cycle: words(7) is "river stone light house green river stone". The
  // token counts in the long-input tests depend on each word staying one token.
  static const std::array<const char*, 5> kWords{"river", "stone", "light", "house", "green"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[i % kWords.size()];
  }
  return text;
}

TEST_F(LlamaEmbedderTest, EmbedsToUnitVectorsOfTheNativeWidth) {
  const auto e = embedder(model("embedder.gguf"), tiny("v1"));
  EXPECT_EQ(e->native_dims(), static_cast<std::size_t>(testing::kTinyEmbeddingWidth));
  EXPECT_EQ(e->modalities(), std::vector<std::string>{"text"});

  const std::vector<std::string> inputs{"a quiet river", "the stone house", "a quiet river"};
  const auto vectors = e->embed(inputs, EmbedTask::query(), std::nullopt);
  ASSERT_TRUE(vectors.has_value()) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 3u);
  for (const auto& vector : *vectors) {
    EXPECT_EQ(vector.size(), 32u);
    EXPECT_NEAR(norm(vector), 1.0, 1e-5);
  }
  EXPECT_NE((*vectors)[0], (*vectors)[1]);
  // Exact equality between positions 0 and 2, although another input was embedded in between.
  EXPECT_EQ((*vectors)[0], (*vectors)[2]) << "each input starts from a cleared context";

  const auto cut = e->embed(inputs, EmbedTask::query(), 8);
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  EXPECT_EQ((*cut)[0].size(), 8u);
  EXPECT_NEAR(norm((*cut)[0]), 1.0, 1e-5);
  // Cutting the normalised vector and rescaling it gives the same direction as cutting the raw
  // one, because the first scale cancels out. That makes the full vector usable as the reference
  // for the cut one.
  expect_same_embedding((*cut)[0], *truncate_normalize((*vectors)[0], 8));

  const auto too_wide = e->embed(inputs, EmbedTask::query(), 33);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().message(), "bad input: dims 33 out of range (native 32)");

  EXPECT_EQ(e->space(8),
            (SpaceDescription{"tiny@8", "google", "tiny", "v1", 8, "f32", true, 32, {"text"}, task_prefixes()}));
  EXPECT_EQ(e->space(std::nullopt).id, "tiny@32");
  EXPECT_EQ(e->space(std::nullopt).truncated_from, std::nullopt);
}

TEST_F(LlamaEmbedderTest, MatchesTheBareLoopOverThePrefixedText) {
  const auto e = embedder(model("embedder.gguf"));
  struct Case {
    const char* name;
    EmbedTask task;
  };
  const Case cases[] = {
      {"query", EmbedTask::query()},
      {"document", EmbedTask::document("Field notes")},
      {"document without title", EmbedTask::document(" ")},
      {"fact checking", {Kind::FactChecking, std::nullopt}},
      {"raw", {Kind::Raw, std::nullopt}},
  };
  const std::string input = "the green house by the river";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vector = embed_one(*e, input, c.task, std::nullopt);
    ASSERT_TRUE(vector.has_value()) << vector.error().message();
    // The reference tokenizes prefix and input as one string. Tokenizing them apart would add the
    // special tokens twice and could split the text differently where the two meet.
    expect_same_embedding(*vector, bare_embedding(*e, tokens_of(*e, task_prefix(c.task) + input)));
  }
}

TEST_F(LlamaEmbedderTest, LongInputsKeepTheirHeadAndTheirClosingToken) {
  struct Case {
    const char* name;
    std::uint32_t context_length;  // of the model
    std::uint32_t n_ctx;           // of the embedder
    std::size_t words;             // the input; with [CLS] and [SEP], two tokens more
  };
  // With a limit of 64, 61 words make 63 tokens and 62 words make exactly 64, so neither is cut;
  // 63 words make 65 and are the shortest input that is.
  const Case cases[] = {
      {"fits with one to spare", 512, 64, 61},
      {"exactly n_ctx", 512, 64, 62},
      {"one over", 512, 64, 63},
      {"far over", 512, 64, 300},
      {"3,000 tokens with n_ctx 2048", 2048, 2048, 2998},
      // Absolute positions end at the training length: the input is cut there, not at n_ctx.
      {"model trained on fewer positions than n_ctx", 128, 2048, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TinyModelOptions options;
    options.context_length = c.context_length;
    const auto e = embedder(model("embedder-" + std::to_string(c.context_length) + ".gguf", options),
                            tiny(std::nullopt, c.n_ctx));
    const std::string input = words(c.words);
    auto tokens = tokens_of(*e, input);
    // Guards the arithmetic of the table: if a word became two tokens, the cases would no longer
    // sit on the boundaries they are named after.
    ASSERT_EQ(tokens.size(), c.words + 2);
    const std::size_t limit = std::min(c.n_ctx, c.context_length);
    // The expected cut keeps the first limit - 1 tokens and puts the closing token back at the
    // end. For 63 words and a limit of 64, that is [CLS], 62 words and [SEP]: the last word is
    // lost, not the end marker.
    if (tokens.size() > limit) {
      const llama_token closing = tokens.back();
      tokens.resize(limit - 1);
      tokens.push_back(closing);
    }
    // A raw task adds no prefix, which would otherwise take up part of the limit and shift every
    // count above.
    const auto vector = embed_one(*e, input, {Kind::Raw, std::nullopt}, std::nullopt);
    ASSERT_TRUE(vector.has_value()) << vector.error().message();
    expect_same_embedding(*vector, bare_embedding(*e, tokens));
  }
}

TEST_F(LlamaEmbedderTest, WithoutALimitAnInputLongerThanTheContextIsRefused) {
  struct Case {
    const char* name;
    std::uint32_t context_length;  // of the model
    std::size_t words;
    std::size_t positions;  // in the message
  };
  // An n_ctx of 0 sets no limit of its own, so an input that is too long is an error instead of
  // being cut. The message then names the model's own length, 512 or 128.
  const Case cases[] = {
      {"longer than the context", 512, 600, 512},
      {"longer than the model's training length", 128, 200, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TinyModelOptions options;
    options.context_length = c.context_length;
    const auto e = embedder(model("embedder-" + std::to_string(c.context_length) + ".gguf", options),
                            tiny(std::nullopt, 0));
    const std::string input = words(c.words);
    // Counted with the model's tokenizer, because the prefix also takes tokens and the message
    // reports the total, not the number of words.
    const std::size_t count = tokens_of(*e, task_prefix(EmbedTask::query()) + input).size();
    ASSERT_GT(count, c.words);
    const auto vector = embed_one(*e, input, EmbedTask::query(), std::nullopt);
    ASSERT_FALSE(vector.has_value());
    EXPECT_EQ(vector.error().kind(), InferErrorKind::BadInput);
    EXPECT_EQ(vector.error().message(), "bad input: input of " + std::to_string(count) +
                                            " tokens exceeds the context (" + std::to_string(c.positions) + ")");
  }
}

TEST_F(LlamaEmbedderTest, InputWithoutTokensIsRefusedNotAnsweredWithTheLastVector) {
  // A causal model that adds no start token: an empty raw input has no tokens at all.
  testing::TinyModelOptions options;
  options.flags = {{"tokenizer.ggml.add_bos_token", false}};
  const auto e = embedder(model("no-bos.gguf", options, true));
  // Leaves a pooled vector behind in the embedder, which an input that decodes nothing could
  // otherwise hand back as its own result.
  ASSERT_TRUE(embed_one(*e, "something first", {Kind::Raw, std::nullopt}, std::nullopt).has_value());

  // The valid input comes first, so this also shows that one bad input fails the whole call and no
  // partial list is returned.
  const std::vector<std::string> inputs{"fine", ""};
  const auto vectors = e->embed(inputs, {Kind::Raw, std::nullopt}, std::nullopt);
  ASSERT_FALSE(vectors.has_value());
  EXPECT_EQ(vectors.error().kind(), InferErrorKind::BadInput);
  EXPECT_EQ(vectors.error().message(), "bad input: input has no tokens");
}

TEST_F(LlamaEmbedderTest, CausalModelInputsDoNotInfluenceEachOther) {
  const auto e = embedder(model("generator.gguf", {}, true));
  const auto first = embed_one(*e, "the first input", EmbedTask::query(), std::nullopt);
  // Starts with the same words as the other two calls and then goes on. A causal model keeps past
  // positions in its context memory, so anything left over from this call would change the third
  // result.
  ASSERT_TRUE(embed_one(*e, "the first input and something after it", EmbedTask::query(), 4).has_value());
  const auto again = embed_one(*e, "the first input", EmbedTask::query(), std::nullopt);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_NEAR(norm(*first), 1.0, 1e-5);
}

TEST_F(LlamaEmbedderTest, ThreadsShareOneEmbedder) {
  const auto e = embedder(model("embedder.gguf"));
  const std::vector<std::string> inputs{"river stone", "green light", "house of stone", "light river"};
  const auto expected = e->embed(inputs, EmbedTask::query(), std::nullopt);
  ASSERT_TRUE(expected.has_value());
  // One slot per thread, sized before any thread starts: each thread writes only its own element
  // and the vector never reallocates under them, so the results need no lock.
  std::vector<std::optional<std::expected<std::vector<std::vector<float>>, InferError>>> results(4);
  {
    // The inner scope matters: a jthread joins when it is destroyed, so all four have finished by
    // the closing brace and the loop below reads completed results.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = e->embed(inputs, EmbedTask::query(), std::nullopt); });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, *expected);
  }
}

TEST_F(LlamaEmbedderTest, LoadingFailuresAreThoseOfTheModel) {
  const auto missing = dir_.file("missing.gguf");
  ::testing::internal::CaptureStderr();
  const auto made = new_embedder(missing, std::nullopt, tiny());
  ::testing::internal::GetCapturedStderr();
  // The capture is closed before the first assertion. An ASSERT that returned with it still open
  // would make the next CaptureStderr() abort, as gtest allows one at a time.
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "could not load: llama.cpp could not load " + missing.string());

  // Without `multimodal` a projector path is not even opened.
  const auto text_only = new_embedder(model("embedder.gguf"), missing, tiny());
  ASSERT_TRUE(text_only.has_value()) << text_only.error().message();
  EXPECT_EQ((*text_only)->modalities(), std::vector<std::string>{"text"});

  ::testing::internal::CaptureStderr();
  // The same two paths as in the call above with only the flag changed, so it is the flag that
  // decides whether the projector is loaded, and the message names the projector rather than the
  // weights.
  const auto with_projector = new_embedder(model("embedder.gguf"), missing, tiny(std::nullopt, 2048, true));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(with_projector.has_value());
  EXPECT_EQ(with_projector.error().message(), "could not load: could not load mmproj " + missing.string());
}

// ---------------------------------------------------------------------------------------------------------
// Loading by catalogue id

class LoadEmbedderTest : public LlamaEmbedderTest {
 protected:
  // Installs under the same "models" directory that manager() opens; the two paths have to stay
  // equal, or nothing installed here would be found. The entry returned goes into a catalogue
  // entry's files.
  FileEntry install(const std::string& id, const std::string& role, const std::string& path,
                    const std::filesystem::path& source) {
    return testing::install_model_file(dir_.path() / "models", id, role, path, source);
  }

  // Leaves space_version unset, so a test that wants the catalogue to name a version sets it
  // afterwards.
  CatalogEntry entry(const std::string& id, std::vector<FileEntry> files) {
    CatalogEntry e;
    e.id = id;
    e.engine = "llama.cpp";
    e.kinds = {ModelKind::embed};
    e.files = std::move(files);
    return e;
  }

  ModelManager manager(std::vector<CatalogEntry> entries) {
    Catalog catalog;
    catalog.models = std::move(entries);
    auto made = ModelManager::create(dir_.path() / "models", std::move(catalog));
    if (!made) throw std::runtime_error(made.error().message());
    return std::move(*made);
  }
};

TEST_F(LoadEmbedderTest, FindsTheEntryAndItsReadyFiles) {
  const auto weights = model("embedder.gguf");
  const auto notes = dir_.file("notes.txt");
  std::ofstream(notes) << "not a projector";

  CatalogEntry ready = entry("ready", {install("ready", "model", "gguf/tiny.gguf", weights)});
  ready.space_version = "catalogue-version";
  // The entry's one file is installed, but under the role "tokenizer"; without a file in the
  // "model" role there are no weights to load.
  CatalogEntry no_model = entry("no-model", {install("no-model", "tokenizer", "tok.gguf", weights)});
  // Listed in the catalogue but never put on disk. The entry is refused below even though tiny()
  // asks for text only, so a missing projector counts against the whole entry.
  FileEntry absent_projector{"mmproj", "mmproj.gguf", "https://example.invalid/mmproj.gguf", 10, "00"};
  CatalogEntry projector_missing =
      entry("projector-missing", {install("projector-missing", "model", "tiny.gguf", weights), absent_projector});
  FileEntry unverified = install("unverified", "model", "tiny.gguf", weights);
  // The file stays on disk as installed and only the catalogue's digest is replaced, so a file
  // being present is not enough for it to count as downloaded.
  unverified.sha256 = std::string(64, '0');
  const ModelManager m = manager({ready, no_model, projector_missing, entry("unverified", {unverified})});

  const auto loaded = load_embedder(m, "ready", tiny("given"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // The catalogue's version wins over the "given" one in the options.
  EXPECT_EQ((*loaded)->space(std::nullopt).version, "catalogue-version");
  EXPECT_EQ((*loaded)->model_path(), dir_.path() / "models" / "ready" / "gguf/tiny.gguf");
  EXPECT_TRUE((*loaded)->embed(std::vector<std::string>{"x"}, EmbedTask::query(), std::nullopt).has_value());

  struct Case {
    const char* id;
    std::string message;
  };
  const Case cases[] = {
      {"unknown", "model not in the catalog: unknown"},
      {"no-model", "model not downloaded: no-model"},
      {"projector-missing", "model not downloaded: projector-missing"},
      {"unverified", "model not downloaded: unverified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto refused = load_embedder(m, c.id, tiny());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST_F(LoadEmbedderTest, KeepsTheGivenVersionWhenTheEntryHasNone) {
  // entry() sets no space_version, so the version in the options is the only one there is and has
  // to reach the space description.
  const ModelManager m = manager({entry("plain", {install("plain", "model", "tiny.gguf", model("embedder.gguf"))})});
  const auto loaded = load_embedder(m, "plain", tiny("given"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ((*loaded)->space(std::nullopt).version, "given");
}

}  // namespace
}  // namespace tolm::infer
