/*
 * Runs the Gemini client against a local HTTP server that records the requests and plays back
 * prepared replies. The embedding tests cover batching, request bodies, scaling to unit length and
 * the transport's failures. The judge tests cover its lenient reading of answers, and the
 * generation tests feed event streams cut at awkward points. Request bodies are compared as whole
 * texts, so key order and escaping count. The last test gathers error messages and captured output
 * and searches them for the key.
 */
#include "ia/gemini.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "servidor_prueba.h"

namespace nerith {
namespace {

using prueba::PeticionRecibida;
using prueba::RespuestaPrueba;
using prueba::ServidorPrueba;
using tolm::format::Json;
using namespace std::chrono_literals;

// The last test searches messages and output for this text, so it must be distinctive enough not
// to turn up there by chance.
constexpr std::string_view kClave = "AIzaClaveDePrueba-7f3c9e";

ConexionGemini conexion_a(const ServidorPrueba& servidor, std::chrono::milliseconds limite = 10s) {
  return ConexionGemini{.base = servidor.base(), .limite = limite};
}

RespuestaPrueba json_200(const Json& cuerpo) { return RespuestaPrueba::con_cuerpo(200, cuerpo.dump()); }

// An embedding service that answers text i of a batch ("texto N") with the vector (N, 1).
RespuestaPrueba incrustaciones_por_numero(const PeticionRecibida& p) {
  const Json cuerpo = Json::parse(p.cuerpo);
  Json lista = Json::array();
  for (const Json& peticion : cuerpo["requests"]) {
    // The number is whatever follows the first space: "texto 12" gives 12 and the vector (12, 1).
    // Callers must use task-type mode, because a prefix written into the text would put other
    // words after the first space and the conversion would throw.
    const std::string texto = peticion["content"]["parts"][0]["text"];
    lista.push_back({{"values", {std::stoi(texto.substr(texto.find(' ') + 1)), 1}}});
  }
  return json_200(Json{{"embeddings", lista}});
}

// ---------------------------------------------------------------------------------------------------------
// Embeddings

TEST(IncrustarGemini, SendsBatchesOf100InOrderAndAnswersUnitVectors) {
  ServidorPrueba servidor(incrustaciones_por_numero);
  std::vector<std::string> textos;
  // 250 texts make batches of 100, 100 and 50, so both full batches and a partial last one are
  // covered.
  for (int i = 0; i < 250; ++i) textos.push_back("texto " + std::to_string(i));

  auto vectores = incrustar_gemini(kClave, textos, false, 768, true, std::nullopt, conexion_a(servidor));
  ASSERT_TRUE(vectores) << vectores.error().mensaje;

  const auto peticiones = servidor.peticiones();
  ASSERT_EQ(peticiones.size(), 3u);
  const std::size_t tamanos[] = {100, 100, 50};
  // The counter runs on across the batches, so a text that was repeated, lost or moved at a
  // boundary breaks the comparison.
  int siguiente = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const PeticionRecibida& p = peticiones[i];
    EXPECT_EQ(p.metodo, "POST");
    EXPECT_EQ(p.ruta, "/models/gemini-embedding-2:batchEmbedContents");
    // The header lookup answers a pointer, null when the header is missing, so it is asserted
    // before being dereferenced.
    ASSERT_NE(p.cabecera("x-goog-api-key"), nullptr);
    EXPECT_EQ(*p.cabecera("x-goog-api-key"), kClave);
    ASSERT_NE(p.cabecera("content-type"), nullptr);
    EXPECT_EQ(*p.cabecera("content-type"), "application/json");
    const Json cuerpo = Json::parse(p.cuerpo);
    ASSERT_EQ(cuerpo["requests"].size(), tamanos[i]);
    for (const Json& r : cuerpo["requests"]) {
      EXPECT_EQ(r["content"]["parts"][0]["text"], "texto " + std::to_string(siguiente++));
    }
  }

  ASSERT_EQ(vectores->size(), 250u);
  for (int i = 0; i < 250; ++i) {
    const auto& v = (*vectores)[static_cast<std::size_t>(i)];
    ASSERT_EQ(v.size(), 2u) << i;
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1], 1.0f, 1e-5f) << i;
    // Scaling to unit length keeps the ratio of the two components, so (i, 1) can still be traced
    // to text i. The tolerance grows with i but reaches only 0.25 at i = 249, less than the
    // distance to the neighbouring text.
    EXPECT_NEAR(v[0] / v[1], static_cast<float>(i), 1e-3f * static_cast<float>(i + 1)) << i;
  }
}

