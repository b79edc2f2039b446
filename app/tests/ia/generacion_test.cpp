/*
 * Checks how an answer is generated and handed out piece by piece, from the bare token loop up to
 * whole requests to the test engine, a local HTTP server playing Gemini, and a tiny real model. In
 * the loop tests Guion supplies the tokens and Recibido takes what bucle_local sends, so a case
 * can compare the pieces sent, the answer returned and the tokens evaluated. The generar_texto
 * tests set up an Estado, choose the engine through OpcionesGenerar and pass the same kind of
 * receiver. A receiver returns false to end a generation early, and the tests expect that to count
 * as success, not as an error.
 */
#include "ia/generacion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ia/modelos.h"
#include "ia/modelos_pequenos.h"
#include "scoped.h"
#include "servidor_prueba.h"
#include "tolm/infer/chat.h"
#include "tolm/infer/generate.h"

namespace nerith {
namespace {

namespace inf = tolm::infer;
using inf::testing::TempDir;

// What a generation sent, piece by piece; `corte` pieces are accepted, then the receiver is gone.
struct Recibido {
  std::vector<std::string> trozos;
  std::optional<std::size_t> corte;

  // The returned callable keeps a pointer to this object, so the Recibido must outlive the
  // generation and stay where it is.
  SalidaTrozos enviar() {
    return [this](std::string_view trozo) {
      trozos.emplace_back(trozo);
      // The piece is recorded before the verdict, so the one that reaches the limit is kept and
      // answered with false. With corte 2 the first piece gives 1 < 2, true, and the second gives
      // 2 < 2, false. Without corte the receiver accepts pieces without limit.
      return !corte || trozos.size() < *corte;
    };
  }
  std::string unido() const {
    std::string todo;
    for (const auto& t : trozos) todo += t;
    return todo;
  }
};

// A model that answers from a script: token i has the text piezas[i]; after the last piece it samples the
// end of generation. Evaluating the token numbered `falla` fails. The context has room for `sitio` more
// tokens.
class Guion final : public FuenteTokens {
 public:
  // Script tokens are numbered from 0, so -1 can't collide with one of them.
  static constexpr inf::Token kFin = -1;

  explicit Guion(std::vector<std::string> piezas, std::optional<inf::Token> falla = std::nullopt,
                 std::size_t sitio = 100000)
      : piezas_(std::move(piezas)), falla_(falla), sitio_(sitio) {}

  inf::Token muestrear() override {
    // The end token is counted as well, so a script of three pieces read to its end gives 4.
    ++muestreados;
    return siguiente_ < piezas_.size() ? static_cast<inf::Token>(siguiente_++) : kFin;
  }
  bool es_fin(inf::Token token) const override { return token == kFin; }
  // at() throws for kFin, whose cast gives a huge index, so the loop has to ask es_fin before it
  // asks for the text.
  std::string pieza(inf::Token token) const override { return piezas_.at(static_cast<std::size_t>(token)); }
  std::expected<void, inf::InferError> evaluar(inf::Token token) override {
    // An empty falla_ equals no token, so by default nothing fails. The failing token returns
    // before the push_back and is therefore missing from evaluados.
    if (falla_ == token) return std::unexpected(inf::InferError::inference("llama_process returned 1"));
    evaluados.push_back(token);
    return {};
  }
  // Room is used up by evaluating, not by sampling: a token that was sampled but not evaluated
  // takes no place.
  bool lleno() const override { return evaluados.size() >= sitio_; }

  std::size_t muestreados = 0;
  std::vector<inf::Token> evaluados;

