// Re-vectorising a generated 2,000-unit document (6,000 fragments) with a tiny local embedder, into a copy
// beside it, against its floor: the same embedder embedding the same fragment texts in the same batches, and
// a bare write of the vectors to a file. The command's own work on top of that floor is copying the
// document, storing the vectors, finishing, validating and hashing the new file and recording it in the
// library. The two are timed in the same rounds (rondas.h); goal: the command at most 1.3 times the floor, in
// wall time. The document is imported into the library as the program imports it. A run once (`--una-vez`)
// re-vectorises a document of 200 units.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "comandos/lectura.h"
#include "comandos/revectorizar.h"
#include "correr.h"
#include "entradas.h"
#include "ia/espacios.h"
#include "installed.h"
#include "nucleo/estado.h"
#include "scoped.h"
#include "tiny_models.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/infer/embed.h"
#include "tolm/infer/manager.h"

namespace {

namespace fs = std::filesystem;
namespace inf = tolm::infer;
namespace tf = tolm::format;

// The document's units: 2,000, or 200 in a run once (`--una-vez`).
std::uint64_t unidades() { return nerith::bench::una_vez() ? 200 : 2000; }
constexpr std::uint64_t kDims = 32;  // the tiny embedder's native width
constexpr std::string_view kModelo = "vectores";
// One thread: the comparison is of the work around llama.cpp, and one thread keeps the figures steady on a
// shared machine.
constexpr std::int32_t kThreads = 1;

// A data directory whose only catalogue model is the tiny embedder, loaded once with one thread and shared
// by the command (through the manager's cache) and the floor; and the library entry of the document.
struct Fixture {
  inf::testing::TempDir dir;
  fs::path raiz = dir.path() / "datos";
  fs::path documento = raiz / "libro.tolm";
  std::unique_ptr<nerith::Estado> estado;
  nerith::Entrada entrada;
  std::shared_ptr<inf::Embedder> embedder;
  std::vector<std::string> textos;
  std::optional<std::string> titulo;

  Fixture() {
    const fs::path fuente = dir.file("vectores.gguf");
    inf::testing::write_tiny_embedder(fuente);
    fs::create_directories(raiz / "ficheros");
    const fs::path modelos = raiz / "modelos";
    inf::CatalogEntry e;
    e.id = std::string(kModelo);
    e.kind = inf::ModelKind::embed;
    e.kinds = {inf::ModelKind::embed};
    e.engine = "llama.cpp";
    e.format = "gguf";
    e.platforms = {inf::Platform::linux};
    e.files = {inf::testing::install_model_file(modelos, e.id, "model", "vectores.gguf", fuente)};
    inf::Catalog catalogo;
    catalogo.models = {e};
    catalogo.recommendations["linux"] = {{"embed", {e.id}}};
    auto gestor = inf::ModelManager::create(modelos, std::move(catalogo));
    if (!gestor) throw std::runtime_error(gestor.error().message());
    auto compartido = std::make_shared<inf::ModelManager>(std::move(*gestor));
    inf::EmbedOptions opciones = nerith::OPCIONES_EMBED;
    opciones.threads = kThreads;
    auto cargado = inf::load_embedder(*compartido, e.id, opciones);
    if (!cargado) throw std::runtime_error(cargado.error().message());
    embedder = std::move(*cargado);
    compartido->loaded_embedders().with([&](auto& cache) { cache.insert_or_assign(e.id, embedder); });

    estado = std::make_unique<nerith::Estado>(raiz);
    estado->gestor.poner(compartido);
    tolm::docgen::Options o;
    o.units = unidades();
    if (auto escrito = tolm::docgen::write_document(o, documento); !escrito) {
      throw std::runtime_error(escrito.error().message());
    }
    estado->biblioteca.con([&](nerith::Biblioteca& b) { b.raiz = raiz; });
    entrada = nerith::bench::importar(*estado, documento);

    auto lector = tf::open_path(documento);
    if (!lector) throw std::runtime_error(lector.error().message());
    auto fragmentos = tf::read_fragments(*lector);
    if (!fragmentos) throw std::runtime_error(fragmentos.error().message());
    textos = nerith::textos_de_fragmentos(*fragmentos);
    auto doc = tf::read_document(*lector);
    if (!doc) throw std::runtime_error(doc.error().message());
    if (const std::string* t = tf::json_to_string(tf::json_member(doc->metadata, "title"))) titulo = *t;
  }

  // The library back to the one entry, as before the first run.
  void reiniciar() {
    estado->biblioteca.con([&](nerith::Biblioteca& b) {
      b.raiz = raiz;
      b.entradas = {entrada};
    });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The command against its floor, the embedder and a bare write of the vectors, in rounds. Wall time: both
// write files, and the command waits for its copy to reach the disk.
void BM_Revectorizar(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path salida = f.raiz / "vectores.bin";
  const inf::EmbedTask tarea = inf::EmbedTask::document(f.titulo);
  std::optional<fs::path> copia;
  nerith::bench::en_rondas(
      state,
      {"revectorizar / embedder and bare write", 1.3, nerith::bench::Reloj::pared},
      [&] {
        nerith::Canal canal(1, nullptr);
        auto nueva =
            nerith::cuerpo_revectorizar(*f.estado, f.entrada.id, {"local", std::nullopt, kDims, "copia"}, canal);
        if (!nueva) throw std::runtime_error(nueva.error().mensaje);
        copia = (*nueva)["ruta"].get<std::string>();
      },
      [&] {
        std::vector<std::vector<float>> vectores;
        vectores.reserve(f.textos.size());
        for (std::size_t desde = 0; desde < f.textos.size(); desde += nerith::kLoteLocal) {
          const std::size_t cuantos = std::min(nerith::kLoteLocal, f.textos.size() - desde);
          auto lote = f.embedder->embed(std::span(f.textos).subspan(desde, cuantos), tarea, kDims);
          if (!lote) throw std::runtime_error(lote.error().message());
          for (auto& v : *lote) vectores.push_back(std::move(v));
        }
        std::FILE* fichero = std::fopen(salida.c_str(), "wb");
        if (!fichero) throw std::runtime_error("cannot write the vectors");
        for (const auto& v : vectores) std::fwrite(v.data(), sizeof(float), v.size(), fichero);
        std::fclose(fichero);
      },
      [&] {
        // A copy never replaces a file: the last one goes, so that each round writes the same name, and the
        // library is back to its one entry.
        if (copia) fs::remove(*copia);
        copia.reset();
        f.reiniciar();
      });
  state.counters["textos"] = static_cast<double>(f.textos.size());
  state.counters["MB"] = static_cast<double>(fs::file_size(f.documento)) / 1e6;
}

// Five rounds: a call takes seconds.
BENCHMARK(BM_Revectorizar)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply(nerith::bench::medir_rondas<5>);

}  // namespace

int main(int argc, char** argv) { return nerith::bench::correr(argc, argv, "."); }
