// Importing a document and serving its resources, each against its floor timed in the same rounds (rondas.h):
// - importing a generated 200 MB document (100 units, each with a facsimile of 2 MiB) into an empty library,
//   kept in place and stored as a copy, against what the import does minus its own work: kept in place, the
//   file hashed as the import hashes it (OpenSSL's SHA-256 in blocks of 1 MiB), the rows the import reads read
//   through bare SQLite and a library file of the same size saved atomically; as a copy, a bare copy that
//   hashes what it copies (the same bytes read once in blocks of 1 MiB, hashed, written to a new file in the
//   library's folder of copies, flushed to storage and put in place under its name, the folder flushed); the
//   goal is at most 1.3 times;
// - importing documents of many units, kept in place, one import in a process of its own (its first, as a
//   launch or a drop hands a document to the program), against the same floor in a process of its own, the
//   two alternating in interleaved rounds: the real Spanish manual beside the repository (286 units), a
//   generated document of 10,000 units, and a book of 10,000 units of real text, the manual's units and
//   passages six to a unit (244 MB of text, a file of about 1 GB); the goal is at most 1.3 times, and a peak
//   resident size at most 16 MB over the floor's, whatever the document's text; the first opening of the entry
//   after its import (its units and what the reader first shows of it) is printed beside the same opening after
//   an import whose summary was dropped, which reads it again;
// - serving a 2 MB facsimile through the `tolm` transport and the core's resolver (no window), whole and as
//   a 64 KiB range, against reading the same bytes with SQLite's own blob reading on a connection kept open;
//   the goal is at most 1.5 times.
// The counter "ratio" is the median of the rounds' ratios of the work to its floor; the goals are printed and
// judged at the end. The documents are generated into a temporary folder, removed at exit. A run once
// (`--una-vez`) makes a document of 10 facsimiles, and documents of many units of 20 units (the manual whole),
// each imported in one round.
//
//   bench_importar [--una-vez] [Google Benchmark options]

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "correr.h"
#include "entradas.h"
#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "nucleo/importar.h"
#include "nucleo/recursos.h"
#include "pico_propio.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/unit.h"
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

[[noreturn]] void fallar(const std::string& que) { throw std::runtime_error(que); }

// How many megabytes the import's peak resident size may lie above its floor's, whatever the document's text.
constexpr int kPicoSobreSuelo = 16;

// The bytes of `ruta` read once, in blocks of 1 MiB as the import reads them, into OpenSSL's SHA-256.
void sha256_desnudo(const fs::path& ruta) {
  constexpr std::size_t kBloque = 1 << 20;
  const int fuente = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fuente < 0) fallar(fmt::format("bare hash: open: {}", std::strerror(errno)));
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> resumen(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!resumen || EVP_DigestInit_ex(resumen.get(), EVP_sha256(), nullptr) != 1) fallar("sha256");
  std::vector<unsigned char> bloque(kBloque);
  for (;;) {
    const ssize_t n = ::read(fuente, bloque.data(), bloque.size());
    if (n < 0) fallar(fmt::format("bare hash: read: {}", std::strerror(errno)));
    if (n == 0) break;
    if (EVP_DigestUpdate(resumen.get(), bloque.data(), static_cast<std::size_t>(n)) != 1) fallar("sha256");
  }
  ::close(fuente);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_DigestFinal_ex(resumen.get(), digest, &largo) != 1) fallar("sha256");
  benchmark::DoNotOptimize(digest);
}

// Every row `sql` gives (its parameters `valores`), each cell read as SQLite stores it: a text's bytes as a
// blob's, which SQLite hands over as they lie, without the copy that ends a text with a NUL. Answers the text of
// the first row's last cell (empty when it has none). A statement of a table the file lacks reads nothing.
std::string leer_filas(const tolm::format::testing::Database& db, std::string_view sql,
                       std::vector<tolm::format::testing::Value> valores = {}) {
  using tolm::format::testing::ValueType;
  auto consulta = db.prepare(sql);
  if (!consulta) return {};
  if (!consulta->bind_all(valores)) fallar("bare read: cannot bind");
  std::uint64_t suma = 0;
  std::optional<std::string> ultima;
  auto leido = consulta->for_each_row([&](const tolm::format::testing::Query& fila) {
    if (!ultima) ultima = std::string(fila.column_text(fila.column_count() - 1));
    for (int i = 0; i < fila.column_count(); ++i) {
      switch (fila.column_type(i)) {
        case ValueType::Integer: suma += static_cast<std::uint64_t>(fila.column_int64(i)); break;
        case ValueType::Real: suma += static_cast<std::uint64_t>(fila.column_double(i) != 0); break;
        case ValueType::Text:
        case ValueType::Blob: suma += fila.column_blob(i).size(); break;
        case ValueType::Null: break;
      }
    }
  });
  if (!leido) fallar("bare read: " + leido.error().message());
  benchmark::DoNotOptimize(suma);
  return ultima.value_or("");
}