 private:
  std::vector<std::string> piezas_;
  std::size_t siguiente_ = 0;
  std::optional<inf::Token> falla_;
  std::size_t sitio_;
};

TEST(BucleLocal, RetieneLoQuePuedeSerUnaParadaYCortaEnLaPrimera) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> piezas;
    std::vector<std::string> paradas;
    std::uint32_t max_tokens;
    std::vector<std::string> enviados;
    std::string respuesta;
    std::vector<inf::Token> evaluados;
  };
  // The hold-back is as long as the longest stop. In the first case that is 3 bytes: after "Hola"
  // only 4 - 3 = 1 byte goes out, after " mun" the text up to 8 - 3 = 5, after "do#" up to 11 - 3
  // = 8. "#cola" then completes "##" at byte 10, so bytes 8 and 9, "do", are sent and the rest is
  // dropped. The token that completes a stop is not evaluated, hence {0, 1, 2}. In the "aéb" case
  // 4 - 2 = 2 falls inside "é", so the limit goes back to 1 and "éb" waits for the end.
  const Caso casos[] = {
      {"stops of 2 and 3 bytes: the last 3 bytes wait, the 2-byte stop cuts",
       {"Hola", " mun", "do#", "#cola"}, {"##", "END"}, 700,
       {"H", "ola ", "mun", "do"}, "Hola mundo", {0, 1, 2}},
      {"the 3-byte stop: its first bytes were held back, never sent",
       {"abc", "dEN", "Dzz"}, {"##", "END"}, 700,
       {"abc", "d"}, "abcd", {0, 1}},
      {"two stops: the earlier in the text wins, whichever is listed first",
       {"xEND y##"}, {"##", "END"}, 700,
       {"x"}, "x", {}},
      {"an empty stop occurs at once", {"algo"}, {""}, 700, {}, "", {}},
      {"max_tokens 0 samples nothing", {"nada"}, {}, 0, {}, "", {}},
      {"max_tokens reached: every sampled token evaluated", {"a", "b", "c", "d"}, {}, 3,
       {"a", "b", "c"}, "abc", {0, 1, 2}},
      {"a split character waits for its last byte", {"ca", "\xC3", "\xA9 y"}, {}, 700,
       {"ca", "é y"}, "caé y", {0, 1, 2}},
      {"the hold-back moves back to a character's start", {"aé", "b"}, {"##"}, 700,
       {"a", "éb"}, "aéb", {0, 1}},
      {"a lone invalid byte becomes a replacement character", {"x\xFF", "y"}, {}, 700,
       {"x\xEF\xBF\xBD", "y"}, "x\xEF\xBF\xBDy", {0, 1}},
      {"a character cut by the end is flushed replaced", {"fin\xC3"}, {}, 700,
       {"fin", "\xEF\xBF\xBD"}, "fin\xEF\xBF\xBD", {0}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A new script and receiver for each case, because both accumulate what they have seen.
    Guion guion(caso.piezas);
    Recibido recibido;
    const auto respuesta = bucle_local(guion, caso.max_tokens, caso.paradas, recibido.enviar());
    ASSERT_TRUE(respuesta.has_value()) << respuesta.error().message();
    EXPECT_EQ(*respuesta, caso.respuesta);
    EXPECT_EQ(recibido.trozos, caso.enviados);
    // Holds for each case, replacement characters included: what the page has received joins to
    // exactly the answer returned.
    EXPECT_EQ(recibido.unido(), *respuesta);
    EXPECT_EQ(guion.evaluados, caso.evaluados);
  }
}

TEST(BucleLocal, SeDetieneCuandoNadieEscucha) {
  Guion guion({"uno ", "dos ", "tres ", "cuatro"});
  Recibido recibido{{}, 2};
  const auto respuesta = bucle_local(guion, 700, {}, recibido.enviar());
  ASSERT_TRUE(respuesta.has_value());
  // The second piece is delivered and answered with false. The loop stops there, before evaluating
  // token 1, which is why only token 0 appears among the evaluated ones below.
  EXPECT_EQ(recibido.trozos, (std::vector<std::string>{"uno ", "dos "}));
  EXPECT_EQ(guion.muestreados, 2u) << "nothing is sampled for a page that went away";
  EXPECT_EQ(guion.evaluados, (std::vector<inf::Token>{0}));
}

TEST(BucleLocal, UnContextoLlenoTerminaLaRespuestaComoMaxTokens) {
  // Room for two tokens: the third is sampled and kept, as the last of max_tokens is, but not evaluated.
  Guion guion({"a", "b", "c", "d"}, std::nullopt, 2);
  Recibido recibido;
  const auto respuesta = bucle_local(guion, 900, {}, recibido.enviar());
  ASSERT_TRUE(respuesta.has_value()) << respuesta.error().message();
  // The script still has "d", and max_tokens is far away at 900, so only the full context can end
  // the answer at "abc".
  EXPECT_EQ(*respuesta, "abc");
  EXPECT_EQ(recibido.unido(), "abc");
  EXPECT_EQ(guion.muestreados, 3u);
  EXPECT_EQ(guion.evaluados, (std::vector<inf::Token>{0, 1}));
}

TEST(BucleLocal, UnFalloDeEvaluacionDejaLoEnviado) {
  // Token 1 is "dos ". Its text is sent before it is evaluated, so it reaches the receiver even
  // though the evaluation then fails and the call returns an error.
  Guion guion({"uno ", "dos ", "tres"}, 1);
  Recibido recibido;
  const auto respuesta = bucle_local(guion, 700, {}, recibido.enviar());
  ASSERT_FALSE(respuesta.has_value());
  EXPECT_EQ(respuesta.error().message(), "inference failed: llama_process returned 1");
  EXPECT_EQ(recibido.trozos, (std::vector<std::string>{"uno ", "dos "}));
}

TEST(GenerarTexto, ElMotorSeEligePorSuNombreExacto) {
  struct Caso {
    const char* nombre;
    std::string motor;
    bool pruebas;
    std::optional<std::string> modelo;
    std::optional<std::string> resultado;  // the answer, or none for the failure below
    std::string mensaje;
  };
  // Engine names are compared exactly, and an unknown one gives the same message as "prueba"
  // outside test mode. The gemini and local rows get past the name and fail on what an empty
  // directory lacks: a key or a model. An unknown model name is reported like a missing download.
  const Caso casos[] = {
      {"another letter case", "Local", true, {}, {}, std::string(kSinModeloDeLenguaje)},
      {"an empty engine", "", true, {}, {}, std::string(kSinModeloDeLenguaje)},
      {"an unknown engine", "openai", true, {}, {}, std::string(kSinModeloDeLenguaje)},
      {"prueba outside test mode", "prueba", false, {}, {}, std::string(kSinModeloDeLenguaje)},
      {"prueba in test mode", "prueba", true, {}, std::string(kRespuestaVacia), ""},
      {"gemini without a key", "gemini", true, {}, {}, "Falta la clave de Gemini."},
      {"local without a downloaded model", "local", false, {}, {}, "El modelo de lenguaje no está descargado."},
      {"local with an unknown model", "local", false, "no-existe", {}, "El modelo de lenguaje no está descargado."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Each case gets an empty directory, so no key or model carries over. It is declared before
    // the Estado that uses its path, and so is destroyed after it.
    TempDir raiz;
    Estado estado(raiz.path());
    estado.pruebas.poner(caso.pruebas);
    OpcionesGenerar opciones;
    opciones.motor = caso.motor;
    opciones.modelo = caso.modelo;
    Recibido recibido;
    const auto respuesta = generar_texto(estado, opciones, "Pregunta", recibido.enviar());
    if (caso.resultado) {
      ASSERT_TRUE(respuesta.has_value()) << respuesta.error().mensaje;
      EXPECT_EQ(*respuesta, *caso.resultado);
    } else {
      ASSERT_FALSE(respuesta.has_value());
      EXPECT_EQ(respuesta.error().mensaje, caso.mensaje);
      // A refused request must not have sent anything, so the caller can still show the error in
      // place of an answer.
      EXPECT_TRUE(recibido.trozos.empty());
    }
  }
}

TEST(GenerarTexto, GeminiEnviaCadaTrozoMientrasAlguienEscucha) {
  const auto evento = [](std::string_view texto) {
    // One server-sent event: a data line holding the JSON, closed by the blank line. Without the
    // second newline the event would not be complete.
    return "data: " + tolm::format::Json{{"candidates", {{{"content", {{"parts", {{{"text", texto}}}}}}}}}}.dump() +
           "\n\n";
  };
  // The handler ignores the request and gives the same three events each time, so both generations
  // below read the same stream.
  prueba::ServidorPrueba servidor([&](const prueba::PeticionRecibida&) {
    prueba::RespuestaPrueba r = prueba::RespuestaPrueba::con_cuerpo(200, "", "text/event-stream");
    r.trozos = {evento("En un lugar "), evento("de la "), evento("Mancha.")};
    return r;
  });
  TempDir raiz;
  Estado estado(raiz.path());
  estado.clave.poner("clave-de-prueba");
  OpcionesGenerar opciones;
  opciones.motor = "gemini";
  // "la" occurs in the second event, so an engine that applied stop texts here would cut the
  // answer to "En un lugar de ".
  opciones.stop = std::vector<std::string>{"la"};
  const ConexionGemini conexion{.base = servidor.base(), .limite = std::chrono::seconds(10)};

  Recibido todo;
  const auto entera = generar_texto(estado, opciones, "¿Dónde?", todo.enviar(), conexion);
  ASSERT_TRUE(entera.has_value()) << entera.error().mensaje;
  EXPECT_EQ(*entera, "En un lugar de la Mancha.") << "stop texts are the local engine's only";
  EXPECT_EQ(todo.trozos, (std::vector<std::string>{"En un lugar ", "de la ", "Mancha."}));
  EXPECT_EQ(*servidor.peticiones().at(0).cabecera("x-goog-api-key"), "clave-de-prueba");

  // The receiver refuses after one piece although the server has three to give. The call still
  // succeeds.
  Recibido uno{{}, 1};
  const auto sin_oyente = generar_texto(estado, opciones, "¿Dónde?", uno.enviar(), conexion);
  ASSERT_TRUE(sin_oyente.has_value()) << sin_oyente.error().mensaje;
  EXPECT_EQ(uno.trozos, (std::vector<std::string>{"En un lugar "})) << "nothing more for a page that went away";
}

TEST(MotorDePruebas, RespondeConLaPrimeraFraseDelPasaje) {
  struct Caso {
    const char* nombre;
    std::string prompt;
    std::string respuesta;
  };
  // The label is what follows "[" up to "]", and the sentence comes from the next line with its
  // outer spaces and line ending trimmed. In the [P3] case the stop in "cap. 1" is on the marker's
  // own line and doesn't count, and the later [P4] is ignored. Two cases look alike but differ:
  // after "[P1] fuente\n" nothing remains, which gives the empty answer, while "[P2]\n\nluego" has
  // an empty line with more text after it, which gives an entry with empty strings.
  const Caso casos[] = {
      {"no passage marker", "¿Qué dice?\nNada.", std::string(kRespuestaVacia)},
      {"the marker's next line, up to its first full stop",
       "Contexto:\n[P3] Don Quijote, cap. 1\n  En un lugar de la Mancha. De cuyo nombre.\n[P4] Otro\nMás.",
       R"({"respuesta":[{"afirmacion":"En un lugar de la Mancha.","pasaje":"P3","cita_literal":"En un lugar de la Mancha."}]})"},
      {"a colon or semicolon ends the sentence too", "[P12]\r\nDijo: que no; y se fue.\r\n",
       R"({"respuesta":[{"afirmacion":"Dijo:","pasaje":"P12","cita_literal":"Dijo:"}]})"},
      {"no \"]\": the rest of the line is the label; no stop: the whole line", "[Pasaje uno\n sin punto ",
       R"({"respuesta":[{"afirmacion":"sin punto","pasaje":"Pasaje uno","cita_literal":"sin punto"}]})"},
      {"quotes are escaped", "[P1]\nÉl dijo \"sí\".",
       R"({"respuesta":[{"afirmacion":"Él dijo \"sí\".","pasaje":"P1","cita_literal":"Él dijo \"sí\"."}]})"},
      {"the marker on the last line", "texto\n[P1] fuente", std::string(kRespuestaVacia)},
      {"only an empty remainder after the marker", "texto\n[P1] fuente\n", std::string(kRespuestaVacia)},
      {"an empty passage line", "[P2]\n\nluego",
       R"({"respuesta":[{"afirmacion":"","pasaje":"P2","cita_literal":""}]})"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(respuesta_de_prueba(caso.prompt), caso.respuesta);
  }
}

