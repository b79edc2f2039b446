#include "ia/busqueda.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "carpeta_prueba.h"
#include "ia/espacios.h"
#include "fixture.h"
#include "ia/modelos_pequenos.h"
#include "servidor_prueba.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/cite.h"
#include "tolm/format/finish.h"
#include "tolm/format/document_search.h"
#include "tolm/format/query.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/writer.h"
#include "tolm/infer/embed.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------------
// Request defaults, language, cache key

// The search threads follow the processors the caller may run on, not the machine's count.
TEST(ProcesadoresDisponibles, FollowTheAffinityMask) {
  std::size_t visto = 0;
  bool puesto = false;
  std::thread([&] {
    cpu_set_t uno;
    CPU_ZERO(&uno);
    CPU_SET(std::max(0, sched_getcpu()), &uno);
    puesto = sched_setaffinity(0, sizeof(uno), &uno) == 0;
    visto = procesadores_disponibles();
  }).join();
  if (!puesto) GTEST_SKIP() << "cannot set the affinity";
  EXPECT_EQ(visto, 1u);
  cpu_set_t todos;
  ASSERT_EQ(sched_getaffinity(0, sizeof(todos), &todos), 0);
  EXPECT_EQ(procesadores_disponibles(), static_cast<std::size_t>(CPU_COUNT(&todos)));
}

TEST(PeticionBusqueda, LimitDefaultsToThirty) {
  struct Caso {
    std::optional<std::uint64_t> limite;
    std::uint64_t esperado;
  };
  for (const Caso& caso : {Caso{std::nullopt, 30}, Caso{0, 0}, Caso{1, 1}, Caso{60, 60},
                           Caso{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()}}) {
    SCOPED_TRACE(caso.limite ? std::to_string(*caso.limite) : "absent");
    PeticionBusqueda p{.ambito = "biblioteca", .consulta = "q", .modo = "lexica", .limite = caso.limite, .lengua = "es"};
    EXPECT_EQ(limite_de(p), caso.esperado);
  }
}

TEST(PeticionBusqueda, CitationLanguageFromTheTagsFirstPart) {
  using L = fmt_::CitationLanguage;
  struct Caso {
    std::string_view lengua;
    L esperada;
  };
  for (const Caso& caso : {Caso{"es", L::Spanish}, Caso{"ES", L::Spanish}, Caso{"eS", L::Spanish},
                           Caso{"es-MX", L::Spanish}, Caso{"es_AR", L::Spanish}, Caso{"Es-", L::Spanish},
                           Caso{"es-en_US", L::Spanish}, Caso{"", L::English}, Caso{"en", L::English},
                           Caso{"e", L::English}, Caso{"esp", L::English}, Caso{"spa", L::English},
                           Caso{"fr-es", L::English}, Caso{"-es", L::English}, Caso{"és", L::English},
                           Caso{"es ", L::English}}) {
    SCOPED_TRACE(caso.lengua);
    EXPECT_EQ(lengua_de_citas(caso.lengua), caso.esperada);
  }
}

TEST(PeticionBusqueda, CacheKeyJoinsSpaceEngineAndQueryWithBars) {
  EXPECT_EQ(clave_cache_consulta("tolm-fake@64", "prueba", "Café  con|leche "), "tolm-fake@64|prueba|Café  con|leche ");
  EXPECT_EQ(clave_cache_consulta("", "", ""), "||");
}

// ---------------------------------------------------------------------------------------------------------
// Fusion

// A hit named by its list and position, "L1P3", with its own score and `n`.
Acierto hit(std::size_t lista, std::size_t p, double score, std::int64_t n = 0) {
  Acierto a;
  a.fragment_id = "L" + std::to_string(lista) + "P" + std::to_string(p);
  a.score = score;
  a.n = n;
  a.documento = "d" + std::to_string(lista);
  return a;
}

std::vector<std::string> ids(const std::vector<Acierto>& aciertos) {
  std::vector<std::string> v;
  for (const auto& a : aciertos) v.push_back(a.fragment_id);
  return v;
}

// The answer of a document whose hits are `aciertos`, their scores made as `puntuacion` says.
ResultadoDocumento uno(Puntuacion puntuacion, std::vector<Acierto> aciertos) {
  return {.aciertos = std::move(aciertos), .modo = "", .motivo = {}, .puntuacion = puntuacion};
}

// The hit lists as the answers of documents whose scores were all made as `puntuacion` says.
std::vector<ResultadoDocumento> de(std::vector<std::vector<Acierto>> listas, Puntuacion puntuacion = Puntuacion::fusionada) {
  std::vector<ResultadoDocumento> resultados;
  for (auto& lista : listas) resultados.push_back(uno(puntuacion, std::move(lista)));
  return resultados;
}

// Lists of `longitudes` hits; hit p of list l scores `score(l, p)`.
template <class F>
std::vector<std::vector<Acierto>> listas_de(std::vector<std::size_t> longitudes, F score) {
  std::vector<std::vector<Acierto>> listas;
  for (std::size_t l = 0; l < longitudes.size(); ++l) {
    listas.emplace_back();
    for (std::size_t p = 0; p < longitudes[l]; ++p)
      listas.back().push_back(hit(l, p, score(l, p), static_cast<std::int64_t>(100 - p)));
  }
  return listas;
}

