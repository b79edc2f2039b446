// Memory of gzip-wrapped documents on every road that opens one, through the real command table: a document
// of 15 MB padded to 315 MB inside (300 MiB of free pages, zeros) and gzip-wrapped to under a megabyte, and
// three documents that each hold a blob of 480 MiB (zeros), each about a megabyte gzip-wrapped. Each case
// runs in a process of its own, which measures its own peak resident size (reset as it starts, read from
// /proc when it is done); the figures are that peak over the peak of a process that sets up the same state
// and command table and does nothing (the program's baseline here). Goals:
//   - one `validar` of the padded document: at most 100 MB;
//   - 8 concurrent `validar`, 8 concurrent library searches and 8 concurrent `abrir`: each at most 1.2 times
//     one, in peak resident size (baseline included, as bench_abrir_concurrente counts);
//   - the three blob documents opened one after another and kept open together: at most 300 MB;
//   - the first `abrir` of the padded document: at most 1.5 times `gzip -dc doc.tolm.gz > file`, the two timed
//     in the same rounds (rondas.h), in wall time.
// The documents are generated into a temporary folder, removed at the end, and imported as the program imports
// them into two libraries there (the blob documents only in the second), which each case's process reads as
// the program reads its library at its start.
//
//   bench_inflado [--una-vez]   prints the figures and the goals; exits 1 when a goal is missed; with
//                               --una-vez, each road once, one call at a time (no blob documents), and
//                               exits 1 only when a case fails
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "comandos/registro.h"
#include "comprimir.h"
#include "entradas.h"
#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "pico_propio.h"
#include "rondas.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "una_vez.h"

namespace {

namespace fs = std::filesystem;
using namespace nerith;

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "bench_inflado: %s\n", que.c_str());
  std::exit(2);
}

// The documents of the library: the padded one, a small plain one (so that a search covers several), and the
// three blob documents (none in a run once, whose padded document holds a tenth of the free pages).
struct Documentos {
  fs::path relleno, pequeno;
  std::vector<fs::path> bombas;
};

// `plano` gzip-wrapped at `destino`, then removed.
void comprimir(const fs::path& plano, const fs::path& destino) {
  if (!bench::comprimir(plano, destino, 6)) fallar("cannot compress " + plano.string());
  fs::remove(plano);
}

void sql(const fs::path& ruta, const std::string& texto) {
  if (auto hecho = tolm::format::testing::run_sql(ruta, texto); !hecho) fallar(hecho.error().message());
}

// Rounds of the first abrir against gzip -dc.
constexpr int kRondasAbrir = 5;

Documentos generar(const fs::path& carpeta, bool una_vez) {
  Documentos d;
  tolm::docgen::Options o;
  o.units = 600;
  o.fragments_per_unit = 6;
  const fs::path plano = carpeta / "relleno.tolm";
  if (auto escrito = tolm::docgen::write_document(o, plano); !escrito) fallar(escrito.error().message());
  // 300 MiB of free pages: a table filled with zeros, then dropped.
  sql(plano, fmt::format("CREATE TABLE relleno(x); INSERT INTO relleno VALUES (zeroblob({})); DROP TABLE relleno;",
                         una_vez ? 31457280 : 314572800));
  d.relleno = carpeta / "relleno.tolm.gz";
  comprimir(plano, d.relleno);

  tolm::docgen::Options p;
  p.units = 40;
  p.images = false;
  d.pequeno = carpeta / "pequeno.tolm";
  if (auto escrito = tolm::docgen::write_document(p, d.pequeno); !escrito) fallar(escrito.error().message());

  for (int i = 0; i < (una_vez ? 0 : 3); ++i) {
    tolm::docgen::Options b;
    b.units = 10;
    b.images = false;
    b.seed = static_cast<std::uint64_t>(i) + 7;
    const fs::path bomba = carpeta / fmt::format("bomba{}.tolm", i);
    if (auto escrito = tolm::docgen::write_document(b, bomba); !escrito) fallar(escrito.error().message());
    sql(bomba, "INSERT INTO blobs (key, mime, sha256, data) VALUES ('relleno', 'application/octet-stream', '', "
               "zeroblob(503316480))");
    d.bombas.push_back(carpeta / fmt::format("bomba{}.tolm.gz", i));
    comprimir(bomba, d.bombas.back());
  }
  return d;
}

Contestacion invocar(const TablaComandos& tabla, std::string_view nombre, const std::string& argumentos) {
  const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
  const Tarea* tarea = tabla.buscar(nombre);
  if (!tarea) fallar("no command " + std::string(nombre));
  return (*tarea)(Argumentos{nombre, &valor, {}}).resultado;
}

