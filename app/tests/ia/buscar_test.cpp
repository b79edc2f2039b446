/*
 * Tests how a search scope becomes a list of document ids, and how the documents' separate answers
 * become one result with a mode, notices and hits. The first two tests call those steps directly
 * on hand-made data, so every mix of served, fallen back and failed can be listed in a table. The
 * fixture tests then run whole searches over two generated files and check the same rules from
 * outside, along with the timing line. GoogleTest builds a new fixture for each test, so deleting
 * a file in one does not disturb another.
 */
#include "ia/buscar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json_puente.h"
#include "nucleo/apoyo.h"
#include "tolm/format/query.h"
#include "tolm/format/reader.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> documentos_de(const std::vector<Aviso>& avisos) {
  std::vector<std::string> v;
  for (const auto& a : avisos) v.push_back(a.documento);
  return v;
}

std::vector<std::string> motivos_de(const std::vector<Aviso>& avisos) {
  std::vector<std::string> v;
  for (const auto& a : avisos) v.push_back(a.motivo);
  return v;
}

// The entries go in as "b", "a" so that a sorted answer would fail. "Biblioteca" with a capital
// counts as an id, because the scope word is matched exactly.
TEST(DocumentosDelAmbito, TheLibraryInItsOrderOrTheOneIdNamed) {
  prueba::RaizPrueba r;
  EXPECT_TRUE(documentos_del_ambito(*r.estado, "biblioteca").empty());
  r.estado->biblioteca.con([](Biblioteca& b) {
    for (const char* id : {"b", "a"}) {
      Entrada e;
      e.id = id;
      b.entradas.push_back(std::move(e));
    }
  });
  EXPECT_EQ(documentos_del_ambito(*r.estado, "biblioteca"), (std::vector<std::string>{"b", "a"}));
  // Any other scope is one id, whether an entry has it or not: its search answers the failure.
  for (const std::string ambito : {"a", "z", "", "Biblioteca"}) {
    SCOPED_TRACE(ambito);
    EXPECT_EQ(documentos_del_ambito(*r.estado, ambito), std::vector<std::string>{ambito});
  }
}

// What one document answered: its mode and fallback reason, or a failure.
std::expected<ResultadoDocumento, Fallo> sirvio(std::string modo) { return ResultadoDocumento{{}, modo, {}}; }
// A fallback is a served answer that carries a reason. The reason, not the mode "lexica", is what
// sets it apart from sirvio("lexica").
std::expected<ResultadoDocumento, Fallo> cayo(std::string motivo) {
  return ResultadoDocumento{{}, "lexica", std::move(motivo)};
}
std::expected<ResultadoDocumento, Fallo> fallo(std::string texto) {
  return std::unexpected(Fallo(codigo::documento_ilegible, std::move(texto)));
}