TEST(FusionarResultados, Table) {
  using P = Puntuacion;
  struct Caso {
    std::string nombre;
    std::vector<ResultadoDocumento> listas;
    std::uint64_t limite;
    std::vector<std::string> esperados;
  };
  // Three lists of 30; list 1 scores highest, list 0 and 2 tie.
  auto tres = de(listas_de({30, 30, 30}, [](std::size_t l, std::size_t p) { return (l == 1 ? 50.0 : 10.0) - p; }));
  std::vector<std::string> tres_esperados;
  for (std::size_t p = 0; p < 10; ++p)
    for (std::size_t l : {1, 0, 2}) tres_esperados.push_back("L" + std::to_string(l) + "P" + std::to_string(p));

  const std::vector<Caso> casos = {
      {"3x30 limit 30: rank, then own score, then list order", tres, 30, tres_esperados},
      {"limit 0", tres, 0, {}},
      {"no lists", {}, 30, {}},
      {"empty lists", de({{}, {}}), 5, {}},
      {"limit above the total keeps all",
       de({{hit(0, 0, 1.0), hit(0, 1, 0.5)}, {hit(1, 0, 3.0)}}),
       100,
       {"L1P0", "L0P0", "L0P1"}},
      {"a lower score at a better rank still comes first",
       de({{hit(0, 0, 0.1), hit(0, 1, 0.0)}, {hit(1, 0, -5.0), hit(1, 1, 99.0)}}),
       4,
       {"L0P0", "L1P0", "L1P1", "L0P1"}},
      {"equal scores: earlier list first",
       de({{hit(0, 0, 2.0)}, {hit(1, 0, 2.0)}, {hit(2, 0, 2.0)}}),
       3,
       {"L0P0", "L1P0", "L2P0"}},
      {"NaN first: equal to the other score, earlier list first",
       de({{hit(0, 0, kNaN)}, {hit(1, 0, 0.5)}}),
       2,
       {"L0P0", "L1P0"}},
      {"NaN second: equal to the other score, earlier list first",
       de({{hit(0, 0, 0.5)}, {hit(1, 0, kNaN)}}),
       2,
       {"L0P0", "L1P0"}},
      {"NaN against NaN",
       de({{hit(0, 0, kNaN)}, {hit(1, 0, kNaN)}, {hit(2, 0, 7.0)}, {hit(3, 0, 8.0)}}),
       4,
       {"L0P0", "L1P0", "L3P0", "L2P0"}},
      {"infinities order as numbers",
       de({{hit(0, 0, -INFINITY)}, {hit(1, 0, INFINITY)}, {hit(2, 0, 0.0)}}),
       3,
       {"L1P0", "L2P0", "L0P0"}},
      {"one list keeps its order whatever the scores", de({{hit(0, 0, 1.0), hit(0, 1, 5.0), hit(0, 2, kNaN)}}), 2,
       {"L0P0", "L0P1"}},
      // A lexical score through an index is a bm25 value: the smaller the better ("debootstrap" in two manuals).
      {"bm25: the smaller value first", de({{hit(0, 0, -7.21)}, {hit(1, 0, -7.55)}}, P::bm25), 2, {"L1P0", "L0P0"}},
      {"bm25: a worse value at a better rank still comes first",
       de({{hit(0, 0, -1.0), hit(0, 1, -2.0)}, {hit(1, 0, -9.0), hit(1, 1, -0.5)}}, P::bm25),
       4,
       {"L1P0", "L0P0", "L0P1", "L1P1"}},
      {"bm25: infinities order as numbers", de({{hit(0, 0, INFINITY)}, {hit(1, 0, -INFINITY)}}, P::bm25), 2,
       {"L1P0", "L0P0"}},
      {"items found: more first", de({{hit(0, 0, 1.0)}, {hit(1, 0, 3.0)}}, P::elementos), 2, {"L1P0", "L0P0"}},
      {"cosine: higher first", de({{hit(0, 0, 0.25)}, {hit(1, 0, 0.5)}}, P::coseno), 2, {"L1P0", "L0P0"}},
      {"kinds at equal rank: fused, cosine, bm25, items found; rank before kind",
       {uno(P::elementos, {hit(0, 0, 9.0)}), uno(P::bm25, {hit(1, 0, -9.0)}), uno(P::coseno, {hit(2, 0, -0.5)}),
        uno(P::fusionada, {hit(3, 0, 0.01), hit(3, 1, 0.5)})},
       5,
       {"L3P0", "L2P0", "L1P0", "L0P0", "L3P1"}},
      {"NaN: equal to a score of its kind, never ahead of another kind",
       {uno(P::bm25, {hit(0, 0, kNaN)}), uno(P::bm25, {hit(1, 0, -3.0)}), uno(P::fusionada, {hit(2, 0, kNaN)}),
        uno(P::coseno, {hit(3, 0, 0.5)})},
       4,
       {"L2P0", "L3P0", "L0P0", "L1P0"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(ids(fusionar_resultados(caso.listas, caso.limite)), caso.esperados);
  }
}

TEST(FusionarResultados, ReturnsEachHitUnchanged) {
  Acierto a = hit(0, 0, kNaN, -7);
  a.via = {"lexical", "vector"};
  a.anchor = fmt_::Json{{"printed", "xii"}};
  a.texto = "texto";
  a.folio = "xii";
  Acierto b = hit(1, 0, 0.25, 3);
  const auto fusion = fusionar_resultados(de({{a}, {b}}), 2);
  ASSERT_EQ(fusion.size(), 2u);
  EXPECT_TRUE(std::isnan(fusion[0].score));
  EXPECT_EQ(fusion[0].n, -7);
  EXPECT_EQ(fusion[0].via, a.via);
  EXPECT_EQ(fusion[0].anchor, a.anchor);
  EXPECT_EQ(fusion[0].folio, a.folio);
  EXPECT_EQ(fusion[1].score, 0.25);
  EXPECT_EQ(fusion[1].documento, "d1");
}

// Many lists, many NaN and equal scores: the merge never strays (the sanitizer build watches it), keeps every
// hit once and puts better ranks first.
TEST(FusionarResultados, NaNHeavyListsStayAPermutationOrderedByRank) {
  std::mt19937_64 azar(7);
  const double valores[] = {kNaN, 0.0, 1.0, -1.0, kNaN, 2.0};
  std::vector<std::size_t> longitudes;
  for (int l = 0; l < 37; ++l) longitudes.push_back(azar() % 45);
  // Of every kind: a NaN compares equal to every score of its own.
  auto listas = de(listas_de(longitudes, [&](std::size_t, std::size_t) { return valores[azar() % 6]; }));
  for (ResultadoDocumento& r : listas) r.puntuacion = static_cast<Puntuacion>(azar() % 4);
  std::size_t total = 0;
  for (auto n : longitudes) total += n;

  const auto fusion = fusionar_resultados(listas, std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(fusion.size(), total);
  std::set<std::string> vistos;
  std::size_t rango_previo = 0;
  for (const Acierto& a : fusion) {
    EXPECT_TRUE(vistos.insert(a.fragment_id).second) << a.fragment_id;
    const std::size_t rango = std::stoul(a.fragment_id.substr(a.fragment_id.find('P') + 1));
    EXPECT_GE(rango, rango_previo) << a.fragment_id;
    rango_previo = rango;
  }
  // Cut: the first k of the full merge.
  const auto todos = ids(fusion);
  EXPECT_EQ(ids(fusionar_resultados(listas, 17)), std::vector<std::string>(todos.begin(), todos.begin() + 17));
}

// Without NaN, the first places of any cut are those of sorting every hit by the keys (rank, kind of score, own
// score from the better match, list, n): on lists of every length and of every kind of score, many of them
// empty, with scores that often tie (zeros of both signs and infinities among them) and `n`s that tie across
// lists.
TEST(FusionarResultados, WithoutNaNEveryCutIsTheSortedMergesHead) {
  std::mt19937_64 azar(11);
  const double valores[] = {0.0, -0.0, 1.0, -1.0, INFINITY, -INFINITY, 0.5};
  struct Lugar {
    std::size_t posicion;
    Puntuacion puntuacion;
    double score;
    std::size_t lista;
    std::int64_t n;
    std::string id;
  };
  for (const std::size_t listas_n : {1u, 3u, 40u, 300u}) {
    SCOPED_TRACE(listas_n);
    std::vector<ResultadoDocumento> listas(listas_n);
    std::vector<Lugar> lugares;
    for (std::size_t l = 0; l < listas_n; ++l) {
      const std::size_t largo = azar() % 3 == 0 ? 0 : azar() % 35;
      listas[l].puntuacion = static_cast<Puntuacion>(azar() % 4);
      for (std::size_t p = 0; p < largo; ++p) {
        const double score = valores[azar() % std::size(valores)];
        const auto n = static_cast<std::int64_t>(azar() % 4);
        listas[l].aciertos.push_back(hit(l, p, score, n));
        lugares.push_back({p, listas[l].puntuacion, score, l, n, listas[l].aciertos.back().fragment_id});
      }
    }
    std::ranges::stable_sort(lugares, [](const Lugar& a, const Lugar& b) {
      if (a.posicion != b.posicion) return a.posicion < b.posicion;
      if (a.puntuacion != b.puntuacion) return a.puntuacion < b.puntuacion;
      // A bm25 value is better the smaller it is; every other score the higher.
      if (a.score != b.score) return a.puntuacion == Puntuacion::bm25 ? a.score < b.score : a.score > b.score;
      if (a.lista != b.lista) return a.lista < b.lista;
      return a.n < b.n;
    });
    for (const std::size_t limite : {0ul, 1ul, 7ul, 30ul, 301ul, lugares.size()}) {
      SCOPED_TRACE(limite);
      std::vector<std::string> esperados;
      for (std::size_t i = 0; i < std::min(limite, lugares.size()); ++i) esperados.push_back(lugares[i].id);
      EXPECT_EQ(ids(fusionar_resultados(listas, limite)), esperados);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Searching documents

// A data directory in a fresh temporary folder, removed at the end.
struct Raiz : prueba::CarpetaPrueba {
  Raiz() : CarpetaPrueba("nerith-busqueda-") {}
};

std::string id_de(char letra) { return std::string(63, '0') + letra; }

// The identity of the file at `ruta`, as an entry of the library keeps it once sure: a file of that identity is
// read under the entry without being hashed (these entries' ids are made up).
std::optional<fmt_::FileIdentity> identidad_sabida(const fs::path& ruta) {
  const auto vista = fmt_::look_at_file(ruta);
  return vista ? *vista : std::nullopt;
}

// Runs `sql` on the document at `ruta`, whose entries then know its new identity, as if it had been imported so.
void editar(Estado& estado, const fs::path& ruta, const std::string& sql) {
  Raiz::ejecutar_sql(ruta, sql);
  estado.biblioteca.con([&](Biblioteca& b) {
    for (Entrada& e : b.entradas)
      if (e.ruta == ruta.string()) e.fichero = identidad_sabida(ruta);
  });
}


// Writes document `letra` into the data directory of `estado` (docgen's text of seed `semilla`, without
// docgen's spaces) with `espacios`, each holding one vector per fragment made by `vector_de(space, fragment
// text)`, and adds its entry to the library; answers its path.
using VectorDe = std::function<std::vector<float>(const fmt_::Space&, const std::string&)>;
fs::path anadir_documento_con_espacios(Estado& estado, char letra, const std::vector<fmt_::Space>& espacios,
                                       const VectorDe& vector_de, std::uint64_t semilla = 1) {
  const fs::path ruta = estado.raiz / (std::string(1, letra) + ".tolm");
  tolm::docgen::Options opciones;
  opciones.seed = semilla;
  opciones.units = 6;
  opciones.fragments_per_unit = 4;
  opciones.dims = 0;
  opciones.images = false;
  auto writer = tolm::docgen::build_document(opciones);
  EXPECT_TRUE(writer.has_value());
  std::vector<std::pair<std::string, std::string>> fragmentos;
  auto copia = tolm::format::testing::Database::open_writer(*writer);
  EXPECT_TRUE(copia.has_value());
  auto consulta = copia->prepare("SELECT id, text FROM fragments ORDER BY n");
  EXPECT_TRUE(consulta.has_value());
  EXPECT_TRUE(consulta
                  ->for_each_row([&](const tolm::format::testing::Query& fila) {
                    fragmentos.emplace_back(fila.column_text(0), fila.column_text(1));
                  })
                  .has_value());
  for (const fmt_::Space& espacio : espacios) {
    EXPECT_TRUE(fmt_::put_space(*writer, espacio).has_value()) << espacio.id;
    for (const auto& [id, texto] : fragmentos) {
      auto puesto = fmt_::put_vector(*writer, fmt_::TargetKind::Fragment, id, espacio.id, vector_de(espacio, texto));
      EXPECT_TRUE(puesto.has_value()) << puesto.error().message();
    }
  }
  EXPECT_TRUE(fmt_::save_to_path(*writer, ruta).has_value());
  Entrada e;
  e.id = id_de(letra);
  e.ruta = ruta.string();
  e.fichero = identidad_sabida(ruta);
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = estado.raiz;
    b.entradas.push_back(std::move(e));
  });
  return ruta;
}

// Two words of the document's first fragment: a query that finds it.
std::string consulta_de(const fs::path& ruta) {
  auto lector = fmt_::open_path(ruta);
  EXPECT_TRUE(lector.has_value());
  auto fragmentos = fmt_::read_fragments(*lector);
  const auto palabras = fmt_::word_tokens(fragmentos->front().text);
  return palabras.at(1) + " " + palabras.at(2);
}

PeticionBusqueda peticion(std::string consulta, std::string modo, std::string lengua = "es") {
  return {.ambito = "", .consulta = std::move(consulta), .modo = std::move(modo), .limite = {},
          .lengua = std::move(lengua)};
}

// A library of generated documents kept in place in the data directory.
class Biblioteca_ : public ::testing::Test {
 protected:
  Biblioteca_() : estado(raiz.ruta()) { estado.biblioteca.con([&](Biblioteca& b) { b.raiz = raiz.ruta(); }); }

  // Writes document `letra` and adds its entry; answers its path.
  fs::path anadir(char letra, tolm::docgen::Options opciones) {
    const fs::path ruta = raiz.ruta() / (std::string(1, letra) + ".tolm");
    opciones.images = false;
    EXPECT_TRUE(tolm::docgen::write_document(opciones, ruta).has_value());
    Entrada e;
    e.id = id_de(letra);
    e.ruta = ruta.string();
    e.fichero = identidad_sabida(ruta);
    estado.biblioteca.con([&](Biblioteca& b) { b.entradas.push_back(std::move(e)); });
    return ruta;
  }

  fs::path anadir_con_espacios(char letra, const std::vector<fmt_::Space>& espacios, const VectorDe& vector_de,
                               std::uint64_t semilla = 1) {
    return anadir_documento_con_espacios(estado, letra, espacios, vector_de, semilla);
  }

  static tolm::docgen::Options opciones(std::uint32_t dims, std::uint64_t semilla = 1) {
    tolm::docgen::Options o;
    o.units = 6;
    o.fragments_per_unit = 4;
    o.dims = dims;
    o.seed = semilla;
    return o;
  }

  Raiz raiz;
  Estado estado;
};

using BuscarEnDocumento = Biblioteca_;

TEST_F(BuscarEnDocumento, LexicalHitsCarryTheFragmentUnitFolioAndCitation) {
  const fs::path ruta = anadir('a', opciones(0));
  const std::string consulta = consulta_de(ruta);
  auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "lexica"), 30);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->modo, "lexica");
  EXPECT_FALSE(r->motivo.has_value());

  // The same hits as the format's own search, in its order, each completed from its fragment.
  auto lector = fmt_::open_path(ruta);
  auto esperados = fmt_::lexical_search(*lector, consulta, 30);
  auto unidades = fmt_::read_units(*lector);
  auto documento = fmt_::read_document(*lector);
  ASSERT_TRUE(esperados && unidades && documento);
  ASSERT_FALSE(esperados->empty());
  ASSERT_EQ(r->aciertos.size(), esperados->size());
  for (std::size_t i = 0; i < esperados->size(); ++i) {
    const fmt_::SearchHit& h = (*esperados)[i];
    const Acierto& a = r->aciertos[i];
    SCOPED_TRACE(h.id);
    auto f = fmt_::read_fragment(*lector, h.id);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ(a.fragment_id, h.id);
    EXPECT_EQ(a.n, (*f)->n);
    EXPECT_EQ(a.score, h.score);
    EXPECT_EQ(a.via, std::vector<std::string>{"lexical"});
    EXPECT_EQ(a.anchor, h.anchor);
    EXPECT_EQ(a.anchor_uri, h.anchor_uri);
    EXPECT_EQ(a.documento, id_de('a'));
    EXPECT_EQ(a.texto, (*f)->text);
    EXPECT_EQ(a.contexto, (*f)->context);
    std::int64_t ord = -1;
    for (const auto& u : *unidades)
      if (u.id == (*f)->unit) ord = u.ord;
    EXPECT_EQ(a.unidad_ord, ord);
    EXPECT_EQ(a.folio, h.anchor["printed"].get<std::string>());
    EXPECT_EQ(a.cita, fmt_::short_citation(documento->metadata, h.anchor, (*f)->anchor_end.value_or(fmt_::Json()),
                                           fmt_::CitationLanguage::Spanish));
  }
}

TEST_F(BuscarEnDocumento, TheLanguageTagChoosesTheCitationsLanguage) {
  // A work without a year: "s. f." in Spanish, "n.d." in English.
  const fs::path ruta = anadir('a', opciones(0));
  editar(estado, ruta, "UPDATE documents SET metadata = json_remove(metadata, '$.issued')");
  const std::string consulta = consulta_de(ruta);
  for (const auto& [lengua, marca] : std::vector<std::pair<std::string, std::string>>{
           {"es-ES", "s. f."}, {"ES", "s. f."}, {"en", "n.d."}, {"", "n.d."}, {"esp", "n.d."}}) {
    SCOPED_TRACE(lengua);
    auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "lexica", lengua), 3);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_FALSE(r->aciertos.empty());
    EXPECT_NE(r->aciertos[0].cita.find(marca), std::string::npos) << r->aciertos[0].cita;
  }
}

