// Greedy generation speed of the text generation service's local engine against its floor: a bare greedy
// loop over llama.cpp's own API (tokenize the prompt, evaluate it, then sample, detokenize and evaluate
// token after token) on the same tiny chat model with the same context settings. Both reuse the prompt the
// context already holds, as the service does for a repeated prompt. The two are timed in the same rounds
// (rondas.h); goal: the service at most 1.1 times the bare loop, in processor time.

#include <benchmark/benchmark.h>
#include <llama.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ia/generacion.h"
#include "ia/modelos.h"
#include "correr.h"
#include "installed.h"
#include "nucleo/estado.h"
#include "scoped.h"
#include "tiny_models.h"
#include "tolm/infer/chat.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/llama.h"

namespace {

namespace inf = tolm::infer;

constexpr std::uint32_t kMaxTokens = 256;
// One thread each: the comparison is of the work around llama.cpp, and one thread keeps the figures steady
// on a shared machine.
constexpr std::int32_t kThreads = 1;
constexpr std::string_view kModelo = "chat";
const std::vector<inf::ChatMessage> kMensajes = {
    {"You answer questions about documents in one short sentence.", inf::ChatRole::System},
    {"What does the third chapter say about rivers and the stone bridges near the old mill?", inf::ChatRole::User},
};

inf::GenerateOptions opciones() {
  inf::GenerateOptions o = nerith::OPCIONES_LENGUAJE;
  o.threads = kThreads;
  return o;
}

// The tiny model installed as the only catalogue model of a data directory's manager.
struct Fixture {
  inf::testing::TempDir dir;
  std::filesystem::path fuente = dir.file("chat.gguf");
  std::unique_ptr<nerith::Estado> estado;

  Fixture() {
    inf::testing::write_tiny_generator(fuente);
    const auto modelos = dir.path() / "datos" / "modelos";
    inf::CatalogEntry entrada;
    entrada.id = std::string(kModelo);
    entrada.kind = inf::ModelKind::generate;
    entrada.kinds = {inf::ModelKind::generate};
    entrada.engine = "llama.cpp";
    entrada.platforms = {inf::Platform::linux};
    entrada.files = {inf::testing::install_model_file(modelos, entrada.id, "model", "chat.gguf", fuente)};
    inf::Catalog catalogo;
    catalogo.models = {entrada};
    auto gestor = inf::ModelManager::create(modelos, std::move(catalogo));
    if (!gestor) throw std::runtime_error(gestor.error().message());
    auto compartido = std::make_shared<inf::ModelManager>(std::move(*gestor));
    // The service's language model, loaded with one thread like the floor's.
    auto generador = inf::new_generator(fuente, opciones());
    if (!generador) throw std::runtime_error(generador.error().message());
    compartido->loaded_generator().with(
        [&](auto& ranura) { ranura.emplace(inf::Loaded<inf::Generator>{entrada.id, *generador}); });
    estado = std::make_unique<nerith::Estado>(dir.path() / "datos");
    estado->gestor.poner(compartido);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The service's local loop against its floor, the bare greedy loop, in rounds: one thread each, so processor
// time.
void BM_Generate(benchmark::State& state) {
  Fixture& f = fixture();
  const auto model = inf::load_model(f.fuente, false);
  if (!model) throw std::runtime_error(model.error().message());
  inf::ContextParams params;
  params.threads = kThreads;
  params.n_ctx = nerith::OPCIONES_LENGUAJE.n_ctx;
  const auto context = inf::new_context(*model, params);
  if (!context) throw std::runtime_error(context.error().message());
  llama_context* ctx = context->get();
  const llama_vocab* vocab = llama_model_get_vocab(model->get());
  llama_sampler* greedy = llama_sampler_init_greedy();
  llama_batch batch = llama_batch_init(512, 0, 1);
  const auto add = [&](llama_token token, llama_pos pos, bool logits) {
    batch.token[batch.n_tokens] = token;
    batch.pos[batch.n_tokens] = pos;
    batch.n_seq_id[batch.n_tokens] = 1;
    batch.seq_id[batch.n_tokens][0] = 0;
    batch.logits[batch.n_tokens] = logits;
    ++batch.n_tokens;
  };
  const std::string prompt = inf::chat_prompt("llama", kMensajes, true);
  std::vector<llama_token> tokens(prompt.size() + 8);
  std::size_t generated = 0;
  bool first = true;
  const auto bare_loop = [&] {
    const int32_t n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                                     static_cast<int32_t>(tokens.size()), false, true);
    if (n <= 1 || n > 512) throw std::runtime_error("tokenize");
    // The whole prompt the first time; afterwards only its last token, over the positions before it.
    const int32_t keep = first ? 0 : n - 1;
    first = false;
    llama_memory_seq_rm(llama_get_memory(ctx), 0, keep, -1);
    batch.n_tokens = 0;
    for (int32_t i = keep; i < n; ++i) add(tokens[static_cast<std::size_t>(i)], i, i + 1 == n);
    if (llama_decode(ctx, batch) != 0) throw std::runtime_error("decode");

    std::string answer;
    std::array<char, 256> piece{};
    llama_pos pos = n;
    generated = 0;
    for (std::uint32_t sampled = 0; sampled < kMaxTokens; ++sampled) {
      const llama_token token = llama_sampler_sample(greedy, ctx, -1);
      if (llama_vocab_is_eog(vocab, token)) break;
      const int32_t length =
          llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
      if (length > 0) answer.append(piece.data(), static_cast<std::size_t>(length));
      batch.n_tokens = 0;
      add(token, pos++, true);
      if (llama_decode(ctx, batch) != 0) throw std::runtime_error("decode");
      ++generated;
    }
    benchmark::DoNotOptimize(answer.data());
  };

  nerith::OpcionesGenerar o;
  o.motor = "local";
  o.max_tokens = kMaxTokens;
  o.temperature = 0.0F;
  o.system = kMensajes[0].content;
  std::size_t pieces = 0;
  const nerith::SalidaTrozos enviar = [&](std::string_view) {
    ++pieces;
    return true;
  };
  const auto local = [&] {
    const auto answer = nerith::generar_texto(*f.estado, o, kMensajes[1].content, enviar);
    if (!answer) throw std::runtime_error(answer.error().mensaje);
    benchmark::DoNotOptimize(answer->data());
  };

  const auto rondas = nerith::bench::en_rondas(
      state, {"local loop / bare greedy loop", 1.1, nerith::bench::Reloj::procesador},
      local, bare_loop);
  llama_batch_free(batch);
  llama_sampler_free(greedy);
  // The tokens the service evaluated after the prompt, counted as the floor counts its own.
  auto generador = nerith::modelo_de_lenguaje(**nerith::gestor_modelos(*f.estado), std::nullopt);
  const auto prompt_tokens = inf::tokenize(generador->model(), inf::chat_prompt("llama", kMensajes, true), false, true);
  const std::size_t servicio = generador->lock()->cached_tokens.size() - prompt_tokens->size();
  state.counters["tokens"] = static_cast<double>(servicio);
  state.counters["tokens/s"] = nerith::bench::por_segundo(rondas, static_cast<double>(servicio));
  state.counters["floor_tokens"] = static_cast<double>(generated);
}

BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply(nerith::bench::medir<3>);

}  // namespace

// llama.cpp stays quiet unless TOLM_INFER_LOG is set.
int main(int argc, char** argv) { return nerith::bench::correr(argc, argv, "."); }
