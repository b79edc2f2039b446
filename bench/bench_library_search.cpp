// Searching a library of 10, 100 or 1,000 generated documents (the case's number; each of 200 units of 10
// paragraphs: 2,000 fragments, and the test engine's vectors of every fragment, 256 dimensions) as the search
// command does (`buscar_y_fusionar`): every document ranked on worker threads, the places merged and cut to
// 30, and the fragments of those read. The
// open-document cache keeps six documents; a library search opens any other for itself (record and reader, no
// units) and keeps it for the next search (`lector_para_buscar`), so these cases, after their first search,
// measure searches of documents kept open. Against a floor measured in the same run, for each number of
// documents:
//   floor/library/N     one full-text statement (MATCH, weighted bm25, ORDER BY, LIMIT 30) prepared, bound
//                       and stepped through the bare SQLite interface, over one database holding the rows of
//                       the N documents
//   bare/library/N      the same statement over each of the N documents' own files in turn, on one thread,
//                       prepared once per file and run in a read transaction of its own, as the library
//                       search runs it (what SQLite alone costs to rank N separate indexes)
//   lexica/library/N    the first N documents searched in mode "lexica" for 30 hits
//   hibrida/library/N   the same in mode "hibrida" with the test engine (its query vector cached after the
//                       first search, as a repeated query is in the program)
//   hibrida/queries/N   the same, each search of another query (seven in turn): the pages each reads differ
// and, as the search panel sends them while the user types (goal: the last one at most 1.5 times the last one
// alone after the same pause, the two timed in the same rounds, rondas.h, in wall time):
//   floor/typing/N      the last of the searches below alone, "lexica", 30 hits, after as long without
//                       searching as the seven others take to start (7 x 280 ms), on a thread of its own: a
//                       search typed after a pause, with none before it (caches and processors gone cold,
//                       threads to wake, as for the last typed search); cpu_ms is its own
//   turns/typing/N      eight lexical searches of other queries from one panel, started 280 ms apart on
//                       threads of their own, each with the next turn: the time from the last one's start to
//                       its answer (cpu_ms: the whole run's processor time; last_cpu_ms: the process's
//                       processor time from the last one's start to its answer, when the others have long
//                       ended; searched: the documents the eight began to search in all), each round against
//                       the floor above (floor_ms)
//   noturns/typing/N    the same eight without a panel or turn, so none stops (as before searches had turns)
//   seq/typing/N        the last search alone after the seven others ran one after another: what they leave
//                       behind (caches, kept documents) without competing with it; cpu_ms is its own
//   warm/typing/N       the last search alone, run back to back (no pause): what the pause costs, beside the
//                       floor (shown, not a goal)
// and, after those, the first search of a process (first/lexica, first/hibrida) against its floors
// (kept/first and kept2/first, with floor/first and floor2/first beside them), each case in a process of its
// own on one processor: see
// `primeras_busquedas` below. Apart, with `--sucesivas [BUILD ...]`, the first, second and later searches of
// a process, this program's beside those of other builds of it: see `busquedas_sucesivas` below. The entries
// are made by the import's rule (their files' SHA-256 and identity, bench/entradas.h); with
// NERITH_BENCH_SIN_IDENTIDADES set, they keep no identity of their files, as those of a library file of an
// earlier version: the first search hashes every file once.
// With NERITH_BENCH_TOCADOS set, the documents' files are touched (their times set to now) as the library is set
// up, just before a process's first search, as a folder just copied in or a synced folder touching its files:
// their entries keep no identity (as an import of files that recent keeps none), and the second search of
// `--sucesivas` begins once their times lie far enough back for their identities to become sure
// (`nerith::kMargenAsentada` after the touch, and half a second more). A run once (`--una-vez`) writes 10
// documents and runs the cases of 10, one round of the first searches and one round of the searches of a
// process one after another over the 10 (`--sucesivas --una-vez` runs that round alone), and judges no goal;
// in any other run every goal printed is judged, and one missed makes the exit status 1.
// The counter cpu_ms is the processor time of the whole process (every thread) per search: the work done,
// whatever else the machine runs. The documents are written once per run to a temporary folder, removed at
// the end; the floor's databases are made when a case first needs them. With NERITH_BENCH_BIBLIOTECA set to a
// folder, the documents and floor databases are kept there instead and reused by later runs (written only
// when missing).

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <chrono>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include "entradas.h"
#include "floor_ratio.h"
#include "rondas.h"
#include "ia/busqueda.h"
#include "ia/espacios.h"
#include "nucleo/estado.h"
#include "nucleo/identidad.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/document_search.h"
#include "tolm/format/finish.h"
#include "tolm/format/query.h"
#include "tolm/format/reader.h"
#include "tolm/format/search.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/writer.h"
#include "tolm/infer/embed.h"

namespace {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

// The documents of the library: the largest case's number (the smaller ones take the first documents), or the
// smallest case's in a run once.
int g_documentos = 1000;
constexpr std::uint64_t kUnidades = 200;
constexpr std::uint32_t kParrafos = 10;
constexpr std::uint64_t kDims = 256;
constexpr std::uint64_t kLimite = 30;

void fallar(const std::string& que) {
  std::fprintf(stderr, "bench_library_search: %s\n", que.c_str());
  std::abort();
}

// The file name of the `i`-th document (64 hexadecimal digits, as kept libraries of earlier runs name them).
std::string nombre_de(int i) { return fmt::format("{:064x}.tolm", i + 1); }

// Processor time of the whole process so far (user and system, every thread), in milliseconds.
double cpu_ms() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(uso.ru_utime) + ms(uso.ru_stime);
}