TEST_F(BuscarEnDocumento, OddAnchorsUnitsAndMissingFragments) {
  const fs::path ruta = anadir('a', opciones(0));
  const std::string consulta = consulta_de(ruta);
  // Searched by an earlier run of the program, before the file was changed.
  Estado previo(raiz.ruta());
  previo.biblioteca.poner(estado.biblioteca.copia());
  auto antes = buscar_en_documento(previo, id_de('a'), peticion(consulta, "lexica"), 100);
  ASSERT_TRUE(antes.has_value()) << antes.error();
  ASSERT_GE(antes->aciertos.size(), 4u);
  const auto& a = antes->aciertos;
  const std::string borrado = a[1].fragment_id;
  // Folio: a number, then no member at all; a unit id that no unit has; a fragment row that is gone while
  // the full-text index still lists it.
  editar(estado, ruta,
                     "UPDATE fragments SET anchor = json_set(anchor, '$.printed', 7) WHERE id = '" + a[0].fragment_id +
                     "';"
                     "UPDATE fragments SET anchor = json_remove(anchor, '$.printed') WHERE id = '" +
                     a[2].fragment_id +
                     "';"
                     "UPDATE fragments SET unit = 'ninguna' WHERE id = '" + a[3].fragment_id +
                     "';"
                     "DELETE FROM fragments WHERE id = '" + borrado + "';");

  auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "lexica"), 100);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->aciertos.size(), a.size() - 1);
  for (const Acierto& h : r->aciertos) EXPECT_NE(h.fragment_id, borrado);
  std::map<std::string, const Acierto*> por_id;
  for (const Acierto& h : r->aciertos) por_id[h.fragment_id] = &h;
  EXPECT_EQ(por_id.at(a[0].fragment_id)->folio, std::nullopt);
  EXPECT_EQ(por_id.at(a[2].fragment_id)->folio, std::nullopt);
  EXPECT_EQ(por_id.at(a[3].fragment_id)->unidad_ord, 1);
  EXPECT_EQ(por_id.at(a[3].fragment_id)->folio, a[3].folio);
}

TEST_F(BuscarEnDocumento, LexicalModeReadsNoSpace) {
  // A space row that does not decode: reading the spaces fails, so only a search that reads them fails.
  const fs::path ruta = anadir('a', opciones(8));
  editar(estado, ruta, "PRAGMA foreign_keys=OFF; UPDATE spaces SET dims = 'ocho'");
  const std::string consulta = consulta_de(ruta);
  auto lexica = buscar_en_documento(estado, id_de('a'), peticion(consulta, "lexica"), 5);
  ASSERT_TRUE(lexica.has_value()) << lexica.error();
  EXPECT_EQ(lexica->modo, "lexica");
  EXPECT_FALSE(lexica->motivo);
  EXPECT_FALSE(lexica->aciertos.empty());
  auto semantica = buscar_en_documento(estado, id_de('a'), peticion(consulta, "semantica"), 5);
  ASSERT_FALSE(semantica.has_value());
  EXPECT_NE(semantica.error().mensaje.find("bad space row"), std::string::npos) << semantica.error();
  EXPECT_EQ(semantica.error().codigo, codigo::documento_ilegible);
}

TEST_F(BuscarEnDocumento, FallsBackToLexicalWithItsReason) {
  const std::string consulta = consulta_de(anadir('a', opciones(0)));
  anadir('b', opciones(8));
  struct Caso {
    char documento;
    std::string modo;
    std::string motivo;
  };
  // Nothing available: no key, no test mode, no model downloaded in this data directory.
  for (const Caso& caso : {Caso{'a', "semantica", "sin-vectores"}, Caso{'a', "hibrida", "sin-vectores"},
                           Caso{'a', "otra", "sin-vectores"}, Caso{'b', "semantica", "sin-modelo"},
                           Caso{'b', "", "sin-modelo"}}) {
    SCOPED_TRACE(std::string(1, caso.documento) + " " + caso.modo);
    auto r = buscar_en_documento(estado, id_de(caso.documento), peticion(consulta, caso.modo), 30);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->modo, "lexica");
    EXPECT_EQ(r->motivo, caso.motivo);
    auto lexica = buscar_en_documento(estado, id_de(caso.documento), peticion(consulta, "lexica"), 30);
    ASSERT_TRUE(lexica.has_value());
    EXPECT_EQ(ids(r->aciertos), ids(lexica->aciertos));
  }
}

TEST_F(BuscarEnDocumento, AMissingDocumentFailsWithTheLibrarysText) {
  auto r = buscar_en_documento(estado, id_de('z'), peticion("algo", "lexica"), 30);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "El documento ya no está en la biblioteca.");
}

// The test engine's vectors: documents and queries as "prueba" embeds them.
const tolm::infer::FakeEmbedder kFalso(kDimsPrueba);

std::vector<float> vector_falso(const std::string& texto, tolm::infer::EmbedTask tarea, std::uint64_t dims) {
  auto v = kFalso.embed(std::vector<std::string>{texto}, std::move(tarea), dims);
  EXPECT_TRUE(v.has_value());
  return v->front();
}

std::vector<float> vector_de_documento(const fmt_::Space& espacio, const std::string& texto) {
  return vector_falso(texto, tolm::infer::EmbedTask::document(std::nullopt), static_cast<std::uint64_t>(espacio.dims));
}

class BuscarConVectores : public Biblioteca_ {
 protected:
  BuscarConVectores() { estado.pruebas.poner(true); }

  fmt_::Space espacio_prueba(std::uint64_t dims, std::string id = "") {
    auto espacio = espacio_para_motor(estado, "prueba", dims);
    EXPECT_TRUE(espacio.has_value());
    if (!id.empty()) espacio->id = std::move(id);
    return *espacio;
  }

  std::vector<float> cacheado(const std::string& clave) {
    return estado.cache_consultas.con([&](const auto& cache) {
      const auto hallado = cache.find(clave);
      return hallado == cache.end() ? std::vector<float>{} : hallado->second;
    });
  }
};

std::vector<std::pair<std::string, double>> ids_y_scores(const std::vector<fmt_::SearchHit>& hits) {
  std::vector<std::pair<std::string, double>> v;
  for (const auto& h : hits) v.emplace_back(h.id, h.score);
  return v;
}

std::vector<std::pair<std::string, double>> ids_y_scores(const std::vector<Acierto>& aciertos) {
  std::vector<std::pair<std::string, double>> v;
  for (const auto& a : aciertos) v.emplace_back(a.fragment_id, a.score);
  return v;
}

