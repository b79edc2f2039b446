/*
 * Pins down how a command's JSON arguments become typed values, and the exact wording of each
 * refusal. The first test decodes bare values through the kinds in `arg`; the later ones go
 * through leer_argumento, which finds a key in the call's arguments and adds the key and the
 * command to the refusal. The two records below exist only to exercise arg::Registro. The last
 * test follows a channel from its text form to the messages delivered to the caller's mailbox.
 */
#include "ventana/argumentos.h"

#include <gtest/gtest.h>

#include "ventana/correo_prueba.h"

using namespace nerith;

namespace {

// A record with required members only. `nombre_registro` is the name that refusals show ("expected
// struct Coleccion"), and the order of `miembros` is the order in which the array form is read:
// ["c1","Tesis",[]] gives id, nombre, items.
struct Coleccion {
  std::string id, nombre;
  std::vector<std::string> items;

  static constexpr std::string_view nombre_registro = "Coleccion";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"id"}, arg::Texto{"nombre"}, arg::Textos{"items"});
};

// A record with an optional member: `limite` may be missing or null, and both decode to no value.
// In the array form it comes second, as in ["q",30].
struct Peticion {
  std::string consulta;
  std::optional<std::uint64_t> limite;

  static constexpr std::string_view nombre_registro = "PeticionBusqueda";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"consulta"}, arg::Opcional<arg::Cuenta>{"limite"});
};

// For JSON known to be valid: value() throws on text that doesn't parse, so the test of broken
// text calls json::leer itself.
json::Valor J(std::string_view texto) { return json::leer(texto).value(); }

// Decodes one value by kind `K`, read as the bridge reads a call (noting the members named twice), and
// answers the decoded value as JSON text, or "!" and the refusal.
template <class K>
std::string leer(std::string_view texto) {
  // Repeated members are noted during the parse and then tied to the parsed value by situar,
  // before the kind reads that same value. This is what lets
  // {"consulta":"q","limite":null,"limite":3} be refused instead of one of the two limits being
  // taken.
  json::Repetidos repetidos;
  const auto valor = json::leer(texto, repetidos).value();
  repetidos.situar(valor);
  auto r = K::leer(valor, {nullptr, &repetidos});
  if (!r) return "!" + r.error().texto;
  // Records are written as arrays of their members, so one string shows which value landed in
  // which member.
  if constexpr (std::is_same_v<typename K::Tipo, Coleccion>) {
    return json::escribir({r->id, r->nombre, r->items});
  } else if constexpr (std::is_same_v<typename K::Tipo, Peticion>) {
    return json::escribir({r->consulta, r->limite ? json::Valor(*r->limite) : json::Valor()});
  } else if constexpr (std::is_same_v<typename K::Tipo, std::optional<std::string>>) {
    // The bare word "absent" can't be confused with a decoded text, which is written with its JSON
    // quotes: an empty string gives two quote marks.
    return r->has_value() ? json::cadena(**r) : "absent";
  } else if constexpr (std::is_same_v<typename K::Tipo, std::optional<json::Valor>>) {
    return r->has_value() ? json::escribir(**r) : "absent";
  } else {
    return json::escribir(json::Valor(*r));
  }
}

// Each instance of `leer` has the same signature, so a plain function pointer lets one table mix
// kinds whose decoded types differ.
struct Caso {
  std::string (*leer)(std::string_view);
  const char* entrada;
  const char* esperado;
};

}  // namespace