// The tables a document's recognition looks at the columns of.
constexpr std::string_view kTablas[] = {"tolm_meta", "documents", "units",  "sections", "fragments", "figures",
                                        "spaces",    "vectors",   "blobs",  "provenance", "extensions"};

// What the import of a document kept in place reads of it, read through bare SQLite: its schema and columns,
// its meta entries, every unit row, what the reader first shows of it (meta, sections, spaces, every figure and
// fragment row, extensions), its documents row, its spaces, its first unit and that unit's thumbnail.
void filas_de_importar(const fs::path& ruta) {
  const auto db = exigir(tolm::format::testing::Database::open_read_only(ruta));
  leer_filas(db, "SELECT * FROM sqlite_schema");
  for (std::string_view tabla : kTablas) {
    leer_filas(db, "SELECT name, \"notnull\" FROM pragma_table_info(?1)", {std::string(tabla)});
  }
  leer_filas(db, "SELECT key, value FROM tolm_meta");
  leer_filas(db, "SELECT * FROM units");
  leer_filas(db, "SELECT key, value FROM tolm_meta");
  leer_filas(db, "SELECT * FROM sections ORDER BY id");
  leer_filas(db, "SELECT * FROM spaces ORDER BY id");
  leer_filas(db, "SELECT * FROM figures");
  leer_filas(db, "SELECT * FROM fragments");
  leer_filas(db, "SELECT name, version, required FROM extensions ORDER BY name");
  leer_filas(db, "SELECT * FROM documents ORDER BY rowid");
  leer_filas(db, "SELECT * FROM spaces ORDER BY id");
  const std::string miniatura =
      leer_filas(db, "SELECT *, coalesce(thumbnail, image) FROM units WHERE ord = 1 ORDER BY id");
  if (miniatura.starts_with("blob:")) leer_filas(db, "SELECT mime, data FROM blobs WHERE key = ?1", {miniatura.substr(5)});
}

// `bytes` bytes put at <carpeta>/biblioteca.json in one step, as the library is saved: a new file beside it,
// written, flushed to storage and renamed over it, the folder flushed.
void guardar_desnudo(const fs::path& carpeta, std::size_t bytes) {
  const auto fallar_con = [](const char* que) { fallar(fmt::format("bare save: {}: {}", que, std::strerror(errno))); };
  const fs::path temporal = carpeta / "biblioteca.json.tmp";
  const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fallar_con("create");
  const std::string texto(bytes, ' ');
  if (::write(fd, texto.data(), texto.size()) != static_cast<ssize_t>(texto.size())) fallar_con("write");
  if (::fdatasync(fd) != 0) fallar_con("fdatasync");
  ::close(fd);
  if (::rename(temporal.c_str(), (carpeta / "biblioteca.json").c_str()) != 0) fallar_con("rename");
  const int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) fallar_con("flush the folder");
  ::close(dir);
}

