/*
 * Exercises the command table, which maps a command name to a body and turns JSON arguments into
 * that body's typed parameters. Each test builds its own table, registers small bodies with their
 * argument descriptions, and usually runs them through one helper that parses, looks up and calls.
 * The outcome is then compared piece by piece: the result or error text, the failure code with its
 * parameters, and the channels to close. Just the channel test supplies a mailbox, whose traffic
 * it reads after the calls have returned.
 */
#include "ventana/tabla_comandos.h"

#include <gtest/gtest.h>

#include "ventana/correo_prueba.h"

using namespace nerith;

namespace {

// Hands the task the parse outcome itself, failed or not, so a test can run a command on text that
// is not JSON. The task receives a pointer to a local, valid only for the duration of the call.
Desenlace correr(const TablaComandos& t, std::string_view nombre, std::string_view argumentos,
                 std::shared_ptr<Buzon> buzon = nullptr) {
  const auto valor = json::leer(argumentos);
  const Tarea* tarea = t.buscar(nombre);
  EXPECT_NE(tarea, nullptr) << nombre;
  return (*tarea)(Argumentos{nombre, &valor, {std::move(buzon)}});
}

}  // namespace

TEST(TablaComandos, NamesMatchExactly) {
  TablaComandos t;
  for (const char* n : {"biblioteca", "abrir", "citar", "ficheros_pendientes", "guardar_anotaciones"}) {
    t.registrar(n, []() -> Resultado { return nada(); });
  }
  EXPECT_EQ(t.cantidad(), 5u);
  for (const char* n : {"biblioteca", "abrir", "citar", "ficheros_pendientes", "guardar_anotaciones"}) {
    EXPECT_NE(t.buscar(n), nullptr) << n;
  }
  using namespace std::string_view_literals;
  // The views carry their length, so "citar\0"sv is six characters and differs from "citar"; a
  // plain C string would end at the NUL and match. The other names vary in case, a trailing space,
  // or one letter missing or added.
  for (const auto n : {"Biblioteca"sv, "biblioteca "sv, ""sv, "abri"sv, "abrirr"sv, "plugin:dialog|open"sv, "citar\0"sv}) {
    EXPECT_EQ(t.buscar(n), nullptr) << n;
  }
}

TEST(TablaComandos, FirstRegistrationOfANameStays) {
  TablaComandos t;
  t.registrar("medida", []() -> Resultado { return 1; });
  // The second body is dropped, not swapped in: the count stays at 1, the call below yields 1, and
  // the name is kept in the list of repeats.
  t.registrar("medida", []() -> Resultado { return 2; });
  EXPECT_EQ(t.cantidad(), 1u);
  EXPECT_EQ(*correr(t, "medida", "{}").resultado, 1);
  EXPECT_EQ(t.repetidos(), std::vector<std::string>{"medida"});
}

// The least a record needs to be described here: the name shown in the signature, "l record
// Coleccion", and the tuple of its members. No test decodes one.
struct ColeccionDePrueba {
  std::string id;
  static constexpr std::string_view nombre_registro = "Coleccion";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"id"});
};

TEST(TablaComandos, KeepsEachCommandsArgumentsInWords) {
  TablaComandos t;
  // The generic body accepts whatever types the descriptions produce, so one registration covers
  // them all. It is never run; only its signature is read.
  t.registrar("todo", [](auto&&...) -> Resultado { return nada(); }, arg::Texto{"a"}, arg::TextoOpcional{"b"},
              arg::Booleano{"c"}, arg::Entero{"d"}, arg::Cuenta{"e"}, arg::Numero{"f"}, arg::Octetos{"g"},
              arg::Textos{"h"}, arg::Valor{"i"}, arg::ValorOpcional{"j"}, arg::Canal{"k"},
              arg::Registro<ColeccionDePrueba>{"l"});
  t.registrar("nada", []() -> Resultado { return nada(); });
  EXPECT_EQ(*t.firma("todo"),
            (std::vector<std::string>{"a text", "b opt text", "c boolean", "d integer", "e count", "f number",
                                      "g byte list", "h list of texts", "i JSON value", "j opt JSON value",
                                      "k channel", "l record Coleccion"}));
  // A known command without arguments has an empty signature, while an unknown name gives a null
  // pointer.
  EXPECT_TRUE(t.firma("nada")->empty());
  EXPECT_EQ(t.firma("otra"), nullptr);
  EXPECT_EQ(t.nombres(), (std::vector<std::string>{"nada", "todo"}));
}