// `hilos` threads make the same call at once.
void a_la_vez(int hilos, const TablaComandos& tabla, std::string_view nombre, const std::string& argumentos) {
  const int fallos = bench::a_la_vez(hilos, [&] { return invocar(tabla, nombre, argumentos).has_value(); });
  if (fallos != 0) fallar(fmt::format("{} of {} calls of {} failed", fallos, hilos, nombre));
}

// The libraries: the padded and the small document, and the same with the three blob documents.
constexpr std::string_view kBiblioteca = "biblioteca";
constexpr std::string_view kConBombas = "biblioteca-bombas";

// Imports the documents `rutas` into the data directory <carpeta>/<nombre>, which keeps its library file.
void importar_en(const fs::path& carpeta, std::string_view nombre, const std::vector<fs::path>& rutas) {
  const fs::path raiz = carpeta / nombre;
  fs::create_directories(raiz);
  Estado estado(raiz);
  estado.biblioteca.con([&](Biblioteca& b) { b.raiz = raiz; });
  for (const fs::path& ruta : rutas) bench::importar(estado, ruta);
}

// The `{"id":…}` argument of the entry the library holds for the file named `nombre`.
std::string argumento_de(const Biblioteca& b, std::string_view nombre) {
  for (const Entrada& e : b.entradas) {
    if (e.nombre == nombre) return fmt::format(R"({{"id":"{}"}})", e.id);
  }
  fallar("no entry for " + std::string(nombre));
}

