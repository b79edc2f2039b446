/*
 * Exercises document search through two entrances: direct calls to cuerpo_buscar, and the command
 * table, where the request arrives as JSON text. Tests that need a library build it in a
 * temporary-style Entorno, add generated documents without vectors, take a word from a real
 * fragment and query with it. The expectations cover hits, notices, the reported mode and the
 * timing line. The last two tests need no library and check the conversion of a hit to JSON and
 * the rounding of milliseconds.
 */
#include "comandos/busqueda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "comandos/apoyo.h"
#include "nucleo/para_buscar.h"

namespace nerith {
namespace {

using prueba::Entorno;

// With dims at 0 the documents carry no vectors, so a "semantica" request has to fall back to
// lexical search. Tests that add two documents give each its own seed.
tolm::docgen::Options sin_vectores(std::uint64_t semilla) {
  tolm::docgen::Options o;
  o.units = 4;
  o.dims = 0;
  o.images = false;
  o.seed = semilla;
  return o;
}

// A word of the document's first fragment, so a lexical search finds something.
std::string palabra_de(Entorno& e, const std::string& id) {
  auto fragmentos = cuerpo_fragmentos(*e.estado, id, std::nullopt);
  EXPECT_TRUE(fragmentos.has_value());
  const std::string texto = fragmentos->at(0).at("text");
  // When the text has no space, find returns npos and substr yields the whole text, so a one-word
  // fragment still works.
  return texto.substr(0, texto.find(' '));
}

// Leaving limite out sends nullopt, which is a different request from a limit of 0. The braces
// fill the fields by position, so their order here must follow PeticionBusqueda.
PeticionBusqueda peticion(std::string ambito, std::string consulta, std::string modo,
                          std::optional<std::uint64_t> limite = std::nullopt) {
  return {std::move(ambito), std::move(consulta), std::move(modo), limite, "es"};
}

// The timing line the body wrote, with TOLM_MEDIR set while it ran.
json::Valor medida_de(Entorno& e, const PeticionBusqueda& p, ResultadoBusqueda* resultado = nullptr) {
  // Only the first line of the log is read back, so a line left by an earlier call would be
  // mistaken for this one. Removing a file that does not exist is not an error.
  std::filesystem::remove(e.raiz() / "medidas.jsonl");
  ::setenv("TOLM_MEDIR", "", 1);
  auto r = cuerpo_buscar(*e.estado, p);
  ::unsetenv("TOLM_MEDIR");
  if (resultado) *resultado = std::move(r);
  std::ifstream log(e.raiz() / "medidas.jsonl");
  std::string linea;
  std::getline(log, linea);
  // A line that fails to parse becomes a default Valor instead of stopping here, leaving the
  // caller's expectations to report it.
  return json::leer(linea).value_or(json::Valor());
}

TEST(Buscar, AnEmptyLibraryAnswersNothingInTheRequestedMode) {
  Entorno e;
  ResultadoBusqueda r;
  const auto medida = medida_de(e, peticion("biblioteca", "hola", "semantica"), &r);
  EXPECT_TRUE(r.aciertos.empty());
  EXPECT_TRUE(r.avisos.empty());
  // No document had to fall back, so the mode stays as requested and there is no notice.
  EXPECT_EQ(r.modo, "semantica");
  EXPECT_EQ(medida.value("medida", ""), "buscar_biblioteca");
  EXPECT_EQ(medida.value("detalle", ""), "hola · semantica · 0 aciertos · 0 documentos");
}

TEST(Buscar, ALibraryOfOneEntryIsSearchedAsThatDocument) {
  Entorno e;
  const std::string id = e.anadir(sin_vectores(1));
  const std::string palabra = palabra_de(e, id);
  ResultadoBusqueda por_biblioteca, por_id;
  const auto medida = medida_de(e, peticion("biblioteca", palabra, "semantica"), &por_biblioteca);
  medida_de(e, peticion(id, palabra, "semantica"), &por_id);
  // The scope was "biblioteca", yet the timing line carries the single-document name, which shows
  // the path taken.
  EXPECT_EQ(medida.value("medida", ""), "buscar_documento");
  EXPECT_EQ(por_biblioteca.modo, "lexica");
  ASSERT_EQ(por_biblioteca.avisos.size(), 1u);
  EXPECT_EQ(por_biblioteca.avisos[0].motivo, "sin-vectores");
  EXPECT_FALSE(por_biblioteca.aciertos.empty());
  // Elapsed time differs between runs, so it is zeroed on both sides before the whole JSON forms
  // are compared.
  por_biblioteca.ms = por_id.ms = 0;
  EXPECT_EQ(a_json(por_biblioteca), a_json(por_id));
}

TEST(Buscar, NoticesAndTheModeReported) {
  Entorno e;
  const std::string a = e.anadir(sin_vectores(1), "a.tolm");
  const std::string b = e.anadir(sin_vectores(2), "b.tolm");
  const std::string palabra = palabra_de(e, a);

  // An id that names no entry: one notice, the requested mode.
  auto fuera = cuerpo_buscar(*e.estado, peticion(std::string(64, 'f'), palabra, "hibrida"));
  EXPECT_TRUE(fuera.aciertos.empty());
  EXPECT_EQ(fuera.modo, "hibrida");
  ASSERT_EQ(fuera.avisos.size(), 1u);
  EXPECT_EQ(fuera.avisos[0].motivo, "El documento ya no está en la biblioteca.");

  // Two documents without vectors asked by meaning: both fall back, and the library search says lexical.
  auto ambos = cuerpo_buscar(*e.estado, peticion("biblioteca", palabra, "semantica"));
  EXPECT_EQ(ambos.modo, "lexica");
  ASSERT_EQ(ambos.avisos.size(), 2u);
  EXPECT_EQ(ambos.avisos[0].documento, b);  // library order: newest first
  EXPECT_EQ(ambos.avisos[1].documento, a);
  EXPECT_FALSE(ambos.aciertos.empty());

  // Lexical over both, one file gone: one notice, the mode stays the requested one.
  std::filesystem::remove(e.raiz() / "b.tolm");
  // A document still open, in the cache or kept by library searches, would still be answered.
  cerrar_documento(*e.estado, b);
  podar_lectores_para_buscar(*e.estado, std::vector<std::string>{a});
  auto uno_falla = cuerpo_buscar(*e.estado, peticion("biblioteca", palabra, "lexica"));
  EXPECT_EQ(uno_falla.modo, "lexica");
  ASSERT_EQ(uno_falla.avisos.size(), 1u);
  EXPECT_EQ(uno_falla.avisos[0].documento, b);
  // rfind with position 0 matches only at the start, making this a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(uno_falla.avisos[0].motivo.rfind("No encuentro el fichero: ", 0), 0u);
  // Two documents named, one of them failed: the other was searched.
  EXPECT_EQ(uno_falla.documentos, 2u);
  EXPECT_FALSE(uno_falla.aciertos.empty());
  for (const auto& acierto : uno_falla.aciertos) EXPECT_EQ(acierto.documento, a);

  // A limit of 0 means no hits, not "no limit".
  auto nada = cuerpo_buscar(*e.estado, peticion("biblioteca", palabra, "lexica", 0));
  EXPECT_TRUE(nada.aciertos.empty());
}

TEST(Buscar, AnswersItsJsonFormThroughTheTable) {
  Entorno e;
  const std::string id = e.anadir(sin_vectores(1));
  const std::string palabra = palabra_de(e, id);
  // The id and the word are spliced in unescaped, so neither may contain a quote or backslash. The
  // extra key "otro" must be tolerated.
  auto r = e.invocar("buscar", R"({"p":{"ambito":")" + id + R"(","consulta":")" + palabra +
                                   R"(","modo":"lexica","limite":2,"lengua":"en","otro":1}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> claves;
  for (const auto& [k, v] : r->items()) claves.push_back(k);
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(claves, (std::vector<std::string>{"aciertos", "modo", "avisos", "ms", "documentos"}));
  EXPECT_EQ(r->at("documentos"), 1);
  ASSERT_EQ(r->at("aciertos").size(), 2u);
  claves.clear();
  for (const auto& [k, v] : r->at("aciertos")[0].items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"fragment_id", "n", "score", "via", "anchor", "anchor_uri",
                                              "documento", "texto", "contexto", "unidad_ord", "folio", "cita"}));
  EXPECT_TRUE(r->at("ms").is_number_unsigned());

  // The same request given as an array of its seven values (no origin, no turn).
  auto lista = e.invocar("buscar", R"({"p":[")" + id + R"(",")" + palabra + R"(","lexica",2,"en",null,null]})");
  ASSERT_TRUE(lista.has_value()) << lista.error();
  // Only the hits are compared, since ms can differ between the two calls.
  EXPECT_EQ(lista->at("aciertos"), r->at("aciertos"));

  // The rejected forms are a limit written as a float, a negative limit, an empty object, a null
  // and an array with too few values. Each must fail while arguments are read, hence the shared
  // prefix.
  for (const char* mala : {R"({"p":{"ambito":"x","consulta":"q","modo":"lexica","limite":30.0,"lengua":"es"}})",
                           R"({"p":{"ambito":"x","consulta":"q","modo":"lexica","limite":-1,"lengua":"es"}})",
                           R"({"p":{}})", R"({"p":null})", R"({"p":["x","q","lexica"]})"}) {
    SCOPED_TRACE(mala);
    auto rechazo = e.invocar("buscar", mala);
    ASSERT_FALSE(rechazo.has_value());
    EXPECT_EQ(rechazo.error().rfind("invalid args `p` for command `buscar`: ", 0), 0u) << rechazo.error();
  }
  auto vacia = e.invocar("buscar", R"({"p":{}})");
  EXPECT_NE(vacia.error().find("missing field `ambito`"), std::string::npos) << vacia.error();
}