TEST(IncrustarGemini, WritesEachRequestBodyExactly) {
  // "é" takes two bytes in UTF-8, so this text has 30,000 characters in 60,000 bytes. A limit that
  // counted bytes would give a different result.
  const std::string e30000 = [] {
    std::string s;
    for (int i = 0; i < 30'000; ++i) s += "é";
    return s;
  }();
  // 48,000 bytes are 24,000 whole characters, the longest text that is sent uncut.
  const std::string e24000 = e30000.substr(0, 48'000);
  struct Caso {
    const char* nombre;
    std::vector<std::string> textos;
    bool is_query;
    bool task_type_mode;
    std::optional<std::string> titulo;
    std::string esperado;
  };
  // The shared start stops right before the text's value, so each row supplies the opening quote
  // itself.
  const std::string modelo = R"("model":"models/gemini-embedding-2","content":{"parts":[{"text":)";
  // In task-type mode a document's title is sent even when empty and left out when absent, and a
  // query never carries it. In prefix mode the title is not used: the document prefix says "none"
  // although "T" is given. The cut row shows that the 24,000 characters are counted before the
  // prefix is added.
  const Caso casos[] = {
      {"document with title", {"hola \"mundo\""}, false, true, "Un título",
       R"({"requests":[{)" + modelo +
           R"("hola \"mundo\""}]},"outputDimensionality":768,"taskType":"RETRIEVAL_DOCUMENT","title":"Un título"}]})"},
      {"document with empty title", {"a"}, false, true, "",
       R"({"requests":[{)" + modelo + R"("a"}]},"outputDimensionality":768,"taskType":"RETRIEVAL_DOCUMENT","title":""}]})"},
      {"document without title", {"a", "b"}, false, true, std::nullopt,
       R"({"requests":[{)" + modelo + R"("a"}]},"outputDimensionality":768,"taskType":"RETRIEVAL_DOCUMENT"},{)" +
           modelo + R"("b"}]},"outputDimensionality":768,"taskType":"RETRIEVAL_DOCUMENT"}]})"},
      {"query never sends the title", {"¿qué?"}, true, true, "T",
       R"({"requests":[{)" + modelo + R"("¿qué?"}]},"outputDimensionality":768,"taskType":"RETRIEVAL_QUERY"}]})"},
      {"document prefix", {"a"}, false, false, "T",
       R"({"requests":[{)" + modelo + R"("title: none | text: a"}]},"outputDimensionality":768}]})"},
      {"query prefix", {"a"}, true, false, std::nullopt,
       R"({"requests":[{)" + modelo + R"("task: search result | query: a"}]},"outputDimensionality":768}]})"},
      {"30,000 characters cut to 24,000", {e30000}, true, false, std::nullopt,
       R"({"requests":[{)" + modelo + R"("task: search result | query: )" + e24000 +
           R"("}]},"outputDimensionality":768}]})"},
      {"24,000 characters kept whole", {e24000}, false, true, std::nullopt,
       R"({"requests":[{)" + modelo + "\"" + e24000 +
           R"("}]},"outputDimensionality":768,"taskType":"RETRIEVAL_DOCUMENT"}]})"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorPrueba servidor([&](const PeticionRecibida&) {
      Json lista = Json::array();
      // One vector per text is needed, because a reply with another count fails the call before
      // the body could be compared.
      for (std::size_t i = 0; i < c.textos.size(); ++i) lista.push_back({{"values", {1}}});
      return json_200(Json{{"embeddings", lista}});
    });
    auto vectores = incrustar_gemini(kClave, c.textos, c.is_query, 768, c.task_type_mode, c.titulo,
                                     conexion_a(servidor));
    ASSERT_TRUE(vectores) << vectores.error().mensaje;
    const auto peticiones = servidor.peticiones();
    ASSERT_EQ(peticiones.size(), 1u);
    EXPECT_EQ(peticiones[0].cuerpo, c.esperado);
  }
}

TEST(IncrustarGemini, ReadsVectorsAndCountsThem) {
  struct Caso {
    const char* nombre;
    std::size_t textos;
    std::string respuesta;
    // Holds either the vectors or the exact message, so one table serves both outcomes.
    std::expected<std::vector<std::vector<float>>, std::string> esperado;
  };
  const auto cien_menos_uno = [] {
    Json lista = Json::array();
    for (int i = 0; i < 99; ++i) lista.push_back({{"values", {1.0}}});
    return Json{{"embeddings", lista}}.dump();
  }();
  // Skipped values do not take part in the length: ["x", null, -2, true, [1]] leaves -2, which
  // becomes -1. A zero vector stays as it is, since dividing by its length would not give numbers.
  // A missing or misshapen embeddings member counts as 0 vectors.
  const Caso casos[] = {
      {"zero vector kept, others scaled", 2, R"({"embeddings":[{"values":[0,0,0]},{"values":[3,4.0]}]})",
       std::vector<std::vector<float>>{{0, 0, 0}, {0.6f, 0.8f}}},
      {"missing values give an empty vector", 2, R"({"embeddings":[{"values":[2]},{"other":1}]})",
       std::vector<std::vector<float>>{{1}, {}}},
      {"non-numbers skipped", 1, R"({"embeddings":[{"values":["x",null,-2,true,[1]]}]})",
       std::vector<std::vector<float>>{{-1}}},
      {"99 vectors for 100 texts", 100, cien_menos_uno,
       std::unexpected(std::string("Gemini devolvió 99 vectores para 100 textos"))},
      {"no embeddings member", 3, R"({"otra":[]})",
       std::unexpected(std::string("Gemini devolvió 0 vectores para 3 textos"))},
      {"embeddings not an array", 1, R"({"embeddings":{"values":[1]}})",
       std::unexpected(std::string("Gemini devolvió 0 vectores para 1 textos"))},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorPrueba servidor([&](const PeticionRecibida&) { return RespuestaPrueba::con_cuerpo(200, c.respuesta); });
    const std::vector<std::string> textos(c.textos, "t");
    // Width 3 is requested, yet several rows answer shorter vectors and are still accepted: the
    // count of vectors is checked, not their width.
    auto vectores = incrustar_gemini(kClave, textos, true, 3, true, std::nullopt, conexion_a(servidor));
    ASSERT_EQ(vectores.has_value(), c.esperado.has_value()) << (vectores ? "" : vectores.error().mensaje);
    if (c.esperado) {
      ASSERT_EQ(vectores->size(), c.esperado->size());
      for (std::size_t i = 0; i < vectores->size(); ++i) {
        ASSERT_EQ((*vectores)[i].size(), (*c.esperado)[i].size()) << i;
        for (std::size_t j = 0; j < (*vectores)[i].size(); ++j) {
          EXPECT_FLOAT_EQ((*vectores)[i][j], (*c.esperado)[i][j]) << i << "," << j;
        }
      }
    } else {
      EXPECT_EQ(vectores.error().mensaje, c.esperado.error());
    }
  }
}