// Sets the counter cpu_ms from the processor time spent since `desde` over the state's iterations.
void contar_cpu(benchmark::State& state, double desde) {
  state.counters["cpu_ms"] = (cpu_ms() - desde) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// Document `i`: docgen's text (seed i), plus the test engine's space and one vector per fragment.
void escribir_documento(nerith::Estado& estado, const fmt_::Space& espacio, int i, const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = kUnidades;
  opciones.fragments_per_unit = kParrafos;
  opciones.images = false;
  opciones.dims = 0;
  opciones.seed = static_cast<std::uint64_t>(i) + 1;
  auto writer = tolm::docgen::build_document(opciones);
  if (!writer) fallar(writer.error().message());

  std::vector<std::string> ids;
  std::vector<std::string> textos;
  auto copia = tolm::format::testing::Database::open_writer(*writer);
  if (!copia) fallar(copia.error().message());
  auto consulta = copia->prepare("SELECT id, text FROM fragments ORDER BY n");
  if (!consulta) fallar(consulta.error().message());
  auto leido = consulta->for_each_row([&](const tolm::format::testing::Query& fila) {
    ids.emplace_back(fila.column_text(0));
    textos.emplace_back(fila.column_text(1));
  });
  if (!leido) fallar(leido.error().message());

  auto vectores = nerith::incrustar_local(estado, "prueba", textos, false, std::nullopt, kDims);
  if (!vectores) fallar(vectores.error().mensaje);
  if (auto puesto = fmt_::put_space(*writer, espacio); !puesto) fallar(puesto.error().message());
  if (auto lote = fmt_::begin_batch(*writer); !lote) fallar(lote.error().message());
  for (std::size_t f = 0; f < ids.size(); ++f) {
    auto puesto = fmt_::put_vector(*writer, fmt_::TargetKind::Fragment, ids[f], espacio.id, vectores->vectores[f]);
    if (!puesto) fallar(puesto.error().message());
  }
  if (auto guardado = fmt_::save_to_path(*writer, ruta); !guardado) fallar(guardado.error().message());
}

// The floor's database: every fragment of every document in one table, with the documents' full-text index.
void escribir_base_unica(const std::vector<fs::path>& rutas, const fs::path& ruta) {
  auto db = tolm::format::testing::Database::open(ruta);
  if (!db) fallar("open the floor database: " + db.error().message());
  auto ejecutar = [&](const std::string& sql) {
    if (auto hecho = db->exec(sql); !hecho) fallar(hecho.error().message());
  };
  ejecutar("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
           "CREATE TABLE fragments (n INTEGER PRIMARY KEY, text TEXT NOT NULL, context TEXT NOT NULL, section TEXT,"
           " search_text TEXT);"
           "CREATE VIRTUAL TABLE fragments_fts USING fts5(text, context, section, search_text, content='fragments',"
           " content_rowid='n', tokenize='unicode61 remove_diacritics 2');");
  for (const fs::path& doc : rutas) {
    {
      auto adjuntar = db->prepare("ATTACH ?1 AS doc");
      if (!adjuntar || !adjuntar->bind(1, doc.string()) || !adjuntar->step()) fallar("attach " + doc.string());
    }
    ejecutar("INSERT INTO fragments (text, context, section, search_text)"
             " SELECT text, context, section, search_text FROM doc.fragments ORDER BY n; DETACH doc;");
  }
  ejecutar("INSERT INTO fragments_fts(fragments_fts) VALUES('rebuild');");
}

// The library: its documents on disk and the program's state over them, in test mode.
struct Biblioteca {
  fs::path carpeta;
  std::unique_ptr<nerith::Estado> estado;
  std::vector<std::string> ids;
  std::vector<fs::path> rutas;
  std::map<int, fs::path> bases_unicas;  // number of documents -> the floor's database of them
  std::string consulta;
  std::vector<std::string> palabras;  // of the first document's first fragment

  bool guardada = false;  // kept in NERITH_BENCH_BIBLIOTECA for later runs
  // When the files were touched (NERITH_BENCH_TOCADOS).
  std::optional<std::chrono::steady_clock::time_point> tocados_en;

  Biblioteca() {
    if (const char* guardar = std::getenv("NERITH_BENCH_BIBLIOTECA"); guardar != nullptr && *guardar != '\0') {
      carpeta = guardar;
      guardada = true;
    } else {
      carpeta = fs::temp_directory_path() / fmt::format("nerith-bench-biblioteca-{}", ::getpid());
    }
    fs::create_directories(carpeta);
    estado = std::make_unique<nerith::Estado>(carpeta);
    estado->pruebas.poner(true);
    const auto espacio = nerith::espacio_para_motor(*estado, "prueba", kDims);
    if (!espacio) fallar("no space for the test engine");

    for (int i = 0; i < g_documentos; ++i) rutas.push_back(carpeta / nombre_de(i));
    // Each document written (unless kept from an earlier run), then its entry made by the import's rule.
    std::vector<nerith::Entrada> entradas(rutas.size());
    std::atomic<int> siguiente{0};
    {
      std::vector<std::jthread> hilos;
      for (unsigned h = 0; h < std::max(1u, std::thread::hardware_concurrency()); ++h) {
        hilos.emplace_back([&] {
          for (int i = siguiente++; i < g_documentos; i = siguiente++) {
            if (!guardada || !fs::exists(rutas[i])) escribir_documento(*estado, *espacio, i, rutas[i]);
            entradas[i] = nerith::bench::entrada_de(rutas[i]);
          }
        });
      }
    }
    const auto pedido = [](const char* nombre) {
      const char* valor = std::getenv(nombre);
      return valor != nullptr && *valor != '\0';
    };
    const bool tocados = pedido("NERITH_BENCH_TOCADOS");
    const bool sin_identidades = tocados || pedido("NERITH_BENCH_SIN_IDENTIDADES");
    if (tocados) {
      for (const fs::path& ruta : rutas) {
        if (::utimensat(AT_FDCWD, ruta.c_str(), nullptr, 0) != 0) fallar("cannot touch " + ruta.string());
      }
      tocados_en = std::chrono::steady_clock::now();
    }
    estado->biblioteca.con([&](nerith::Biblioteca& b) {
      b.raiz = carpeta;
      for (nerith::Entrada& e : entradas) {
        ids.push_back(e.id);
        // With NERITH_BENCH_SIN_IDENTIDADES set, no identity, as a library file of an earlier version holds its
        // entries: each file is hashed once, at the first search.
        if (sin_identidades) e.fichero.reset();
        b.entradas.push_back(std::move(e));
      }
    });

    // Two words of the first document's first fragment, as the other search benchmarks ask.
    auto lector = fmt_::open_path(rutas.front());
    if (!lector) fallar(lector.error().message());
    auto fragmentos = fmt_::read_fragments(*lector);
    if (!fragmentos || fragmentos->empty()) fallar("no fragments");
    palabras = fmt_::word_tokens(fragmentos->front().text);
    if (palabras.size() < 8) fallar("a short first fragment");
    consulta = palabras[1] + " " + palabras[2];
  }

  // The floor's database of the first `n` documents, made on first use.
  const fs::path& base_unica(int n) {
    auto [it, nueva] = bases_unicas.try_emplace(n, carpeta / fmt::format("todos-{}.sqlite", n));
    if (nueva && !(guardada && fs::exists(it->second))) escribir_base_unica({rutas.begin(), rutas.begin() + n}, it->second);
    return it->second;
  }

  ~Biblioteca() {
    estado.reset();
    std::error_code error;
    if (!guardada) fs::remove_all(carpeta, error);
  }
};

Biblioteca& biblioteca() {
  static Biblioteca b;
  return b;
}

void floor_library(benchmark::State& state) {
  Biblioteca& b = biblioteca();
  const int n = static_cast<int>(state.range(0));
  auto db = tolm::format::testing::Database::open_read_only(b.base_unica(n));
  if (!db) fallar("open");
  const tolm::format::testing::Value match = *fmt_::match_expression(fmt_::parse_query(b.consulta));
  const tolm::format::testing::Value limite = static_cast<std::int64_t>(kLimite);
  const char* sql = "SELECT rowid, bm25(fragments_fts, 1.0, 0.5, 0.5, 1.0) AS r FROM fragments_fts "
                    "WHERE fragments_fts MATCH ?1 ORDER BY r, rowid LIMIT ?2";
  std::int64_t filas = 0;
  const double cpu = cpu_ms();
  for (auto _ : state) {
    auto statement = db->prepare(sql);
    if (!statement || !statement->bind(1, match) || !statement->bind(2, limite)) fallar("prepare");
    double sum = 0;
    filas = 0;
    while (statement->step().value_or(false)) {
      sum += static_cast<double>(statement->column_int64(0)) + statement->column_double(1);
      ++filas;
    }
    benchmark::DoNotOptimize(sum);
  }
  contar_cpu(state, cpu);
  if (filas != static_cast<std::int64_t>(kLimite)) fallar("the floor found too few rows");
}
BENCHMARK(floor_library)->Name("floor/library")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same statement prepared once on each of the first N documents' own files (their connections and statements
// kept from one iteration to the next) and run over each in turn on one thread, in a read transaction (BEGIN,
// COMMIT) per file, its rows read: what SQLite alone costs to rank N separate full-text indexes, before any
// merge.
void bare_library(benchmark::State& state) {
  Biblioteca& b = biblioteca();
  const int n = static_cast<int>(state.range(0));
  const tolm::format::testing::Value match = *fmt_::match_expression(fmt_::parse_query(b.consulta));
  const tolm::format::testing::Value limite = static_cast<std::int64_t>(kLimite);
  const char* sql = "SELECT rowid, bm25(fragments_fts, 1.0, 0.5, 0.5, 1.0) AS r FROM fragments_fts "
                    "WHERE fragments_fts MATCH ?1 ORDER BY r, rowid LIMIT ?2";
  struct Fichero {
    tolm::format::testing::Database db;
    tolm::format::testing::Query empezar, consulta, acabar;
  };
  std::vector<Fichero> ficheros;
  ficheros.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto db = tolm::format::testing::Database::open_read_only(b.rutas[static_cast<std::size_t>(i)]);
    if (!db) fallar("open");
    auto empezar = db->prepare("BEGIN");
    auto consulta = db->prepare(sql);
    auto acabar = db->prepare("COMMIT");
    if (!empezar || !consulta || !acabar) fallar("prepare");
    ficheros.push_back({std::move(*db), std::move(*empezar), std::move(*consulta), std::move(*acabar)});
  }
  const auto correr = [](tolm::format::testing::Query& q) {
    if (!q.step() || !q.reset()) fallar("begin or commit");
  };
  std::int64_t filas = 0;
  const double cpu = cpu_ms();
  for (auto _ : state) {
    double sum = 0;
    filas = 0;
    for (Fichero& f : ficheros) {
      correr(f.empezar);
      if (!f.consulta.bind(1, match) || !f.consulta.bind(2, limite)) fallar("bind");
      while (f.consulta.step().value_or(false)) {
        sum += static_cast<double>(f.consulta.column_int64(0)) + f.consulta.column_double(1);
        ++filas;
      }
      if (!f.consulta.reset()) fallar("reset");
      correr(f.acabar);
    }
    benchmark::DoNotOptimize(sum);
  }
  contar_cpu(state, cpu);
  if (filas < static_cast<std::int64_t>(kLimite)) fallar("the bare searches found too few rows");
}
BENCHMARK(bare_library)->Name("bare/library")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One library search of the first `state.range(0)` documents as the command runs it, minus the JSON.
void buscar(benchmark::State& state, const char* modo) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(state.range(0)));
  const nerith::PeticionBusqueda peticion{
      .ambito = "biblioteca", .consulta = b.consulta, .modo = modo, .limite = kLimite, .lengua = "es"};
  std::size_t aciertos = 0;
  std::size_t avisos = 0;
  const double cpu = cpu_ms();
  for (auto _ : state) {
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    avisos = 0;
    for (auto& r : resultado.documentos) {
      if (!r) fallar(r.error().mensaje);
      if (r->motivo) ++avisos;
    }
    aciertos = resultado.aciertos.size();
    benchmark::DoNotOptimize(resultado.aciertos.data());
  }
  contar_cpu(state, cpu);
  if (aciertos != kLimite) fallar(fmt::format("{} hits in mode {}", aciertos, modo));
  if (avisos != 0) fallar(fmt::format("{} documents fell back in mode {}", avisos, modo));
}

