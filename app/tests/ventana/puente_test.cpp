/*
 * Drives the bridge between the page and the command table without a window: calls built by hand
 * go in through `recibir`, and a `CorreoPrueba` collects the answer texts and channel batches.
 * Nothing is collected until `repartir` runs. Table commands finish on other threads, so their
 * tests deliver repeatedly through `esperar_respuestas`, while refusals and shell commands are
 * settled on the calling thread and need a single delivery. Answers are looked up by the slot
 * number of their call, so tests do not depend on the order in which they arrive.
 */
#include "ventana/puente.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "ventana/correo_prueba.h"

using namespace nerith;
using namespace std::chrono_literals;

namespace {

// The origin each bridge here is built with. A call from another origin is refused, even when its
// command exists.
constexpr const char* propio = "nerith://main";

// The defaults describe a call that passes the caller checks (own origin, main frame, an empty
// argument object), so a test spells out only what it varies.
Llamada llamada(std::uint64_t ranura, std::string nombre, std::string argumentos = "{}",
                std::string origen = propio, bool principal = true) {
  return {ranura, std::move(origen), principal, std::move(nombre), std::move(argumentos)};
}

// Delivers until `n` answers have arrived (bodies run on other threads).
void esperar_respuestas(CorreoPrueba& correo, std::size_t n) {
  // Sleeps only when a delivery brought nothing, so a missing answer ends the wait after roughly
  // four seconds (2000 rounds of 2 ms) instead of hanging the test.
  for (int i = 0; i < 2000 && correo.respuestas.size() < n; ++i) {
    if (correo.repartir() == 0) std::this_thread::sleep_for(2ms);
  }
  // A failed ASSERT leaves only this helper and the calling test goes on, so later lookups may ask
  // for slots that have no answer.
  ASSERT_EQ(correo.respuestas.size(), n);
}

std::string respuesta_de(const CorreoPrueba& correo, std::uint64_t ranura) {
  for (const auto& [r, texto] : correo.respuestas) {
    if (r == ranura) return texto;
  }
  // Real answers start with a bracket, so this text cannot match an expected one and shows up
  // plainly in the failure message.
  return "(sin respuesta)";
}

// A record, as the commands' option records are.
struct Par {
  std::string a;
  // The default value does not make the member optional: a record without `b` is refused as having
  // a missing field.
  std::int64_t b = 0;
  static constexpr std::string_view nombre_registro = "Par";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"a"}, arg::Entero{"b"});
};

TablaComandos tabla() {
  TablaComandos t;
  t.registrar("par", [](Par& p) -> Resultado { return json::Valor{p.a, p.b}; }, arg::Registro<Par>{"p"});
  t.registrar("eco", [](json::Valor& v) -> Resultado { return v; }, arg::Valor{"valor"});
  // The caller chooses the message while the code is fixed, so a test can tell which part of the
  // failure came from where.
  t.registrar("fallar", [](std::string& m) -> Resultado { return std::unexpected(Fallo(codigo::no_en_biblioteca, m)); },
              arg::Texto{"mensaje"});
  t.registrar("romper", []() -> Resultado { throw std::runtime_error("roto"); });
  // Answers the id of the thread the body ran on as text, to be compared with the id of the test's
  // own thread.
  t.registrar("hilo", []() -> Resultado {
    std::ostringstream s;
    s << std::this_thread::get_id();
    return s.str();
  });
  t.registrar(
      "contar",
      [](std::uint64_t n, Canal& c) -> Resultado {
        // Sends 0 to n-1 and returns without closing the channel: the end mark that follows the
        // records is not the body's work.
        for (std::uint64_t i = 0; i < n; ++i) c.enviar(i);
        return n;
      },
      arg::Cuenta{"n"}, arg::Canal{"canal"});
  // Reads its argument text itself: it answers that text and whether a decoded value came with it.
  t.registrar_tarea_de_texto(
      "texto",
      [](const Argumentos& a) {
        return Desenlace{json::Valor{{"texto", std::string(a.texto)}, {"valor", a.valor != nullptr}}, {}};
      },
      {"todo text"});
  return t;
}

}  // namespace