TEST(IncrustarGemini, NoTextsSendNoRequest) {
  ServidorPrueba servidor(incrustaciones_por_numero);
  auto vectores = incrustar_gemini(kClave, {}, true, 8, true, std::nullopt, conexion_a(servidor));
  ASSERT_TRUE(vectores);
  EXPECT_TRUE(vectores->empty());
  EXPECT_TRUE(servidor.peticiones().empty());
}

TEST(IncrustarGemini, AFailedBatchEndsTheWholeCall) {
  int n = 0;
  ServidorPrueba servidor([&n](const PeticionRecibida& p) {
    // 150 texts make two batches and the second one fails. The first batch's vectors are dropped
    // with it, and the total of two requests shows that the failed batch is not sent again.
    if (++n == 2) return RespuestaPrueba::con_cuerpo(500, R"({"error":{"message":"se cayó"}})");
    return incrustaciones_por_numero(p);
  });
  std::vector<std::string> textos;
  for (int i = 0; i < 150; ++i) textos.push_back("texto " + std::to_string(i));
  auto vectores = incrustar_gemini(kClave, textos, true, 2, true, std::nullopt, conexion_a(servidor));
  ASSERT_FALSE(vectores);
  EXPECT_EQ(vectores.error().mensaje, "Gemini: se cayó");
  EXPECT_EQ(servidor.peticiones().size(), 2u);
}

// ---------------------------------------------------------------------------------------------------------
// The transport's failures, through the embedding call (the judge and generation share them)

TEST(PeticionGemini, TurnsEachFailureIntoItsMessage) {
  struct Caso {
    const char* nombre;
    RespuestaPrueba respuesta;
    std::chrono::milliseconds limite;
    std::string esperado;  // the whole message, or its start when `prefijo`
    bool prefijo;
    std::string codigo = {};  // "red" when the service could not be reached or answered a server error
  };
  // The reply is complete but starts after 5 s, far beyond the 300 ms limit of its row, so the
  // time runs out before any status arrives.
  RespuestaPrueba tarde = RespuestaPrueba::con_cuerpo(200, R"({"embeddings":[]})");
  tarde.espera_inicial = 5s;
  RespuestaPrueba cuerpo_lento;
  // The first piece comes at once and the second 5 s later, so the limit is reached in the middle
  // of a body whose status was already 200.
  cuerpo_lento.trozos = {R"({"embeddings":[)", R"(]})"};
  cuerpo_lento.espera_entre_trozos = 5s;
  RespuestaPrueba cortado = RespuestaPrueba::con_cuerpo(200, R"({"embeddings":[)");
  // The announced length is greater than the body sent, so the connection ends with bytes still
  // owed.
  cortado.longitud = 100;
  RespuestaPrueba enorme;
  // The two brackets take this just past the limit. It is valid JSON, so only its size can make it
  // fail.
  enorme.trozos = {"[" + std::string(kRespuestaJsonMaxGemini, ' ') + "]"};
  RespuestaPrueba colgado;
  colgado.colgar = true;
  // Trouble before a successful status, and error statuses themselves, are prefixed with "Gemini:
  // ", while failures in reading a 2xx body are not. The code follows the cause: "red" for
  // transport failures and 5xx, "servicio_rechaza" for 4xx, and "respuesta_ilegible" for a
  // complete reply that cannot be used.
  const Caso casos[] = {
      {"error message of the JSON body", RespuestaPrueba::con_cuerpo(400, R"({"error":{"code":400,"message":"API key not valid."}})"),
       10s, "Gemini: API key not valid.", false, "servicio_rechaza"},
      {"HTML body gives the status", RespuestaPrueba::con_cuerpo(503, "<html>busy</html>", "text/html"), 10s,
       "Gemini: 503", false, "red"},
      {"message that is no text gives the status", RespuestaPrueba::con_cuerpo(429, R"({"error":{"message":7}})"), 10s,
       "Gemini: 429", false, "servicio_rechaza"},
      {"error body over 10 MiB gives the status",
       [] {
         RespuestaPrueba r;
         r.estado = 500;
         // The body holds a well-formed message, but it is over the limit, so the message is given
         // up and the bare status is reported.
         r.trozos = {R"({"error":{"message":")" + std::string(kRespuestaJsonMaxGemini, 'x') + "\"}}"};
         return r;
       }(),
       10s, "Gemini: 500", false, "red"},
      {"no reply in time", tarde, 300ms, "Gemini: Operation timed out", true, "red"},
      {"connection closed without reply", colgado, 10s, "Gemini: ", true, "red"},
      {"2xx body not JSON has no prefix", RespuestaPrueba::con_cuerpo(200, "hola"), 10s,
       "invalid JSON in response body: ", true, "respuesta_ilegible"},
      {"2xx body over 10 MiB has no prefix", enorme, 10s, "response body is longer than 10485760 bytes", false,
       "respuesta_ilegible"},
      {"2xx body cut short has no prefix", cortado, 10s, "transfer closed with", true, "red"},
      {"2xx body too slow has no prefix", cuerpo_lento, 300ms, "Operation timed out", true, "red"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorPrueba servidor([&](const PeticionRecibida&) { return c.respuesta; });
    auto vectores = incrustar_gemini(kClave, {"x"}, true, 2, true, std::nullopt, conexion_a(servidor, c.limite));
    ASSERT_FALSE(vectores);
    if (c.prefijo) {
      EXPECT_TRUE(vectores.error().mensaje.starts_with(c.esperado)) << vectores.error().mensaje;
    } else {
      EXPECT_EQ(vectores.error().mensaje, c.esperado);
    }
    EXPECT_EQ(vectores.error().codigo, c.codigo);
  }
}