// The mode becomes "lexica" only when at least one document fell back and none was served as
// asked; failures count for neither side. So {failed, fell back, failed} asked as "hibrida"
// reports "lexica", a lone failure keeps "hibrida", and {fell back, served, failed} keeps
// "semantica".
TEST(ResultadoDeBusqueda, NoticesInOrderAndTheModeReported) {
  struct Caso {
    const char* nombre;
    std::vector<std::expected<ResultadoDocumento, Fallo>> documentos;
    std::string modo;                   // the request's
    std::string modo_esperado;
    std::vector<std::string> motivos;  // the notices', in the ids' order
  };
  const Caso casos[] = {
      {"none", {}, "semantica", "semantica", {}},
      {"one served", {sirvio("hibrida")}, "hibrida", "hibrida", {}},
      {"one fell back", {cayo("sin-vectores")}, "semantica", "lexica", {"sin-vectores"}},
      {"one failed", {fallo("No encuentro el fichero: x")}, "hibrida", "hibrida", {"No encuentro el fichero: x"}},
      {"all fell back", {cayo("sin-vectores"), cayo("incompatible")}, "semantica", "lexica",
       {"sin-vectores", "incompatible"}},
      {"all failed or fell back", {fallo("roto"), cayo("sin-modelo"), fallo("ya no está")}, "hibrida", "lexica",
       {"roto", "sin-modelo", "ya no está"}},
      {"one of several served", {cayo("sin-vectores"), sirvio("semantica"), fallo("roto")}, "semantica",
       "semantica", {"sin-vectores", "roto"}},
      {"several lexical, one failed", {sirvio("lexica"), fallo("roto")}, "lexica", "lexica", {"roto"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < caso.documentos.size(); ++i) ids.push_back("id" + std::to_string(i));
    ResultadoVarios varios;
    // Copied, not moved: the case's own list is read again below to work out which ids need a
    // notice.
    varios.documentos = caso.documentos;
    varios.aciertos.emplace_back().fragment_id = "f";
    const ResultadoBusqueda r = resultado_de_busqueda(ids, std::move(varios), caso.modo);
    EXPECT_EQ(r.modo, caso.modo_esperado);
    EXPECT_EQ(motivos_de(r.avisos), caso.motivos);
    // Each notice names the id it is about.
    std::vector<std::string> con_aviso;
    // Derives the expected ids from the input: a failure or a fallback reason earns a notice, a
    // plain success does not. For "one of several served" that gives id0 and id2.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& d = caso.documentos[i];
      if (!d || d->motivo) con_aviso.push_back(ids[i]);
    }
    EXPECT_EQ(documentos_de(r.avisos), con_aviso);
    ASSERT_EQ(r.aciertos.size(), 1u);
    EXPECT_EQ(r.aciertos[0].fragment_id, "f");
    EXPECT_FALSE(r.superada);
    EXPECT_EQ(r.ms, 0u);
    // Counts the ids asked for, failed ones included, so "none" gives 0.
    EXPECT_EQ(r.documentos, ids.size());
  }
}

// A word of the document's first fragment, so a lexical search finds something.
std::string palabra_de(const fs::path& ruta) {
  // Needs a readable document whose first fragment holds at least one word; at(0) throws if there
  // is none.
  auto lector = tolm::format::open_path(ruta);
  EXPECT_TRUE(lector.has_value());
  auto fragmentos = tolm::format::read_fragments(*lector);
  EXPECT_TRUE(fragmentos.has_value());
  return tolm::format::word_tokens(fragmentos->front().text).at(0);
}

// Fills the request by position, so it depends on the order of its fields. No limit is given,
// which leaves the default in force.
PeticionBusqueda peticion_en(std::string ambito, std::string consulta, std::string modo) {
  return {std::move(ambito), std::move(consulta), std::move(modo), std::nullopt, "es"};
}

// A library of two documents without vectors, "b" the newest.
class BuscarEnAmbito : public ::testing::Test {
 protected:
  // Added in this order, "b" ends up first in the library, which is why the tests expect notices
  // as {b, a}.
  BuscarEnAmbito() {
    a = r.anadir_fichero(ruta_a);
    b = r.anadir_fichero(ruta_b);
  }

  // The timing line the search wrote, with TOLM_MEDIR set while it ran.
  json::Valor medida_de(const PeticionBusqueda& p, ResultadoBusqueda& resultado) {
    // Only the first line of the log is read back below, so lines from an earlier search must go
    // first.
    fs::remove(r.raiz() / "medidas.jsonl");
    ::setenv("TOLM_MEDIR", "", 1);
    resultado = buscar_en_ambito(*r.estado, p);
    ::unsetenv("TOLM_MEDIR");
    std::ifstream log(r.raiz() / "medidas.jsonl");
    std::string linea;
    std::getline(log, linea);
    return json::leer(linea).value_or(json::Valor());
  }

  // A small document without vectors.
  fs::path generar(std::uint64_t semilla, std::string_view nombre) {
    tolm::docgen::Options o;
    // Zero dims leaves the document without vectors, which is what makes searches by meaning fall
    // back with "sin-vectores". The seed makes the two documents differ.
    o.units = 4, o.dims = 0, o.images = false, o.seed = semilla;
    return r.generar(o, nombre);
  }