TEST_F(BuscarConVectores, TheTestEngineServesEachMode) {
  const fs::path ruta = anadir_con_espacios('a', {espacio_prueba(16)}, vector_de_documento);
  const std::string consulta = consulta_de(ruta);
  const std::vector<float> q = vector_falso(consulta, tolm::infer::EmbedTask::query(), 16);
  auto lector = fmt_::open_path(ruta);
  ASSERT_TRUE(lector.has_value());
  auto semantica = fmt_::vector_search(*lector, "tolm-fake@16", q, fmt_::TargetKind::Fragment, 10);
  auto hibrida = fmt_::hybrid_search(*lector, consulta, q, "tolm-fake@16", 10);
  ASSERT_TRUE(semantica && hibrida);
  ASSERT_EQ(semantica->size(), 10u);

  struct Caso {
    std::string modo;
    const std::vector<fmt_::SearchHit>& esperados;
  };
  // A mode that is none of the three is served as hybrid and reported as asked.
  for (const Caso& caso : {Caso{"semantica", *semantica}, Caso{"hibrida", *hibrida}, Caso{"otra", *hibrida},
                           Caso{"", *hibrida}}) {
    SCOPED_TRACE(caso.modo);
    auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, caso.modo), 10);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->modo, caso.modo);
    EXPECT_FALSE(r->motivo);
    EXPECT_EQ(ids_y_scores(r->aciertos), ids_y_scores(caso.esperados));
    for (std::size_t i = 0; i < r->aciertos.size(); ++i) {
      EXPECT_EQ(r->aciertos[i].via, caso.esperados[i].kinds);
      EXPECT_EQ(r->aciertos[i].anchor_uri, caso.esperados[i].anchor_uri);
    }
  }
  EXPECT_EQ(cacheado("tolm-fake@16|prueba|" + consulta), q);
}

TEST_F(BuscarConVectores, TheCachedQueryVectorIsUsed) {
  const fs::path ruta = anadir_con_espacios('a', {espacio_prueba(16)}, vector_de_documento);
  auto lector = fmt_::open_path(ruta);
  auto fragmentos = fmt_::read_fragments(*lector);
  ASSERT_TRUE(fragmentos && fragmentos->size() > 5);
  // The cache says the query's vector is that of the sixth fragment: that fragment comes first.
  const fmt_::Fragment& sexto = (*fragmentos)[5];
  estado.cache_consultas.con([&](auto& cache) {
    cache["tolm-fake@16|prueba|cualquier cosa"] = vector_de_documento(espacio_prueba(16), sexto.text);
  });
  auto r = buscar_en_documento(estado, id_de('a'), peticion("cualquier cosa", "semantica"), 3);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_FALSE(r->aciertos.empty());
  EXPECT_EQ(r->aciertos[0].fragment_id, sexto.id);
  EXPECT_NEAR(r->aciertos[0].score, 1.0, 1e-5);
}

TEST_F(BuscarConVectores, SpacesAreTriedInIdOrderAndTheFirstPairServes) {
  // "a-docgen" suits no engine; "b" and "c" both suit the test engine: "b" serves.
  fmt_::Space ajeno = fmt_::new_text_space("docgen", "docgen-hash", 8);
  ajeno.id = "a-docgen";
  const fs::path ruta = anadir_con_espacios(
      'a', {ajeno, espacio_prueba(24, "c"), espacio_prueba(16, "b")}, [](const fmt_::Space& e, const std::string& t) {
        return e.model == "docgen-hash" ? tolm::docgen::text_vector(t, 8) : vector_de_documento(e, t);
      });
  const std::string consulta = consulta_de(ruta);
  auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "semantica"), 5);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->modo, "semantica");
  EXPECT_FALSE(r->motivo);
  const std::vector<float> q = vector_falso(consulta, tolm::infer::EmbedTask::query(), 16);
  EXPECT_EQ(cacheado("tolm-fake@16|prueba|" + consulta), q);
  EXPECT_TRUE(cacheado("tolm-fake@24|prueba|" + consulta).empty());
  auto lector = fmt_::open_path(ruta);
  auto esperados = fmt_::vector_search(*lector, "b", q, fmt_::TargetKind::Fragment, 5);
  ASSERT_TRUE(esperados.has_value());
  EXPECT_EQ(ids_y_scores(r->aciertos), ids_y_scores(*esperados));
}

TEST_F(BuscarConVectores, NoCompatibleSpaceFallsBackAsIncompatible) {
  const std::string consulta = consulta_de(anadir('a', opciones(8)));  // docgen's own spaces
  auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "hibrida"), 30);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->modo, "lexica");
  EXPECT_EQ(r->motivo, "incompatible");
  EXPECT_TRUE(estado.cache_consultas.copia().empty());
}

// The machine's downloaded embedding model (a tiny one) comes before the other engines.
TEST(BuscarConModeloLocal, TheDownloadedModelServesTheDocumentsSpace) {
  prueba::ModelosPequenos modelos;
  Estado& estado = modelos.estado();
  estado.pruebas.poner(true);
  auto espacio = espacio_para_motor(estado, "local", 32);
  ASSERT_TRUE(espacio.has_value());
  const fs::path ruta = anadir_documento_con_espacios(
      estado, 'a', {*espacio}, [&](const fmt_::Space&, const std::string& texto) {
        auto v = incrustar_local(estado, "local", std::vector<std::string>{texto}, false, std::nullopt, 32);
        EXPECT_TRUE(v.has_value()) << v.error();
        return v->vectores.front();
      });
  const std::string consulta = consulta_de(ruta);
  auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "semantica"), 5);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->modo, "semantica");
  EXPECT_FALSE(r->motivo);
  ASSERT_EQ(r->aciertos.size(), 5u);
  const auto cache = estado.cache_consultas.copia();
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.begin()->first, espacio->id + "|local|" + consulta);
  auto q = incrustar_local(estado, "local", std::vector<std::string>{consulta}, true, std::nullopt, 32);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(cache.begin()->second, q->vectores.front());
}

// Gemini's answer to `p`: every embedding the vector (1, 0, ..., 0).
prueba::RespuestaPrueba vectores_unitarios(const prueba::PeticionRecibida& p) {
  const auto cuerpo = fmt_::Json::parse(p.cuerpo);
  fmt_::Json lista = fmt_::Json::array();
  for (const auto& r : cuerpo["requests"]) {
    std::vector<float> v(r["outputDimensionality"].get<std::size_t>(), 0.0F);
    v[0] = 1.0F;
    lista.push_back({{"values", v}});
  }
  return prueba::RespuestaPrueba::con_cuerpo(200, fmt_::Json{{"embeddings", lista}}.dump());
}

// Gemini through a loopback server that answers every embedding with the vector (1, 0, ..., 0).
class BuscarConGemini : public Biblioteca_ {
 protected:
  BuscarConGemini()
      : servidor(vectores_unitarios), conexion{.base = servidor.base(), .limite = std::chrono::seconds(10)} {
    estado.clave.poner("clave-de-prueba");
  }

  // A document whose space is Gemini's model under another version, with `prefijos` as its task prefixes.
  fs::path anadir_gemini(char letra, std::optional<fmt_::Json> prefijos) {
    fmt_::Space espacio = fmt_::new_text_space("google", "gemini-embedding-2", 8);
    espacio.version = "otra-version";
    espacio.task_prefixes = std::move(prefijos);
    return anadir_con_espacios(letra, {espacio}, [](const fmt_::Space&, const std::string& t) {
      return tolm::docgen::text_vector(t, 8);
    });
  }

  prueba::ServidorPrueba servidor;
  ConexionGemini conexion;
};

TEST_F(BuscarConGemini, ASecondIdenticalQueryEmbedsNothing) {
  const std::string consulta = consulta_de(anadir_gemini('a', std::nullopt));
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "semantica"), 5, conexion);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->modo, "semantica");
    EXPECT_FALSE(r->motivo);
    EXPECT_EQ(r->aciertos.size(), 5u);
    EXPECT_EQ(servidor.peticiones().size(), 1u);
  }
  std::vector<float> esperado(8, 0.0F);
  esperado[0] = 1.0F;
  EXPECT_EQ(estado.cache_consultas.copia().at("gemini-embedding-2@8|gemini|" + consulta), esperado);
  // Another query, or the same in the other mode of a vector search, is one more request at most.
  ASSERT_TRUE(buscar_en_documento(estado, id_de('a'), peticion(consulta + " otra", "hibrida"), 5, conexion));
  ASSERT_TRUE(buscar_en_documento(estado, id_de('a'), peticion(consulta, "hibrida"), 5, conexion));
  EXPECT_EQ(servidor.peticiones().size(), 2u);
}

TEST_F(BuscarConGemini, TheSpacesPrefixesChooseHowTheQueryIsSent) {
  struct Caso {
    std::optional<fmt_::Json> prefijos;
    bool modo_tarea;
  };
  const Caso casos[] = {
      {fmt_::Json{{"query", "taskType=RETRIEVAL_QUERY"}, {"document", "taskType=RETRIEVAL_DOCUMENT; title={title}"}}, true},
      {fmt_::Json{{"document", "title: {title} | text: "}, {"query", "task: search result | query: "}}, false},
      {std::nullopt, false},
  };
  char letra = 'a';
  for (const Caso& caso : casos) {
    SCOPED_TRACE(letra);
    const std::string consulta = consulta_de(anadir_gemini(letra, caso.prefijos));
    estado.cache_consultas.con([](auto& cache) { cache.clear(); });
    auto r = buscar_en_documento(estado, id_de(letra), peticion(consulta, "semantica"), 5, conexion);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->motivo);
    const auto cuerpo = fmt_::Json::parse(servidor.peticiones().back().cuerpo)["requests"][0];
    EXPECT_EQ(cuerpo.contains("taskType"), caso.modo_tarea);
    EXPECT_EQ(cuerpo["content"]["parts"][0]["text"],
              caso.modo_tarea ? consulta : "task: search result | query: " + consulta);
    EXPECT_EQ(cuerpo["outputDimensionality"], 8);
    EXPECT_FALSE(cuerpo.contains("title"));
    ++letra;
  }
}