// An answer is a list of three: 0 for a result or 1 for a failure, then the value or the error,
// then the ids of the channels closed with it. A failure without a code travels as a bare string,
// so the page has to accept both a string and an object as an error.
TEST(Puente, AnswerTextCarriesOutcomeAndClosedChannels) {
  EXPECT_EQ(texto_respuesta({json::Valor{{"a", 1}}, {}}), R"([0,{"a":1},[]])");
  EXPECT_EQ(texto_respuesta({json::Valor(), {3, 9}}), "[0,null,[3,9]]");
  EXPECT_EQ(texto_respuesta({std::unexpected("No encuentro el fichero: \"x\""), {2}}),
            R"([1,"No encuentro el fichero: \"x\"",[2]])");
  // A failure with a code rejects with an object holding the message and the code.
  EXPECT_EQ(texto_respuesta({std::unexpected("no se guarda: \"x\""), {}, "anotaciones_ilegibles"}),
            R"([1,{"mensaje":"no se guarda: \"x\"","codigo":"anotaciones_ilegibles"},[]])");
  // Parameters travel beside the code, in order.
  EXPECT_EQ(texto_respuesta({std::unexpected("Read-only file system (os error 30)"), {}, "solo_lectura",
                             {{"accion", "guardar"}, {"ruta", "/ro/«a».bib"}}}),
            R"j([1,{"mensaje":"Read-only file system (os error 30)","codigo":"solo_lectura",)j"
            R"j("parametros":{"accion":"guardar","ruta":"/ro/«a».bib"}},[]])j");
}

TEST(Puente, CommandsAnswerWithTheirResultOrMessage) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  puente.recibir(llamada(1, "eco", R"({"valor":{"b":[1,"dos"],"a":null}})"));
  puente.recibir(llamada(2, "fallar", R"({"mensaje":"El documento ya no está en la biblioteca."})"));
  // The required key is missing, so the body cannot run. The refusal is a plain string with no
  // code, unlike the failure the same command returns itself in slot 2.
  puente.recibir(llamada(3, "fallar", "{}"));
  puente.recibir(llamada(4, "romper"));
  esperar_respuestas(correo, 4);
  EXPECT_EQ(respuesta_de(correo, 1), R"([0,{"b":[1,"dos"],"a":null},[]])");
  // The body's failure carries its code.
  EXPECT_EQ(respuesta_de(correo, 2),
            R"([1,{"mensaje":"El documento ya no está en la biblioteca.","codigo":"no_en_biblioteca"},[]])");
  EXPECT_EQ(respuesta_de(correo, 3),
            R"([1,"invalid args `mensaje` for command `fallar`: command fallar missing required key mensaje",[]])");
  // An exception out of a body is the system's failure.
  EXPECT_EQ(respuesta_de(correo, 4), R"([1,{"mensaje":"roto","codigo":"sistema"},[]])");
}

// A record's member named twice is refused like its other field refusals, naming the argument and the
// command; a member the record lacks may be named twice.
TEST(Puente, RefusesARecordMemberNamedTwice) {
  // Members are matched by name, so their order in the text does not matter: the third case puts
  // `b` first and still yields `["x",1]`. Its repeated `c` is no member of `Par` and is ignored.
  const std::pair<const char*, const char*> casos[] = {
      {R"({"p":{"a":"x","b":1}})", R"([0,["x",1],[]])"},
      {R"({"p":{"a":"x","b":1,"a":"y"}})", R"([1,"invalid args `p` for command `par`: duplicate field `a`",[]])"},
      {R"({"p":{"b":1,"a":"x","c":0,"c":1}})", R"([0,["x",1],[]])"},
      {R"({"p":{"a":"x"}})", R"([1,"invalid args `p` for command `par`: missing field `b`",[]])"},
  };
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  std::uint64_t ranura = 0;
  for (const auto& [argumentos, esperado] : casos) puente.recibir(llamada(++ranura, "par", argumentos));
  esperar_respuestas(correo, std::size(casos));
  // Starts the count again so that the second loop walks slots 1 to 4 in the order in which the
  // first one handed them out.
  ranura = 0;
  for (const auto& [argumentos, esperado] : casos) {
    SCOPED_TRACE(argumentos);
    EXPECT_EQ(respuesta_de(correo, ++ranura), esperado);
  }
}

