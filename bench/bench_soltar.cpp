// Dropping a large document on the window, on the program's side: a generated document grown to 500 MB (a
// blob of that size) is handed over as the page hands a dropped file over, in pieces of 1 MiB sent as Base64
// text through the command table (`importar_bytes_abrir`, `importar_bytes_parte` for each piece,
// `importar_bytes_cerrar`), each call's arguments parsed from JSON text as the bridge parses them. The
// counter "pico_MB" is how much the process's peak resident memory grew over the whole drop (goal: less than
// 100 MB, whatever the document's size); "MB" is the document's size. Run with `--mb=N` for another size
// (`--una-vez`: 8 MB unless told).

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "comandos/registro.h"
#include "correr.h"
#include "nucleo/estado.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/base64.h"
#include "tolm/format/testing/database.h"

namespace {

namespace fs = std::filesystem;
using namespace nerith;

std::uint64_t g_megas = 500;
constexpr std::size_t kParte = 1 << 20;  // the page's piece

double pico_mb() {
  rusage uso{};
  ::getrusage(RUSAGE_SELF, &uso);
  return static_cast<double>(uso.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A small generated document with one blob of `megas` MB added (SQLite writes it without holding it).
fs::path documento_grande(const fs::path& carpeta, std::uint64_t megas) {
  const fs::path ruta = carpeta / "grande.tolm";
  tolm::docgen::Options o;
  o.units = 10;
  o.images = false;
  if (auto escrito = tolm::docgen::write_document(o, ruta); !escrito) throw std::runtime_error(escrito.error().message());
  const std::string sql = fmt::format(
      "INSERT INTO blobs (key, mime, sha256, data) VALUES ('relleno', 'application/octet-stream', '', zeroblob({}))",
      megas << 20);
  if (auto hecho = tolm::format::testing::run_sql(ruta, sql); !hecho) {
    throw std::runtime_error("cannot grow the document: " + hecho.error().message());
  }
  return ruta;
}

Contestacion invocar(const TablaComandos& tabla, std::string_view nombre, const std::string& argumentos) {
  const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
  const Tarea* tarea = tabla.buscar(nombre);
  if (!tarea) throw std::runtime_error("no such command");
  return (*tarea)(Argumentos{nombre, &valor, {}}).resultado;
}

void BM_SoltarGrande(benchmark::State& state) {
  const fs::path carpeta = fs::temp_directory_path() / fmt::format("nerith-bench-soltar-{}", ::getpid());
  fs::create_directories(carpeta / "datos" / "ficheros");
  const fs::path fuente = documento_grande(carpeta, g_megas);
  auto estado = std::make_shared<Estado>(carpeta / "datos");
  estado->biblioteca.con([&](Biblioteca& b) { b.raiz = estado->raiz; });
  TablaComandos tabla;
  registrar_comandos(tabla, estado);

  double crecimiento = 0;
  for (auto _ : state) {
    const double antes = pico_mb();
    const Contestacion abierto = invocar(tabla, "importar_bytes_abrir", "{}");
    if (!abierto) throw std::runtime_error(abierto.error());
    const std::string id = abierto->get<std::string>();
    std::ifstream entrada(fuente, std::ios::binary);
    std::vector<char> pieza(kParte);
    while (entrada) {
      entrada.read(pieza.data(), static_cast<std::streamsize>(pieza.size()));
      const auto leidos = static_cast<std::size_t>(entrada.gcount());
      if (leidos == 0) break;
      const std::string parte =
          tolm::format::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pieza.data()), leidos));
      const Contestacion r = invocar(tabla, "importar_bytes_parte", R"({"id":")" + id + R"(","parte":")" + parte + R"("})");
      if (!r) throw std::runtime_error(r.error());
    }
    const Contestacion r = invocar(tabla, "importar_bytes_cerrar", R"({"id":")" + id + R"(","nombre":"grande.tolm"})");
    if (!r || !(*r)[0]["ok"].get<bool>()) throw std::runtime_error(r ? json::escribir(*r) : r.error());
    crecimiento = pico_mb() - antes;
    state.PauseTiming();
    // The library back to empty, for the next run.
    fs::remove(estado->raiz / "ficheros" / ((*r)[0]["entrada"]["id"].get<std::string>() + ".tolm"));
    estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(fuente)) / 1e6;
  state.counters["pico_MB"] = crecimiento;
  std::error_code ignorado;
  fs::remove_all(carpeta, ignorado);
  std::fprintf(stderr, "soltar %.0f MB: peak RSS grew %.1f MB (goal: < 100 MB) %s\n",
               static_cast<double>(g_megas << 20) / 1e6, crecimiento, bench::juzgar(crecimiento < 100));
}

BENCHMARK(BM_SoltarGrande)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> resto;
  std::optional<std::uint64_t> megas;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mb=", 5) == 0) {
      megas = std::stoull(argv[i] + 5);
    } else {
      resto.push_back(argv[i]);
    }
  }
  if (std::find(resto.begin(), resto.end(), std::string_view("--una-vez")) != resto.end()) g_megas = 8;
  if (megas) g_megas = *megas;
  resto.push_back(nullptr);
  return bench::correr(static_cast<int>(resto.size()) - 1, resto.data(), ".");
}
