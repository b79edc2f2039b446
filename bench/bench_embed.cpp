// Embedding throughput of the llama.cpp embedder against its floor: the same passages run through a bare
// loop over llama.cpp's own API (tokenize, fill a batch, decode, read the pooled vector), on the same tiny
// BERT-architecture model with the same context settings, timed in the same rounds (rondas.h). Goal: the
// embedder at most 1.1 times the bare loop, in processor time.

#include <benchmark/benchmark.h>
#include <llama.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "correr.h"
#include "scoped.h"
#include "tiny_models.h"
#include "tolm/infer/embed.h"
#include "tolm/infer/llama.h"

namespace {

using namespace tolm::infer;

constexpr int kPassages = 256;
constexpr int kWordsPerPassage = 90;  // about 100 tokens with the prefix and the closing tokens
// One thread each: the comparison is of the work around llama.cpp, and a single thread keeps the figures
// steady on a shared machine.
constexpr std::int32_t kThreads = 1;
constexpr std::uint32_t kContext = 2048;  // what the application asks for

// The tiny model and the passages, made once for both benchmarks.
struct Fixture {
  testing::TempDir dir;
  std::filesystem::path model_path = dir.file("embedder.gguf");
  std::vector<std::string> passages;

  Fixture() {
    testing::write_tiny_embedder(model_path);
    static const char* const kWords[] = {"river", "stone", "light", "house", "green", "north",
                                         "water", "field", "glass", "winter", "paper", "music"};
    constexpr std::size_t kWordCount = std::size(kWords);
    for (int p = 0; p < kPassages; ++p) {
      std::string text;
      for (int w = 0; w < kWordsPerPassage; ++w) {
        if (w > 0) text += ' ';
        text += kWords[static_cast<std::size_t>(p * 7 + w * (p % 5 + 1)) % kWordCount];
      }
      passages.push_back(std::move(text));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const EmbedTask kTask = EmbedTask::document("Field notes");

// The embedder against its floor, the bare loop, in rounds: one thread each, so processor time.
void BM_Embed(benchmark::State& state) {
  Fixture& f = fixture();
  EmbedOptions options;
  options.model = "tiny";
  options.threads = kThreads;
  options.n_ctx = kContext;
  const auto embedder = new_embedder(f.model_path, std::nullopt, options);
  if (!embedder) throw std::runtime_error(embedder.error().message());

  const auto model = load_model(f.model_path, false);
  if (!model) throw std::runtime_error(model.error().message());
  ContextParams params;
  params.threads = kThreads;
  params.n_ctx = params.n_batch = params.n_ubatch = kContext;
  params.embeddings = params.pooling = true;
  const auto context = new_context(*model, params);
  if (!context) throw std::runtime_error(context.error().message());
  const llama_vocab* vocab = llama_model_get_vocab(model->get());
  const auto width = static_cast<std::size_t>(llama_model_n_embd_out(model->get()));
  const std::string prefix = task_prefix(kTask);
  llama_batch batch = llama_batch_init(static_cast<int32_t>(kContext), 0, 1);
  std::vector<llama_token> tokens;
  std::size_t token_count = 0;
  const auto bare_loop = [&] {
    token_count = 0;
    for (const std::string& passage : f.passages) {
      const std::string text = prefix + passage;
      tokens.resize(text.size() + 8);
      const int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                       static_cast<int32_t>(tokens.size()), true, false);
      if (n <= 0) throw std::runtime_error("tokenize");
      llama_memory_clear(llama_get_memory(context->get()), true);
      for (int32_t i = 0; i < n; ++i) {
        batch.token[i] = tokens[static_cast<std::size_t>(i)];
        batch.pos[i] = i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = 1;
      }
      batch.n_tokens = n;
      if (llama_decode(context->get(), batch) != 0) throw std::runtime_error("decode");
      const float* pooled = llama_get_embeddings_seq(context->get(), 0);
      if (pooled == nullptr) throw std::runtime_error("no pooled vector");
      std::vector<float> vector(pooled, pooled + width);
      benchmark::DoNotOptimize(vector.data());
      token_count += static_cast<std::size_t>(n);
    }
  };

  const auto rondas = nerith::bench::en_rondas(
      state, {"embedder / bare loop", 1.1, nerith::bench::Reloj::procesador},
      [&] {
        auto vectors = (*embedder)->embed(f.passages, kTask, std::nullopt);
        if (!vectors) throw std::runtime_error(vectors.error().message());
        benchmark::DoNotOptimize(vectors->data());
      },
      bare_loop);
  llama_batch_free(batch);
  state.counters["passages/s"] = nerith::bench::por_segundo(rondas, kPassages);
  state.counters["tokens/passage"] = static_cast<double>(token_count) / kPassages;
}

BENCHMARK(BM_Embed)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply(nerith::bench::medir<3>);

}  // namespace

// llama.cpp stays quiet unless TOLM_INFER_LOG is set.
int main(int argc, char** argv) { return nerith::bench::correr(argc, argv, "."); }