TEST(MotorDePruebas, EnviaTrozosDeDoceBytes) {
  TempDir raiz;
  Estado estado(raiz.path());
  estado.pruebas.poner(true);
  OpcionesGenerar opciones;
  opciones.motor = "prueba";

  Recibido vacio;
  // The result equals a plain string only if it holds a value, so this also checks that the call
  // succeeded.
  ASSERT_EQ(generar_texto(estado, opciones, "sin marca", vacio.enviar()), std::string(kRespuestaVacia));
  // The empty answer has 16 bytes: one full piece of 12 and a last one of 4.
  EXPECT_EQ(vacio.trozos, (std::vector<std::string>{R"({"respuesta")", ":[]}"}));

  // The sentence's "é" falls across the boundary at byte 36: both pieces show a replacement mark there,
  // and the answer returned is the text itself.
  Recibido partido;
  const auto respuesta = generar_texto(estado, opciones, "[P1]\nabcdeféx.", partido.enviar());
  ASSERT_TRUE(respuesta.has_value()) << respuesta.error().mensaje;
  EXPECT_EQ(*respuesta, respuesta_de_prueba("[P1]\nabcdeféx."));
  // Rounds up the division by 12, since a shorter last piece counts too: 16 bytes give (16 + 11) /
  // 12 = 2.
  ASSERT_EQ(partido.trozos.size(), (respuesta->size() + 11) / 12);
  EXPECT_EQ(partido.trozos[0], R"({"respuesta")");
  // This piece covers bytes 24 to 35: five of JSON, the six letters "abcdef" and the first byte of
  // "é". The second byte of "é" opens the next piece. Each half is invalid alone and is replaced
  // separately, so the joined pieces differ from the answer.
  EXPECT_EQ(partido.trozos[2], R"(on":"abcdef)" "\xEF\xBF\xBD");
  EXPECT_EQ(partido.trozos[3], "\xEF\xBF\xBD" R"(x.","pasaje)");
  EXPECT_NE(partido.unido(), *respuesta);
}

