// Opening a document as the reader does — the `abrir` body, then `unidades` for a window of 20 units —
// against the floor: the format library's own open and the same reads, with the window copied from memory,
// in the same run. Every iteration opens the file anew (the open-document cache is emptied first).
//
// The document (2,000 units, 6,000 fragments, facsimiles, figures and vectors) is generated into a temporary
// folder and imported into a library there as the program imports it. The goal is a ratio of at most 1.2.

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "comandos/lectura.h"
#include "correr.h"
#include "entradas.h"
#include "floor_ratio.h"
#include "nucleo/estado.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/figure.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"

namespace {

namespace fs = std::filesystem;
namespace tf = tolm::format;

struct Fixture {
  fs::path carpeta;
  fs::path ruta;
  std::string id;
  std::shared_ptr<nerith::Estado> estado;

  Fixture() {
    std::random_device azar;
    carpeta = fs::temp_directory_path() / ("nerith-bench-comandos-" + std::to_string(azar()));
    fs::create_directories(carpeta);
    ruta = carpeta / "libro.tolm";
    tolm::docgen::Options opciones;
    opciones.units = 2000;
    opciones.dims = 64;
    if (auto r = tolm::docgen::write_document(opciones, ruta); !r) throw std::runtime_error(r.error().message());
    estado = std::make_shared<nerith::Estado>(carpeta);
    estado->biblioteca.con([&](nerith::Biblioteca& b) { b.raiz = carpeta; });
    id = nerith::bench::importar(*estado, ruta).id;
  }
  ~Fixture() { fs::remove_all(carpeta); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Abrir(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    nerith::cerrar_documento(*f.estado, f.id);
    auto resumen = nerith::cuerpo_abrir(*f.estado, f.id);
    auto ventana = nerith::cuerpo_unidades(*f.estado, f.id, 991, 1010);
    if (!resumen || !ventana || ventana->size() != 20) state.SkipWithError("the commands failed");
    benchmark::DoNotOptimize(resumen);
    benchmark::DoNotOptimize(ventana);
  }
}

void BM_Floor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto lector = tf::open_path(f.ruta);
    if (!lector) {
      state.SkipWithError("open failed");
      break;
    }
    auto unidades = tf::read_units(*lector);
    auto documento = tf::read_document(*lector);
    auto meta = tf::read_meta(*lector);
    auto secciones = tf::read_sections(*lector);
    auto espacios = tf::read_spaces(*lector);
    auto figuras = tf::read_figures(*lector);
    auto fragmentos = tf::read_fragments(*lector);
    auto extensiones = tf::read_extensions(*lector);
    if (!unidades || !documento || !meta || !secciones || !espacios || !figuras || !fragmentos || !extensiones)
      state.SkipWithError("a read failed");
    std::vector<tf::Unit> ventana(unidades->begin() + 990, unidades->begin() + 1010);
    benchmark::DoNotOptimize(ventana);
    benchmark::DoNotOptimize(fragmentos);
  }
}

BENCHMARK(BM_Abrir)->Name("abrir/2000")->Unit(benchmark::kMillisecond)->Apply(nerith::bench::medir<2>);
BENCHMARK(BM_Floor)->Name("floor/2000")->Unit(benchmark::kMillisecond)->Apply(nerith::bench::medir<2>);

}  // namespace

int main(int argc, char** argv) { return nerith::bench::run_with_floor_ratios(argc, argv, "."); }
