// Memory of a document that holds one large blob, as users' files hold them: a small generated document with
// one blob of 300 MiB of incompressible bytes, plain and gzip-wrapped, through the roads that read every
// blob: `validar`, re-vectorising (a copy, and in place of the document's own file) with the test engine,
// and the whole blob asked of the `tolm` scheme (its bytes drained as the window would read them) beside
// the same blob asked as one range of 64 KiB. Each case runs in a process of its own, which measures its own
// peak resident size (reset as it starts, read from /proc when it is done); the figures are that peak over
// the peak of a process that sets up the same state and command table and does nothing (the baseline).
// Each case runs `--veces` times (4 unless told) and its median is printed beside its goal:
//   - `validar`: at most 100 MB over the baseline;
//   - re-vectorising, a copy or in place: at most 100 MB over the baseline (the test engine holds no model);
//   - the whole blob from the scheme: at most 32 MB more than the ranged request.
// The documents are generated into a temporary folder, removed at the end. Each case's process reads a library
// into which its document was imported as the program imports it.
//
//   bench_blob_grande [--veces N]   prints the figures and the goals; exits 1 when a goal is missed
//   bench_blob_grande --una-vez     each case once, with a blob of 30 MiB; exits 1 only when a case fails
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "comandos/registro.h"
#include "comandos/revectorizar.h"
#include "comprimir.h"
#include "entradas.h"
#include "nucleo/estado.h"
#include "nucleo/importar.h"
#include "nucleo/recursos.h"
#include "pico_propio.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"
#include "tolm/format/testing/database.h"
#include "ventana/esquema_tolm.h"
#include "una_vez.h"

namespace {

namespace fs = std::filesystem;
namespace tft = tolm::format::testing;
using namespace nerith;

// Bytes of the large blob: 300 MiB, a tenth of that in a run once (told to each case's process).
std::int64_t g_blob = 300ll << 20;
constexpr std::uint64_t kRango = 64 << 10;    // bytes of the ranged request
constexpr std::uint64_t kDims = 16;           // width of the re-vectorised space

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "bench_blob_grande: %s\n", que.c_str());
  std::exit(2);
}