TEST(PeticionGemini, UnreachableAddressIsATransportFailure) {
  // A server is started and destroyed just to obtain a port that was free a moment ago, so a
  // connection to it should be refused.
  int puerto;
  { ServidorPrueba cerrado([](const PeticionRecibida&) { return RespuestaPrueba{}; }); puerto = cerrado.puerto(); }
  const ConexionGemini conexion{.base = "http://127.0.0.1:" + std::to_string(puerto), .limite = 5s};
  auto vectores = incrustar_gemini(kClave, {"x"}, true, 2, true, std::nullopt, conexion);
  ASSERT_FALSE(vectores);
  EXPECT_TRUE(vectores.error().mensaje.starts_with("Gemini: ")) << vectores.error().mensaje;
  EXPECT_NE(vectores.error().mensaje.find("127.0.0.1"), std::string::npos) << vectores.error().mensaje;
  EXPECT_EQ(vectores.error().codigo, "red");
}

TEST(PeticionGemini, SendsTheKeyOnlyOverHttpsOrToTheLoopbackServer) {
  ServidorPrueba servidor(incrustaciones_por_numero);
  // The last two addresses test how the host is compared: one only begins like the loopback
  // address, and the other has it in the user part before the "@", where the real host comes
  // after.
  for (const char* base : {"http://example.org/v1beta", "ftp://127.0.0.1/", "http://127.0.0.10", "http://127.0.0.1:80@example.org"}) {
    SCOPED_TRACE(base);
    auto r = incrustar_gemini(kClave, {"texto 1"}, true, 2, true, std::nullopt, {.base = base, .limite = 2s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "Gemini: the API address must use https");
  }
  EXPECT_TRUE(servidor.peticiones().empty());
}

TEST(PeticionGemini, DoesNotFollowRedirects) {
  ServidorPrueba otro(incrustaciones_por_numero);
  ServidorPrueba servidor([&](const PeticionRecibida&) {
    RespuestaPrueba r;
    // A 307 asks the client to repeat the same POST elsewhere, which would hand the body and
    // possibly the key header to another server. The second server must therefore see nothing, and
    // the redirect is reported as a plain status.
    r.estado = 307;
    r.cabeceras = {{"Location", otro.base() + "/robado"}};
    return r;
  });
  auto r = incrustar_gemini(kClave, {"texto 1"}, true, 2, true, std::nullopt, conexion_a(servidor));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje, "Gemini: 307");
  EXPECT_TRUE(otro.peticiones().empty());
}