TEST(Buscar, HitsWriteANonFiniteScoreAndAMissingFolioAsNull) {
  Acierto a;
  a.score = std::nan("");
  a.anchor = json::Valor{{"type", "page"}};
  const auto j = a_json(a);
  // JSON has no NaN, so the score must come out as null.
  EXPECT_TRUE(j.at("score").is_null());
  EXPECT_TRUE(j.at("folio").is_null());
  a.score = 0.5;
  a.folio = "iv";
  EXPECT_EQ(a_json(a).at("score"), 0.5);
  EXPECT_EQ(a_json(a).at("folio"), "iv");
}

TEST(MsEnteros, RoundsHalvesAwayFromZeroAndSaturates) {
  // 2.5 giving 3 rules out rounding halves to even, which would give 2. Negatives and NaN become
  // 0, and 1e30, beyond the 64-bit range, becomes the maximum. Converting such values directly to
  // an unsigned integer would be undefined behaviour.
  const std::pair<double, std::uint64_t> casos[] = {{2.5, 3},
                                                    {2.4, 2},
                                                    {0.5, 1},
                                                    {0.0, 0},
                                                    {-3.0, 0},
                                                    {std::nan(""), 0},
                                                    {1e30, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [ms, esperado] : casos) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(ms_enteros(ms), esperado);
  }
}

}  // namespace
}  // namespace nerith