// The floor of importing a document kept in place: what the import does minus its own work. The file hashed,
// the rows the import reads read through bare SQLite, and a library file of `bytes_biblioteca` bytes saved
// into `carpeta` as the import saves its library.
void suelo_de_importar(const fs::path& ruta, const fs::path& carpeta, std::size_t bytes_biblioteca) {
  sha256_desnudo(ruta);
  filas_de_importar(ruta);
  guardar_desnudo(carpeta, bytes_biblioteca);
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
  const auto importar = [&] {
    Estado estado(b.datos());
    estado.biblioteca.con([&](Biblioteca& bib) { bib.raiz = b.datos(); });
    const auto r = importar_documento(estado, b.documento(), "grande.tolm", copia);
    if (!r.ok || r.repetido) throw std::runtime_error(r.error.value_or("repetido"));
    if (copia) fs::remove(b.datos() / "ficheros" / (r.entrada->id + ".tolm"));
  };
  // The floor saves a library file as large as the one the import saves, in a folder of its own.
  importar();
  const std::size_t bytes_biblioteca = fs::file_size(b.datos() / "biblioteca.json");
  const fs::path suelo = b.datos() / "suelo";
  fs::create_directories(suelo);
  bench::en_rondas(
      state,
      {copia ? "import as a copy / bare copy that hashes" : "import kept in place / hash, bare reads, save",
       1.3,
       bench::Reloj::pared},
      importar,
      [&] {
        if (copia) {
          copia_desnuda(b.documento(), b.datos() / "ficheros");
        } else {
          suelo_de_importar(b.documento(), suelo, bytes_biblioteca);
        }
      });
}
// Hashing alone, as the import does it, against OpenSSL's SHA-256 of the same file in the same blocks: what the
// import's reading adds to its hash.
void BM_Sha256Fichero(benchmark::State& state) {
  const Banco& b = banco();
  bench::en_rondas(
      state,
      {"sha256_fichero / OpenSSL SHA-256 of the file",
       bench::Reloj::procesador,
       "the import's own hashing, of which importing is made"},
      [&] { benchmark::DoNotOptimize(sha256_fichero(b.documento())); }, [&] { sha256_desnudo(b.documento()); });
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

// Documents of many units, each import and each floor in a process of its own ---------------------------------

// The Spanish manual beside the repository (copied at run time, never kept).
const fs::path kManual = NERITH_MANUAL_REAL;

// A book of `unidades` units made of the manual's own text: each unit the text of `por_unidad` of the manual's
// units in turn, with their passages as its fragments, so that its text, its passages and their anchors are
// real. Answers the megabytes of text (units' and passages').
double escribir_libro(const fs::path& destino, int unidades, int por_unidad) {
  namespace tf = tolm::format;
  const auto manual = exigir(tf::open_path(kManual));
  tf::Document documento = exigir(tf::read_document(manual));
  const std::vector<tf::Unit> suyas = exigir(tf::read_units(manual));
  std::map<std::string, std::vector<tf::Fragment>> pasajes;
  for (tf::Fragment& f : exigir(tf::read_fragments(manual))) pasajes[f.unit].push_back(std::move(f));
  fs::remove(destino);
  auto escritor = exigir(tf::create_writer_in_file(destino));
  documento.unit_count = unidades;
  exigir(tf::insert_document(escritor, documento));
  exigir(tf::begin_batch(escritor));
  std::size_t texto = 0, siguiente = 0;
  std::int64_t n = 0;
  for (int k = 1; k <= unidades; ++k) {
    tf::Unit unidad;
    unidad.id = fmt::format("u{:05}", k);
    unidad.document = documento.id;
    unidad.ord = k;
    std::vector<tf::Fragment> suyos;
    for (int j = 0; j < por_unidad; ++j) {
      const tf::Unit& origen = suyas[siguiente++ % suyas.size()];
      if (j == 0) {
        unidad.anchor = origen.anchor;
        unidad.reader = origen.reader;
      } else {
        unidad.text += "\n\n";
      }
      unidad.text += origen.text;
      for (const tf::Fragment& f : pasajes[origen.id]) {
        tf::Fragment propio = f;
        propio.n = ++n;
        propio.id = fmt::format("{}-p{}", unidad.id, suyos.size() + 1);
        propio.unit = unidad.id;
        propio.ord = static_cast<std::int64_t>(suyos.size() + 1);
        texto += propio.text.size();
        suyos.push_back(std::move(propio));
      }
    }
    texto += unidad.text.size();
    exigir(tf::insert_unit(escritor, unidad));
    for (const tf::Fragment& f : suyos) exigir(tf::insert_fragment(escritor, f));
  }
  exigir(tf::commit_batch(escritor));
  exigir(tf::finish_in_file(escritor));
  return static_cast<double>(texto) / 1e6;
}

// What a child measured: its work's wall and processor seconds, and its peak resident kilobytes (counted from
// just before the work).
struct Medida {
  double pared = 0, procesador = 0;
  long pico_kb = 0;
};

template <class Hacer>
Medida medir(Hacer&& hacer) {
  bench::reiniciar_pico();
  Medida m;
  const double pared = bench::ahora(bench::Reloj::pared), cpu = bench::ahora(bench::Reloj::procesador);
  hacer();
  m.pared = bench::ahora(bench::Reloj::pared) - pared;
  m.procesador = bench::ahora(bench::Reloj::procesador) - cpu;
  m.pico_kb = bench::pico_propio_kb();
  return m;
}

std::ostream& operator<<(std::ostream& o, const Medida& m) { return o << m.pared << ' ' << m.procesador << ' ' << m.pico_kb << ' '; }
std::istream& operator>>(std::istream& i, Medida& m) { return i >> m.pared >> m.procesador >> m.pico_kb; }

// The entry's first opening: its units and record read into the cache of open documents, then what the reader
// first shows of it (`abrir`).
void primera_apertura(Estado& estado, const std::string& id) {
  auto abierto = obtener_documento(estado, id);
  if (!abierto) fallar("cannot open the entry: " + abierto.error().mensaje);
  if (auto resumen = (*abierto)->resumen(); !resumen) fallar("cannot read what opening shows: " + resumen.error().message());
}

// The child that imports the document at `ruta` into an empty library at `datos`, kept in place, then opens its
// entry, as the reader does once a document is imported; with `olvidar`, the summary the import read for that
// opening is dropped first, so that the opening reads it again as it did before imports kept it. Writes both
// measures, the entry's id and the size of the library file to `salida`. The clock reads as if the document had
// been left alone for a while, so that the entry keeps its file's identity, as a user's does.
int hijo_importar(const fs::path& ruta, const fs::path& datos, bool olvidar, const fs::path& salida) {
  fs::create_directories(datos / "ficheros");
  Estado estado(datos);
  estado.biblioteca.con([&](Biblioteca& b) { b.raiz = datos; });
  const bench::RelojAdelantado reloj;
  std::string id;
  const Medida importada = medir([&] {
    const auto r = importar_documento(estado, ruta, ruta.filename().string(), false);
    if (!r.ok || r.repetido || !r.entrada) fallar(r.error.value_or("repeated"));
    id = r.entrada->id;
  });
  if (olvidar && !tomar_resumen_importado(estado, id)) fallar("the import kept no summary");
  const Medida abierta = medir([&] { primera_apertura(estado, id); });
  std::ofstream(salida) << importada << abierta << id << ' ' << fs::file_size(datos / "biblioteca.json");
  return 0;
}

// The child of the floor: `suelo_de_importar` of `ruta`, saving into `datos`; writes its measure to `salida`.
int hijo_suelo(const fs::path& ruta, const fs::path& datos, std::size_t bytes_biblioteca, const fs::path& salida) {
  fs::create_directories(datos);
  const Medida m = medir([&] { suelo_de_importar(ruta, datos, bytes_biblioteca); });
  std::ofstream(salida) << m;
  return 0;
}

// A document of many units and the rounds of its goals.
struct Caso {
  std::string nombre;
  fs::path ruta;
  double texto_mb = 0;
  bench::Rondas importar;
  bench::Rondas importar_cpu;
  bench::Rondas abrir;
  long pico_importar_kb = 0, pico_suelo_kb = 0;
  std::size_t bytes_biblioteca = 0;  // of the library file the import saved, which the floor saves as large
};

// One round of `caso`: the import and its floor, each in a process of its own, in the order the round says; then
// an import whose summary is dropped before the entry's first opening, in a process of its own.
void ronda(Caso& caso, const fs::path& carpeta) {
  const fs::path datos = carpeta / "datos", suelo = carpeta / "suelo", salida = carpeta / "medida";
  Medida importada, abierta, desnuda;
  const auto importar = [&](bool olvidar, Medida& importada_, Medida& abierta_) {
    fs::remove_all(datos);
    if (!bench::correr_hijo({olvidar ? "--importar-sin-resumen" : "--importar", caso.ruta.string(), datos.string(),
                             salida.string()})) {
      fallar("the import failed");
    }
    std::string id;
    std::ifstream entrada(salida);
    if (!(entrada >> importada_ >> abierta_ >> id >> caso.bytes_biblioteca)) fallar("the import told no measure");
  };
  const auto floor = [&] {
    fs::remove_all(suelo);
    if (!bench::correr_hijo({"--suelo", caso.ruta.string(), suelo.string(), std::to_string(caso.bytes_biblioteca),
                             salida.string()})) {
      fallar("the floor failed");
    }
    std::ifstream entrada(salida);
    if (!(entrada >> desnuda)) fallar("the floor told no measure");
  };
  // The floor saves a library file as large as the import's: the first round's import goes first.
  if (caso.importar.obra_primero() || caso.bytes_biblioteca == 0) {
    importar(false, importada, abierta);
    floor();
  } else {
    floor();
    importar(false, importada, abierta);
  }
  caso.importar.anotar(importada.pared, desnuda.pared);
  caso.importar_cpu.anotar(importada.procesador, desnuda.procesador);
  caso.pico_importar_kb = std::max(caso.pico_importar_kb, importada.pico_kb);
  caso.pico_suelo_kb = std::max(caso.pico_suelo_kb, desnuda.pico_kb);
  Medida otra, sin_resumen;
  importar(true, otra, sin_resumen);
  caso.abrir.anotar(abierta.pared, sin_resumen.pared);
}

// The documents of many units, their rounds and their goals, judged (`juzgar`).
void muchas_unidades() {
  const bool una_vez = bench::una_vez();
  if (!fs::exists(kManual)) {
    std::printf("\nDocuments of many units: not measured, the Spanish manual is not at %s\n", kManual.c_str());
    return;
  }
  std::random_device azar;
  const fs::path carpeta = fs::temp_directory_path() /
                           fmt::format("nerith-bench-importar-unidades-{:016x}", std::uniform_int_distribution<std::uint64_t>()(azar));
  fs::create_directories(carpeta);
  struct Borrar {
    fs::path carpeta;
    ~Borrar() {
      std::error_code ignorado;
      fs::remove_all(carpeta, ignorado);
    }
  } borrar{carpeta};
  const int unidades = una_vez ? 20 : 10'000;
  const auto caso = [](std::string nombre, fs::path ruta, double texto_mb) {
    return Caso{nombre, std::move(ruta), texto_mb,
                bench::Rondas({"import, " + nombre + " / hash, bare reads, save", 1.3, bench::Reloj::pared}),
                bench::Rondas({"  the same in processor time", bench::Reloj::procesador, "beside the goal"}),
                bench::Rondas({"  first opening after its import / the same, the import's summary dropped",
                               bench::Reloj::pared, "what the import read, not read again"}),
                0, 0};
  };
  std::vector<Caso> casos;
  fs::copy_file(kManual, carpeta / "manual.tolm");
  {
    const auto manual = exigir(tolm::format::open_path(kManual));
    double texto = 0;
    for (const auto& u : exigir(tolm::format::read_units(manual))) texto += static_cast<double>(u.text.size());
    for (const auto& f : exigir(tolm::format::read_fragments(manual))) texto += static_cast<double>(f.text.size());
    casos.push_back(caso("the Spanish manual (286 units)", carpeta / "manual.tolm", texto / 1e6));
  }
  {
    tolm::docgen::Options opciones;
    opciones.units = static_cast<std::uint64_t>(unidades);
    exigir(tolm::docgen::write_document(opciones, carpeta / "generado.tolm"));
    casos.push_back(caso(fmt::format("a generated document of {} units", unidades), carpeta / "generado.tolm", 0));
  }
  {
    const double texto = escribir_libro(carpeta / "libro.tolm", unidades, 6);
    casos.push_back(caso(fmt::format("a book of {} units of the manual's text", unidades), carpeta / "libro.tolm", texto));
  }
  const int rondas = una_vez ? 1 : 5;
  for (Caso& c : casos) {
    for (int r = 0; r < rondas; ++r) ronda(c, carpeta / "ronda");
  }

  std::printf("\nDocuments of many units, each import and each floor the first of a process of its own (seconds, "
              "means of the rounds):\n");
  for (const Caso& c : casos) {
    const auto media = [&](double total) { return total / static_cast<double>(c.importar.razones().size()); };
    std::printf("  %s: %.1f MB file%s; import %.3f s, floor %.3f s; first opening after the import %.3f s, "
                "%.3f s with the import's summary dropped\n",
                c.nombre.c_str(), static_cast<double>(fs::file_size(c.ruta)) / 1e6,
                c.texto_mb > 0 ? fmt::format(", {:.1f} MB of text", c.texto_mb).c_str() : "",
                media(c.importar.obra()), media(c.importar.suelo()), media(c.abrir.obra()), media(c.abrir.suelo()));
  }
  bench::explicar_rondas();
  for (const Caso& c : casos) {
    c.importar.juzgar();
    c.importar_cpu.mostrar();
    c.abrir.mostrar();
  }
  std::printf("\nPeak resident size of the import over its floor's, each the most of its rounds (goal: at most %d MB, "
              "whatever the document's text):\n", kPicoSobreSuelo);
  for (const Caso& c : casos) {
    const double sobre = static_cast<double>(c.pico_importar_kb - c.pico_suelo_kb) / 1024.0;
    const bool cumplida = sobre <= kPicoSobreSuelo;
    std::printf("  %-60s %6.1f MB (import %.1f MB, floor %.1f MB) %s\n", c.nombre.c_str(), sobre,
                static_cast<double>(c.pico_importar_kb) / 1024.0, static_cast<double>(c.pico_suelo_kb) / 1024.0,
                bench::juzgar(cumplida));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--importar") return hijo_importar(argv[2], argv[3], false, argv[4]);
  if (argc == 5 && std::string_view(argv[1]) == "--importar-sin-resumen") {
    return hijo_importar(argv[2], argv[3], true, argv[4]);
  }
  if (argc == 6 && std::string_view(argv[1]) == "--suelo") {
    return hijo_suelo(argv[2], argv[3], std::stoul(argv[4]), argv[5]);
  }
  const int estado = bench::correr(argc, argv, ".");
  muchas_unidades();
  return bench::estado_final(estado);
}