void lexica(benchmark::State& state) { buscar(state, "lexica"); }
BENCHMARK(lexica)->Name("lexica/library")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void hibrida(benchmark::State& state) { buscar(state, "hibrida"); }
BENCHMARK(hibrida)->Name("hibrida/library")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Library searches in mode "hibrida" of one query after another (the first seven words of the first fragment,
// in turn), as a user searches the library over time: each reads other index and fragment pages of every
// kept document.
void hibrida_consultas(benchmark::State& state) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t kConsultas = 7;
  std::size_t siguiente = 0;
  const double cpu = cpu_ms();
  for (auto _ : state) {
    const nerith::PeticionBusqueda peticion{.ambito = "biblioteca",
                                            .consulta = b.palabras[siguiente++ % kConsultas],
                                            .modo = "hibrida",
                                            .limite = kLimite,
                                            .lengua = "es"};
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    if (resultado.aciertos.size() != kLimite) fallar("a search of one query after another found too few hits");
    benchmark::DoNotOptimize(resultado.aciertos.data());
  }
  contar_cpu(state, cpu);
}
BENCHMARK(hibrida_consultas)->Name("hibrida/queries")->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the typed searches: the last search alone after as long without searching as the seven others
// take to start (7 x 280 ms), on a thread of its own, as the last typed search runs; what a pause costs a
// search (caches and processors gone cold, threads to wake) is in both, and only the searches before it are
// not. Answers the search's seconds; adds its processor milliseconds to `cpu`.
double tras_pausa(Biblioteca& b, std::span<const std::string> ids, double& cpu) {
  const nerith::PeticionBusqueda peticion{
      .ambito = "biblioteca", .consulta = b.consulta, .modo = "lexica", .limite = kLimite, .lengua = "es"};
  std::this_thread::sleep_for(7 * std::chrono::milliseconds(280));
  double tiempo = 0;
  std::jthread([&] {
    const double desde = cpu_ms();
    const auto inicio = std::chrono::steady_clock::now();
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    tiempo = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    cpu += cpu_ms() - desde;
    if (resultado.aciertos.size() != kLimite) fallar("the search after a pause found too few hits");
  }).join();
  return tiempo;
}

