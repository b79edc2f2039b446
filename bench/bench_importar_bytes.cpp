// Memory of `importar_bytes`, the command that takes a whole document as a JSON list of byte values, through
// the real bridge (`Puente`) and command table, for a table of document sizes. Each size runs twice, each run
// in a process of its own that generates the document, builds the call's argument text, starts counting its
// peak resident size, and then either makes the call or ends; the figure is the first's peak over the
// second's, so what the call costs beyond the argument text the bridge already holds (3.6 bytes of text per
// byte of document). Goal: at most twice the document's size.
//
//   bench_importar_bytes [--una-vez]   prints the table; exits 1 when a goal is missed; with --una-vez, the
//                                      1 MB document alone, and exits 1 only when a call fails
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "comandos/registro.h"
#include "nucleo/estado.h"
#include "pico_propio.h"
#include "una_vez.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "ventana/buzon.h"
#include "ventana/puente.h"

namespace {

namespace fs = std::filesystem;
using namespace nerith;

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "bench_importar_bytes: %s\n", que.c_str());
  std::exit(2);
}

// Answers land here; the bench only waits for its one answer.
struct Salida final : Buzon::Salida {
  std::string respuesta_;
  bool llegada = false;
  void lote(std::string) override {}
  void respuesta(std::uint64_t, std::string texto) override {
    respuesta_ = std::move(texto);
    llegada = true;
  }
};

int hacer(bool llamar, int megas, const fs::path& carpeta);

// The child: a document of about `megas` MB, its argument text, then the call (or nothing). Writes its peak
// to <carpeta>/kb.
int hijo(bool llamar, int megas, const fs::path& carpeta) {
  bench::reiniciar_pico();  // not the parent's peak, which a child may start with
  const int hecho = hacer(llamar, megas, carpeta);
  std::ofstream(carpeta / "kb") << bench::pico_propio_kb();
  return hecho;
}

int hacer(bool llamar, int megas, const fs::path& carpeta) {
  // The program as a call finds it: its state, command table and bridge.
  const fs::path datos = carpeta / "datos";
  fs::create_directories(datos / "ficheros");
  auto estado = std::make_shared<Estado>(datos);
  estado->biblioteca.con([&](Biblioteca& b) { b.raiz = datos; });
  TablaComandos tabla;
  registrar_comandos(tabla, estado);
  Salida salida;
  std::vector<std::function<void()>> programadas;
  std::mutex cerrojo;
  auto buzon = std::make_shared<Buzon>(
      [&](std::function<void()> f) {
        std::lock_guard bloqueo(cerrojo);
        programadas.push_back(std::move(f));
      },
      salida);
  Puente puente(std::move(tabla), buzon, "nerith://main");

  const fs::path fuente = carpeta / "fuente.tolm";
  tolm::docgen::Options o;
  o.units = 10;
  o.images = false;
  if (auto escrito = tolm::docgen::write_document(o, fuente); !escrito) fallar(escrito.error().message());
  if (auto hecho = tolm::format::testing::run_sql(
          fuente, fmt::format("INSERT INTO blobs VALUES ('relleno', 'x', '', randomblob({}))", megas << 20));
      !hecho) {
    fallar(hecho.error().message());
  }
  std::string argumentos;
  {
    std::ifstream entrada(fuente, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    std::size_t largo = 64;
    for (unsigned char b : bytes) largo += (b >= 100 ? 3 : b >= 10 ? 2 : 1) + 1;
    argumentos.reserve(largo);
    argumentos = R"({"nombre":"soltado.tolm","datos":[)";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) argumentos += ',';
      argumentos += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    argumentos += "]}";
  }
  fs::remove(fuente);
  // From here on the process holds the argument text, as the bridge does when a call arrives.
  bench::reiniciar_pico();
  if (!llamar) return 0;
  puente.recibir(Llamada{1, "nerith://main", true, "importar_bytes", std::move(argumentos)});
  while (!salida.llegada) {
    std::vector<std::function<void()>> ahora;
    {
      std::lock_guard bloqueo(cerrojo);
      ahora.swap(programadas);
    }
    for (auto& f : ahora) f();
    if (ahora.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return salida.respuesta_.starts_with(R"([0,[{"nombre":"soltado.tolm","ok":true)") ? 0 : 3;
}

// Peak resident megabytes of a child.
double pico_mb(bool llamar, int megas, const fs::path& carpeta) {
  if (!bench::correr_hijo({llamar ? "--llamar" : "--nada", std::to_string(megas), carpeta.string()})) {
    fallar(fmt::format("the child for {} MB failed", megas));
  }
  std::error_code error;
  fs::remove_all(carpeta / "datos", error);
  long kb = 0;
  std::ifstream(carpeta / "kb") >> kb;
  return static_cast<double>(kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return hijo(std::string_view(argv[1]) == "--llamar", std::atoi(argv[2]), argv[3]);
  bench::tomar_una_vez(argc, argv);
  const std::vector<int> tamanos = bench::una_vez() ? std::vector<int>{1} : std::vector<int>{1, 4, 16, 64};
  const fs::path carpeta = fs::temp_directory_path() / fmt::format("nerith-bench-importar-bytes-{}", ::getpid());
  fs::create_directories(carpeta);
  bool bien = true;
  std::printf("%8s %14s %14s %10s %6s\n", "doc MB", "text only MB", "with call MB", "call MB", "x doc");
  for (int megas : tamanos) {
    const double texto = pico_mb(false, megas, carpeta);
    const double llamada = pico_mb(true, megas, carpeta);
    const double coste = llamada - texto;
    const double doc = static_cast<double>(megas) * 1.048576;
    const bool cumple = coste <= 2 * doc;
    bien = bien && cumple;
    std::printf("%8.1f %14.1f %14.1f %10.1f %6.2f %s\n", doc, texto, llamada, coste, coste / doc,
                cumple ? "ok" : "MISSED (goal: at most 2x)");
  }
  std::error_code error;
  fs::remove_all(carpeta, error);
  return bien || bench::una_vez() ? 0 : 1;
}
