// Importing a document and serving its resources, each against its floor timed in the same rounds (rondas.h):
// - importing a generated 200 MB document into an empty library, kept in place against `openssl dgst -sha256`
//   of the same file, and stored as a copy against a bare copy that hashes what it copies (the same bytes read
//   once in blocks of 1 MiB, hashed with OpenSSL's SHA-256, written to a new file in the library's folder of
//   copies, flushed to storage and put in place under its name, the folder flushed); the goal is at most 1.3
//   times;
// - serving a 2 MB facsimile through the `tolm` transport and the core's resolver (no window), whole and as
//   a 64 KiB range, against reading the same bytes with SQLite's own blob reading on a connection kept open;
//   the goal is at most 1.5 times.
// The counter "ratio" is the median of the rounds' ratios of the work to its floor; the goals are printed and
// judged at the end. The document is generated into a temporary folder, removed at exit. A run once
// (`--una-vez`) makes a document of 10 facsimiles.

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "correr.h"
#include "entradas.h"
#include "nucleo/estado.h"
#include "nucleo/importar.h"
#include "nucleo/recursos.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/writer.h"
#include "ventana/esquema_tolm.h"

namespace {

namespace fs = std::filesystem;
using namespace nerith;

constexpr std::size_t kFacsimil = 2 << 20;  // bytes of one facsimile
// Units, each with a facsimile of 2 MiB: 100 (a 200 MiB document), or 10 in a run once.
int unidades() { return bench::una_vez() ? 10 : 100; }

template <class T>
T exigir(tolm::format::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A folder with the generated document (each unit with a 2 MiB facsimile of incompressible bytes) and a data
// directory; removed at exit.
class Banco {
 public:
  Banco() {
    std::random_device azar;
    carpeta_ = fs::temp_directory_path() / fmt::format("nerith-bench-importar-{:016x}", std::uniform_int_distribution<std::uint64_t>()(azar));
    fs::create_directories(carpeta_ / "datos" / "ficheros");
    tolm::docgen::Options opciones;
    opciones.units = static_cast<std::uint64_t>(unidades());
    opciones.images = false;
    opciones.dims = 0;
    auto escritor = exigir(tolm::docgen::build_document(opciones));
    exigir(tolm::format::begin_batch(escritor));
    std::mt19937_64 bits(7);
    std::vector<std::uint8_t> facsimil(kFacsimil);
    for (int u = 1; u <= unidades(); ++u) {
      for (std::size_t i = 0; i < facsimil.size(); i += 8) {
        const std::uint64_t v = bits();
        std::memcpy(facsimil.data() + i, &v, 8);
      }
      exigir(tolm::format::insert_blob(escritor, fmt::format("img/u{:04}.jpg", u), "image/jpeg", facsimil));
    }
    exigir(tolm::format::commit_batch(escritor));
    documento_ = carpeta_ / "grande.tolm";
    exigir(tolm::format::save_to_path(escritor, documento_));
    exigir(tolm::format::testing::run_sql(documento_, "UPDATE units SET image = 'blob:img/' || id || '.jpg'"));
  }
  ~Banco() {
    std::error_code ignorado;
    fs::remove_all(carpeta_, ignorado);
  }
  const fs::path& documento() const { return documento_; }
  fs::path datos() const { return carpeta_ / "datos"; }

 private:
  fs::path carpeta_;
  fs::path documento_;
};

const Banco& banco() {
  static Banco b;
  return b;
}

// The floor of importing: the system's own SHA-256 of the file, in a process of its own.
void openssl_dgst(const fs::path& ruta) {
  const std::string orden = fmt::format("openssl dgst -sha256 '{}' > /dev/null", ruta.string());
  if (std::system(orden.c_str()) != 0) throw std::runtime_error("openssl dgst failed");
}

// The floor of importing as a copy: the bytes of `ruta` read once, in blocks of the import's size, into
// OpenSSL's SHA-256 and into a new file in `carpeta`, which is flushed to storage, put in place under its
// name and its folder flushed, then removed (as the import's copy is, in the same timing): what a copy that
// a crash can never leave short, and that is named by the hash of what it holds, costs at the least.
void copia_desnuda(const fs::path& ruta, const fs::path& carpeta) {
  constexpr std::size_t kBloque = 1 << 20;
  const auto fallar = [](const char* que) { throw std::runtime_error(fmt::format("bare copy: {}: {}", que, std::strerror(errno))); };
  const int fuente = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fuente < 0) fallar("open");
  const fs::path temporal = carpeta / "copia-desnuda.tmp";
  const fs::path puesta = carpeta / "copia-desnuda.tolm";
  const int destino = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (destino < 0) fallar("create");
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> resumen(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!resumen || EVP_DigestInit_ex(resumen.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
  std::vector<unsigned char> bloque(kBloque);
  for (;;) {
    const ssize_t n = ::read(fuente, bloque.data(), bloque.size());
    if (n < 0) fallar("read");
    if (n == 0) break;
    if (EVP_DigestUpdate(resumen.get(), bloque.data(), static_cast<std::size_t>(n)) != 1) throw std::runtime_error("sha256");
    for (ssize_t hecho = 0; hecho < n;) {
      const ssize_t w = ::write(destino, bloque.data() + hecho, static_cast<std::size_t>(n - hecho));
      if (w < 0) fallar("write");
      hecho += w;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_DigestFinal_ex(resumen.get(), digest, &largo) != 1) throw std::runtime_error("sha256");
  benchmark::DoNotOptimize(digest);
  if (::fdatasync(destino) != 0) fallar("fdatasync");
  ::close(destino);
  ::close(fuente);
  if (::rename(temporal.c_str(), puesta.c_str()) != 0) fallar("rename");
  const int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) fallar("flush the folder");
  ::close(dir);
  fs::remove(puesta);
}

// The import, into a library that does not hold the document yet.
// Wall time: the import waits for the library file (and a copy) to reach the disk.
void BM_Importar(benchmark::State& state) {
  const bool copia = state.range(0) != 0;
  const Banco& b = banco();
  bench::en_rondas(
      state,
      {copia ? "import as a copy / bare copy that hashes" : "import kept in place / openssl dgst",
       1.3,
       bench::Reloj::pared},
      [&] {
        Estado estado(b.datos());
        estado.biblioteca.con([&](Biblioteca& bib) { bib.raiz = b.datos(); });
        const auto r = importar_documento(estado, b.documento(), "grande.tolm", copia);
        if (!r.ok || r.repetido) throw std::runtime_error(r.error.value_or("repetido"));
        if (copia) fs::remove(b.datos() / "ficheros" / (r.entrada->id + ".tolm"));
      },
      [&] {
        if (copia) {
          copia_desnuda(b.documento(), b.datos() / "ficheros");
        } else {
          openssl_dgst(b.documento());
        }
      });
}
// Hashing alone, as the import does it, against the same floor: what the import adds to its hash.
void BM_Sha256Fichero(benchmark::State& state) {
  const Banco& b = banco();
  bench::en_rondas(
      state,
      {"sha256_fichero / openssl dgst",
       bench::Reloj::procesador,
       "the import's own hashing, of which importing is made"},
      [&] { benchmark::DoNotOptimize(sha256_fichero(b.documento())); }, [&] { openssl_dgst(b.documento()); });
}
BENCHMARK(BM_Sha256Fichero)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply(bench::medir<5>);

BENCHMARK(BM_Importar)->ArgName("copia")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply(bench::medir<5>);

// The floor of serving: a connection kept open, the row found by key with a statement prepared once, the
// bytes read with SQLite's blob reading into a new buffer, and the statement reset after the read, as the
// program resets its own: the read transaction ends with each read, and the file's lock is taken and let go
// each time, as the program takes and lets it go.
class LecturaDesnuda {
 public:
  explicit LecturaDesnuda(const fs::path& ruta) :
      db_(exigir(tolm::format::testing::Database::open_read_only(ruta))),
      fila_(exigir(db_.prepare("SELECT rowid FROM blobs WHERE key = ?1"))) {}
  std::string leer(const std::string& clave, int desde, int cuantos) {
    if (!fila_.bind(1, clave)) throw std::runtime_error("cannot look the blob up");
    if (!fila_.step().value_or(false)) throw std::runtime_error("no such blob");
    auto bytes = db_.read_blob("blobs", "data", fila_.column_int64(0), desde, cuantos);
    if (!fila_.reset()) throw std::runtime_error("cannot reset the look-up");
    return exigir(std::move(bytes));
  }

 private:
  tolm::format::testing::Database db_;
  tolm::format::testing::Query fila_;
};

// A facsimile served through the transport and the resolver, the document already in the cache of open
// documents (as it is after the page's first image of it): whole (range 0) or its first 64 KiB.
void BM_Servir(benchmark::State& state) {
  const bool rango = state.range(0) != 0;
  const Banco& b = banco();
  Estado estado(b.datos());
  estado.biblioteca.con([&](Biblioteca& bib) { bib.raiz = b.datos(); });
  const Entrada entrada = bench::importar(estado, b.documento());
  const ResolverRecurso resolver = [&](std::string_view e, std::string_view c, const ElegirTramo& elegir) {
    return leer_recurso(estado, e, c, elegir).transform([](RecursoLeido r) {
      return Recurso{std::move(r.tipo), r.total, std::move(r.bytes), std::move(r.resto)};
    });
  };
  // The facsimile of the middle unit.
  const std::string clave = fmt::format("img/u{:04}.jpg", unidades() / 2);
  const PeticionRecurso peticion{fmt::format("tolm://localhost/{}%2Fimg%252Fu{:04}.jpg", entrada.id, unidades() / 2),
                                 rango ? std::optional<std::string>("bytes=0-65535") : std::nullopt};
  const std::size_t esperado = rango ? 65536 : kFacsimil;
  LecturaDesnuda desnuda(b.documento());
  // Processor time: both read the file's pages from memory, on this thread.
  bench::en_rondas(
      state,
      {rango ? "a 64 KiB range served / SQLite blob read" : "a 2 MiB facsimile served / SQLite blob read",
       1.5,
       bench::Reloj::procesador},
      [&] {
        const RespuestaRecurso r = servir_recurso(peticion, resolver);
        // A large answer is streamed: its rest read piece by piece, as the window reads it.
        std::size_t bytes = r.cuerpo.size();
        benchmark::DoNotOptimize(r.cuerpo.data());
        for (std::uint64_t hecho = 0; hecho < r.resto_bytes;) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozoRecurso, r.resto_bytes - hecho));
          const auto trozo = r.resto(r.resto_desde + hecho, n);
          if (!trozo) throw std::runtime_error("a piece of the answer could not be read");
          benchmark::DoNotOptimize(trozo->data());
          bytes += trozo->size();
          hecho += n;
        }
        if (bytes != esperado) throw std::runtime_error(fmt::format("answered {}", r.estado));
      },
      [&] {
        const std::string bytes = desnuda.leer(clave, 0, rango ? 65536 : -1);
        if (bytes.size() != esperado) throw std::runtime_error("bare read failed");
        benchmark::DoNotOptimize(bytes.data());
      });
}
BENCHMARK(BM_Servir)->ArgName("rango")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime()->Apply(bench::medir<3>);

}  // namespace

int main(int argc, char** argv) { return bench::correr(argc, argv, "."); }
