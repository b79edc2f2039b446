// Time of a whole blob served through the `tolm` scheme (no range header): blobs of 30, 100 and 300 MiB of
// incompressible bytes, each in a generated document already in the cache of open documents (as it is after
// the page's first request of it), served through the transport and the core's resolver (no window) and
// drained as the window reads a streamed answer, piece by piece. Against the floor measured in the same
// rounds: the same blob read with SQLite's incremental blob reading over one handle, in pieces of the same
// size into one buffer, on a connection kept open, its row found by key with a statement prepared once (and
// reset, and the handle closed, after the read, so that the file's lock is let go as the program lets it go).
// The two are timed in rounds (rondas.h), back to back, alternating which goes first; a smaller blob gets as
// many more rounds as it is smaller, so that every size reads as many bytes. Printed per size: milliseconds per
// MiB of processor time of each (median of the rounds, with the lowest and highest), then the goals, each on
// the median of its rounds' ratios:
//   - the whole blob at most 1.3 times the floor, at every size;
//   - flat across sizes: per MiB, the 300 MiB blob at most 1.3 times the 30 MiB blob, in rounds of their own
//     (the largest blob served once, the smallest as many times as it is smaller).
// The documents are generated into a temporary folder, removed at the end, and imported into a library there
// as the program imports them.
//
//   bench_blob_entero [--veces N]   N rounds of the largest blob (5 unless told); prints the table; exits 1
//                                   when a goal is missed
//   bench_blob_entero --una-vez     one round of the 30 MiB blob alone; exits 1 only when a read fails
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "entradas.h"
#include "nucleo/estado.h"
#include "nucleo/recursos.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "ventana/esquema_tolm.h"
#include "rondas.h"

namespace {

namespace fs = std::filesystem;
namespace tft = tolm::format::testing;
using namespace nerith;

constexpr double kMiB = 1 << 20;
constexpr double kMetaSuelo = 1.3;  // the whole blob over the floor
constexpr double kMetaPlano = 1.3;  // per MiB, the largest blob over the smallest

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "bench_blob_entero: %s\n", que.c_str());
  std::exit(2);
}

template <class T>
T exigir(tolm::format::Result<T> r) {
  if (!r) fallar(r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A small generated document with the blob "grande" of `bytes` random bytes.
void generar(const fs::path& ruta, std::int64_t bytes) {
  tolm::docgen::Options o;
  o.units = 10;
  o.images = false;
  o.dims = 0;
  if (auto escrito = tolm::docgen::write_document(o, ruta); !escrito) fallar(escrito.error().message());
  exigir(tft::run_sql(ruta, fmt::format("INSERT INTO blobs (key, mime, sha256, data) VALUES ('grande', "
                                        "'application/octet-stream', '', randomblob({}))",
                                        bytes)));
}

// The whole blob through the transport and the resolver, drained; answers how many bytes came.
std::uint64_t servir_entero(const ResolverRecurso& resolver, const std::string& uri) {
  const RespuestaRecurso r = servir_recurso({uri, std::nullopt}, resolver);
  if (r.estado != 200) fallar(fmt::format("the scheme answered {}", r.estado));
  std::uint64_t bytes = r.cuerpo.size();
  for (std::uint64_t hecho = 0; hecho < r.resto_bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozoRecurso, r.resto_bytes - hecho));
    const auto trozo = r.resto(r.resto_desde + hecho, n);
    if (!trozo || trozo->size() != n) fallar("a piece of the answer could not be read");
    bytes += n;
    hecho += n;
  }
  return bytes;
}

// The floor: a connection of its own kept open, the row found by key, the blob read over one handle in pieces
// of the program's size into one buffer; then the statement reset and the handle closed.
class LecturaDesnuda {
 public:
  explicit LecturaDesnuda(const fs::path& ruta)
      : db_(exigir(tft::Database::open_read_only(ruta))),
        fila_(exigir(db_.prepare("SELECT rowid FROM blobs WHERE key = ?1"))),
        trozo_(static_cast<std::size_t>(kTrozoRecurso)) {}

  std::uint64_t leer_entero() {
    if (!fila_.bind(1, std::string("grande")) || !fila_.step().value_or(false)) fallar("no such blob");
    std::uint64_t bytes = 0;
    {
      const tft::OpenedBlob blob = exigir(db_.open_blob("blobs", "data", fila_.column_int64(0)));
      const auto total = static_cast<std::uint64_t>(blob.size());
      for (; bytes < total;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(trozo_.size(), total - bytes));
        exigir(blob.read({trozo_.data(), n}, static_cast<std::int64_t>(bytes)));
        bytes += n;
      }
    }
    if (!fila_.reset()) fallar("cannot reset the look-up");
    return bytes;
  }

 private:
  tft::Database db_;
  tft::Query fila_;
  std::vector<std::uint8_t> trozo_;
};

// Milliseconds per MiB of each round's times.
bench::Mediana ms_por_mib(const std::vector<double>& segundos, double mib) {
  std::vector<double> ms;
  for (double s : segundos) ms.push_back(s * 1e3 / mib);
  return bench::mediana(std::move(ms));
}

}  // namespace