template <class T>
T exigir(tolm::format::Result<T> r) {
  if (!r) fallar(r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A generated document with the large blob (random bytes, its stored digest right), plain at `plano`.
void generar(const fs::path& plano) {
  tolm::docgen::Options o;
  o.units = 40;
  o.images = false;
  if (auto escrito = tolm::docgen::write_document(o, plano); !escrito) fallar(escrito.error().message());
  exigir(tft::run_sql(plano, fmt::format("INSERT INTO blobs (key, mime, sha256, data) VALUES ('grande', "
                                         "'application/octet-stream', '', randomblob({}))",
                                         g_blob)));
  auto db = exigir(tft::Database::open(plano));
  const std::int64_t fila = std::get<std::int64_t>(exigir(db.query_value("SELECT rowid FROM blobs WHERE key = 'grande'")));
  tolm::format::Sha256 resumen;
  constexpr std::int64_t trozo = 8 << 20;
  for (std::int64_t desde = 0; desde < g_blob; desde += trozo) {
    resumen.update(exigir(db.read_blob("blobs", "data", fila, desde, std::min(trozo, g_blob - desde))));
  }
  exigir(db.exec(fmt::format("UPDATE blobs SET sha256 = '{}' WHERE key = 'grande'", resumen.finish_hex())));
  // The update rewrote the row: the old one's pages go, so that the file holds the blob once.
  exigir(db.exec("VACUUM"));
}

// Every byte of an answer of the scheme, read as the window reads it: the body, then, when the answer is
// streamed, the rest piece by piece. Answers how many bytes there were.
template <class Respuesta>
std::uint64_t vaciar(Respuesta& r) {
  std::uint64_t bytes = r.cuerpo.size();
  if constexpr (requires { r.resto; r.resto_desde; r.resto_bytes; }) {
    if (r.resto) {
      constexpr std::uint64_t trozo = 1 << 20;
      for (std::uint64_t hecho = 0; hecho < r.resto_bytes; hecho += trozo) {
        const auto n = static_cast<std::size_t>(std::min(trozo, r.resto_bytes - hecho));
        auto leido = r.resto(r.resto_desde + hecho, n);
        if (!leido || leido->size() != n) fallar("a piece of the streamed blob could not be read");
        bytes += n;
      }
    }
  }
  return bytes;
}

// The rest of a streamed blob, handed from the core's answer to the scheme's (when the answer streams).
template <class A, class B>
void pasar_resto(A& a, B& b) {
  if constexpr (requires { a.resto = std::move(b.resto); }) a.resto = std::move(b.resto);
}

// The child: the state over <caso>/datos, whose library holds the document <caso>/<nombre> as its entry `id`,
// then one case. Writes its peak resident kilobytes to <caso>/pico.
int caso(std::string_view que, const fs::path& carpeta, const std::string& nombre, const std::string& id) {
  // The peak starts here: a child started from the parent may carry the parent's as it starts.
  bench::reiniciar_pico();
  const fs::path datos = carpeta / "datos";
  auto estado = std::make_shared<Estado>(datos);
  estado->pruebas.con([](bool& p) { p = true; });
  estado->biblioteca.con([&](Biblioteca& b) { b = leer_biblioteca(datos); });
  if (!estado->biblioteca.con([&](const Biblioteca& b) { return entrada_por_id(b, id) != nullptr; })) {
    fallar("the library does not hold " + nombre);
  }
  TablaComandos tabla;
  registrar_comandos(tabla, estado);
  if (que == "validar") {
    const std::expected<json::Valor, std::string> argumentos = json::leer(fmt::format(R"({{"id":"{}"}})", id));
    const Tarea* tarea = tabla.buscar("validar");
    auto informe = (*tarea)(Argumentos{"validar", &argumentos, {}}).resultado;
    if (!informe) fallar("validar failed");
    if (!(*informe)["valid"].get<bool>()) fallar("the document is not valid");
  } else if (que == "copia" || que == "fichero") {
    Canal canal(1, nullptr);
    auto nueva = cuerpo_revectorizar(*estado, id, {"prueba", std::nullopt, kDims, std::string(que)}, canal);
    if (!nueva) fallar("revectorizar failed: " + nueva.error().mensaje);
  } else if (que == "entero" || que == "rango") {
    const std::uint64_t esperado = que == "rango" ? kRango : static_cast<std::uint64_t>(g_blob);
    PeticionRecurso peticion{fmt::format("tolm://localhost/{}%2Fgrande", id), std::nullopt};
    if (que == "rango") peticion.rango = fmt::format("bytes=0-{}", kRango - 1);
    auto respuesta = servir_recurso(peticion, [&](std::string_view entrada, std::string_view clave,
                                                  const ElegirTramo& elegir) -> std::optional<Recurso> {
      auto leido = leer_recurso(*estado, entrada, clave, elegir);
      if (!leido) return std::nullopt;
      Recurso r;
      r.tipo = std::move(leido->tipo);
      r.total = leido->total;
      r.bytes = std::move(leido->bytes);
      pasar_resto(r, *leido);
      return r;
    });
    if (respuesta.estado >= 300) fallar(fmt::format("the scheme answered {}", respuesta.estado));
    if (vaciar(respuesta) != esperado) fallar("the scheme answered other bytes");
  } else if (que != "nada") {
    fallar("unknown case " + std::string(que));
  }
  std::ofstream(carpeta / "pico") << bench::pico_propio_kb();
  return 0;
}

struct Documento {
  fs::path ruta;
  std::string id;
};

// The median of one case's peaks over `veces` runs, in MB. A case that rewrites the document works on a
// copy of its own.
double medir(std::string_view que, const Documento& doc, const fs::path& carpeta, int veces) {
  std::vector<double> picos;
  for (int i = 0; i < veces; ++i) {
    const fs::path lugar = carpeta / "caso";
    std::error_code error;
    fs::remove_all(lugar, error);
    fs::create_directories(lugar / "datos");
    fs::copy_file(doc.ruta, lugar / doc.ruta.filename());
    {
      Estado estado(lugar / "datos");
      estado.biblioteca.con([&](Biblioteca& b) { b.raiz = lugar / "datos"; });
      if (bench::importar(estado, lugar / doc.ruta.filename()).id != doc.id) fallar("the copy has other bytes");
    }
    if (!bench::correr_hijo({"--caso", std::string(que), lugar.string(), doc.ruta.filename().string(), doc.id,
                             std::to_string(g_blob)})) {
      fallar(fmt::format("the case {} of {} failed", que, doc.ruta.filename().string()));
    }
    long kb = 0;
    std::ifstream(lugar / "pico") >> kb;
    picos.push_back(static_cast<double>(kb) / 1024.0);
  }
  std::ranges::sort(picos);
  const std::size_t n = picos.size();
  return n % 2 == 1 ? picos[n / 2] : (picos[n / 2 - 1] + picos[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string_view(argv[1]) == "--caso") {
    g_blob = std::atoll(argv[6]);
    return caso(argv[2], argv[3], argv[4], argv[5]);
  }
  bench::tomar_una_vez(argc, argv);
  int veces = 4;
  if (bench::una_vez()) {
    veces = 1;
    g_blob /= 10;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--veces") veces = std::max(1, std::atoi(argv[2]));

  const fs::path carpeta = fs::temp_directory_path() / fmt::format("nerith-bench-blob-grande-{}", ::getpid());
  fs::create_directories(carpeta);
  const fs::path plano = carpeta / "grande.tolm";
  generar(plano);
  if (!bench::comprimir(plano, carpeta / "grande.tolm.gz", 1)) fallar("cannot compress " + plano.string());
  std::vector<Documento> documentos;
  for (const fs::path& ruta : {plano, carpeta / "grande.tolm.gz"}) {
    auto id = sha256_fichero(ruta);
    if (!id) fallar(id.error().mensaje);
    documentos.push_back({ruta, *id});
  }
  std::printf("one blob of %lld MiB of random bytes; plain %.1f MB, gzip %.1f MB; median of %d runs\n\n",
              static_cast<long long>(g_blob >> 20), static_cast<double>(fs::file_size(plano)) / 1e6,
              static_cast<double>(fs::file_size(documentos[1].ruta)) / 1e6, veces);

  bool bien = true;
  const auto meta = [&](bool cumplida) {
    bien = bien && cumplida;
    return cumplida ? "ok" : "MISSED";
  };
  std::printf("%-34s %10s %12s   %s\n", "case", "peak MB", "MB over base", "goal");
  for (const Documento& doc : documentos) {
    const char* forma = doc.ruta.extension() == ".gz" ? "gzip" : "plain";
    const double base = medir("nada", doc, carpeta, veces);
    std::printf("%-34s %10.1f %12s\n", fmt::format("baseline, {}", forma).c_str(), base, "");
    for (const auto& [que, nombre] : {std::pair{"validar", "validar"}, std::pair{"copia", "re-vectorise, copy"},
                                      std::pair{"fichero", "re-vectorise, in place"}}) {
      const double pico = medir(que, doc, carpeta, veces);
      std::printf("%-34s %10.1f %12.1f   <= 100 MB over base %s\n", fmt::format("{}, {}", nombre, forma).c_str(),
                  pico, pico - base, meta(pico - base <= 100));
    }
    const double rango = medir("rango", doc, carpeta, veces);
    const double entero = medir("entero", doc, carpeta, veces);
    std::printf("%-34s %10.1f %12.1f\n", fmt::format("resource, 64 KiB range, {}", forma).c_str(), rango,
                rango - base);
    std::printf("%-34s %10.1f %12.1f   <= range + 32 MB (%.1f MB more) %s\n",
                fmt::format("resource, whole blob, {}", forma).c_str(), entero, entero - base, entero - rango,
                meta(entero - rango <= 32));
  }
  std::error_code error;
  fs::remove_all(carpeta, error);
  return bien || bench::una_vez() ? 0 : 1;
}