TEST(PeticionGemini, SendsTheKeyAsGivenAndRefusesOneThatBreaksTheHeader) {
  ServidorPrueba servidor(incrustaciones_por_numero);
  ASSERT_TRUE(incrustar_gemini("", {"texto 1"}, true, 2, true, std::nullopt, conexion_a(servidor)));
  const auto peticiones = servidor.peticiones();
  ASSERT_EQ(peticiones.size(), 1u);
  ASSERT_NE(peticiones[0].cabecera("x-goog-api-key"), nullptr) << "an empty key is sent too";
  EXPECT_EQ(*peticiones[0].cabecera("x-goog-api-key"), "");

  // A line break would start a new header line, and NUL and DEL are control characters that a
  // header value may not hold. The second string gives its length explicitly because the literal
  // would otherwise end at the NUL.
  for (const std::string& clave : {std::string("a\r\nHost: otro"), std::string("a\0b", 3), std::string("a\x7f")}) {
    auto r = incrustar_gemini(clave, {"texto 1"}, true, 2, true, std::nullopt, conexion_a(servidor));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "Gemini: the key is not a valid HTTP header value");
  }
  // Still only the request made with the empty key: the others were refused before anything was
  // sent.
  EXPECT_EQ(servidor.peticiones().size(), 1u);
}

// The tests' server is reached directly even when the environment names a proxy.
TEST(PeticionGemini, LoopbackIgnoresProxyVariables) {
  ServidorPrueba servidor(incrustaciones_por_numero);
  for (const char* nombre : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(nombre, "http://127.0.0.1:9", 1);
  }
  auto r = incrustar_gemini(kClave, {"texto 1"}, true, 2, true, std::nullopt, conexion_a(servidor));
  // The variables are removed before the first assertion, because a failed ASSERT returns at once
  // and would leave them set for later tests.
  for (const char* nombre : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(nombre);
  ASSERT_TRUE(r) << r.error().mensaje;
  EXPECT_EQ(servidor.peticiones().size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------
// The judge

TEST(JuzgarGemini, WritesTheRequestExactly) {
  // An empty object is reply enough, since the judge fills in what is missing; only the request
  // matters here.
  ServidorPrueba servidor([](const PeticionRecibida&) { return RespuestaPrueba::con_cuerpo(200, "{}"); });
  auto juicio = juzgar_gemini(kClave, "El gato \"duerme\".", "Línea 1\nLínea 2", conexion_a(servidor));
  ASSERT_TRUE(juicio) << juicio.error().mensaje;
  const auto peticiones = servidor.peticiones();
  ASSERT_EQ(peticiones.size(), 1u);
  EXPECT_EQ(peticiones[0].ruta, "/models/gemini-flash-latest:generateContent");
  EXPECT_EQ(*peticiones[0].cabecera("x-goog-api-key"), kClave);
  EXPECT_EQ(
      peticiones[0].cuerpo,
      R"({"contents":[{"role":"user","parts":[{"text":"¿El PASAJE respalda la AFIRMACIÓN? Responde con la relación )"
      R"((una de APOYO_DIRECTO, APLICACION_DE_MARCO, CONTEXTO, CONTRADICCION, IMPOSIBLE_TEMPORAL, OPINION_REFERIDA, )"
      R"(AFIRMACION_NEGATIVA) y la probabilidad (0-1) de que el pasaje la respalde directamente o por aplicación de )"
      R"(su marco.\n\nAFIRMACIÓN: El gato \"duerme\".\n\nPASAJE: Línea 1\nLínea 2"}]}],)"
      R"("generationConfig":{"temperature":0,"responseMimeType":"application/json","responseSchema":{"type":"OBJECT",)"
      R"("properties":{"relacion":{"type":"STRING","enum":["APOYO_DIRECTO","APLICACION_DE_MARCO","CONTEXTO",)"
      R"("CONTRADICCION","IMPOSIBLE_TEMPORAL","OPINION_REFERIDA","AFIRMACION_NEGATIVA"]},)"
      R"("probabilidad":{"type":"NUMBER"}},"required":["relacion","probabilidad"]}}})");
}