// A document whose vectors Gemini reproduces falls back with the reason that stopped it, for the page to
// advise accordingly: the service unreachable (check the connection), the key missing (save it); any other
// failure of the engine leaves "incompatible".
TEST_F(BuscarConGemini, TheFallbackNamesWhyTheMatchingEngineCouldNotServe) {
  const std::string consulta = consulta_de(anadir_gemini('a', std::nullopt));
  int puerto_cerrado;
  {
    prueba::ServidorPrueba cerrado([](const prueba::PeticionRecibida&) { return prueba::RespuestaPrueba{}; });
    puerto_cerrado = cerrado.puerto();
  }
  struct Caso {
    const char* nombre;
    std::optional<prueba::RespuestaPrueba> respuesta;  // none: nothing listens
    bool clave;
    std::string_view motivo;
  };
  const Caso casos[] = {
      {"the service answers a server error", prueba::RespuestaPrueba::con_cuerpo(503, "<html>no</html>", "text/html"),
       true, "red"},
      {"nothing listens", std::nullopt, true, "red"},
      {"the service refuses the request", prueba::RespuestaPrueba::con_cuerpo(400, R"({"error":{"message":"bad"}})"),
       true, "servicio_rechaza"},
      {"no key, only the test engine", std::nullopt, false, "sin_clave"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    estado.cache_consultas.con([](auto& cache) { cache.clear(); });
    estado.clave.poner(c.clave ? std::optional<std::string>("clave-de-prueba") : std::nullopt);
    estado.pruebas.poner(!c.clave);  // an engine is there, but none reproduces Gemini's space
    std::optional<prueba::ServidorPrueba> servidor_caso;
    if (c.respuesta) servidor_caso.emplace([&](const prueba::PeticionRecibida&) { return *c.respuesta; });
    const ConexionGemini averiada{
        .base = servidor_caso ? servidor_caso->base() : "http://127.0.0.1:" + std::to_string(puerto_cerrado),
        .limite = std::chrono::seconds(10)};
    auto r = buscar_en_documento(estado, id_de('a'), peticion(consulta, "semantica"), 5, averiada);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->modo, "lexica");
    EXPECT_EQ(r->motivo, c.motivo);
    EXPECT_FALSE(r->aciertos.empty());
    EXPECT_TRUE(estado.cache_consultas.copia().empty());
    if (servidor_caso) {
      EXPECT_EQ(servidor_caso->peticiones().size(), 1u);
    }
  }
}

// A library search sends each query to Gemini once, however many documents share the space and however many
// threads search them at once; a slow answer makes every document ask while the first request is out. A
// failing service is asked once too, and every document falls back.
TEST_F(BuscarConGemini, ALibrarySearchEmbedsEachQueryOnce) {
  std::vector<std::string> lista;
  std::string consulta;
  for (char letra = 'a'; letra <= 'l'; ++letra) {
    const fs::path ruta = anadir_gemini(letra, std::nullopt);
    if (letra == 'a') consulta = consulta_de(ruta);
    lista.push_back(id_de(letra));
  }
  struct Caso {
    int estado_http;
    std::string_view modo;
  };
  for (const Caso caso : {Caso{200, "semantica"}, Caso{503, "lexica"}}) {
    SCOPED_TRACE(caso.estado_http);
    prueba::ServidorPrueba lento([&](const prueba::PeticionRecibida& p) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return caso.estado_http == 200 ? vectores_unitarios(p) : prueba::RespuestaPrueba::con_cuerpo(503, "no");
    });
    estado.cache_consultas.con([](auto& cache) { cache.clear(); });
    const auto r = buscar_en_documentos(estado, lista, peticion(consulta, "semantica"), 5,
                                        {.base = lento.base(), .limite = std::chrono::seconds(10)});
    ASSERT_EQ(r.size(), lista.size());
    for (const auto& uno : r) {
      ASSERT_TRUE(uno.has_value()) << uno.error();
      EXPECT_EQ(uno->modo, caso.modo);
      // Each document waiting on the one failed request is told why, not only the one that asked.
      if (caso.estado_http != 200) {
        EXPECT_EQ(uno->motivo, "red");
      }
    }
    EXPECT_EQ(lento.peticiones().size(), 1u);
  }
}

// Two library searches running at once that need the same query vector share one request: the second waits
// for the answer of the first's.
TEST_F(BuscarConGemini, ConcurrentLibrarySearchesShareOneRequest) {
  std::vector<std::string> lista;
  std::string consulta;
  for (char letra = 'a'; letra <= 'f'; ++letra) {
    const fs::path ruta = anadir_gemini(letra, std::nullopt);
    if (letra == 'a') consulta = consulta_de(ruta);
    lista.push_back(id_de(letra));
  }
  std::promise<void> llegada;
  std::shared_future<void> soltar_servidor;
  std::promise<void> soltar;
  soltar_servidor = soltar.get_future().share();
  std::atomic<int> recibidas{0};
  prueba::ServidorPrueba lento([&](const prueba::PeticionRecibida& p) {
    if (recibidas++ == 0) llegada.set_value();
    soltar_servidor.wait();
    return vectores_unitarios(p);
  });
  const ConexionGemini conexion_lenta{.base = lento.base(), .limite = std::chrono::seconds(10)};
  std::vector<ResultadoVarios> r(2);
  std::jthread primera([&] { r[0] = buscar_y_fusionar(estado, lista, peticion(consulta, "semantica"), 5, conexion_lenta); });
  llegada.get_future().wait();
  std::jthread segunda([&] { r[1] = buscar_y_fusionar(estado, lista, peticion(consulta, "semantica"), 5, conexion_lenta); });
  // The second search reaches the request out before it is answered.
  while (estado.consultas_en_curso.con([](const auto& m) { return m.size(); }) != 1u) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  soltar.set_value();
  primera.join();
  segunda.join();
  EXPECT_EQ(lento.peticiones().size(), 1u);
  for (const ResultadoVarios& uno : r) {
    ASSERT_EQ(uno.documentos.size(), lista.size());
    for (const auto& d : uno.documentos) {
      ASSERT_TRUE(d.has_value()) << d.error();
      EXPECT_EQ(d->modo, "semantica");
    }
    EXPECT_EQ(uno.aciertos.size(), 5u);
  }
  EXPECT_TRUE(estado.consultas_en_curso.con([](const auto& m) { return m.empty(); }));
}

// A library search whose origin starts a later turn stops: the documents it had not begun are not searched.
// Here it waits for the query's vector while a later search of the same panel starts and ends.
TEST_F(BuscarConGemini, ASupersededLibrarySearchStopsEarly) {
  std::vector<std::string> lista;
  std::string consulta;
  for (char letra = 'a'; letra <= 'p'; ++letra) {
    const fs::path ruta = anadir_gemini(letra, std::nullopt);
    if (letra == 'a') consulta = consulta_de(ruta);
    lista.push_back(id_de(letra));
  }
  std::promise<void> llegada;
  std::promise<void> soltar;
  std::shared_future<void> soltar_servidor = soltar.get_future().share();
  prueba::ServidorPrueba lento([&](const prueba::PeticionRecibida& p) {
    llegada.set_value();
    soltar_servidor.wait();
    return vectores_unitarios(p);
  });
  const ConexionGemini conexion_lenta{.base = lento.base(), .limite = std::chrono::seconds(10)};
  const TurnoBusqueda vieja{"panel-1", 7};
  ResultadoVarios superada;
  std::jthread primera(
      [&] { superada = buscar_y_fusionar(estado, lista, peticion(consulta, "semantica"), 5, conexion_lenta, vieja); });
  llegada.get_future().wait();

  // A later turn of another origin changes nothing; one of the same origin supersedes the search.
  const TurnoBusqueda otra{"panel-2", 8};
  const TurnoBusqueda nueva{"panel-1", 8};
  for (const TurnoBusqueda& t : {otra, nueva}) {
    const ResultadoVarios r = buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 5, {}, t);
    EXPECT_FALSE(r.superada);
    EXPECT_EQ(r.documentos_buscados, lista.size());
    EXPECT_EQ(r.aciertos.size(), 5u);
  }
  soltar.set_value();
  primera.join();
  EXPECT_TRUE(superada.superada);
  EXPECT_TRUE(superada.aciertos.empty());
  EXPECT_LT(superada.documentos_buscados, lista.size());
  EXPECT_LE(superada.documentos_buscados, procesadores_disponibles());

  // An earlier turn arriving late is superseded before it searches anything; the latest one still runs.
  const ResultadoVarios tarde = buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 5, {}, vieja);
  EXPECT_TRUE(tarde.superada);
  EXPECT_EQ(tarde.documentos_buscados, 0u);
  EXPECT_FALSE(buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 5, {}, nueva).superada);
}

using BuscarEnDocumentos = Biblioteca_;

TEST_F(BuscarEnDocumentos, AnswersEachIdAtItsPlace) {
  std::vector<std::string> lista;
  std::string consulta;
  for (char c = 'a'; c <= 'j'; ++c) {
    const fs::path ruta = anadir(c, opciones(0, static_cast<std::uint64_t>(c)));
    if (c == 'a') consulta = consulta_de(ruta);
    lista.push_back(id_de(c));
    if (c == 'e') lista.push_back(id_de('z'));  // not in the library
  }
  lista.push_back(id_de('a'));  // twice: the two searches share one document
  const auto r = buscar_en_documentos(estado, lista, peticion(consulta, "lexica"), 7);
  ASSERT_EQ(r.size(), lista.size());
  for (std::size_t i = 0; i < lista.size(); ++i) {
    SCOPED_TRACE(i);
    if (lista[i] == id_de('z')) {
      ASSERT_FALSE(r[i].has_value());
      EXPECT_EQ(r[i].error(), "El documento ya no está en la biblioteca.");
      continue;
    }
    ASSERT_TRUE(r[i].has_value()) << r[i].error();
    EXPECT_LE(r[i]->aciertos.size(), 7u);
    for (const Acierto& a : r[i]->aciertos) EXPECT_EQ(a.documento, lista[i]);
    auto solo = buscar_en_documento(estado, lista[i], peticion(consulta, "lexica"), 7);
    ASSERT_TRUE(solo.has_value());
    EXPECT_EQ(ids(r[i]->aciertos), ids(solo->aciertos));
  }
  EXPECT_FALSE(r.front()->aciertos.empty());
  EXPECT_TRUE(buscar_en_documentos(estado, {}, peticion(consulta, "lexica"), 7).empty());
}