// The child: the state over <carpeta>/datos, whose library file is one of the two, then one case. Writes the
// case's milliseconds and its peak to <carpeta>/ms.
int caso(std::string_view que, int hilos, const fs::path& carpeta) {
  // The peak starts here: a child started from the parent may carry the parent's as it starts.
  bench::reiniciar_pico();
  const fs::path datos = carpeta / "datos";
  auto estado = std::make_shared<Estado>(datos);
  const Biblioteca leida = leer_biblioteca(datos);
  estado->biblioteca.con([&](Biblioteca& b) { b = leida; });
  TablaComandos tabla;
  registrar_comandos(tabla, estado);
  const std::string relleno = argumento_de(leida, "relleno.tolm.gz");
  const auto inicio = std::chrono::steady_clock::now();
  if (que == "validar") {
    a_la_vez(hilos, tabla, "validar", relleno);
  } else if (que == "abrir") {
    a_la_vez(hilos, tabla, "abrir", relleno);
  } else if (que == "buscar") {
    a_la_vez(hilos, tabla, "buscar",
             R"({"p":{"ambito":"biblioteca","consulta":"historia del tiempo","modo":"lexica","lengua":"es"}})");
  } else if (que == "bombas") {
    // Opened one after another; the cache keeps them all.
    for (int i = 0; i < 3; ++i) {
      if (!invocar(tabla, "abrir", argumento_de(leida, fmt::format("bomba{}.tolm.gz", i)))) {
        fallar("cannot open a blob document");
      }
    }
  } else if (que != "nada") {
    fallar("unknown case " + std::string(que));
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  std::ofstream(carpeta / "ms") << ms << ' ' << bench::pico_propio_kb();
  return 0;
}

struct Medida {
  double mb = 0;  // peak resident size
  double ms = 0;  // the case's own time
};

Medida medir(std::string_view que, int hilos, const fs::path& carpeta) {
  // No image of an earlier case may be left for this one to reuse: a data directory of its own, with the
  // library file of its case.
  std::error_code error;
  fs::remove_all(carpeta / "datos", error);
  fs::create_directories(carpeta / "datos");
  fs::copy_file(carpeta / (que == "bombas" ? kConBombas : kBiblioteca) / "biblioteca.json",
                carpeta / "datos" / "biblioteca.json");
  if (!bench::correr_hijo({"--caso", std::string(que), std::to_string(hilos), carpeta.string()})) {
    fallar(fmt::format("the case {} x{} failed", que, hilos));
  }
  Medida m;
  long kb = 0;
  std::ifstream(carpeta / "ms") >> m.ms >> kb;
  m.mb = static_cast<double>(kb) / 1024.0;
  return m;
}

// Seconds of `gzip -dc` writing the document to a file.
double gzip_s(const fs::path& gz, const fs::path& destino) {
  const double s = bench::cronometrar(bench::Reloj::pared, [&] {
    const std::string orden = fmt::format("gzip -dc '{}' > '{}'", gz.string(), destino.string());
    if (std::system(orden.c_str()) != 0) fallar("gzip -dc failed");
  });
  fs::remove(destino);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--caso") return caso(argv[2], std::atoi(argv[3]), argv[4]);
  bench::tomar_una_vez(argc, argv);
  const bool una_vez = bench::una_vez();

  const fs::path carpeta = fs::temp_directory_path() / fmt::format("nerith-bench-inflado-{}", ::getpid());
  fs::create_directories(carpeta);
  const Documentos d = generar(carpeta, una_vez);
  importar_en(carpeta, kBiblioteca, {d.relleno, d.pequeno});
  if (!una_vez) {
    std::vector<fs::path> todos{d.relleno, d.pequeno};
    todos.insert(todos.end(), d.bombas.begin(), d.bombas.end());
    importar_en(carpeta, kConBombas, todos);
  }
  std::printf("padded document: %.2f MB gzip", static_cast<double>(fs::file_size(d.relleno)) / 1e6);
  if (!una_vez) std::printf("; blob documents: %.2f MB gzip each", static_cast<double>(fs::file_size(d.bombas[0])) / 1e6);
  std::printf("\n");

  bool bien = true;
  const auto meta = [&](bool cumplida) {
    bien = bien && cumplida;
    return cumplida ? "ok" : "MISSED";
  };
  const double base = medir("nada", 1, carpeta).mb;
  std::printf("baseline (state and command table, nothing done): %.1f MB peak RSS\n\n", base);
  std::printf("%-36s %10s %10s %10s\n", "case", "peak MB", "MB > base", "ms");
  const auto fila = [&](const char* nombre, const Medida& m) {
    std::printf("%-36s %10.1f %10.1f %10.0f\n", nombre, m.mb, m.mb - base, m.ms);
    return m;
  };
  const Medida validar1 = fila("validar, padded, 1", medir("validar", 1, carpeta));
  if (una_vez) {
    fila("library search, 1", medir("buscar", 1, carpeta));
    fila("abrir, padded, 1 (first open)", medir("abrir", 1, carpeta));
    std::error_code error;
    fs::remove_all(carpeta, error);
    return 0;
  }
  const Medida validar8 = fila("validar, padded, 8 at once", medir("validar", 8, carpeta));
  const Medida buscar1 = fila("library search, 1", medir("buscar", 1, carpeta));
  const Medida buscar8 = fila("library search, 8 at once", medir("buscar", 8, carpeta));
  const Medida abrir1 = fila("abrir, padded, 1 (first open)", medir("abrir", 1, carpeta));
  const Medida abrir8 = fila("abrir, padded, 8 at once", medir("abrir", 8, carpeta));
  const Medida bombas = fila("three 480 MiB blob documents open", medir("bombas", 1, carpeta));
  // The first abrir against gzip -dc, in rounds (rondas.h): both write the inflated document to a file, so
  // wall time. The abrir's time is the case's own, in its process.
  bench::Rondas abrir_gzip({"first abrir / gzip -dc > file", 1.5, bench::Reloj::pared});
  std::vector<double> gzip;
  for (int r = 0; r < kRondasAbrir; ++r) {
    abrir_gzip.ronda([&] { return medir("abrir", 1, carpeta).ms / 1e3; },
                     [&] {
                       gzip.push_back(gzip_s(d.relleno, carpeta / "inflado.tolm"));
                       return gzip.back();
                     });
  }
  std::printf("%-36s %10s %10s %10.0f\n\n", "gzip -dc > file, padded (median)", "", "",
              bench::mediana(gzip).mediana * 1e3);

  const auto razon = [](const Medida& ocho, const Medida& uno) { return ocho.mb / uno.mb; };
  std::printf("one validar <= 100 MB over base: %.1f MB %s\n", validar1.mb - base, meta(validar1.mb - base <= 100));
  for (const auto& [nombre, ocho, uno] : {std::tuple{"validar", validar8, validar1}, std::tuple{"library searches", buscar8, buscar1},
                                         std::tuple{"abrir", abrir8, abrir1}}) {
    std::printf("8 %s <= 1.2x one: %.2fx peak (%.1f MB over base against %.1f) %s\n", nombre, razon(ocho, uno),
                ocho.mb - base, uno.mb - base, meta(razon(ocho, uno) <= 1.2));
  }
  std::printf("three blob documents open <= 300 MB over base: %.1f MB %s\n", bombas.mb - base,
              meta(bombas.mb - base <= 300));
  bench::explicar_rondas();
  bien = abrir_gzip.juzgar() && bien;
  std::error_code error;
  fs::remove_all(carpeta, error);
  return bien ? 0 : 1;
}