TEST(TablaComandos, DecodesInOrderAndRunsTheBodyOnlyWhenAllFit) {
  TablaComandos t;
  int llamadas = 0;
  t.registrar(
      "unidades",
      [&](const std::string& id, std::int64_t desde, std::int64_t hasta) -> Resultado {
        ++llamadas;
        return json::Valor{id, desde, hasta};
      },
      arg::Texto{"id"}, arg::Entero{"desde"}, arg::Entero{"hasta"});
  // Decoding follows the order of registration, not that of the JSON, and stops at the first
  // misfit. The second case has three faults and reports `id`; with `id` given, the third reports
  // `desde` although `hasta` comes earlier in its text. A fraction such as 3.5 is refused, not
  // truncated.
  const std::pair<const char*, Contestacion> casos[] = {
      {R"({"id":"d","desde":-1,"hasta":3})", json::Valor{"d", -1, 3}},
      {R"({"hasta":3.5,"desde":"0"})", std::unexpected("invalid args `id` for command `unidades`: command unidades "
                                                        "missing required key id")},
      {R"({"id":"d","hasta":3.5,"desde":"0"})",
       std::unexpected("invalid args `desde` for command `unidades`: invalid type: string \"0\", expected i64")},
      {R"({"id":"d","desde":0,"hasta":3.5})",
       std::unexpected("invalid args `hasta` for command `unidades`: invalid type: floating point `3.5`, expected i64")},
  };
  for (const auto& [argumentos, esperado] : casos) {
    SCOPED_TRACE(argumentos);
    EXPECT_EQ(correr(t, "unidades", argumentos).resultado, esperado);
  }
  // Of the four calls only the first decoded completely, so the body ran once.
  EXPECT_EQ(llamadas, 1);
}