// Every member of a hit, to compare two answers whole.
fmt_::Json todo_de(const Acierto& a) {
  return fmt_::Json{{"fragment_id", a.fragment_id}, {"n", a.n},           {"score", a.score},
                    {"via", a.via},                 {"anchor", a.anchor}, {"anchor_uri", a.anchor_uri},
                    {"documento", a.documento},     {"texto", a.texto},   {"contexto", a.contexto},
                    {"unidad_ord", a.unidad_ord},   {"folio", a.folio ? fmt_::Json(*a.folio) : fmt_::Json()},
                    {"cita", a.cita}};
}

std::vector<fmt_::Json> todos_de(const std::vector<Acierto>& aciertos) {
  std::vector<fmt_::Json> v;
  for (const Acierto& a : aciertos) v.push_back(todo_de(a));
  return v;
}

// Of several ids, the documents the cache does not hold are opened for the search alone: the answers are
// those of each document searched by itself through the cache, and the cache is left as it was.
TEST_F(BuscarConVectores, SeveralIdsAnswerAsEachAloneAndLeaveTheCache) {
  const fs::path ruta = anadir_con_espacios('a', {espacio_prueba(16)}, vector_de_documento);
  const std::string consulta = consulta_de(ruta);
  anadir('b', opciones(0, 2));
  // A hit whose unit no unit has.
  editar(estado, ruta, "UPDATE fragments SET unit = 'ninguna' WHERE n = (SELECT min(n) FROM fragments)");
  // Generation 4: units numbered by their stored order (u2, u1, u3), not by it.
  const fs::path legado = raiz.ruta() / "v.tolm";
  tolm::format::test_support::write_file(legado, tolm::format::test_support::legacy_document(R"sql(
    INSERT INTO documentos (id, tipo, metadatos, huella, mime, bytes, unidades, creado, actualizado)
      VALUES ('d', 'libro', '{"title":"Viejo","issued":{"date-parts":[[1990]]}}', 'CD34', 'application/pdf', 1,
              3, 'c', 'u');
    INSERT INTO unidades (id, documento, orden, ancla, texto, nerith, confianza) VALUES
      ('u1', 'd', 5, '{"tipo":"pagina","fisica":5}', '', 'ocr', 1), ('u2', 'd', 2, '{"tipo":"pagina","fisica":2}', '', 'ocr', 1),
      ('u3', 'd', 9, '{"tipo":"pagina","fisica":9}', '', 'ocr', 1);
    INSERT INTO fragmentos (n, id, documento, unidad, orden, texto, contexto, ancla) VALUES
      (7, 'f7', 'd', 'u1', 1, 'Canción )sql" + consulta + R"sql(', '', '{"tipo":"pagina","fisica":5,"impresa":"v"}'),
      (9, 'f9', 'd', 'u3', 2, 'Otra )sql" + consulta + R"sql( más', '', '{"tipo":"pagina","fisica":9}');
  )sql"));
  Entrada v;
  v.id = id_de('v');
  v.ruta = legado.string();
  v.fichero = identidad_sabida(legado);
  estado.biblioteca.con([&](Biblioteca& b) { b.entradas.push_back(std::move(v)); });

  const std::vector<std::string> lista = {id_de('a'), id_de('b'), id_de('v'), id_de('a')};
  const auto abiertos = [&] {
    return estado.documentos_abiertos.con([](const auto& l) { return l.size(); });
  };
  for (const std::string modo : {"lexica", "semantica", "hibrida"}) {
    SCOPED_TRACE(modo);
    for (const std::string& id : lista) cerrar_documento(estado, id);
    const auto juntos = buscar_en_documentos(estado, lista, peticion(consulta, modo, "en"), 10);
    EXPECT_EQ(abiertos(), 0u);
    ASSERT_EQ(juntos.size(), lista.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(juntos[i].has_value()) << juntos[i].error();
      const auto solo = buscar_en_documento(estado, lista[i], peticion(consulta, modo, "en"), 10);
      ASSERT_TRUE(solo.has_value()) << solo.error();
      EXPECT_FALSE(solo->aciertos.empty());
      EXPECT_EQ(todos_de(juntos[i]->aciertos), todos_de(solo->aciertos));
      EXPECT_EQ(juntos[i]->modo, solo->modo);
      EXPECT_EQ(juntos[i]->motivo, solo->motivo);
    }
  }
  // The units that matter were looked up: the unknown one, and generation 4's order.
  for (const std::string& id : lista) cerrar_documento(estado, id);
  const std::vector<std::string> dos = {id_de('a'), id_de('v')};
  const auto r = buscar_en_documentos(estado, dos, peticion(consulta, "lexica"), 30);
  ASSERT_TRUE(r[0] && r[1]);
  EXPECT_TRUE(std::ranges::any_of(r[0]->aciertos, [](const Acierto& a) { return a.unidad_ord == 1; }));
  std::map<std::string, std::int64_t> ords;
  for (const Acierto& a : r[1]->aciertos) ords[a.fragment_id] = a.unidad_ord;
  EXPECT_EQ(ords, (std::map<std::string, std::int64_t>{{"f7", 2}, {"f9", 3}}));

  // A document the cache holds is searched there, even once its file is gone.
  std::vector<fmt_::Json> antes = todos_de(r[0]->aciertos);
  ASSERT_TRUE(obtener_documento(estado, id_de('a')).has_value());
  fs::remove(ruta);
  const auto cacheado = buscar_en_documentos(estado, dos, peticion(consulta, "lexica"), 30);
  ASSERT_TRUE(cacheado[0].has_value()) << cacheado[0].error();
  EXPECT_EQ(todos_de(cacheado[0]->aciertos), antes);
}

// A library search reads the fragments of the hits it keeps alone, through documents it keeps open from one
// search to the next: its hits and notices are still those of searching each document by itself (through the
// open-document cache) and merging the lists, on a library with every kind of document: vectors, no vectors,
// a generation-4 file, a fragment that the full-text index names but the file no longer holds (at the head
// of its document's list), a document that is not there. Asked twice, so that the second search runs on what
// the first kept.
TEST_F(BuscarConVectores, ALibrarySearchAnswersTheMergeOfEachDocumentsSearch) {
  std::vector<std::string> lista;
  std::string consulta;
  for (char letra = 'a'; letra <= 'h'; ++letra) {
    if (letra == 'c' || letra == 'f') {
      anadir(letra, opciones(0, static_cast<std::uint64_t>(letra)));
    } else {
      const fs::path ruta = anadir_con_espacios(letra, {espacio_prueba(16)}, vector_de_documento);
      if (letra == 'a') consulta = consulta_de(ruta);
    }
    lista.push_back(id_de(letra));
  }
  // Document 'b' loses its best lexical fragment from the table, not from the index.
  {
    const fs::path ruta = raiz.ruta() / "b.tolm";
    auto lector = fmt_::open_path(ruta);
    ASSERT_TRUE(lector.has_value());
    auto filas = fmt_::lexical_rows(*lector, consulta, 1);
    ASSERT_TRUE(filas && !filas->empty());
    const std::int64_t n = filas->front().n;
    lector = fmt_::open_path(raiz.ruta() / "a.tolm");  // let the file go before it is changed
    editar(estado, ruta, "DELETE FROM fragments WHERE n = " + std::to_string(n));
  }
  const fs::path legado = raiz.ruta() / "v.tolm";
  tolm::format::test_support::write_file(legado, tolm::format::test_support::legacy_document(R"sql(
    INSERT INTO documentos (id, tipo, metadatos, huella, mime, bytes, unidades, creado, actualizado)
      VALUES ('d', 'libro', '{"title":"Viejo","issued":{"date-parts":[[1990]]}}', 'CD34', 'application/pdf', 1,
              2, 'c', 'u');
    INSERT INTO unidades (id, documento, orden, ancla, texto, nerith, confianza) VALUES
      ('u1', 'd', 5, '{"tipo":"pagina","fisica":5}', '', 'ocr', 1), ('u2', 'd', 2, '{"tipo":"pagina","fisica":2}', '', 'ocr', 1);
    INSERT INTO fragmentos (n, id, documento, unidad, orden, texto, contexto, ancla) VALUES
      (7, 'f7', 'd', 'u1', 1, 'Canción )sql" + consulta + R"sql(', '', '{"tipo":"pagina","fisica":5,"impresa":"v"}'),
      (9, 'f9', 'd', 'u2', 2, 'Otra )sql" + consulta + R"sql( más', '', '{"tipo":"pagina","fisica":2}');
  )sql"));
  Entrada v;
  v.id = id_de('v');
  v.ruta = legado.string();
  v.fichero = identidad_sabida(legado);
  estado.biblioteca.con([&](Biblioteca& b) { b.entradas.push_back(std::move(v)); });
  lista.push_back(id_de('v'));
  lista.push_back(id_de('z'));  // not in the library

  for (const std::string modo : {"lexica", "semantica", "hibrida"}) {
    for (const std::uint64_t limite : {1u, 4u, 30u}) {
      SCOPED_TRACE(modo + " " + std::to_string(limite));
      std::vector<ResultadoDocumento> listas;
      std::vector<std::expected<ResultadoDocumento, Fallo>> solos;
      for (const std::string& id : lista) {
        auto solo = buscar_en_documento(estado, id, peticion(consulta, modo), limite);
        if (solo) listas.push_back(*solo);
        solos.push_back(std::move(solo));
      }
      const std::vector<fmt_::Json> esperados = todos_de(fusionar_resultados(listas, limite));
      ASSERT_FALSE(esperados.empty());
      for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        for (const std::string& id : lista) cerrar_documento(estado, id);
        const ResultadoVarios r = buscar_y_fusionar(estado, lista, peticion(consulta, modo), limite);
        EXPECT_FALSE(r.superada);
        EXPECT_EQ(r.documentos_buscados, lista.size());
        EXPECT_EQ(todos_de(r.aciertos), esperados);
        ASSERT_EQ(r.documentos.size(), lista.size());
        for (std::size_t i = 0; i < lista.size(); ++i) {
          ASSERT_EQ(r.documentos[i].has_value(), solos[i].has_value()) << i;
          if (!solos[i]) {
            EXPECT_EQ(r.documentos[i].error(), solos[i].error());
            continue;
          }
          EXPECT_EQ(r.documentos[i]->modo, solos[i]->modo);
          EXPECT_EQ(r.documentos[i]->motivo, solos[i]->motivo);
          EXPECT_EQ(r.documentos[i]->puntuacion, solos[i]->puntuacion);
        }
      }
    }
  }
  // Every entry searched stays kept; one that leaves the library is let go by the next search, and closes.
  EXPECT_EQ(estado.lectores_para_buscar.con([](const auto& l) { return l.lista.size(); }), lista.size() - 1);
  const std::weak_ptr<LectorParaBuscar> primero = estado.lectores_para_buscar.con([&](const auto& l) {
    const auto par = std::ranges::find(l.lista, lista.front(), [](const auto& p) { return p.first; });
    return par == l.lista.end() ? nullptr : par->second;
  });
  EXPECT_FALSE(primero.expired());
  lista.erase(lista.begin());
  EXPECT_FALSE(buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 5).superada);
  EXPECT_EQ(estado.lectores_para_buscar.con([](const auto& l) { return l.lista.size(); }), lista.size() - 1);
  EXPECT_TRUE(primero.expired());
}