// Eight searches as the search panel sends them while the user types: one of each of the first seven words of
// the first fragment, then the benchmark's query, started 280 ms apart, each on a thread of its own; with
// `turnos`, from one panel with turns 1 to 8.
struct Tecleo {
  double segundos = 0;   // of the last one, from its start to its answer
  double cpu_ms = 0;     // the process's processor time over the eight
  double cpu_ultima_ms = 0;  // the process's processor time from the last one's start to its answer
  std::size_t buscados = 0;  // the documents the eight began to search in all
};
Tecleo teclear(Biblioteca& b, std::span<const std::string> ids, bool turnos) {
  constexpr int kBusquedas = 8;
  constexpr auto kPausa = std::chrono::milliseconds(280);
  static std::uint64_t turno = 0;  // the panel's turns go on rising across runs
  const std::string origen = turnos ? fmt::format("bench-{}", ids.size()) : std::string();
  std::chrono::steady_clock::time_point inicio_ultima{};
  std::chrono::steady_clock::time_point fin_ultima{};
  double cpu_inicio_ultima = 0;
  double cpu_fin_ultima = 0;
  std::atomic<std::size_t> buscados{0};
  const double cpu = cpu_ms();
  {
    std::vector<std::jthread> hilos;
    const auto inicio = std::chrono::steady_clock::now();
    for (int k = 0; k < kBusquedas; ++k) {
      std::this_thread::sleep_until(inicio + k * kPausa);
      const bool ultima = k == kBusquedas - 1;
      if (ultima) {
        cpu_inicio_ultima = cpu_ms();
        inicio_ultima = std::chrono::steady_clock::now();
      }
      hilos.emplace_back([&, ultima, k, mio = nerith::TurnoBusqueda{origen, ++turno}] {
        const nerith::PeticionBusqueda peticion{.ambito = "biblioteca",
                                                .consulta = ultima ? b.consulta : b.palabras[k],
                                                .modo = "lexica",
                                                .limite = kLimite,
                                                .lengua = "es"};
        auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite, {}, mio);
        buscados += resultado.documentos_buscados;
        if (!ultima) return;
        fin_ultima = std::chrono::steady_clock::now();
        cpu_fin_ultima = cpu_ms();
        if (resultado.superada || resultado.aciertos.size() != kLimite) fallar("the last search of a typing run failed");
      });
    }
  }
  return {std::chrono::duration<double>(fin_ultima - inicio_ultima).count(), cpu_ms() - cpu,
          cpu_fin_ultima - cpu_inicio_ultima, buscados.load()};
}

// The iteration's time is the last search's (manual time); `rondas`: against the floor of the typed searches
// (`tras_pausa`) in the same rounds, in wall time (the searches wait on each other and on the pauses).
void escribiendo(benchmark::State& state, bool turnos, bool rondas) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(state.range(0)));
  Tecleo suma;
  std::size_t buscados = 0;
  int veces = 0;
  const auto una = [&] {
    const Tecleo t = teclear(b, ids, turnos);
    suma.cpu_ms += t.cpu_ms;
    suma.cpu_ultima_ms += t.cpu_ultima_ms;
    buscados = t.buscados;
    ++veces;
    return t.segundos;
  };
  if (rondas) {
    double cpu_suelo = 0;
    const std::string nombre = fmt::format("turns/typing/{} / floor/typing/{}", ids.size(), ids.size());
    nerith::bench::en_rondas(state, {nombre, 1.5, nerith::bench::Reloj::pared}, una,
                             [&] { return tras_pausa(b, ids, cpu_suelo); });
  } else {
    for (auto _ : state) state.SetIterationTime(una());
  }
  state.counters["cpu_ms"] = suma.cpu_ms / std::max(1, veces);
  state.counters["searched"] = static_cast<double>(buscados);
  state.counters["last_cpu_ms"] = suma.cpu_ultima_ms / std::max(1, veces);
}

// The last search alone, run back to back: no pause before it, the first one untimed, so that each timed one
// follows another (the first search of the case's documents would open them all).
void warm_typing(benchmark::State& state) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(state.range(0)));
  const nerith::PeticionBusqueda peticion{
      .ambito = "biblioteca", .consulta = b.consulta, .modo = "lexica", .limite = kLimite, .lengua = "es"};
  benchmark::DoNotOptimize(nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite).aciertos.size());
  const double cpu = cpu_ms();
  for (auto _ : state) {
    const auto inicio = std::chrono::steady_clock::now();
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
    if (resultado.aciertos.size() != kLimite) fallar("the search alone found too few hits");
  }
  contar_cpu(state, cpu);
}
BENCHMARK(warm_typing)->Name("warm/typing")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();

// The last search alone, but after the seven others ran one after another (not at once): what the searches
// before it leave behind, without their competing for the processor. Its cpu_ms is the last search's alone.
void seq_typing(benchmark::State& state) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(state.range(0)));
  double cpu_ultima = 0;
  for (auto _ : state) {
    for (int k = 0; k < 7; ++k) {
      const nerith::PeticionBusqueda otra{
          .ambito = "biblioteca", .consulta = b.palabras[k], .modo = "lexica", .limite = kLimite, .lengua = "es"};
      benchmark::DoNotOptimize(nerith::buscar_y_fusionar(*b.estado, ids, otra, kLimite).aciertos.size());
    }
    const nerith::PeticionBusqueda peticion{
        .ambito = "biblioteca", .consulta = b.consulta, .modo = "lexica", .limite = kLimite, .lengua = "es"};
    const double cpu = cpu_ms();
    const auto inicio = std::chrono::steady_clock::now();
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
    cpu_ultima += cpu_ms() - cpu;
    if (resultado.aciertos.size() != kLimite) fallar("the last search after the others found too few hits");
  }
  state.counters["cpu_ms"] = cpu_ultima / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(seq_typing)->Name("seq/typing")->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The floor of the typed searches alone (`tras_pausa`); its cpu_ms is the search's alone.
void floor_typing(benchmark::State& state) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(state.range(0)));
  double cpu_ultima = 0;
  for (auto _ : state) state.SetIterationTime(tras_pausa(b, ids, cpu_ultima));
  state.counters["cpu_ms"] = cpu_ultima / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(floor_typing)->Name("floor/typing")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void turns_typing(benchmark::State& state) { escribiendo(state, true, true); }
BENCHMARK(turns_typing)->Name("turns/typing")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void noturns_typing(benchmark::State& state) { escribiendo(state, false, false); }
BENCHMARK(noturns_typing)->Name("noturns/typing")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---------------------------------------------------------------------------------------------------------
// The first search of a process: what a user meets after starting the program, a latency. Each case runs in a
// process of its own (this program started again), which opens nothing before it and, once its library is set
// up, runs the case on one processor (the last its parent may run on, the same for every case): a library
// search spreads its documents over as many threads as the process may run on, and every floor below runs on
// one thread, so that the processor time of a search on eight threads (which counts what its threads cost each
// other: page faults of one address space, caches shared) and the wall time of it (which eight processors
// shorten) would both compare unlike work. On one processor each is the time the user waits for that work on
// that processor; the goals are judged on that wall time, and the processor time of each case is printed
// beside. What a floor keeps is let go of after its time is read, as the search keeps its own. The cases run in
// kRondas rounds (rondas.h): in each, every case once, each goal's work and floor back to back, the work first
// in one round and the floor first in the next, so that a busy spell of the machine falls on both alike: each
// case's figure is the median of its rounds, and each ratio the median of the ratios of the rounds (each case
// against its floor of the same round), with the least and the largest of them.
//   first/lexica      the first library search of the first N documents, mode "lexica"
//   first/hibrida     the same in mode "hibrida" (the query vector embedded by that search)
//   floor/first       the bare full-text statement over each document's own file, each file opened (as the
//                     library opens a document: read-only, without SQLite's own mutex) and recognised as a
//                     search must before it trusts a file (its header's application id and user version, the
//                     schema's rows, the document's record), the statement prepared and run, all in a read
//                     transaction, which ends before the next file, on one thread
//   floor2/first      that, plus reading every document's vectors of the space as the search reads those of a
//                     file of one space (one statement, straight through the table) into the search's own
//                     storage (`CachedVectors`, one for all the files, emptied between them) and scoring them
//                     with its kernels (`cached_vector_scores`)
//   kept/first        floor/first with every file's connection kept open to the end, letting go of the pages
//                     it read, as a library search keeps its documents for the next one (the floor of
//                     first/lexica; against floor/first, shown: what keeping costs by itself)
//   kept2/first       floor2/first with every file's connection and vectors kept to the end, each file's
//                     vectors in storage of their own sized as the search sizes it, as a library search keeps
//                     them for the next one (the floor of first/hibrida; against floor2/first, shown: what
//                     keeping them costs by itself)
// Goals (wall time on one processor): first/lexica at most 1.3 times kept/first, first/hibrida at most 2 times
// kept2/first: a library search keeps the documents it opens, and the vectors it reads, for the next one, by
// design, and so do those floors; the ratios to the floors that close each file (floor/first, floor2/first)
// are printed beside them. A goal missed makes the exit status 1.