TEST(JuzgarGemini, ReadsTheAnswerLeniently) {
  // Wraps a text where the model's answer is read, in the first part of the first candidate. The
  // judge's JSON is thus a string inside the reply's JSON and is parsed separately.
  const auto con_texto = [](const std::string& texto) {
    return Json{{"candidates", {{{"content", {{"parts", {{{"text", texto}}}}}}}}}}.dump();
  };
  struct Caso {
    const char* nombre;
    std::string respuesta;
    std::string label;
    float supported;
  };
  // The two fields fall back independently. Without a relation the label is CONTEXTO but 0.5 is
  // kept, and with the probability as text the label is kept but the number is 0. Numbers are
  // clamped to 0..1, so 1.7 gives 1 and -0.2 gives 0. A label outside the list, such as "X",
  // passes through unchanged.
  const Caso casos[] = {
      {"above one", con_texto(R"({"relacion":"CONTRADICCION","probabilidad":1.7})"), "CONTRADICCION", 1.0f},
      {"below zero", con_texto(R"({"relacion":"APOYO_DIRECTO","probabilidad":-0.2})"), "APOYO_DIRECTO", 0.0f},
      {"inside", con_texto(R"({"probabilidad":0.25,"relacion":"CONTEXTO"})"), "CONTEXTO", 0.25f},
      {"integer probability", con_texto(R"({"relacion":"X","probabilidad":1})"), "X", 1.0f},
      {"no relacion", con_texto(R"({"probabilidad":0.5})"), "CONTEXTO", 0.5f},
      {"probability as text", con_texto(R"({"relacion":"CONTRADICCION","probabilidad":"0.9"})"), "CONTRADICCION", 0.0f},
      {"answer not JSON", con_texto("sí, lo respalda"), "CONTEXTO", 0.0f},
      {"answer not an object", con_texto("[0.9]"), "CONTEXTO", 0.0f},
      {"no candidates", "{}", "CONTEXTO", 0.0f},
      {"text not a string", R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", "CONTEXTO", 0.0f},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorPrueba servidor([&](const PeticionRecibida&) { return RespuestaPrueba::con_cuerpo(200, c.respuesta); });
    auto juicio = juzgar_gemini(kClave, "a", "b", conexion_a(servidor));
    ASSERT_TRUE(juicio) << juicio.error().mensaje;
    EXPECT_EQ(juicio->label, c.label);
    EXPECT_FLOAT_EQ(juicio->supported, c.supported);
  }
}

TEST(JuzgarGemini, FailsWithTheTransportOrReadingMessage) {
  ServidorPrueba servidor([](const PeticionRecibida& p) {
    if (p.cuerpo.find("primero") != std::string::npos) {
      return RespuestaPrueba::con_cuerpo(403, R"({"error":{"message":"Permission denied"}})");
    }
    // Here the reply itself is not JSON, which is an error. That differs from a well-formed reply
    // whose inner text is not JSON, which the judge reads as CONTEXTO with 0.
    return RespuestaPrueba::con_cuerpo(200, "<html>");
  });
  auto juicio = juzgar_gemini(kClave, "primero", "b", conexion_a(servidor));
  ASSERT_FALSE(juicio);
  EXPECT_EQ(juicio.error().mensaje, "Gemini: Permission denied");
  juicio = juzgar_gemini(kClave, "segundo", "b", conexion_a(servidor));
  ASSERT_FALSE(juicio);
  EXPECT_TRUE(juicio.error().mensaje.starts_with("invalid JSON in response body: ")) << juicio.error().mensaje;
}

// ---------------------------------------------------------------------------------------------------------
// Streamed generation

std::string evento(std::initializer_list<Json> partes) {
  // The line comes without a line end, so each test chooses between LF, CRLF and none.
  return "data: " + Json{{"candidates", {{{"content", {{"parts", Json(partes)}, {"role", "model"}}}}}}}.dump();
}

// Collects one entry per callback call, which lets the tests check where the pieces were divided
// and not just the joined text. The callback keeps a pointer to this object, so the object must
// outlive the call and stay where it is.
struct Recogida {
  std::vector<std::string> trozos;
  EnviarTrozo enviar() {
    return [this](std::string_view t) { trozos.emplace_back(t); };
  }
};

TEST(GenerarGemini, WritesTheRequestExactly) {
  struct Caso {
    const char* nombre;
    OpcionesTextoGemini opciones;
    std::string ruta;
    std::string cuerpo;
  };
  // The temperature is a float written as a double, so 0.2 shows up as 0.20000000298023224. JSON
  // has no infinity, which becomes null. A token limit of 0 is sent as it stands, and
  // systemInstruction appears only when a system text is given.
  const Caso casos[] = {
      {"defaults", {}, "/models/gemini-flash-latest:streamGenerateContent?alt=sse",
       R"({"contents":[{"role":"user","parts":[{"text":"¿Qué dice?"}]}],"generationConfig":)"
       R"({"temperature":0.20000000298023224,"maxOutputTokens":1200,"responseMimeType":"application/json"}})"},
      {"every option",
       {.modelo = "gemini-2.5-pro_v1", .max_tokens = 50, .temperature = 0.7f, .system = "Sé \"breve\"."},
       "/models/gemini-2.5-pro_v1:streamGenerateContent?alt=sse",
       R"({"contents":[{"role":"user","parts":[{"text":"¿Qué dice?"}]}],"generationConfig":)"
       R"({"temperature":0.699999988079071,"maxOutputTokens":50,"responseMimeType":"application/json"},)"
       R"("systemInstruction":{"parts":[{"text":"Sé \"breve\"."}]}})"},
      {"temperature not finite", {.max_tokens = 0, .temperature = std::numeric_limits<float>::infinity()},
       "/models/gemini-flash-latest:streamGenerateContent?alt=sse",
       R"({"contents":[{"role":"user","parts":[{"text":"¿Qué dice?"}]}],"generationConfig":)"
       R"({"temperature":null,"maxOutputTokens":0,"responseMimeType":"application/json"}})"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorPrueba servidor([](const PeticionRecibida&) { return RespuestaPrueba::con_cuerpo(200, "", "text/event-stream"); });
    Recogida r;
    auto texto = generar_gemini(kClave, "¿Qué dice?", c.opciones, r.enviar(), conexion_a(servidor));
    ASSERT_TRUE(texto) << texto.error().mensaje;
    // A stream without events is a success with an empty text, not an error.
    EXPECT_EQ(*texto, "");
    const auto peticiones = servidor.peticiones();
    ASSERT_EQ(peticiones.size(), 1u);
    EXPECT_EQ(peticiones[0].ruta, c.ruta);
    EXPECT_EQ(peticiones[0].cuerpo, c.cuerpo);
    EXPECT_EQ(*peticiones[0].cabecera("x-goog-api-key"), kClave);
  }
}