// A search superseded before it ends lets go of no kept document: the later search of its origin keeps those of
// its own scope, and prunes them itself as it ends. Here an earlier turn of another scope arrives late.
TEST_F(BuscarEnDocumentos, ASupersededSearchLetsGoOfNoKeptDocument) {
  std::vector<std::string> lista;
  std::string consulta;
  for (char c = 'a'; c <= 'd'; ++c) {
    const fs::path ruta = anadir(c, opciones(0, static_cast<std::uint64_t>(c)));
    if (c == 'a') consulta = consulta_de(ruta);
    lista.push_back(id_de(c));
  }
  const auto guardados = [&] { return estado.lectores_para_buscar.con([](const auto& l) { return l.lista.size(); }); };
  const std::vector<std::string> otra{lista.front(), lista.back()};
  ASSERT_FALSE(buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 5, {}, {"panel", 2}).superada);
  ASSERT_EQ(guardados(), lista.size());

  const ResultadoVarios tarde = buscar_y_fusionar(estado, otra, peticion(consulta, "lexica"), 5, {}, {"panel", 1});
  EXPECT_TRUE(tarde.superada);
  EXPECT_EQ(guardados(), lista.size());

  // The next search of the panel lets go of the documents it does not search, as every search does.
  EXPECT_FALSE(buscar_y_fusionar(estado, otra, peticion(consulta, "lexica"), 5, {}, {"panel", 3}).superada);
  EXPECT_EQ(guardados(), otra.size());
}

// At equal rank the better match comes first, in each mode and whatever the order of the documents: the smaller
// bm25 value of a lexical search, the higher cosine or fused score of a search by vectors; and there, a
// document that falls back to lexical search (it has no vectors) after those searched as asked. Each document
// holds the word in its first fragment alone: 'a' most often, then 'c', then 'b' ('c' has no vectors); the
// query's vector is that of 'a''s first fragment, so its first hit is also the best by vectors and fused.
TEST_F(BuscarConVectores, AtEqualRankTheBetterMatchComesFirstInEachMode) {
  const std::string palabra = "zqxvort";
  const fs::path a = anadir_con_espacios('a', {espacio_prueba(16)}, vector_de_documento, 1);
  const fs::path b = anadir_con_espacios('b', {espacio_prueba(16)}, vector_de_documento, 2);
  const fs::path c = anadir('c', opciones(0, 3));
  {
    auto lector = fmt_::open_path(a);
    ASSERT_TRUE(lector.has_value());
    auto primero = fmt_::read_fragments(*lector);
    ASSERT_TRUE(primero && !primero->empty());
    estado.cache_consultas.con([&](auto& cache) {
      cache["tolm-fake@16|prueba|" + palabra] = vector_de_documento(espacio_prueba(16), primero->front().text);
    });
  }
  for (const auto& [ruta, veces, relleno] : {std::tuple{a, 6, 0}, std::tuple{b, 1, 20}, std::tuple{c, 2, 4}}) {
    std::string texto;
    for (int i = 0; i < veces; ++i) texto += palabra + " ";
    for (int i = 0; i < relleno; ++i) texto += "relleno ";
    editar(estado, ruta, "UPDATE fragments SET text = '" + texto + "', search_text = '" + texto +
                                 "' WHERE n = (SELECT min(n) FROM fragments);"
                                 "INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');");
  }
  struct Caso {
    std::string modo;
    std::string esperados;  // the documents of the first three hits
  };
  for (const Caso& caso : {Caso{"lexica", "acb"}, Caso{"semantica", "abc"}, Caso{"hibrida", "abc"}}) {
    SCOPED_TRACE(caso.modo);
    // Each document's own search; the first hits' scores differ, the better as the mode counts it first.
    std::map<char, ResultadoDocumento> solos;
    for (const char letra : {'a', 'b', 'c'}) {
      auto solo = buscar_en_documento(estado, id_de(letra), peticion(palabra, caso.modo), 5);
      ASSERT_TRUE(solo.has_value()) << solo.error();
      ASSERT_FALSE(solo->aciertos.empty()) << letra;
      solos.emplace(letra, std::move(*solo));
    }
    const auto primera = [&](char letra) { return solos.at(letra).aciertos.front().score; };
    if (caso.modo == "lexica") {
      EXPECT_LT(primera('a'), primera('c'));
      EXPECT_LT(primera('c'), primera('b'));
    } else {
      EXPECT_GT(primera('a'), primera('b'));
      EXPECT_EQ(solos.at('c').modo, "lexica");
      EXPECT_EQ(solos.at('c').motivo, "sin-vectores");
    }
    for (const std::string orden : {"abc", "cba", "bca"}) {
      SCOPED_TRACE(orden);
      std::vector<std::string> lista;
      std::vector<ResultadoDocumento> listas;
      for (const char letra : orden) {
        lista.push_back(id_de(letra));
        listas.push_back(solos.at(letra));
        cerrar_documento(estado, id_de(letra));
      }
      const auto documentos = [](const std::vector<Acierto>& aciertos) {
        std::string v;
        for (std::size_t i = 0; i < std::min<std::size_t>(3, aciertos.size()); ++i)
          v += aciertos[i].documento.back();
        return v;
      };
      EXPECT_EQ(documentos(fusionar_resultados(listas, 5)), caso.esperados);
      const ResultadoVarios r = buscar_y_fusionar(estado, lista, peticion(palabra, caso.modo), 5);
      EXPECT_EQ(documentos(r.aciertos), caso.esperados);
    }
  }
}

// The head of a document's list whose fragment is gone (from the table, not from the index) leaves the list, as
// in the document's own search: the fragment after it moves up and takes its place. Document 'x' ranks 1 (gone)
// before 2; 'y' and 'z' rank their 1. At equal rank the better lexical match (the smaller bm25 value) comes
// first: 'x' 2 wins over 'y' 1 and 'z' 1, and 'y' 1 over 'z' 1.
TEST_F(BuscarEnDocumento, ALibrarySearchDropsAGoneFragmentAtTheHeadOfAList) {
  const std::string palabra = "zqxvort";
  // Fragment n of the file at `ruta` made of the word `veces` times and `relleno` other words: more of the
  // word ranks it better, more other words worse.
  struct Texto {
    int n, veces, relleno;
  };
  const auto poner = [&](const fs::path& ruta, const std::vector<Texto>& textos) {
    std::string sql;
    for (const Texto& t : textos) {
      std::string texto;
      for (int i = 0; i < t.veces; ++i) texto += palabra + " ";
      for (int i = 0; i < t.relleno; ++i) texto += "relleno ";
      sql += "UPDATE fragments SET text = '" + texto + "', search_text = '" + texto + "' WHERE n = " +
             std::to_string(t.n) + ";";
    }
    editar(estado, ruta, sql + "INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');");
  };
  const fs::path x = anadir('x', opciones(0));
  const fs::path y = anadir('y', opciones(0, 2));
  const fs::path z = anadir('z', opciones(0, 3));
  poner(x, {{1, 8, 0}, {2, 3, 2}});
  poner(y, {{1, 1, 10}});
  poner(z, {{1, 1, 20}});
  // The scores as the documents rank them: 'x' 1 < 'x' 2 < 'y' 1 < 'z' 1.
  std::vector<double> scores;
  for (const auto& [ruta, n] : {std::pair{x, 1}, std::pair{x, 2}, std::pair{y, 1}, std::pair{z, 1}}) {
    auto lector = fmt_::open_path(ruta);
    ASSERT_TRUE(lector.has_value());
    auto filas = fmt_::lexical_rows(*lector, palabra, 10);
    ASSERT_TRUE(filas.has_value());
    const auto fila = std::ranges::find(*filas, std::int64_t{n}, &fmt_::LexicalRow::n);
    ASSERT_NE(fila, filas->end());
    scores.push_back(fila->score);
  }
  ASSERT_TRUE(std::ranges::adjacent_find(scores, std::greater_equal<>()) == scores.end())
      << ::testing::PrintToString(scores);
  editar(estado, x, "DELETE FROM fragments WHERE n = 1;");

  // 'z' first: the list order alone would put it ahead.
  const std::vector<std::string> lista = {id_de('z'), id_de('y'), id_de('x')};
  std::vector<ResultadoDocumento> listas;
  for (const std::string& id : lista) {
    auto solo = buscar_en_documento(estado, id, peticion(palabra, "lexica"), 2);
    ASSERT_TRUE(solo.has_value()) << solo.error();
    listas.push_back(std::move(*solo));
    cerrar_documento(estado, id);
  }
  const auto lugares = [](const std::vector<Acierto>& aciertos) {
    std::vector<std::pair<std::string, std::int64_t>> v;
    for (const Acierto& a : aciertos) v.emplace_back(a.documento, a.n);
    return v;
  };
  const std::vector<std::pair<std::string, std::int64_t>> esperados = {{id_de('x'), 2}, {id_de('y'), 1}};
  EXPECT_EQ(lugares(fusionar_resultados(listas, 2)), esperados);
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    EXPECT_EQ(lugares(buscar_y_fusionar(estado, lista, peticion(palabra, "lexica"), 2).aciertos), esperados);
  }
}