constexpr int kRondas = 5;
constexpr int kDocumentosPrimera = 1000;

// What a floor of the first search keeps: every connection, and with them their vectors.
struct Guardado {
  std::vector<tolm::format::testing::Database> conexiones;
  std::vector<fmt_::CachedVectors> vectores;
};

// The bare floor of the first search: every file opened, its full-text statement run; with `vectores`, its
// vectors read and scored too; with `guardar`, every connection (and its vectors) kept, and answered.
Guardado suelo_primera(Biblioteca& b, int n, bool vectores, bool guardar) {
  Guardado guardado;
  auto& guardadas = guardado.conexiones;
  auto& vectores_guardados = guardado.vectores;
  const tolm::format::testing::Value match = *fmt_::match_expression(fmt_::parse_query(b.consulta));
  const tolm::format::testing::Value limite = static_cast<std::int64_t>(kLimite);
  const auto espacio = nerith::espacio_para_motor(*b.estado, "prueba", kDims);
  if (!espacio) fallar("no space for the test engine");
  std::vector<float> consulta(kDims, 0.0f);
  consulta[0] = 1.0f;
  fmt_::CachedVectors filas(fmt_::VectorDtype::F32, kDims);
  if (vectores) filas.reserve(kUnidades * kParrafos);
  double suma = 0;
  for (int i = 0; i < n; ++i) {
    auto db = tolm::format::testing::Database::open_read_only(b.rutas[static_cast<std::size_t>(i)]);
    if (!db || !db->exec("BEGIN")) fallar("open");
    // What a search must know of a file before it searches it, as every opening of a document learns it: that
    // it is a TOLM document of a version the program reads, with nothing unsafe in its schema (the header's
    // two values and the schema's rows), and the document's record, of which every hit's citation is made.
    for (const char* sql : {"PRAGMA application_id", "PRAGMA user_version",
                            "SELECT type, name, tbl_name, COALESCE(sql, ''), rootpage, sql IS NULL FROM sqlite_master",
                            "SELECT * FROM documents"}) {
      auto r = db->prepare(sql);
      if (!r) fallar("recognise the document");
      while (r->step().value_or(false)) suma += static_cast<double>(r->column_int64(0) != 0);
    }
    auto q = db->prepare("SELECT rowid, bm25(fragments_fts, 1.0, 0.5, 0.5, 1.0) AS r FROM fragments_fts "
                         "WHERE fragments_fts MATCH ?1 ORDER BY r, rowid LIMIT ?2");
    if (!q || !q->bind(1, match) || !q->bind(2, limite)) fallar("prepare");
    while (q->step().value_or(false)) suma += q->column_double(1);
    if (vectores) {
      auto v = db->prepare("SELECT id, data FROM vectors NOT INDEXED WHERE space = ?1 AND target = 'fragment'");
      if (!v || !v->bind(1, espacio->id)) fallar("prepare the vectors");
      if (guardar) {
        filas = fmt_::CachedVectors(fmt_::VectorDtype::F32, kDims);
        filas.reserve(kUnidades * kParrafos);
      } else {
        filas.clear();
      }
      std::int64_t clave = 0;
      while (v->step().value_or(false)) {
        if (!filas.append(std::string(v->column_text(0)), clave++, v->column_blob(1))) fallar("a vector");
      }
      auto puntos = fmt_::cached_vector_scores(filas, consulta, espacio->normalized);
      if (!puntos) fallar("scores");
      for (double p : *puntos) suma += p;
      if (guardar) {
        filas.release_spare();
        vectores_guardados.push_back(std::move(filas));
      }
    }
    if (!db->exec("COMMIT")) fallar("commit");
    if (guardar) {
      // As the search lets go of the pages it read of a document it keeps.
      if (!db->exec("PRAGMA shrink_memory")) fallar("let go of the pages");
      guardadas.push_back(std::move(*db));
    }
  }
  benchmark::DoNotOptimize(suma);
  return guardado;
}

// Puts the calling thread, and the threads it starts from now on, on one processor: the last this process may
// run on.
void en_un_procesador() {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  if (::sched_getaffinity(0, sizeof(conjunto), &conjunto) != 0) fallar("cannot read the processors");
  int ultimo = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &conjunto)) ultimo = c;
  }
  CPU_ZERO(&conjunto);
  CPU_SET(ultimo, &conjunto);
  if (ultimo < 0 || ::sched_setaffinity(0, sizeof(conjunto), &conjunto) != 0) fallar("cannot keep to one processor");
}

// The child: one case on one processor, once its library is set up; its wall and processor milliseconds
// written to `salida`.
int primera(std::string_view caso, int n, const char* salida) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(n));
  en_un_procesador();
  Guardado guardado;
  const double desde = cpu_ms();
  const auto inicio = std::chrono::steady_clock::now();
  if (caso == "lexica" || caso == "hibrida") {
    const nerith::PeticionBusqueda peticion{
        .ambito = "biblioteca", .consulta = b.consulta, .modo = std::string(caso), .limite = kLimite, .lengua = "es"};
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    if (resultado.aciertos.size() != kLimite) fallar(fmt::format("the first search in mode {} found too few hits", caso));
  } else {
    guardado = suelo_primera(b, n, caso == "suelo2" || caso == "guardadas2", caso.starts_with("guardadas"));
  }
  const double pared = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  const double ms = cpu_ms() - desde;
  std::FILE* f = std::fopen(salida, "w");
  if (f == nullptr) fallar("cannot write the child's time");
  std::fprintf(f, "%f %f\n", pared, ms);
  std::fclose(f);
  return 0;
}

// The milliseconds of `caso` in a process of its own: wall time and processor time.
struct Primera {
  double pared = 0, procesador = 0;
};
Primera medir_primera(std::string_view caso, int n) {
  const fs::path salida = biblioteca().carpeta / "primera.txt";
  const std::string yo = fs::read_symlink("/proc/self/exe").string();
  const std::string orden = fmt::format("'{}' --primera {} {} '{}'", yo, caso, n, salida.string());
  if (std::system(orden.c_str()) != 0) fallar(fmt::format("the first-search case {} failed", caso));
  std::FILE* f = std::fopen(salida.c_str(), "r");
  Primera t;
  if (f == nullptr || std::fscanf(f, "%lf %lf", &t.pared, &t.procesador) != 2) fallar("cannot read the child's time");
  std::fclose(f);
  return t;
}