TEST(GenerarGemini, RefusesAModelNameThatCouldChangeThePath) {
  ServidorPrueba servidor([](const PeticionRecibida&) { return RespuestaPrueba::con_cuerpo(200, ""); });
  // The name becomes part of the URL path, where "/", "?" and ":" would each change which resource
  // or method is called. Refusal comes before any request, while letters, digits, dots, hyphens
  // and underscores pass.
  for (const char* modelo : {"", "../files", "a/b", "a?alt=x", "gemini pro", "é", "a:b"}) {
    SCOPED_TRACE(modelo);
    Recogida r;
    auto texto = generar_gemini(kClave, "p", {.modelo = modelo}, r.enviar(), conexion_a(servidor));
    ASSERT_FALSE(texto);
    EXPECT_EQ(texto.error().mensaje, "Gemini: nombre de modelo no válido");
  }
  EXPECT_TRUE(servidor.peticiones().empty());
  EXPECT_TRUE(modelo_gemini_valido("gemini-2.5-flash_preview.05"));
}

TEST(GenerarGemini, ReadsEventsAcrossLinesAndChunks) {
  // CRLF lines, comments and other fields, an event that is not JSON, a part without text, a character
  // split between two chunks, a CR split from its LF, and a last line without a line feed.
  const std::string todo = evento({{{"text", "Hola "}}, {{"text", "señor"}}}) + "\r\n\r\n" + ": comentario\r\n" +
                           "event: message\r\n" + "data: {no es json\r\n\r\n" + "data:\r\n" +
                           evento({{{"inlineData", Json::object()}}, {{"text", "ñandú"}}}) + "\r\n" +
                           "data: {\"candidates\":[]}\n" + evento({{{"text", "!"}}});
  // "ñ" is two bytes long, so one byte past its start falls inside the character.
  const std::size_t corte_n = todo.find("ñandú") + 1;  // inside "ñ"
  const std::size_t corte_cr = todo.find("\r\n: comentario") + 1;  // between CR and LF
  // "s" and "e" take one byte each and the third byte is the first half of "ñ". The three cuts
  // must keep the order corte_s, corte_cr, corte_n, because the piece lengths below are unsigned
  // differences.
  const std::size_t corte_s = todo.find("señor") + 3;             // inside the other "ñ"
  RespuestaPrueba respuesta;
  respuesta.cabeceras = {{"Content-Type", "text/event-stream"}};
  respuesta.fragmentada = true;
  respuesta.trozos = {todo.substr(0, corte_s), todo.substr(corte_s, corte_cr - corte_s),
                      todo.substr(corte_cr, corte_n - corte_cr), todo.substr(corte_n)};
  // The pause makes it likely that the client reads each piece separately, instead of finding them
  // joined in one read.
  respuesta.espera_entre_trozos = 30ms;
  ServidorPrueba servidor([&](const PeticionRecibida&) { return respuesta; });
  Recogida r;
  auto texto = generar_gemini(kClave, "p", {}, r.enviar(), conexion_a(servidor));
  ASSERT_TRUE(texto) << texto.error().mensaje;
  EXPECT_EQ(*texto, "Hola señorñandú!");
  // Pieces follow the text parts of the events and not the network chunks. The line that is not
  // JSON, the part without text and the empty candidate list add nothing, and the last line counts
  // although no line feed ends it.
  EXPECT_EQ(r.trozos, (std::vector<std::string>{"Hola ", "señor", "ñandú", "!"}));
}

TEST(GenerarGemini, SendsEachPieceAsItsLineArrives) {
  RespuestaPrueba respuesta;
  respuesta.fragmentada = true;
  respuesta.trozos = {evento({{{"text", "uno"}}}) + "\n\n", evento({{{"text", "dos"}}}) + "\n\n"};
  respuesta.espera_entre_trozos = 500ms;
  ServidorPrueba servidor([&](const PeticionRecibida&) { return respuesta; });
  std::chrono::steady_clock::time_point primero;
  auto texto = generar_gemini(
      kClave, "p", {},
      [&](std::string_view t) {
        // The time is taken inside the callback, at the moment the first piece is delivered.
        if (t == "uno") primero = std::chrono::steady_clock::now();
      },
      conexion_a(servidor));
  ASSERT_TRUE(texto) << texto.error().mensaje;
  EXPECT_EQ(*texto, "unodos");
  // The server waits 500 ms between the two events, so prompt delivery leaves about that long
  // until the end. Had the pieces been held back, the difference would be close to zero; 400 ms
  // leaves some margin.
  EXPECT_GE(std::chrono::steady_clock::now() - primero, 400ms) << "the first piece waited for the whole reply";
}

