/*
 * Exercises the AI commands for generating text, naming an embedding space and judging a claim, by
 * two routes. Some tests look a command up by name in the table and hand it JSON text, so argument
 * decoding and error wording are covered too; others call the decoding, judging and JSON-writing
 * functions directly. Results are mostly flattened to one string, which lets tables of cases mix
 * answers and refusals. Gemini judging talks to a local HTTP server, and streamed output is read
 * back from the channel mail and compared with the command's returned answer.
 */
#include "comandos/ia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "comandos/apoyo.h"
#include "ia/etiquetas.h"
#include "ia/modelos_pequenos.h"
#include "servidor_prueba.h"
#include "ventana/correo_prueba.h"

namespace nerith {
namespace {

using prueba::PeticionRecibida;
using prueba::RespuestaPrueba;
using prueba::ServidorPrueba;

// Calls a registered command as the bridge would, its channels posting to `correo`.
Contestacion invocar(const TablaComandos& tabla, std::string_view nombre, std::string_view argumentos,
                  CorreoPrueba& correo) {
  // A parse failure is not handled here: the whole expected travels on by pointer, so the command
  // receives the error itself. The local must outlive the call, which it does because the result
  // is taken out before returning.
  const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
  const Tarea* tarea = tabla.buscar(nombre);
  if (!tarea) return std::unexpected("Command " + std::string(nombre) + " not found");
  return (*tarea)(Argumentos{nombre, &valor, {correo.buzon}}).resultado;
}

// The records of channel mail, in order (end marks left out).
std::vector<json::Valor> registros(CorreoPrueba& correo) {
  correo.repartir();
  std::vector<json::Valor> lista;
  for (const std::string& lote : correo.lotes) {
    const auto leido = json::leer(lote);
    for (const json::Valor& correo_uno : *leido) {
      // Each batch is a JSON array of entries with the payload at index 2; a null at index 1 is
      // what tells an end mark from a record.
      if (!correo_uno[1].is_null()) lista.push_back(correo_uno[2]);
    }
  }
  return lista;
}

// A JSON string is written with its opening quote, so no successful answer can be mistaken for the
// "error: " form.
std::string texto_o_error(const Contestacion& r) { return r ? json::escribir(*r) : "error: " + r.error(); }

// ---------------------------------------------------------------------------------------------------------
// Decoding

TEST(ComandosIa, GenerationOptionsDecodeOrAreRefused) {
  struct Caso {
    const char* o;
    std::string esperado;
  };
  // Getting this message means the options were accepted, since a decoding failure yields the
  // `refusal` prefix instead.
  const std::string sin_modelo = "error: " + std::string(kSinModeloDeLenguaje);
  const std::string refusal = "error: invalid args `o` for command `generar`: ";
  // The rows sit on the edges of decoding: 4294967295 is the largest u32 and passes, one more is
  // refused, and 3.0 is refused although it is whole. An integer temperature and the unknown
  // member `color` are tolerated. The array form must have all six elements, nulls included; only
  // `motor` is shown to be required in the object form.
  const Caso casos[] = {
      {R"({"motor":"gemini"})", "error: Falta la clave de Gemini."},
      {R"({"motor":"otro"})", sin_modelo},
      {R"({"motor":"prueba","system":null,"stop":null})", sin_modelo},  // decodes; no test mode
      {R"({"motor":"prueba","max_tokens":4294967295,"temperature":1,"color":"rojo"})", sin_modelo},
      {R"(["prueba",null,null,null,null,null])", sin_modelo},
      {R"({"motor":"local","max_tokens":4294967296})",
       refusal + "invalid value: integer `4294967296`, expected u32"},
      {R"({"motor":"local","max_tokens":-1})", refusal + "invalid value: integer `-1`, expected u32"},
      {R"({"motor":"local","max_tokens":3.0})", refusal + "invalid type: floating point `3.0`, expected u32"},
      {R"({"motor":"local","temperature":"0.2"})", refusal + "invalid type: string \"0.2\", expected f32"},
      {R"({"motor":"local","stop":["fin",1]})", refusal + "invalid type: integer `1`, expected a string"},
      {R"({"modelo":"x"})", refusal + "missing field `motor`"},
      {R"(["prueba",null,null,null,null])", refusal + "invalid length 5, expected struct OpcionesGenerar with 6 elements"},
      {R"("prueba")", refusal + "invalid type: string \"prueba\", expected struct OpcionesGenerar"},
  };
  prueba::Entorno entorno;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.o);
    CorreoPrueba correo;
    // The options are pasted in as raw JSON, not as a quoted string, so a row can supply an
    // object, an array or a bare string.
    const std::string args = std::string(R"({"prompt":"hola","canal":"__CHANNEL__:3","o":)") + c.o + "}";
    EXPECT_EQ(texto_o_error(invocar(entorno.tabla, "generar", args, correo)), c.esperado);
  }
}