using nerith::bench::Mediana;
using nerith::bench::mediana;

// In a run once: one round over the documents of the smallest case.
void primeras_busquedas() {
  Biblioteca& b = biblioteca();
  // The children find the documents where this process wrote them, and write none.
  ::setenv("NERITH_BENCH_BIBLIOTECA", b.carpeta.c_str(), 1);
  const int n = nerith::bench::una_vez() ? g_documentos : kDocumentosPrimera;
  const int rondas = nerith::bench::una_vez() ? 1 : kRondas;
  struct Caso {
    const char* nombre;  // the child's
    const char* fila;    // the table's
    std::vector<double> ms, cpu_ms;
  };
  std::vector<Caso> casos{{"lexica", "first/lexica", {}, {}},  {"guardadas", "kept/first", {}, {}},
                          {"suelo", "floor/first", {}, {}},     {"hibrida", "first/hibrida", {}, {}},
                          {"guardadas2", "kept2/first", {}, {}}, {"suelo2", "floor2/first", {}, {}}};
  using nerith::bench::Reloj;
  using nerith::bench::Rondas;
  Rondas lexica({"first/lexica / kept/first", 1.3, Reloj::pared});
  Rondas lexica_cierra({"first/lexica / floor/first", Reloj::pared, "the floor that closes each file"});
  Rondas hibrida({"first/hibrida / kept2/first", 2.0, Reloj::pared});
  Rondas hibrida_cierra({"first/hibrida / floor2/first", Reloj::pared, "the floor that closes each file"});
  Rondas guardar({"kept/first / floor/first", Reloj::pared, "what keeping the connections costs by itself"});
  Rondas guardar2(
      {"kept2/first / floor2/first", Reloj::pared, "what keeping the connections and vectors costs by itself"});
  Rondas lexica_cpu({"first/lexica / kept/first", Reloj::procesador, "the goal's rounds in processor time"});
  Rondas hibrida_cpu({"first/hibrida / kept2/first", Reloj::procesador, "the goal's rounds in processor time"});
  for (int ronda = 0; ronda < rondas; ++ronda) {
    // In the table's order, or the other way round: each work next to its floor, first or second in turn.
    std::vector<Primera> t(casos.size());
    for (std::size_t k = 0; k < casos.size(); ++k) {
      const std::size_t c = lexica.obra_primero() ? k : casos.size() - 1 - k;
      t[c] = medir_primera(casos[c].nombre, n);
      casos[c].ms.push_back(t[c].pared);
      casos[c].cpu_ms.push_back(t[c].procesador);
    }
    lexica.anotar(t[0].pared, t[1].pared);
    lexica_cierra.anotar(t[0].pared, t[2].pared);
    guardar.anotar(t[1].pared, t[2].pared);
    hibrida.anotar(t[3].pared, t[4].pared);
    hibrida_cierra.anotar(t[3].pared, t[5].pared);
    guardar2.anotar(t[4].pared, t[5].pared);
    lexica_cpu.anotar(t[0].procesador, t[1].procesador);
    hibrida_cpu.anotar(t[3].procesador, t[4].procesador);
  }
  std::printf("\nThe first search of a process, %d documents (ms of a process of its own on one processor, wall time "
              "and processor time; %d rounds of every case; median [least-largest]):\n",
              n, rondas);
  for (const Caso& caso : casos) {
    const Mediana m = mediana(caso.ms);
    const Mediana c = mediana(caso.cpu_ms);
    std::printf("  %-18s %8.0f [%.0f-%.0f] wall, %8.0f [%.0f-%.0f] processor\n", caso.fila, m.mediana, m.menor,
                m.mayor, c.mediana, c.menor, c.mayor);
  }
  nerith::bench::explicar_rondas();
  lexica.juzgar();
  lexica_cierra.mostrar();
  lexica_cpu.mostrar();
  hibrida.juzgar();
  hibrida_cierra.mostrar();
  hibrida_cpu.mostrar();
  guardar.mostrar();
  guardar2.mostrar();
}

// ---------------------------------------------------------------------------------------------------------
// The searches of a process one after another: the first (which opens every document), the second (the
// user's next query: what the first left kept) and the later ones, warm. Each case (mode, number of documents)
// runs in a process of its own, which searches the first N documents kSucesivas times for the same query and
// reports, for each search, its processor time (every thread; and its user and system parts), real time and
// minor page faults, and how the system's counters of huge pages moved meanwhile (/proc/vmstat: huge pages
// given at a fault, faults that fell back to small pages, compaction stalls; counts of the whole machine,
// which a quiet machine leaves to this process), and at its end its own peak resident memory and how much
// of its memory is in huge pages. The cases run in rounds (NERITH_BENCH_RONDAS, 5 by default), every case once
// a round, in an order that turns from round to round; with other builds of this program named on the command
// line (`--sucesivas [NAME=]PATH ...`), every build runs every case each round, interleaved with this one, so
// that a busy spell of the machine falls on every build alike. Each figure is the median of its rounds
// [least-largest]; "warm" is a process's median of its third search on; each ratio is the median of the
// rounds' ratios of this build to the other.
//
// NERITH_BENCH_PAUSA_MS makes each child wait that long after the one before it ended: long enough, the
// memory that one let go of is back with the system for every child alike (a virtual machine may hand free
// memory back to its host within seconds, which then costs the next process far more to take than memory
// let go of just now). NERITH_BENCH_CASOS picks cases ("hibrida/1000,lexica/10"; all six by default). NERITH_BENCH_DURANTE_RONDA
// names a command run around each round: started before it, the round begins once the command prints a line,
// and its standard input is closed after the round, for it to end (fragmentar_memoria, which holds memory
// fragmented meanwhile). NERITH_BENCH_CRUDO names a file to which every child's report is appended, one line
// per search: "build case round search" and the measures.

constexpr int kSucesivas = 8;

// Per search, in this order.
constexpr int kMedidas = 8;
const char* const kNombresMedidas[kMedidas] = {"processor ms", "real ms", "minor page faults", "user ms",
                                               "system ms", "huge pages given at a fault (whole machine)",
                                               "huge-page faults fallen back (whole machine)",
                                               "compaction stalls (whole machine)"};

// The counters of /proc/vmstat that the children report.
struct ContadoresVm {
  long dadas = 0, caidas = 0, paradas = 0;
};
ContadoresVm contadores_vm() {
  ContadoresVm c;
  std::FILE* f = std::fopen("/proc/vmstat", "r");
  if (f == nullptr) return c;
  char nombre[128];
  long valor = 0;
  while (std::fscanf(f, "%127s %ld", nombre, &valor) == 2) {
    const std::string_view n = nombre;
    if (n == "thp_fault_alloc") c.dadas = valor;
    if (n == "thp_fault_fallback") c.caidas = valor;
    if (n == "compact_stall") c.paradas = valor;
  }
  std::fclose(f);
  return c;
}

// The kilobytes of this process's memory in huge pages.
long en_paginas_grandes_kb() {
  std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return -1;
  char linea[256];
  long kb = -1;
  while (std::fgets(linea, sizeof linea, f) != nullptr) {
    if (std::string_view(linea).starts_with("AnonHugePages:")) kb = std::atol(linea + 14);
  }
  std::fclose(f);
  return kb;
}