// A body fails with a code for the page, and parameters; only a refused argument carries none.
TEST(TablaComandos, AFailureKeepsItsCodeApartFromItsMessage) {
  TablaComandos t;
  t.registrar(
      "guardar",
      [](bool lleno) -> Resultado {
        if (lleno) return std::unexpected(Fallo(codigo::sin_espacio, {{"ruta", "/a/b.bib"}}, "No cabe."));
        return nada();
      },
      arg::Booleano{"lleno"});
  // Takes the error number as an argument, so each row below can choose its own system error.
  t.registrar("sistema", [](std::int64_t numero) -> Resultado { return std::unexpected(fallo_de_errno(static_cast<int>(numero))); },
              arg::Entero{"errno"});
  // An absent `mensaje` means the command is expected to succeed, with an empty code and no
  // parameters.
  struct Caso {
    const char* nombre;
    const char* argumentos;
    std::optional<std::string> mensaje;
    std::string codigo;
    Parametros parametros;
  };
  // Different numbers may share a code: 28 and 122 both give "sin_espacio", and their messages
  // still tell them apart.
  const Caso casos[] = {
      {"guardar", R"({"lleno":true})", "No cabe.", "sin_espacio", {{"ruta", "/a/b.bib"}}},
      {"guardar", R"({"lleno":false})", std::nullopt, "", {}},
      {"sistema", R"({"errno":30})", "Read-only file system (os error 30)", "solo_lectura", {}},
      {"sistema", R"({"errno":13})", "Permission denied (os error 13)", "sin_permiso", {}},
      {"sistema", R"({"errno":36})", "File name too long (os error 36)", "nombre_largo", {}},
      {"sistema", R"({"errno":28})", "No space left on device (os error 28)", "sin_espacio", {}},
      {"sistema", R"({"errno":122})", "Disk quota exceeded (os error 122)", "sin_espacio", {}},
      {"sistema", R"({"errno":2})", "No such file or directory (os error 2)", "no_encontrado", {}},
      // An error number without a condition of its own: the system's, with its number.
      {"sistema", R"({"errno":32})", "Broken pipe (os error 32)", "sistema", {{"errno", "32"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos);
    const Desenlace d = correr(t, c.nombre, c.argumentos);
    EXPECT_EQ(d.resultado ? std::nullopt : std::optional(d.resultado.error()), c.mensaje);
    EXPECT_EQ(d.codigo, c.codigo);
    EXPECT_EQ(d.parametros, c.parametros);
  }
  // The number 3 is not a boolean, so the body never runs; the empty code is what separates this
  // refusal from a failure of the body.
  const Desenlace rechazada = correr(t, "guardar", R"({"lleno":3})");
  EXPECT_FALSE(rechazada.resultado);
  EXPECT_EQ(rechazada.codigo, "");
}

TEST(TablaComandos, CommandWithoutArgumentsIgnoresWhatItIsGiven) {
  TablaComandos t;
  t.registrar("biblioteca", []() -> Resultado { return json::Valor::array(); });
  // With no arguments declared nothing is decoded, so even text that fails to parse does not stop
  // the body.
  for (const char* argumentos : {"{}", R"({"x":1})", "null", "[1]", "no es json"}) {
    SCOPED_TRACE(argumentos);
    EXPECT_EQ(correr(t, "biblioteca", argumentos).resultado, json::Valor::array());
  }
}

TEST(TablaComandos, ChannelsCloseWhenTheBodyReturnsOrTheCallIsRefused) {
  CorreoPrueba correo;
  TablaComandos t;
  t.registrar(
      "importar",
      [](const std::vector<std::string>& rutas, Canal& canal) -> Resultado {
        for (const auto& r : rutas) canal.enviar({{"fase", "importar"}, {"detalle", r}});
        return rutas.size();
      },
      arg::Textos{"rutas"}, arg::Canal{"canal"});
  // The channel is declared before the text, so it is already decoded when the missing `prompt`
  // causes the refusal.
  t.registrar(
      "generar", [](Canal&, const std::string&) -> Resultado { return nada(); }, arg::Canal{"canal"},
      arg::Texto{"prompt"});

  const auto d = correr(t, "importar", R"({"rutas":["a","b"],"canal":"__CHANNEL__:4"})", correo.buzon);
  EXPECT_EQ(d.resultado, json::Valor(2));
  EXPECT_EQ(d.canales, std::vector<std::uint32_t>{4});
  // The channel decoded before the refusal is closed empty; the body did not run.
  const auto r = correr(t, "generar", R"({"canal":"__CHANNEL__:5"})", correo.buzon);
  EXPECT_FALSE(r.resultado.has_value());
  EXPECT_EQ(r.canales, std::vector<std::uint32_t>{5});
  // A channel that never decoded is not reported.
  const auto s = correr(t, "importar", R"({"rutas":[1],"canal":"__CHANNEL__:6"})", correo.buzon);
  EXPECT_TRUE(s.canales.empty());

  correo.repartir();
  // Messages read [channel, index, content], and a close reads [channel, null, number of messages
  // sent]. Channel 4 sent indexes 0 and 1 and closes with 2; channel 5 closes with 0; channel 6
  // leaves no trace.
  EXPECT_EQ(correo.lotes, (std::vector<std::string>{
                              R"([[4,0,{"fase":"importar","detalle":"a"}],[4,1,{"fase":"importar","detalle":"b"}],)"
                              R"([4,null,2],[5,null,0]])"}));
}