// The refusals separate a wrong type from a value out of range. 9223372036854775808 is one past
// the largest i64 and is still an integer, so it is an invalid value; 18446744073709551616 is one
// past the largest u64, is read as floating point, and so is an invalid type. 3.0 and 3e0 are
// refused as integers though they are whole, while arg::Numero takes the integer 3 and gives 3.0.
// A record ignores members it doesn't know, but its array form must have the exact length.
TEST(Argumentos, EachKindAcceptsOnlyItsOwnJsonType) {
  const Caso casos[] = {
      {leer<arg::Texto>, R"("año")", R"("año")"},
      {leer<arg::Texto>, "null", "!invalid type: null, expected a string"},
      {leer<arg::Texto>, "3", "!invalid type: integer `3`, expected a string"},
      {leer<arg::TextoOpcional>, "null", "absent"},
      {leer<arg::TextoOpcional>, R"("")", R"("")"},
      {leer<arg::TextoOpcional>, "false", "!invalid type: boolean `false`, expected a string"},
      {leer<arg::Booleano>, "true", "true"},
      {leer<arg::Booleano>, "1", "!invalid type: integer `1`, expected a boolean"},
      {leer<arg::Entero>, "3", "3"},
      {leer<arg::Entero>, "-1", "-1"},
      {leer<arg::Entero>, "-0", "0"},
      {leer<arg::Entero>, "9223372036854775807", "9223372036854775807"},
      {leer<arg::Entero>, "-9223372036854775808", "-9223372036854775808"},
      {leer<arg::Entero>, "9223372036854775808", "!invalid value: integer `9223372036854775808`, expected i64"},
      {leer<arg::Entero>, "3.0", "!invalid type: floating point `3.0`, expected i64"},
      {leer<arg::Entero>, "3e0", "!invalid type: floating point `3.0`, expected i64"},
      {leer<arg::Entero>, R"("3")", "!invalid type: string \"3\", expected i64"},
      {leer<arg::Cuenta>, "18446744073709551615", "18446744073709551615"},
      {leer<arg::Cuenta>, "0", "0"},
      {leer<arg::Cuenta>, "-1", "!invalid value: integer `-1`, expected u64"},
      {leer<arg::Cuenta>, "18446744073709551616", "!invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {leer<arg::Numero>, "3", "3.0"},
      {leer<arg::Numero>, "-2.5e-1", "-0.25"},
      {leer<arg::Numero>, "true", "!invalid type: boolean `true`, expected f64"},
      {leer<arg::Octetos>, "[0,255]", "[0,255]"},
      {leer<arg::Octetos>, "[]", "[]"},
      {leer<arg::Octetos>, "[256]", "!invalid value: integer `256`, expected u8"},
      {leer<arg::Octetos>, "[1,-1]", "!invalid value: integer `-1`, expected u8"},
      {leer<arg::Octetos>, "[1.0]", "!invalid type: floating point `1.0`, expected u8"},
      {leer<arg::Octetos>, R"("AAE=")", "!invalid type: string \"AAE=\", expected a sequence"},
      {leer<arg::Textos>, R"(["b","a"])", R"(["b","a"])"},
      {leer<arg::Textos>, R"(["a",null])", "!invalid type: null, expected a string"},
      {leer<arg::Textos>, "{}", "!invalid type: map, expected a sequence"},
      {leer<arg::Valor>, "null", "null"},
      {leer<arg::Valor>, R"({"z":1,"a":[2]})", R"({"z":1,"a":[2]})"},
      {leer<arg::ValorOpcional>, "null", "absent"},
      {leer<arg::ValorOpcional>, "0", "0"},
      {leer<arg::Registro<Coleccion>>, R"({"id":"c1","nombre":"Tesis","items":["x"],"color":"rojo"})",
       R"(["c1","Tesis",["x"]])"},
      {leer<arg::Registro<Coleccion>>, R"(["c1","Tesis",[]])", R"(["c1","Tesis",[]])"},
      {leer<arg::Registro<Coleccion>>, R"({"id":"c1","nombre":"Tesis"})", "!missing field `items`"},
      {leer<arg::Registro<Coleccion>>, R"({"id":"c1","nombre":"Tesis","items":null})",
       "!invalid type: null, expected a sequence"},
      {leer<arg::Registro<Coleccion>>, R"(["c1","Tesis"])", "!invalid length 2, expected struct Coleccion with 3 elements"},
      {leer<arg::Registro<Coleccion>>, R"("c1")", "!invalid type: string \"c1\", expected struct Coleccion"},
      {leer<arg::Registro<Coleccion>>, "null", "!invalid type: null, expected struct Coleccion"},
      // A member named twice is refused, the first repeated in the text named; a member the record lacks may
      // repeat.
      {leer<arg::Registro<Coleccion>>, R"({"id":"c1","nombre":"Tesis","items":[],"id":"c2"})", "!duplicate field `id`"},
      {leer<arg::Registro<Coleccion>>, R"({"items":[],"nombre":"a","id":"b","nombre":"c","items":["x"]})",
       "!duplicate field `nombre`"},
      {leer<arg::Registro<Coleccion>>, R"({"id":"c1","nombre":"Tesis","items":[],"color":1,"color":2})",
       R"(["c1","Tesis",[]])"},
      {leer<arg::Registro<Peticion>>, R"({"consulta":"q","limite":null,"limite":3})", "!duplicate field `limite`"},
      {leer<arg::Registro<Peticion>>, R"({"consulta":"q"})", R"(["q",null])"},
      {leer<arg::Registro<Peticion>>, R"({"consulta":"q","limite":null})", R"(["q",null])"},
      {leer<arg::Registro<Peticion>>, R"(["q",30])", R"(["q",30])"},
      {leer<arg::Registro<Peticion>>, R"({"consulta":"q","limite":-30})", "!invalid value: integer `-30`, expected u64"},
  };
  for (const auto& c : casos) {
    // Names the input in a failure's message, since the cases share one assertion.
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(c.leer(c.entrada), c.esperado);
  }
}

// Arguments that aren't an object, such as [] or null, are refused just as an object without the
// key is. A key that is present with null gets a different refusal, about its type.
TEST(Argumentos, RefusalsNameTheKeyAndTheCommand) {
  struct CasoArg {
    const char* argumentos;
    const char* esperado;  // empty: decodes
  };
  const CasoArg casos[] = {
      {R"({"id":"x"})", ""},
      {R"({"id":"x","otro":1})", ""},
      {"{}", "invalid args `id` for command `quitar`: command quitar missing required key id"},
      {"[]", "invalid args `id` for command `quitar`: command quitar missing required key id"},
      {"null", "invalid args `id` for command `quitar`: command quitar missing required key id"},
      {R"({"id":null})", "invalid args `id` for command `quitar`: invalid type: null, expected a string"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos);
    // The whole result of the parse is handed over by pointer, not just the value, so that a
    // failed parse can be reported too. It must outlive the Argumentos that points to it.
    const std::expected<json::Valor, std::string> valor = J(c.argumentos);
    const auto r = leer_argumento(arg::Texto{"id"}, Argumentos{"quitar", &valor, {}});
    // Success becomes an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error(), c.esperado);
  }
}

TEST(Argumentos, OptionalKindsTreatAbsentAndNullAlike) {
  // The lone 7 is not an object, and an optional key then counts as absent instead of being
  // refused.
  for (const char* texto : {"{}", R"({"unidad":null})", "7"}) {
    SCOPED_TRACE(texto);
    const std::expected<json::Valor, std::string> valor = J(texto);
    const Argumentos a{"fragmentos", &valor, {}};
    const auto unidad = leer_argumento(arg::TextoOpcional{"unidad"}, a);
    // Two levels: the outer one says the argument was not refused, the inner one whether it holds
    // a value.
    ASSERT_TRUE(unidad.has_value());
    EXPECT_FALSE(unidad->has_value());
    const auto fin = leer_argumento(arg::ValorOpcional{"unidad"}, a);
    ASSERT_TRUE(fin.has_value());
    EXPECT_FALSE(fin->has_value());
  }
  // The JSON-value kind takes null as a value, but the key must be there.
  const std::expected<json::Valor, std::string> con_null = J(R"({"ancla":null})");
  const auto ancla = leer_argumento(arg::Valor{"ancla"}, Argumentos{"citar", &con_null, {}});
  ASSERT_TRUE(ancla.has_value());
  EXPECT_TRUE(ancla->is_null());
}

TEST(Argumentos, ArgumentTextThatIsNotJsonRefusesTheFirstArgument) {
  // The text is cut off after the key. The parse error stays in `valor` and comes out only when an
  // argument is read.
  const std::expected<json::Valor, std::string> valor = json::leer("{\"id\":");
  const auto r = leer_argumento(arg::Texto{"id"}, Argumentos{"abrir", &valor, {}});
  ASSERT_FALSE(r.has_value());
  // Only the start is compared, because what follows is the parser's own wording.
  EXPECT_TRUE(r.error().starts_with("invalid args `id` for command `abrir`: ")) << r.error();
}

// Two forms of refusal. A missing key or a value that isn't a string is reported with the key and
// the command, as for other kinds; a string that isn't the prefix followed by an unsigned number
// gets a sentence of its own, without either. An empty number and -1 both fall in the second
// group.
TEST(Argumentos, MalformedChannelTextStandsAlone) {
  const std::pair<const char*, const char*> casos[] = {
      {R"({"canal":12})", "invalid args `canal` for command `importar`: invalid type: integer `12`, expected a string"},
      {R"({"canal":"__CHANNEL__:"})",
       "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"canal":"__CHANNEL__:-1"})",
       "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"canal":"canal"})", "invalid channel value `canal`, expected a string in the `__CHANNEL__:ID` format"},
      {"{}", "invalid args `canal` for command `importar`: command importar missing required key canal"},
  };
  for (const auto& [texto, esperado] : casos) {
    SCOPED_TRACE(texto);
    const std::expected<json::Valor, std::string> valor = J(texto);
    const auto r = leer_argumento(arg::Canal{"canal"}, Argumentos{"importar", &valor, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), esperado);
  }
}

TEST(Argumentos, ChannelIsBoundToTheCallersMailbox) {
  CorreoPrueba correo;
  const std::expected<json::Valor, std::string> valor = J(R"({"canal":"__CHANNEL__:12"})");
  {
    // The mailbox goes in with the arguments, and the channel decoded from them sends to it. The
    // inner block ends the channel's life before the delivery below.
    auto canal = leer_argumento(arg::Canal{"canal"}, Argumentos{"importar", &valor, {correo.buzon}});
    ASSERT_TRUE(canal.has_value());
    EXPECT_EQ(canal->numero(), 12u);
    canal->enviar("x");
  }
  correo.repartir();
  // One batch with two entries, both under channel 12: the message "x" with index 0, then a
  // closing entry with null in the index's place. If the channel were still alive at repartir, the
  // closing entry could not be expected here.
  EXPECT_EQ(correo.lotes, (std::vector<std::string>{R"([[12,0,"x"],[12,null,1]])"}));
}