// The child: `modo` over the first `n` documents kSucesivas times; each search's measures on a line of
// `salida`, then the peak resident memory and the memory in huge pages, in KiB.
int sucesivas(std::string_view modo, int n, const char* salida) {
  Biblioteca& b = biblioteca();
  const std::span<const std::string> ids(b.ids.data(), static_cast<std::size_t>(n));
  const nerith::PeticionBusqueda peticion{
      .ambito = "biblioteca", .consulta = b.consulta, .modo = std::string(modo), .limite = kLimite, .lengua = "es"};
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  std::string lineas;
  for (int k = 0; k < kSucesivas; ++k) {
    if (k == 1 && b.tocados_en) {
      std::this_thread::sleep_until(*b.tocados_en + nerith::kMargenAsentada + std::chrono::milliseconds(500));
    }
    const ContadoresVm vm_antes = contadores_vm();
    rusage antes{};
    getrusage(RUSAGE_SELF, &antes);
    const auto inicio = std::chrono::steady_clock::now();
    auto resultado = nerith::buscar_y_fusionar(*b.estado, ids, peticion, kLimite);
    const double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
    rusage despues{};
    getrusage(RUSAGE_SELF, &despues);
    const ContadoresVm vm_despues = contadores_vm();
    const double usuario = ms(despues.ru_utime) - ms(antes.ru_utime);
    const double sistema = ms(despues.ru_stime) - ms(antes.ru_stime);
    lineas += fmt::format("{} {} {} {} {} {} {} {}\n", usuario + sistema, real, despues.ru_minflt - antes.ru_minflt,
                          usuario, sistema, vm_despues.dadas - vm_antes.dadas, vm_despues.caidas - vm_antes.caidas,
                          vm_despues.paradas - vm_antes.paradas);
    for (auto& r : resultado.documentos) {
      if (!r) fallar(r.error().mensaje);
      if (r->motivo) fallar(fmt::format("a document fell back in mode {}", modo));
    }
    if (resultado.aciertos.size() != kLimite) fallar(fmt::format("search {} in mode {} found too few hits", k + 1, modo));
  }
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  std::FILE* f = std::fopen(salida, "w");
  if (f == nullptr) fallar("cannot write the child's times");
  std::fprintf(f, "%s%ld %ld\n", lineas.c_str(), uso.ru_maxrss, en_paginas_grandes_kb());
  std::fclose(f);
  return 0;
}

// What one child process reported: per measure, each search's figure.
struct Sucesion {
  std::vector<double> medidas[kMedidas];
  double pico_mb = 0;
  double grandes_mb = 0;  // of its memory at its end, in huge pages
};

Sucesion medir_sucesivas(const std::string& programa, std::string_view modo, int n) {
  const fs::path salida = biblioteca().carpeta / "sucesivas.txt";
  const std::string orden = fmt::format("'{}' --sucesion {} {} '{}'", programa, modo, n, salida.string());
  if (std::system(orden.c_str()) != 0) fallar(fmt::format("{} failed", orden));
  std::FILE* f = std::fopen(salida.c_str(), "r");
  if (f == nullptr) fallar("cannot read the child's times");
  Sucesion s;
  for (int k = 0; k < kSucesivas; ++k) {
    for (std::vector<double>& medida : s.medidas) {
      double valor = 0;
      if (std::fscanf(f, "%lf", &valor) != 1) fallar("a short child's report");
      medida.push_back(valor);
    }
  }
  long pico = 0;
  long grandes = 0;
  if (std::fscanf(f, "%ld %ld", &pico, &grandes) != 2) fallar("a short child's report");
  std::fclose(f);
  s.pico_mb = static_cast<double>(pico) / 1024.0;
  s.grandes_mb = static_cast<double>(grandes) / 1024.0;
  return s;
}

// The command of NERITH_BENCH_DURANTE_RONDA, running: started by `empezar`, which returns once it printed a
// line; ended by `acabar`, which closes its standard input and waits for it.
class DuranteRonda {
 public:
  explicit DuranteRonda(std::string orden) : orden_(std::move(orden)) {}