// ---------------------------------------------------------------------------------------------------------
// The local engine, on a tiny real model

class GenerarLocalTest : public ::testing::Test {
 protected:
  // Options for a repeatable answer: temperature 0 makes the sampling greedy. The system text is
  // repeated word for word where the tests build their own messages, and must be changed in all
  // those places together.
  OpcionesGenerar voraz(std::uint32_t max_tokens) const {
    OpcionesGenerar opciones;
    opciones.motor = "local";
    opciones.max_tokens = max_tokens;
    opciones.temperature = 0.0F;
    opciones.system = "Answer in one sentence.";
    return opciones;
  }

  // Declared before modelos_, so the environment is set before the models are built and stays so
  // until they are destroyed.
  inf::testing::ScopedEnv silencio_{"TOLM_INFER_LOG", std::nullopt};
  prueba::ModelosPequenos modelos_;
  const std::string pregunta_ = "What does the third chapter say about rivers?";
};

TEST_F(GenerarLocalTest, UnaRespuestaVorazLlegaEnTrozosQueLaForman) {
  Recibido recibido;
  const auto respuesta = generar_texto(modelos_.estado(), voraz(24), pregunta_, recibido.enviar());
  ASSERT_TRUE(respuesta.has_value()) << respuesta.error().mensaje;
  ASSERT_FALSE(respuesta->empty());
  EXPECT_EQ(recibido.unido(), *respuesta);
  for (const auto& trozo : recibido.trozos) EXPECT_FALSE(trozo.empty());

  // The same answer as the engine's own greedy generation on a model loaded apart.
  auto generador = inf::new_generator(modelos_.fuente_chat(), OPCIONES_LENGUAJE);
  ASSERT_TRUE(generador.has_value()) << generador.error().message();
  // Must ask for the same as voraz(24) with pregunta_: same messages, token limit and temperature.
  // Otherwise the two greedy answers need not match.
  inf::GenerationRequest peticion;
  peticion.messages = {{"Answer in one sentence.", inf::ChatRole::System}, {pregunta_, inf::ChatRole::User}};
  peticion.max_tokens = 24;
  peticion.temperature = 0.0F;
  EXPECT_EQ(*respuesta, inf::generate(*generador, peticion, [](std::string_view) {}));

  // A stop text taken from that answer cuts it where the text first occurs; nothing of it is sent.
  // Two whole characters from the middle of the answer.
  const auto inicio_de_caracter = [&](std::size_t i) {
    while (i > 0 && (static_cast<unsigned char>((*respuesta)[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  // The answer is known not to be empty, so half its size is a valid index. It may fall inside a
  // character, and then steps back to that character's first byte.
  const std::size_t desde = inicio_de_caracter(respuesta->size() / 2);
  // Advances to the second character start after desde, skipping continuation bytes (10xxxxxx). If
  // desde is 4 and "éa" begins there, byte 5 is skipped, byte 6 counts one and byte 7 counts two,
  // so the stop is bytes 4 to 6. Near the end of the answer it takes what is left.
  std::size_t hasta = desde + 1;
  for (int caracteres = 0; hasta < respuesta->size(); ++hasta) {
    if ((static_cast<unsigned char>((*respuesta)[hasta]) & 0xC0) != 0x80 && ++caracteres == 2) break;
  }
  const std::string parada = respuesta->substr(desde, hasta - desde);
  OpcionesGenerar con_parada = voraz(24);
  con_parada.stop = std::vector<std::string>{parada};
  Recibido cortado;
  const auto corta = generar_texto(modelos_.estado(), con_parada, pregunta_, cortado.enviar());
  ASSERT_TRUE(corta.has_value()) << corta.error().mensaje;
  // Looks for the first occurrence instead of using desde, because the same two characters may
  // already appear earlier in the answer.
  EXPECT_EQ(*corta, respuesta->substr(0, respuesta->find(parada)));
  EXPECT_EQ(cortado.unido(), *corta);
}

// A prompt that leaves fewer free positions than max_tokens is answered until the context is full; only a
// prompt that fills the whole context is refused, before anything is sent.
TEST_F(GenerarLocalTest, UnPromptQueCabeSeRespondeHastaLlenarElContexto) {
  const auto generador = modelo_de_lenguaje(modelos_.gestor(), std::nullopt);
  ASSERT_TRUE(generador.has_value()) << generador.error();
  // The result of lock() lives only until the end of the statement, so it is not held while
  // generar_texto uses the model below.
  const auto n_ctx = generador->lock()->context.n_ctx();
  // The question padded with `relleno` words, and how many tokens its prompt takes.
  const auto pregunta = [&](std::size_t relleno) {
    std::string texto = pregunta_;
    for (std::size_t i = 0; i < relleno; ++i) texto += " river";
    return texto;
  };
  const auto tokens_de = [&](std::size_t relleno) {
    // Has to match the messages generar_texto builds from voraz and the question, or the count
    // would not be that of the real prompt.
    const std::vector<inf::ChatMessage> mensajes{{"Answer in one sentence.", inf::ChatRole::System},
                                                 {pregunta(relleno), inf::ChatRole::User}};
    const auto tokens = inf::tokenize(generador->model(),
                                      inf::chat_prompt(generador->architecture(), mensajes, true), false, true);
    // A failed tokenization counts as 0 tokens. The check on ten padding words then fails, since 0
    // is not 0 + 10.
    return tokens ? tokens->size() : 0;
  };
  // The padding whose prompt takes exactly `objetivo` tokens (each padding word is one token).
  const std::size_t base = tokens_de(0);
  ASSERT_EQ(tokens_de(10), base + 10);
  // Works because each padding word adds one token: with a base of 30, a target of 500 needs 470
  // words. The subtraction is unsigned, so the target must not be below base.
  const auto relleno_para = [&](std::size_t objetivo) { return objetivo - base; };

  {
    SCOPED_TRACE("three free positions, 900 tokens asked");
    const std::size_t relleno = relleno_para(n_ctx - 3);
    // Ten words were checked above; this confirms that the count still holds for the full padding.
    ASSERT_EQ(tokens_de(relleno), n_ctx - 3);
    Recibido recibido;
    const auto respuesta = generar_texto(modelos_.estado(), voraz(900), pregunta(relleno), recibido.enviar());
    ASSERT_TRUE(respuesta.has_value()) << respuesta.error().mensaje;
    EXPECT_FALSE(respuesta->empty());
    EXPECT_EQ(recibido.unido(), *respuesta);
    // The prompt's n_ctx - 3 tokens plus three evaluated answer tokens fill the context. The model
    // must not end its answer sooner, or the count would fall short.
    EXPECT_EQ(generador->lock()->cached_tokens.size(), n_ctx) << "the answer ran until the context was full";
  }
  {
    SCOPED_TRACE("a prompt of the whole context");
    const std::size_t relleno = relleno_para(n_ctx);
    ASSERT_EQ(tokens_de(relleno), n_ctx);
    Recibido recibido;
    // Asking for a single token shows that the refusal comes from the prompt's own size and not
    // from max_tokens.
    const auto respuesta = generar_texto(modelos_.estado(), voraz(1), pregunta(relleno), recibido.enviar());
    ASSERT_FALSE(respuesta.has_value());
    EXPECT_EQ(respuesta.error().mensaje, "bad input: prompt of " + std::to_string(n_ctx) + " tokens does not fit the context (" +
                                     std::to_string(n_ctx) + ")");
    EXPECT_TRUE(recibido.trozos.empty());
  }
}

TEST_F(GenerarLocalTest, SiLaPaginaSeVaElMotorQuedaLibre) {
  Recibido uno{{}, 1};
  const auto cortada = generar_texto(modelos_.estado(), voraz(200), pregunta_, uno.enviar());
  ASSERT_TRUE(cortada.has_value()) << cortada.error().mensaje;
  EXPECT_EQ(uno.trozos.size(), 1u);

  // The second request uses the same models as the one cut short. It must run to a normal end,
  // with its pieces matching its own answer.
  Recibido dos;
  const auto entera = generar_texto(modelos_.estado(), voraz(24), pregunta_, dos.enviar());
  ASSERT_TRUE(entera.has_value()) << entera.error().mensaje;
  EXPECT_EQ(dos.unido(), *entera);
}

}  // namespace
}  // namespace nerith
