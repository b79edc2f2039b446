// Peak memory of concurrent first requests for one document: eight threads asking the cache of open
// documents at once for a gzip document it does not hold yet (as eight image requests of a page do), against
// one thread asking once. Each runs in a process of its own, which measures its own peak resident size (reset
// as it starts, read from /proc when it is done: the kernel's count for a child started from the parent also
// holds the parent's peak, larger than either case here). The goal: eight requests at most 1.2 times one (the document is inflated and read once, and the
// later askers wait for it). The document is generated into a temporary folder, removed at the end, and
// imported into a library there as the program imports it; each child reads that library as the program
// reads it at its start.
//
//   bench_abrir_concurrente [--una-vez]   prints both peaks and their ratio; exits 1 when the goal is missed
//                                         (with --una-vez, only when a case fails)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "comprimir.h"
#include "entradas.h"
#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "pico_propio.h"
#include "tolm/docgen/docgen.h"
#include "una_vez.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "bench_abrir_concurrente: %s\n", que.c_str());
  std::exit(2);
}

// The child: the library of the data directory <carpeta>, then `hilos` threads ask for the entry `id` at once.
// Writes its peak to <carpeta>/kb.
int pedir(int hilos, const fs::path& carpeta, const std::string& id) {
  nerith::bench::reiniciar_pico();
  nerith::Estado estado(carpeta);
  estado.biblioteca.con([&](nerith::Biblioteca& b) { b = nerith::leer_biblioteca(carpeta); });
  const int fallos =
      nerith::bench::a_la_vez(hilos, [&] { return nerith::obtener_documento(estado, id).has_value(); });
  if (fallos != 0) return 1;
  std::ofstream(carpeta / "kb") << nerith::bench::pico_propio_kb();
  return 0;
}

// Peak resident kilobytes of this program run as a child asking with `hilos` threads.
long pico_kb(int hilos, const fs::path& carpeta, const std::string& id) {
  if (!nerith::bench::correr_hijo({"--pedir", std::to_string(hilos), carpeta.string(), id})) {
    fallar("a child failed to open the document");
  }
  long kb = -1;
  std::ifstream(carpeta / "kb") >> kb;
  if (kb <= 0) fallar("a child did not tell its peak");
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--pedir") return pedir(std::atoi(argv[2]), argv[3], argv[4]);
  nerith::bench::tomar_una_vez(argc, argv);

  const fs::path carpeta = fs::temp_directory_path() / ("nerith-bench-abrir-" + std::to_string(::getpid()));
  fs::create_directories(carpeta);
  const fs::path plano = carpeta / "plano.tolm";
  const fs::path ruta = carpeta / "documento.tolm.gz";
  tolm::docgen::Options opciones;
  opciones.units = 1500;
  opciones.fragments_per_unit = 6;
  opciones.dims = 64;
  if (auto escrito = tolm::docgen::write_document(opciones, plano); !escrito) fallar(escrito.error().message());
  if (!nerith::bench::comprimir(plano, ruta, 6)) fallar("cannot write the gzip document");
  const auto inflado = fs::file_size(plano);
  fs::remove(plano);
  std::string id;
  {
    nerith::Estado estado(carpeta);
    estado.biblioteca.con([&](nerith::Biblioteca& b) { b.raiz = carpeta; });
    id = nerith::bench::importar(estado, ruta).id;
  }

  const long uno = pico_kb(1, carpeta, id);
  const long ocho = pico_kb(8, carpeta, id);
  const double razon = static_cast<double>(ocho) / static_cast<double>(uno);
  std::printf("document: %.1f MB gzip, %.1f MB inflated\n", static_cast<double>(fs::file_size(ruta)) / 1e6,
              static_cast<double>(inflado) / 1e6);
  std::printf("peak RSS, 1 first request:   %8.1f MB\n", static_cast<double>(uno) / 1024.0);
  std::printf("peak RSS, 8 first requests:  %8.1f MB\n", static_cast<double>(ocho) / 1024.0);
  std::printf("ratio: %.2fx (goal: at most 1.2x)\n", razon);
  std::error_code error;
  fs::remove_all(carpeta, error);
  return razon <= 1.2 || nerith::bench::una_vez() ? 0 : 1;
}