  void empezar() {
    int entrada[2];
    int salida[2];
    if (::pipe(entrada) != 0 || ::pipe(salida) != 0) fallar("pipe");
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, entrada[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&acciones, salida[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acciones, entrada[1]);
    posix_spawn_file_actions_addclose(&acciones, salida[0]);
    const char* argv[] = {"/bin/sh", "-c", orden_.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &acciones, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      fallar("cannot start " + orden_);
    }
    posix_spawn_file_actions_destroy(&acciones);
    ::close(entrada[0]);
    ::close(salida[1]);
    escribir_ = entrada[1];
    char c = 0;
    while (::read(salida[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(salida[0]);
    if (c != '\n') fallar(orden_ + " ended before it was ready");
  }

  void acabar() {
    ::close(escribir_);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) fallar(orden_ + " failed");
  }

 private:
  std::string orden_;
  pid_t pid_ = 0;
  int escribir_ = -1;
};

void busquedas_sucesivas(const std::vector<std::pair<std::string, std::string>>& programas) {
  Biblioteca& b = biblioteca();
  ::setenv("NERITH_BENCH_BIBLIOTECA", b.carpeta.c_str(), 1);
  const char* rondas_pedidas = std::getenv("NERITH_BENCH_RONDAS");
  const int rondas = nerith::bench::una_vez()                                     ? 1
                     : rondas_pedidas != nullptr && std::atoi(rondas_pedidas) > 0 ? std::atoi(rondas_pedidas)
                                                                                  : 5;
  // The children set their library up with as many documents as this process (those it wrote).
  ::setenv("NERITH_BENCH_DOCUMENTOS", std::to_string(g_documentos).c_str(), 1);
  struct Caso {
    std::string modo;
    int n;
  };
  std::vector<Caso> casos;
  for (const char* modo : {"lexica", "hibrida"}) {
    for (int n : {10, 100, 1000}) {
      if (n <= g_documentos) casos.push_back({modo, n});
    }
  }
  if (const char* pedidos = std::getenv("NERITH_BENCH_CASOS"); pedidos != nullptr && *pedidos != '\0') {
    std::vector<Caso> elegidos;
    for (const Caso& c : casos) {
      const std::string nombre = fmt::format("{}/{}", c.modo, c.n);
      for (std::string_view resto = pedidos; !resto.empty();) {
        const std::size_t coma = resto.find(',');
        if (resto.substr(0, coma) == nombre) elegidos.push_back(c);
        resto = coma == std::string_view::npos ? std::string_view() : resto.substr(coma + 1);
      }
    }
    if (elegidos.empty()) fallar("NERITH_BENCH_CASOS names no case");
    casos = std::move(elegidos);
  }
  std::optional<DuranteRonda> durante;
  if (const char* orden = std::getenv("NERITH_BENCH_DURANTE_RONDA"); orden != nullptr && *orden != '\0') {
    durante.emplace(orden);
  }
  std::chrono::milliseconds pausa{0};
  if (const char* ms = std::getenv("NERITH_BENCH_PAUSA_MS"); ms != nullptr) pausa = std::chrono::milliseconds(std::atoi(ms));
  std::FILE* crudo = nullptr;
  if (const char* ruta = std::getenv("NERITH_BENCH_CRUDO"); ruta != nullptr && *ruta != '\0') {
    crudo = std::fopen(ruta, "a");
    if (crudo == nullptr) fallar("cannot open NERITH_BENCH_CRUDO");
  }
  // [case][build][round]
  std::vector<std::vector<std::vector<Sucesion>>> medidas(casos.size(),
                                                          std::vector<std::vector<Sucesion>>(programas.size()));
  const std::size_t vueltas = casos.size() * programas.size();
  for (int ronda = 0; ronda < rondas; ++ronda) {
    if (durante) durante->empezar();
    for (std::size_t k = 0; k < vueltas; ++k) {
      // The cases in an order that turns from round to round, and so do the builds within a case: a build
      // does not always follow the same one (which may leave it memory just let go of, or a busy cache).
      const std::size_t c = (k / programas.size() + static_cast<std::size_t>(ronda)) % casos.size();
      const std::size_t p = (k % programas.size() + static_cast<std::size_t>(ronda)) % programas.size();
      if (pausa.count() > 0) std::this_thread::sleep_for(pausa);
      medidas[c][p].push_back(medir_sucesivas(programas[p].second, casos[c].modo, casos[c].n));
      if (crudo != nullptr) {
        const Sucesion& s = medidas[c][p].back();
        for (int k2 = 0; k2 < kSucesivas; ++k2) {
          std::fprintf(crudo, "%s %s/%d %d %d", programas[p].first.c_str(), casos[c].modo.c_str(), casos[c].n, ronda,
                       k2 + 1);
          for (const std::vector<double>& medida : s.medidas) std::fprintf(crudo, " %g", medida[k2]);
          std::fprintf(crudo, " %.1f %.1f\n", s.pico_mb, s.grandes_mb);
        }
        std::fflush(crudo);
      }
    }
    if (durante) durante->acabar();
  }
  if (crudo != nullptr) std::fclose(crudo);
  // The figure of one search (first: 0, second: 1, warm: the median of the third on) of one process.
  const auto figura = [](const Sucesion& s, int cual, int medida) {
    const std::vector<double>& v = s.medidas[medida];
    if (cual < 2) return v[static_cast<std::size_t>(cual)];
    return mediana(std::vector<double>(v.begin() + 2, v.end())).mediana;
  };
  const char* nombres[] = {"first", "second", "warm"};
  for (int medida = 0; medida < kMedidas; ++medida) {
    std::printf("\nThe searches of a process, one after another (%s; %d rounds, builds and cases interleaved; "
                "median [least-largest]):\n",
                kNombresMedidas[medida], rondas);
    std::printf("  %-14s %-10s %-24s %-24s %-24s %-8s %s\n", "case", "build", "first", "second", "warm", "peak MB",
                "in huge pages MB");
    for (std::size_t c = 0; c < casos.size(); ++c) {
      for (std::size_t p = 0; p < programas.size(); ++p) {
        std::string fila = fmt::format("  {:<14} {:<10}", fmt::format("{}/{}", casos[c].modo, casos[c].n),
                                       programas[p].first);
        for (int cual = 0; cual < 3; ++cual) {
          std::vector<double> v;
          for (const Sucesion& s : medidas[c][p]) v.push_back(figura(s, cual, medida));
          const Mediana m = mediana(v);
          fila += fmt::format(" {:<24}", fmt::format("{:.1f} [{:.1f}-{:.1f}]", m.mediana, m.menor, m.mayor));
        }
        std::vector<double> picos;
        std::vector<double> grandes;
        for (const Sucesion& s : medidas[c][p]) {
          picos.push_back(s.pico_mb);
          grandes.push_back(s.grandes_mb);
        }
        fila += fmt::format(" {:<8.0f} {:.0f}", mediana(picos).mediana, mediana(grandes).mediana);
        std::printf("%s\n", fila.c_str());
      }
    }
    if (programas.size() < 2 || medida >= 3) continue;
    std::printf("Each round's ratio of %s to each other build, median [least-largest]:\n", programas[0].first.c_str());
    for (std::size_t c = 0; c < casos.size(); ++c) {
      for (std::size_t p = 1; p < programas.size(); ++p) {
        std::string fila = fmt::format("  {:<14} /{:<9}", fmt::format("{}/{}", casos[c].modo, casos[c].n),
                                       programas[p].first);
        for (int cual = 0; cual < 3; ++cual) {
          std::vector<double> r;
          for (int ronda = 0; ronda < rondas; ++ronda) {
            r.push_back(figura(medidas[c][0][static_cast<std::size_t>(ronda)], cual, medida) /
                        std::max(1e-9, figura(medidas[c][p][static_cast<std::size_t>(ronda)], cual, medida)));
          }
          const Mediana m = mediana(r);
          fila += fmt::format(" {:<6} {:<22}", nombres[cual],
                              fmt::format("{:.2f}x [{:.2f}-{:.2f}]", m.mediana, m.menor, m.mayor));
        }
        std::printf("%s\n", fila.c_str());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--primera") {
    // The library of the documents searched.
    g_documentos = std::atoi(argv[3]);
    return primera(argv[2], g_documentos, argv[4]);
  }
  if (argc == 5 && std::string_view(argv[1]) == "--sucesion") {
    if (const char* documentos = std::getenv("NERITH_BENCH_DOCUMENTOS"); documentos != nullptr && std::atoi(documentos) > 0) {
      g_documentos = std::atoi(documentos);
    }
    return sucesivas(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--sucesivas") {
    nerith::bench::tomar_una_vez(argc, argv);
    if (nerith::bench::una_vez()) g_documentos = 10;
    // This program, then each other build as NAME=PATH (or PATH, named by its place).
    std::vector<std::pair<std::string, std::string>> programas{{"this", fs::read_symlink("/proc/self/exe").string()}};
    for (int i = 2; i < argc; ++i) {
      const std::string_view a = argv[i];
      const auto igual = a.find('=');
      programas.emplace_back(igual == std::string_view::npos ? fmt::format("build{}", i - 1) : std::string(a.substr(0, igual)),
                             std::string(igual == std::string_view::npos ? a : a.substr(igual + 1)));
    }
    busquedas_sucesivas(programas);
    return 0;
  }
  nerith::bench::tomar_una_vez(argc, argv);
  if (nerith::bench::una_vez()) g_documentos = 10;
  // Apart from the warm searches, unless the run was asked for other cases only (read before the benchmark
  // library takes its flags out of the arguments).
  bool primeras = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--benchmark_filter=") && a.find("first") == std::string_view::npos) primeras = false;
  }
  const int estado = nerith::bench::run_with_floor_ratios(argc, argv, "/library/10/");
  if (primeras) primeras_busquedas();
  // A run once also runs the searches of a process one after another, one round of the smallest cases.
  if (nerith::bench::una_vez()) busquedas_sucesivas({{"this", fs::read_symlink("/proc/self/exe").string()}});
  return nerith::bench::estado_final(estado);
}