TEST(ComandosIa, GenerationOptionsKeepEveryMemberTemperatureInSinglePrecision) {
  const auto leido = arg::Registro<OpcionesGenerarRecibidas>::leer(
      *json::leer(R"({"motor":"local","modelo":"m","max_tokens":5,"temperature":0.1,"system":"s",)"
                  R"("stop":["a","b"]})"),
      {});
  ASSERT_TRUE(leido) << leido.error().texto;
  const OpcionesGenerar o = opciones_generar(*leido);
  EXPECT_EQ(o.motor, "local");
  EXPECT_EQ(o.modelo, "m");
  EXPECT_EQ(o.max_tokens, 5u);
  // The F suffix matters: against the double 0.1 the float would be widened to about 0.10000000149
  // and the comparison would fail.
  EXPECT_EQ(o.temperature, 0.1F);
  EXPECT_EQ(o.system, "s");
  EXPECT_EQ(o.stop, (std::vector<std::string>{"a", "b"}));
}

// ---------------------------------------------------------------------------------------------------------
// espacio_de

TEST(ComandosIa, EspacioDeAnswersTheEngineSpaceOrNull) {
  struct Caso {
    const char* args;
    std::string esperado;
  };
  // Expected answers are prefixes, so members after `id` are not checked. The closing quote is
  // part of the prefix, so an id ending in @7680 would not pass for @768.
  const Caso casos[] = {
      {R"({"motor":"gemini","dims":768})", R"({"id":"gemini-embedding-2@768")"},
      {R"({"motor":"gemini","dims":768,"modelo":"cualquiera"})", R"({"id":"gemini-embedding-2@768")"},
      {R"({"motor":"prueba","dims":64})", R"({"id":"tolm-fake@64")"},
      {R"({"motor":"local","dims":768})", "null"},  // the carried catalogue, nothing downloaded
      {R"({"motor":"gemini","dims":768,"modelo":5})",
       "error: invalid args `modelo` for command `espacio_de`: invalid type: integer `5`, expected a string"},
      {R"({"motor":"gemini","dims":-1})",
       "error: invalid args `dims` for command `espacio_de`: invalid value: integer `-1`, expected u64"},
  };
  prueba::Entorno entorno;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.args);
    // The streamed message is evaluated only on failure, so the command runs a second time only
    // then.
    EXPECT_TRUE(texto_o_error(entorno.invocar("espacio_de", c.args)).starts_with(c.esperado))
        << texto_o_error(entorno.invocar("espacio_de", c.args));
  }
}

// ---------------------------------------------------------------------------------------------------------
// juzgar

TEST(ComandosIa, VerdictWritesSupportAsItsShortestSinglePrecisionDecimal) {
  // Two thirds shows the precision: written as a double, the same float would come out as
  // 0.6666666865348816. NaN and infinity have no JSON number form, hence null.
  const std::pair<float, std::string> casos[] = {
      {0.5F, "0.5"},
      {1.0F, "1.0"},
      {0.0F, "0.0"},
      {0.6F, "0.6"},
      {2.0F / 3.0F, "0.6666667"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [supported, escrito] : casos) {
    SCOPED_TRACE(escrito);
    EXPECT_EQ(json::escribir(a_json(Veredicto{supported, "CONTEXTO"})),
              R"({"supported":)" + escrito + R"(,"label":"CONTEXTO"})");
  }
}

// A judge service that finds every claim contradicted, beyond certainty.
RespuestaPrueba juez_contradice(const PeticionRecibida&) {
  // The verdict is JSON carried as text inside the outer reply, so it gets parsed twice. Its 1.7
  // lies above the valid range, and the caller expects it back as 1.0.
  const json::Valor respuesta = {
      {"candidates",
       {{{"content", {{"parts", {{{"text", R"({"relacion":"CONTRADICCION","probabilidad":1.7})"}}}}}}}}}};
  return RespuestaPrueba::con_cuerpo(200, respuesta.dump());
}

TEST(ComandosIa, JudgesWithTheEngineAsked) {
  prueba::ModelosPequenos modelos;  // tiny local models, the judge among them
  Estado& estado = modelos.estado();
  ServidorPrueba servidor(juez_contradice);
  const ConexionGemini conexion{.base = servidor.base(), .limite = std::chrono::seconds(10)};
  const std::string afirmacion = "El gato negro duerme";
  const std::string pasaje = "Un gato negro duerme junto al fuego.";
  const std::string lexico = json::escribir(a_json(juzgar_lexico(afirmacion, pasaje)));
  ASSERT_EQ(lexico, R"({"supported":1.0,"label":"APOYO_DIRECTO"})");

  struct Caso {
    const char* motor;
    bool clave;
    std::string esperado;  // the answer's JSON, or "error: " and the message
  };
  const std::string sin_juez = "error: En este dispositivo no hay juez local: usa Gemini con tu clave.";
  // Engine names match by exact case, so "Local" gets the same refusal as an empty name. The row
  // "local" in `esperado` is a marker handled in the loop, not a literal answer.
  const Caso casos[] = {
      {"prueba", false, lexico},  // outside test mode too
      {"gemini", false, "error: Falta la clave de Gemini."},
      {"gemini", true, R"({"supported":1.0,"label":"CONTRADICCION"})"},
      {"local", false, "local"},  // the tiny judge's own verdict
      {"Local", false, sin_juez},
      {"", false, sin_juez},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.motor);
    // The state is shared by all rows, so the key is set or cleared each time; otherwise the key
    // from the second Gemini row would linger in later ones.
    estado.clave.poner(c.clave ? std::optional<std::string>("clave") : std::nullopt);
    const auto veredicto = cuerpo_juzgar(estado, afirmacion, pasaje, c.motor, conexion);
    const std::string obtenido = veredicto ? json::escribir(a_json(*veredicto)) : "error: " + veredicto.error().mensaje;
    if (c.esperado != "local") {
      EXPECT_EQ(obtenido, c.esperado);
      continue;
    }
    // No exact verdict is pinned for the tiny model, only a known label and a support from 0 to 1.
    // NaN would fail both bounds.
    ASSERT_TRUE(veredicto) << veredicto.error().mensaje;
    EXPECT_TRUE(etiqueta_conocida(veredicto->label)) << veredicto->label;
    EXPECT_GE(veredicto->supported, 0.0F);
    EXPECT_LE(veredicto->supported, 1.0F);
  }
  // Only the Gemini row with a key may reach the server; a request sent before the key check, or a
  // retry, would raise this count.
  EXPECT_EQ(servidor.peticiones().size(), 1u);
}