  // Members are initialised in declaration order: generar() uses r, and palabra is read from the
  // file at ruta_a, so these lines cannot be reordered.
  prueba::RaizPrueba r;
  const fs::path ruta_a = generar(1, "a.tolm");
  const fs::path ruta_b = generar(2, "b.tolm");
  const std::string palabra = palabra_de(ruta_a);
  std::string a, b;
};

TEST_F(BuscarEnAmbito, TheLibraryOrOneIdItsNoticesModeAndTiming) {
  struct Caso {
    std::string ambito;
    std::string modo;
    std::string modo_esperado;
    std::vector<std::string> con_aviso;
    std::vector<std::string> motivos;
    std::string medida;
    std::string documentos;  // the timing detail's count
  };
  // An id that belongs to neither document.
  const std::string fuera(64, 'f');
  const Caso casos[] = {
      // Both fall back: the library search says lexical, one notice each in library order.
      {"biblioteca", "semantica", "lexica", {b, a}, {"sin-vectores", "sin-vectores"}, "buscar_biblioteca", "2"},
      {"biblioteca", "lexica", "lexica", {}, {}, "buscar_biblioteca", "2"},
      {a, "hibrida", "lexica", {a}, {"sin-vectores"}, "buscar_documento", "1"},
      {a, "lexica", "lexica", {}, {}, "buscar_documento", "1"},
      // An id that names no entry: its failure as the one notice, the requested mode, no hits.
      {fuera, "hibrida", "hibrida", {fuera}, {"El documento ya no está en la biblioteca."}, "buscar_documento", "1"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.ambito + " " + caso.modo);
    ResultadoBusqueda resultado;
    const json::Valor medida = medida_de(peticion_en(caso.ambito, palabra, caso.modo), resultado);
    EXPECT_FALSE(resultado.superada);
    EXPECT_EQ(resultado.modo, caso.modo_esperado);
    EXPECT_EQ(documentos_de(resultado.avisos), caso.con_aviso);
    EXPECT_EQ(motivos_de(resultado.avisos), caso.motivos);
    // The word comes from a's text, so every scope that includes a must find something; only the
    // unknown id may come back empty.
    EXPECT_EQ(resultado.aciertos.empty(), caso.ambito == fuera);
    EXPECT_EQ(medida.value("medida", ""), caso.medida);
    // The detail carries the mode reported, not the one requested: a search of a asked as
    // "hibrida" logs the word, "lexica", its hit count and "1 documentos".
    EXPECT_EQ(medida.value("detalle", ""), palabra + " · " + caso.modo_esperado + " · " +
                                               std::to_string(resultado.aciertos.size()) + " aciertos · " +
                                               caso.documentos + " documentos");
  }
}

// The file goes but its entry stays, so the library search still tries b. Asked lexically, b's
// failure is the only notice; asked by meaning, a adds its own fallback, making two, with b first
// in library order.
TEST_F(BuscarEnAmbito, ADocumentThatFailsIsANoticeAndTheOthersAnswer) {
  fs::remove(ruta_b);
  for (const std::string modo : {"lexica", "semantica"}) {
    SCOPED_TRACE(modo);
    // The local result hides the fixture's r, hence this->r.
    const ResultadoBusqueda r = buscar_en_ambito(*this->r.estado, peticion_en("biblioteca", palabra, modo));
    ASSERT_EQ(r.avisos.size(), modo == "lexica" ? 1u : 2u);
    EXPECT_EQ(r.avisos[0].documento, b);
    // rfind from position 0 tests for a prefix, leaving the rest of the message free.
    EXPECT_EQ(r.avisos[0].motivo.rfind("No encuentro el fichero: ", 0), 0u) << r.avisos[0].motivo;
    // Lexically the other document serves the mode asked; by meaning it falls back too, and so does the search.
    EXPECT_EQ(r.modo, "lexica");
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(r.aciertos.empty());
    for (const auto& acierto : r.aciertos) EXPECT_EQ(acierto.documento, a);
  }
}

}  // namespace
}  // namespace nerith