TEST(GenerarGemini, DeliversPiecesBeforeAReadingFailure) {
  struct Caso {
    const char* nombre;
    RespuestaPrueba respuesta;
    std::chrono::milliseconds limite;
    std::string error;  // its start
  };
  RespuestaPrueba mala_linea;
  // The middle line holds bytes that are not UTF-8. Unlike a line that is merely not JSON, which
  // is skipped, it ends the call, so "dos" after it is never delivered.
  mala_linea.trozos = {evento({{{"text", "uno"}}}) + "\n", "data: \"\xff\xfe\"\n", evento({{{"text", "dos"}}}) + "\n"};
  RespuestaPrueba cortada;
  cortada.trozos = {evento({{{"text", "uno"}}}) + "\n"};
  // More bytes are announced than are sent, so the stream ends early after one complete event.
  cortada.longitud = 10'000;
  RespuestaPrueba lenta;
  lenta.trozos = {evento({{{"text", "uno"}}}) + "\n", evento({{{"text", "dos"}}}) + "\n"};
  // The second event would come 5 s later, well past the 400 ms limit of its row.
  lenta.espera_entre_trozos = 5s;
  const Caso casos[] = {
      {"line that is not UTF-8", mala_linea, 10s, "stream did not contain valid UTF-8"},
      {"body cut short", cortada, 10s, "transfer closed with"},
      {"time limit while reading", lenta, 400ms, "Operation timed out"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorPrueba servidor([&](const PeticionRecibida&) { return c.respuesta; });
    Recogida r;
    auto texto = generar_gemini(kClave, "p", {}, r.enviar(), conexion_a(servidor, c.limite));
    ASSERT_FALSE(texto);
    EXPECT_TRUE(texto.error().mensaje.starts_with(c.error)) << texto.error().mensaje;
    // What was delivered before the failure stays with the caller, although the call itself
    // returns only the error and no partial text.
    EXPECT_EQ(r.trozos, std::vector<std::string>{"uno"});
  }
}

TEST(GenerarGemini, AnswersTheServiceMessageOnAnErrorStatus) {
  ServidorPrueba servidor([](const PeticionRecibida&) {
    return RespuestaPrueba::con_cuerpo(404, R"({"error":{"message":"models/x is not found"}})");
  });
  Recogida r;
  auto texto = generar_gemini(kClave, "p", {.modelo = "x"}, r.enviar(), conexion_a(servidor));
  ASSERT_FALSE(texto);
  EXPECT_EQ(texto.error().mensaje, "Gemini: models/x is not found");
  // The body of an error status is read for its message and is not treated as a stream, so the
  // callback is not used.
  EXPECT_TRUE(r.trozos.empty());
}

// ---------------------------------------------------------------------------------------------------------
// The key stays out of everything the program writes

TEST(GeminiClave, NeverReachesOutputOrMessages) {
  // Capturing starts before the server and the calls, so whatever they print is included.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> mensajes;
  {
    RespuestaPrueba lenta;
    lenta.espera_inicial = 5s;
    ServidorPrueba servidor([&](const PeticionRecibida& p) {
      if (p.cuerpo.find("lento") != std::string::npos) return lenta;
      if (p.cuerpo.find("roto") != std::string::npos) return RespuestaPrueba::con_cuerpo(400, R"({"error":{"message":"bad"}})");
      if (p.ruta.find("stream") != std::string::npos) {
        // A valid event comes before the broken line, so the generation call fails while reading
        // and not at the status.
        return RespuestaPrueba::con_cuerpo(200, evento({{{"text", "hola"}}}) + "\n\xff\n");
      }
      return RespuestaPrueba::con_cuerpo(200, "no json");
    });
    const auto guardar = [&](const auto& r) {
      // Only failures are recorded. The later count of six therefore proves that every call
      // failed, without which the search for the key could pass by having nothing to look at.
      if (!r) mensajes.push_back(r.error().mensaje);
    };
    guardar(incrustar_gemini(kClave, {"roto"}, true, 2, true, std::nullopt, conexion_a(servidor)));
    guardar(incrustar_gemini(kClave, {"lento"}, true, 2, true, std::nullopt, conexion_a(servidor, 200ms)));
    guardar(incrustar_gemini(kClave, {"bien"}, true, 2, true, std::nullopt, conexion_a(servidor)));
    guardar(juzgar_gemini(kClave, "a", "b", conexion_a(servidor)));
    guardar(generar_gemini(kClave, "p", {}, {}, conexion_a(servidor)));
    // The key is used as part of a refused model name, so the message would leak it if it quoted
    // the name.
    guardar(generar_gemini(kClave, "p", {.modelo = std::string(kClave) + "/x"}, {}, conexion_a(servidor)));
  }
  // The server was destroyed with the block above, so anything it wrote while closing is in the
  // captured text as well.
  const std::string salida = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(mensajes.size(), 6u);
  for (const std::string& m : mensajes) EXPECT_EQ(m.find(kClave), std::string::npos) << m;
  EXPECT_EQ(salida.find(kClave), std::string::npos) << salida;
}

}  // namespace
}  // namespace nerith