// Gemini without a key fails with the code the page words ("falta la clave de Gemini"), whatever the work.
TEST(ComandosIa, GeminiWithoutAKeyIsCoded) {
  prueba::Entorno entorno;
  const std::pair<const char*, const char*> llamadas[] = {
      {"generar", R"({"prompt":"p","o":{"motor":"gemini"},"canal":"__CHANNEL__:3"})"},
      {"juzgar", R"({"afirmacion":"a","pasaje":"b","motor":"gemini"})"},
  };
  for (const auto& [comando, argumentos] : llamadas) {
    SCOPED_TRACE(comando);
    CorreoPrueba correo;
    const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
    // Called without the `invocar` helper because that keeps only `resultado`, while this test
    // also needs `codigo`.
    const Desenlace d = (*entorno.tabla.buscar(comando))(Argumentos{comando, &valor, {correo.buzon}, argumentos});
    ASSERT_FALSE(d.resultado.has_value());
    EXPECT_EQ(d.resultado.error(), "Falta la clave de Gemini.");
    EXPECT_EQ(d.codigo, "sin_clave");
  }
}

TEST(ComandosIa, JudgingLocallyWithoutTheModelSaysSo) {
  prueba::Entorno entorno;  // the carried catalogue, nothing downloaded
  // Either message is accepted, as the outcome depends on whether the catalogue lists a judge
  // model at all.
  const std::string respuesta = texto_o_error(entorno.invocar(
      "juzgar", R"({"afirmacion":"a","pasaje":"b","motor":"local"})"));
  EXPECT_TRUE(respuesta == "error: El modelo del juez no está descargado." ||
              respuesta == "error: No hay modelo del juez en el catálogo.")
      << respuesta;
  // The same environment still answers for "prueba", showing that this engine needs no downloaded
  // model.
  EXPECT_EQ(texto_o_error(entorno.invocar("juzgar", R"({"afirmacion":"gato","pasaje":"gato","motor":"prueba"})")),
            R"({"supported":1.0,"label":"APOYO_DIRECTO"})");
}

// ---------------------------------------------------------------------------------------------------------
// generar

TEST(ComandosIa, GenerationStreamsPiecesThatMakeTheAnswer) {
  prueba::Entorno entorno;
  // Without test mode the "prueba" engine is refused as having no language model, as the decoding
  // test expects.
  entorno.estado->pruebas.poner(true);
  // ASCII only: a piece that cuts a character shows it as replacement marks.
  const std::string prompt = "Question\n[P3] Source\nThe river runs under the stone bridge. Then nothing.\n";
  const std::string esperado = respuesta_de_prueba(prompt);
  // Guarantees at least four pieces, so the checks below cannot pass on an answer sent whole.
  ASSERT_GT(esperado.size(), 3 * kTrozoPrueba);

  CorreoPrueba correo;
  const json::Valor args = {{"prompt", prompt}, {"o", {{"motor", "prueba"}}}, {"canal", "__CHANNEL__:9"}};
  const Contestacion r = invocar(entorno.tabla, "generar", json::escribir(args), correo);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::Valor(esperado));

  std::string unidos;
  const auto piezas = registros(correo);
  for (const json::Valor& pieza : piezas) {
    ASSERT_TRUE(pieza.is_string());
    EXPECT_LE(pieza.get<std::string>().size(), kTrozoPrueba);
    unidos += pieza.get<std::string>();
  }
  // Rounds the division up: with pieces of 10, 31 characters need (31 + 9) / 10 = 4. As no piece
  // exceeds the limit, this is the smallest possible count, which rules out empty or needlessly
  // split pieces.
  EXPECT_EQ(piezas.size(), (esperado.size() + kTrozoPrueba - 1) / kTrozoPrueba);
  EXPECT_EQ(unidos, esperado);
}

}  // namespace
}  // namespace nerith