int main(int argc, char** argv) {
  bench::tomar_una_vez(argc, argv);
  int veces = bench::una_vez() ? 1 : 5;
  if (argc == 3 && std::string_view(argv[1]) == "--veces") veces = std::max(1, std::atoi(argv[2]));

  const fs::path carpeta = fs::temp_directory_path() / fmt::format("nerith-bench-blob-entero-{}", ::getpid());
  fs::create_directories(carpeta / "datos");
  Estado estado(carpeta / "datos");
  estado.biblioteca.con([&](Biblioteca& b) { b.raiz = carpeta / "datos"; });
  std::vector<std::int64_t> tamanos{30ll << 20, 100ll << 20, 300ll << 20};
  if (bench::una_vez()) tamanos.resize(1);
  std::vector<std::string> uris;
  std::vector<std::unique_ptr<LecturaDesnuda>> suelos;
  for (std::size_t i = 0; i < tamanos.size(); ++i) {
    const fs::path ruta = carpeta / fmt::format("grande-{}.tolm", i);
    generar(ruta, tamanos[i]);
    const Entrada e = bench::importar(estado, ruta);
    uris.push_back(fmt::format("tolm://localhost/{}%2Fgrande", e.id));
    suelos.push_back(std::make_unique<LecturaDesnuda>(ruta));
  }
  const ResolverRecurso resolver = [&](std::string_view e, std::string_view c, const ElegirTramo& elegir) {
    return leer_recurso(estado, e, c, elegir).transform([](RecursoLeido r) {
      return Recurso{std::move(r.tipo), r.total, std::move(r.bytes), std::move(r.resto)};
    });
  };

  std::printf("a whole blob through the scheme against SQLite's blob reading over one handle; ms per MiB of "
              "processor time, median of %d rounds of the largest blob, as many more of a smaller one as it is "
              "smaller [lowest-highest]\n\n",
              veces);
  std::printf("%-10s %24s %24s\n", "blob", "served whole", "floor");
  // Both read the file's pages from memory (each blob is read once before it is timed), on this thread:
  // processor time.
  const auto servir = [&](std::size_t i) {
    return bench::cronometrar(bench::Reloj::procesador, [&] {
      if (servir_entero(resolver, uris[i]) != static_cast<std::uint64_t>(tamanos[i])) fallar("the answer was short");
    });
  };
  std::vector<bench::Rondas> metas;
  for (std::size_t i = 0; i < tamanos.size(); ++i) {
    const double mib = static_cast<double>(tamanos[i]) / kMiB;
    const auto total = static_cast<std::uint64_t>(tamanos[i]);
    // The document opened and in the cache, and both reads once through, before anything is timed.
    if (servir_entero(resolver, uris[i]) != total || suelos[i]->leer_entero() != total) fallar("a blob read short");
    bench::Rondas rondas(
        {fmt::format("{} MiB served whole / floor", tamanos[i] >> 20), kMetaSuelo, bench::Reloj::procesador});
    std::vector<double> obra, suelo;
    const auto cuantas = static_cast<int>(veces * (tamanos.back() / tamanos[i]));
    for (int v = 0; v < cuantas; ++v) {
      rondas.ronda(
          [&] {
            obra.push_back(servir(i));
            return obra.back();
          },
          [&] {
            suelo.push_back(bench::cronometrar(bench::Reloj::procesador, [&] {
              if (suelos[i]->leer_entero() != total) fallar("the floor read short");
            }));
            return suelo.back();
          });
    }
    const bench::Mediana o = ms_por_mib(obra, mib);
    const bench::Mediana s = ms_por_mib(suelo, mib);
    std::printf("%-10s %8.3f [%5.3f-%5.3f] %8.3f [%5.3f-%5.3f]\n", fmt::format("{} MiB", tamanos[i] >> 20).c_str(),
                o.mediana, o.menor, o.mayor, s.mediana, s.menor, s.mayor);
    metas.push_back(std::move(rondas));
  }
  // Flat across sizes: each round serves the largest blob once and the smallest as many times as it is
  // smaller, back to back; each side's time is per MiB.
  if (tamanos.size() > 1) {
    const double mayor = static_cast<double>(tamanos.back()) / kMiB;
    bench::Rondas plano(
        {fmt::format("per MiB, {} MiB served whole / {} MiB", tamanos.back() >> 20, tamanos.front() >> 20),
         kMetaPlano, bench::Reloj::procesador});
    for (int v = 0; v < veces; ++v) {
      plano.ronda([&] { return servir(tamanos.size() - 1) / mayor; },
                  [&] {
                    double s = 0;
                    for (auto k = tamanos.back() / tamanos.front(); k > 0; --k) s += servir(0);
                    return s / mayor;
                  });
    }
    metas.push_back(std::move(plano));
  }
  bench::explicar_rondas();
  bool bien = true;
  for (const bench::Rondas& meta : metas) bien = meta.juzgar() && bien;

  suelos.clear();
  std::error_code error;
  fs::remove_all(carpeta, error);
  return bien ? 0 : 1;
}
