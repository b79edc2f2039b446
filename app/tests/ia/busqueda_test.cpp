#include "ia/busqueda.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tolm/docgen/docgen.h"
#include "tolm/format/cite.h"
#include "tolm/format/document_search.h"
#include "tolm/format/query.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------------
// Request defaults, language, cache key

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
  struct Caso {
    std::string nombre;
    std::vector<std::vector<Acierto>> listas;
    std::uint64_t limite;
    std::vector<std::string> esperados;
  };
  // Three lists of 30; list 1 scores highest, list 0 and 2 tie.
  auto tres = listas_de({30, 30, 30}, [](std::size_t l, std::size_t p) { return (l == 1 ? 50.0 : 10.0) - p; });
  std::vector<std::string> tres_esperados;
  for (std::size_t p = 0; p < 10; ++p)
    for (std::size_t l : {1, 0, 2}) tres_esperados.push_back("L" + std::to_string(l) + "P" + std::to_string(p));

  const std::vector<Caso> casos = {
      {"3x30 limit 30: rank, then own score, then list order", tres, 30, tres_esperados},
      {"limit 0", tres, 0, {}},
      {"no lists", {}, 30, {}},
      {"empty lists", {{}, {}}, 5, {}},
      {"limit above the total keeps all",
       {{hit(0, 0, 1.0), hit(0, 1, 0.5)}, {hit(1, 0, 3.0)}},
       100,
       {"L1P0", "L0P0", "L0P1"}},
      {"a lower score at a better rank still comes first",
       {{hit(0, 0, 0.1), hit(0, 1, 0.0)}, {hit(1, 0, -5.0), hit(1, 1, 99.0)}},
       4,
       {"L0P0", "L1P0", "L1P1", "L0P1"}},
      {"equal scores: earlier list first",
       {{hit(0, 0, 2.0)}, {hit(1, 0, 2.0)}, {hit(2, 0, 2.0)}},
       3,
       {"L0P0", "L1P0", "L2P0"}},
      {"NaN first: equal to the other score, earlier list first",
       {{hit(0, 0, kNaN)}, {hit(1, 0, 0.5)}},
       2,
       {"L0P0", "L1P0"}},
      {"NaN second: equal to the other score, earlier list first",
       {{hit(0, 0, 0.5)}, {hit(1, 0, kNaN)}},
       2,
       {"L0P0", "L1P0"}},
      {"NaN against NaN",
       {{hit(0, 0, kNaN)}, {hit(1, 0, kNaN)}, {hit(2, 0, 7.0)}, {hit(3, 0, 8.0)}},
       4,
       {"L0P0", "L1P0", "L3P0", "L2P0"}},
      {"infinities order as numbers",
       {{hit(0, 0, -INFINITY)}, {hit(1, 0, INFINITY)}, {hit(2, 0, 0.0)}},
       3,
       {"L1P0", "L2P0", "L0P0"}},
      {"one list keeps its order whatever the scores", {{hit(0, 0, 1.0), hit(0, 1, 5.0), hit(0, 2, kNaN)}}, 2,
       {"L0P0", "L0P1"}},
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
  const auto fusion = fusionar_resultados({{a}, {b}}, 2);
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
  auto listas = listas_de(longitudes, [&](std::size_t, std::size_t) { return valores[azar() % 6]; });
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

}  // namespace
}  // namespace nerith