// A command that reads its argument text gets it as sent, with no value decoded first, even from a text that
// is no JSON; the others get the decoded value.
TEST(Puente, ACommandThatReadsItsTextGetsItUndecoded) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  // The spaces after the colon and the comma must come back in the answer; decoding and writing
  // the value again would be free to drop them.
  puente.recibir(llamada(1, "texto", R"({"a": [1, 2]})"));
  puente.recibir(llamada(2, "texto", "no es JSON"));
  esperar_respuestas(correo, 2);
  EXPECT_EQ(respuesta_de(correo, 1), R"([0,{"texto":"{\"a\": [1, 2]}","valor":false},[]])");
  EXPECT_EQ(respuesta_de(correo, 2), R"([0,{"texto":"no es JSON","valor":false},[]])");
  // The bridge took a table of its own, so the questions about the table are put to a fresh one. A
  // name that is not registered answers false, like a command that takes decoded values.
  TablaComandos t = tabla();
  EXPECT_TRUE(t.lee_su_texto("texto"));
  EXPECT_FALSE(t.lee_su_texto("eco"));
  EXPECT_FALSE(t.lee_su_texto("nada"));
  EXPECT_EQ(*t.firma("texto"), std::vector<std::string>{"todo text"});
}

// An argument nested deeper than the bridge reads is refused with a message; one at the limit is answered.
TEST(Puente, RefusesArgumentsNestedTooDeep) {
  // The outer object counts as one level, hence one array fewer than `niveles`: for 3 the text is
  // `{"valor":[[]]}`.
  const auto anidado = [](std::size_t niveles) {
    return R"({"valor":)" + std::string(niveles - 1, '[') + std::string(niveles - 1, ']') + "}";
  };
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  puente.recibir(llamada(1, "eco", anidado(100'000)));
  puente.recibir(llamada(2, "eco", anidado(json::kProfundidadMaxima + 1)));
  puente.recibir(llamada(3, "eco", anidado(json::kProfundidadMaxima)));
  esperar_respuestas(correo, 3);
  const std::string rechazo =
      R"([1,"invalid args `valor` for command `eco`: JSON nested deeper than 512 levels",[]])";
  EXPECT_EQ(respuesta_de(correo, 1), rechazo);
  EXPECT_EQ(respuesta_de(correo, 2), rechazo);
  // The answer holds the argument without its enclosing object, so 511 nested arrays remain of the
  // 512 levels sent.
  const std::string al_limite = std::string(json::kProfundidadMaxima - 1, '[') +
                                std::string(json::kProfundidadMaxima - 1, ']');
  EXPECT_EQ(respuesta_de(correo, 3), "[0," + al_limite + ",[]]");
}

// Names match exactly, so a capital letter or a trailing space makes another name. The origin is
// checked before the name is looked up: the unregistered `plugin:dialog|open` is "not found" from
// the page's own origin in slot 6, but "not allowed from origin null" in slot 10.
TEST(Puente, RefusesUnknownNamesForbiddenShellCommandsAndForeignCallers) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  const std::pair<Llamada, const char*> casos[] = {
      {llamada(1, "Eco"), "Command Eco not found"},
      {llamada(2, "eco "), "Command eco  not found"},
      {llamada(3, ""), "Command  not found"},
      {llamada(4, "plugin:dialog|message"), "Command plugin:dialog|message not allowed"},
      {llamada(5, "plugin:dialog|ask"), "Command plugin:dialog|ask not allowed"},
      {llamada(6, "plugin:dialog|open"), "Command plugin:dialog|open not found"},  // permitted, not registered here
      {llamada(7, "eco", R"({"valor":1})", "null"), "Command eco not allowed from origin null"},
      {llamada(8, "eco", R"({"valor":1})", "tolm://localhost"), "Command eco not allowed from origin tolm://localhost"},
      {llamada(9, "eco", R"({"valor":1})", propio, false), "Command eco not allowed from a frame"},
      {llamada(10, "plugin:dialog|open", "{}", "null"), "Command plugin:dialog|open not allowed from origin null"},
  };
  // Passes a copy of each call, since the loop below still needs the slots held in `casos`.
  for (const auto& [l, texto] : casos) puente.recibir(l);
  // Refusals never reach the blocking pool: one delivery has them all.
  correo.repartir();
  ASSERT_EQ(correo.respuestas.size(), std::size(casos));
  for (const auto& [l, texto] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(respuesta_de(correo, l.ranura), "[1," + json::cadena(texto) + ",[]]");
  }
}

TEST(Puente, ShellCommandsRunOnTheCallingThreadAndMayAnswerLater) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  std::optional<Contestador> guardado;
  std::thread::id hilo;
  // The handler receives a `Contestador` it may keep. Moving it out lets the call stay open after
  // the handler returns, as a dialog waiting for its user needs.
  puente.registrar_shell("plugin:dialog|open", [&](const Argumentos& a, Contestador c) {
    hilo = std::this_thread::get_id();
    EXPECT_EQ(a.comando, "plugin:dialog|open");
    guardado.emplace(std::move(c));
  });
  puente.recibir(llamada(1, "plugin:dialog|open", R"({"options":{}})"));
  // Holds before any delivery: the handler has already run inside `recibir`.
  EXPECT_EQ(hilo, std::this_thread::get_id());
  correo.repartir();
  EXPECT_TRUE(correo.respuestas.empty());
  guardado->resolver("/home/ana/tesis.tolm");
  guardado->resolver("otra vez");  // a slot answers once
  // Letting go of the `Contestador` once it has answered must not add another answer for the slot.
  guardado.reset();
  correo.repartir();
  ASSERT_EQ(correo.respuestas.size(), 1u);
  EXPECT_EQ(respuesta_de(correo, 1), R"([0,"/home/ana/tesis.tolm",[]])");
}

// Ids start at 1 and are given per listener, not per event: two listeners to the same event get 1
// and 2. Stopping one answers null, and a call without an event name is refused like any command
// missing a required key.
TEST(Puente, EventListeningHandsOutIds) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  puente.recibir(llamada(1, "plugin:event|listen", R"({"event":"tolm://abrir"})"));
  puente.recibir(llamada(2, "plugin:event|listen", R"({"event":"tolm://abrir"})"));
  puente.recibir(llamada(3, "plugin:event|unlisten", R"({"event":"tolm://abrir","id":1})"));
  puente.recibir(llamada(4, "plugin:event|listen", "{}"));
  correo.repartir();
  EXPECT_EQ(respuesta_de(correo, 1), "[0,1,[]]");
  EXPECT_EQ(respuesta_de(correo, 2), "[0,2,[]]");
  EXPECT_EQ(respuesta_de(correo, 3), "[0,null,[]]");
  EXPECT_EQ(respuesta_de(correo, 4),
            R"([1,"invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing )"
            R"(required key event",[]])");
}

TEST(Puente, BodiesRunOffTheCallingThread) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  puente.recibir(llamada(1, "hilo"));
  esperar_respuestas(correo, 1);
  std::ostringstream aqui;
  aqui << std::this_thread::get_id();
  // Thread ids are unique only among living threads; this thread lives through the whole test, so
  // a different text proves a different thread.
  EXPECT_NE(respuesta_de(correo, 1), "[0," + json::cadena(aqui.str()) + ",[]]");
}

TEST(Puente, ChannelRecordsAndEndMarkArriveBeforeTheAnswer) {
  CorreoPrueba correo;
  Puente puente(tabla(), correo.buzon, propio);
  // The number after the prefix is the channel's id. It heads every record and comes back in the
  // answer's list of closed channels.
  puente.recibir(llamada(1, "contar", R"({"n":500,"canal":"__CHANNEL__:8"})"));
  esperar_respuestas(correo, 1);
  EXPECT_EQ(respuesta_de(correo, 1), "[0,500,[8]]");
  // There is a single answer, so finding it last in the delivery order means that every channel
  // batch came before it.
  ASSERT_EQ(correo.orden.back(), "respuesta");
  std::vector<json::Valor> correo_canal;
  // Records come grouped in batches of no fixed size, so they are joined into one list before
  // counting. A batch that is not valid JSON makes `value()` throw and fails the test.
  for (const auto& l : correo.lotes) {
    const auto lote = json::leer(l).value();
    correo_canal.insert(correo_canal.end(), lote.begin(), lote.end());
  }
  // 500 records and the end mark. Each record is the channel, its position and the value sent; the
  // last two are equal here because `contar` sends its own counter.
  ASSERT_EQ(correo_canal.size(), 501u);
  for (std::uint64_t i = 0; i < 500; ++i) EXPECT_EQ(correo_canal[i], (json::Valor{8, i, i}));
  // The end mark has null in place of the position, followed by 500, the number of records sent,
  // which lets a receiver tell whether it has them all.
  EXPECT_EQ(correo_canal[500], json::leer("[8,null,500]").value());
}