// In any mode, from the search that opens them on, the first documents kept (two here) keep the pages their
// searches read, at most kPaginasParaBuscar each, and the others none: the second search reads no page of the
// first ones' files (a hybrid one's vectors come from their cache, its index from the pages kept), and every
// page of the others' again. The memory the bound reads of each kept document is what it holds (its schema,
// statements, vectors and kept pages), current after every search. Over the bound, the documents kept last
// are let go of, and close.
TEST_F(BuscarConVectores, KeptDocumentsHoldTheirPagesWithinBoundsAndThoseOverTheirBoundClose) {
  std::vector<std::string> lista;
  std::vector<std::string> consultas;
  for (char letra = 'a'; letra <= 'f'; ++letra) {
    const fs::path ruta = anadir_con_espacios(letra, {espacio_prueba(16)}, vector_de_documento);
    lista.push_back(id_de(letra));
    consultas.push_back(consulta_de(ruta));
  }
  estado.lectores_para_buscar.con([](LectoresParaBuscar& l) { l.con_paginas = 2; });
  using Guardados = std::vector<std::pair<std::string, std::shared_ptr<LectorParaBuscar>>>;
  const auto guardados = [&] {
    return estado.lectores_para_buscar.con([](const LectoresParaBuscar& l) { return l.lista; });
  };
  // The entries and the documents kept for them, to compare.
  const auto cuales = [](const Guardados& lectores) {
    std::vector<std::pair<std::string, const LectorParaBuscar*>> v;
    for (const auto& [id, lector] : lectores) v.emplace_back(id, lector.get());
    return v;
  };
  // The pages each kept document holds: the memory it holds, less that without its pages; and that the
  // memory it was measured with is what it holds.
  const auto paginas = [&](const Guardados& lectores) {
    std::vector<std::uint64_t> v;
    for (const auto& [id, lector] : lectores) {
      const std::uint64_t medida = lector->memoria();
      const auto [tiene, sin_paginas] = lector->con_lector([](const fmt_::Reader& r) {
        const std::uint64_t con = r.memory_bytes();
        r.release_cached_pages();
        return std::pair{con, r.memory_bytes()};
      });
      EXPECT_EQ(medida, tiene) << id;
      v.push_back(tiene - sin_paginas);
    }
    return v;
  };
  const auto buscar_todas = [&] {
    // Several different queries, each reading other pages of every document, in every mode.
    for (const std::string& consulta : consultas) {
      for (const std::string modo : {"lexica", "hibrida"}) {
        const ResultadoVarios r = buscar_y_fusionar(estado, lista, peticion(consulta, modo), 10);
        ASSERT_EQ(r.documentos_buscados, lista.size());
        ASSERT_FALSE(r.aciertos.empty());
      }
    }
  };

  // The pages each kept document has read from its file.
  const auto leidas = [&](const Guardados& lectores) {
    std::vector<std::uint64_t> v;
    for (const auto& [id, lector] : lectores)
      v.push_back(lector->con_lector([](const fmt_::Reader& r) { return r.pages_read(); }));
    return v;
  };

  for (const std::string modo : {"lexica", "hibrida"}) {
    SCOPED_TRACE(modo);
    podar_lectores_para_buscar(estado, {});  // none kept: the next search opens every document
    ASSERT_TRUE(guardados().empty());
    ASSERT_FALSE(buscar_y_fusionar(estado, lista, peticion(consultas[0], modo), 10).aciertos.empty());
    const auto primera = leidas(guardados());
    ASSERT_FALSE(buscar_y_fusionar(estado, lista, peticion(consultas[0], modo), 10).aciertos.empty());
    const auto segunda = leidas(guardados());
    ASSERT_EQ(primera.size(), lista.size());
    ASSERT_EQ(segunda.size(), lista.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
      if (i < 2) {
        EXPECT_EQ(segunda[i], primera[i]) << i;
      } else {
        EXPECT_GT(segunda[i], primera[i]) << i;
      }
    }
  }

  buscar_todas();
  auto antes = guardados();
  ASSERT_EQ(antes.size(), lista.size());
  const std::vector<std::uint64_t> tienen = paginas(antes);
  for (std::size_t i = 0; i < tienen.size(); ++i) {
    if (i < 2) {
      EXPECT_GT(tienen[i], 0u) << i;
      // The bound, and the bookkeeping SQLite keeps beside each page.
      EXPECT_LE(tienen[i], kPaginasParaBuscar + kPaginasParaBuscar / 4) << i;
    } else {
      EXPECT_EQ(tienen[i], 0u) << i;
    }
  }

  std::vector<std::weak_ptr<LectorParaBuscar>> lectores;
  for (const auto& [id, lector] : antes) lectores.push_back(lector);
  const std::uint64_t dos = antes[0].second->memoria() + antes[1].second->memoria();
  estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) { l.memoria_max = dos; });
  const auto primeros = cuales(Guardados(antes.begin(), antes.begin() + 2));
  antes.clear();
  podar_lectores_para_buscar(estado, lista);
  EXPECT_EQ(cuales(guardados()), primeros);
  for (std::size_t i = 0; i < lectores.size(); ++i) EXPECT_EQ(lectores[i].expired(), i >= 2) << i;
}

// A kept document whose file another document replaces is let go of, and the entry refused as changed by the
// library's search as by its own (it holds another document than its id's): the library answers the others'
// hits alone, never the new file's under the old entry.
TEST_F(BuscarEnDocumentos, AKeptDocumentWhoseFileChangesIsRefusedAsChanged) {
  const fs::path ruta = anadir('a', opciones(0, 1));
  anadir('b', opciones(0, 2));
  const std::string consulta = consulta_de(ruta);
  const std::vector<std::string> lista = {id_de('a'), id_de('b')};
  const ResultadoVarios antes = buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 30);
  ASSERT_FALSE(antes.aciertos.empty());
  const auto guardado = [&] {
    return estado.lectores_para_buscar.con([](const LectoresParaBuscar& l) { return l.por_id.contains(id_de('a')); });
  };
  ASSERT_TRUE(guardado());
  // The same path, another file: a document of another seed written aside and renamed over it.
  const fs::path otro = raiz.ruta() / "otro.tolm";
  tolm::docgen::Options o = opciones(0, 9);
  o.images = false;
  ASSERT_TRUE(tolm::docgen::write_document(o, otro).has_value());
  fs::rename(otro, ruta);
  const ResultadoVarios despues = buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 30);
  ASSERT_EQ(despues.documentos.size(), 2u);
  ASSERT_FALSE(despues.documentos[0].has_value());
  EXPECT_EQ(despues.documentos[0].error().codigo, codigo::fichero_cambiado);
  EXPECT_FALSE(guardado());
  auto solo_a = buscar_en_documento(estado, id_de('a'), peticion(consulta, "lexica"), 30);
  ASSERT_FALSE(solo_a.has_value());
  EXPECT_EQ(solo_a.error(), despues.documentos[0].error());
  auto solo_b = buscar_en_documento(estado, id_de('b'), peticion(consulta, "lexica"), 30);
  ASSERT_TRUE(solo_b.has_value());
  EXPECT_EQ(todos_de(despues.aciertos), todos_de(fusionar_resultados({*solo_b}, 30)));
}

// A gzip-wrapped document is kept between library searches with the inflated image it is read from: the
// next search reads the same image, and the image goes once the document is let go.
TEST_F(BuscarEnDocumentos, AKeptGzipDocumentHoldsItsImageUntilLetGo) {
  const fs::path plano = anadir('a', opciones(0, 1));
  anadir('b', opciones(0, 2));
  anadir('c', opciones(0, 3));
  const std::string consulta = consulta_de(plano);
  const fs::path gz = raiz.ruta() / "a.tolm.gz";
  ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + gz.string() + "'").c_str()), 0);
  estado.biblioteca.con([&](Biblioteca& b) {
    b.entradas.front().ruta = gz.string();
    b.entradas.front().fichero = identidad_sabida(gz);
  });
  const auto imagenes = [&] {
    std::vector<fs::path> v;
    std::error_code error;
    for (const auto& f : fs::directory_iterator(raiz.ruta() / kCarpetaInflados, error)) v.push_back(f.path());
    return v;
  };
  const std::vector<std::string> lista = {id_de('a'), id_de('b')};
  std::vector<ResultadoDocumento> listas;
  for (const std::string& id : lista) {
    auto solo = buscar_en_documento(estado, id, peticion(consulta, "lexica"), 30);
    ASSERT_TRUE(solo.has_value()) << solo.error();
    listas.push_back(std::move(*solo));
    cerrar_documento(estado, id);
  }
  const std::vector<fmt_::Json> esperados = todos_de(fusionar_resultados(listas, 30));
  ASSERT_TRUE(imagenes().empty());

  std::vector<fs::path> primera;
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const ResultadoVarios r = buscar_y_fusionar(estado, lista, peticion(consulta, "lexica"), 30);
    EXPECT_EQ(todos_de(r.aciertos), esperados);
    if (vez == 0) primera = imagenes();
    ASSERT_EQ(primera.size(), 1u);
    EXPECT_EQ(imagenes(), primera);
  }
  const std::vector<std::string> sin_a = {id_de('b'), id_de('c')};
  EXPECT_FALSE(buscar_y_fusionar(estado, sin_a, peticion(consulta, "lexica"), 30).superada);
  EXPECT_TRUE(imagenes().empty());
}

}  // namespace
}  // namespace nerith
