#include "json_puente.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace nerith;

TEST(JsonPuente, ReadsOneValueAndRefusesAnythingElse) {
  const auto v = json::leer(" {\"b\":1,\"a\":[true,null]} ");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::escribir(*v), R"({"b":1,"a":[true,null]})");  // members keep their order
  for (const char* malo : {"", "{", "{} x", "[1,]", "'a'", "nul"}) {
    SCOPED_TRACE(malo);
    const auto r = json::leer(malo);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
  }
}

TEST(JsonPuente, RefusesNestingPastTheLimit) {
  const auto anidado = [](std::size_t niveles, char abre, char cierra) {
    std::string t;
    for (std::size_t i = 0; i < niveles; ++i) t += abre == '{' ? R"({"a":)" : "[";
    t += "1";
    t += std::string(niveles, cierra);
    return t;
  };
  for (const auto& [abre, cierra] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    SCOPED_TRACE(abre);
    EXPECT_TRUE(json::leer(anidado(json::kProfundidadMaxima, abre, cierra)).has_value());
    for (const std::size_t niveles : {json::kProfundidadMaxima + 1, std::size_t{100'000}}) {
      SCOPED_TRACE(niveles);
      const auto r = json::leer(anidado(niveles, abre, cierra));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "JSON nested deeper than 512 levels");
    }
  }
  // Brackets inside texts open nothing, and depth that closes again does not add up.
  EXPECT_TRUE(json::leer("[\"" + std::string(1000, '[') + "\"]").has_value());
  std::string muchos = "[";
  for (int i = 0; i < 1000; ++i) muchos += (i ? "," : "") + std::string(300, '[') + std::string(300, ']');
  EXPECT_TRUE(json::leer(muchos + "]").has_value());
}

TEST(JsonPuente, KeepsIntegersApartFromFloats) {
  const std::pair<const char*, json::Valor::value_t> casos[] = {
      {"3", json::Valor::value_t::number_unsigned},
      {"-3", json::Valor::value_t::number_integer},
      {"3.0", json::Valor::value_t::number_float},
      {"3e0", json::Valor::value_t::number_float},
      {"18446744073709551615", json::Valor::value_t::number_unsigned},
      {"18446744073709551616", json::Valor::value_t::number_float},
  };
  for (const auto& [texto, tipo] : casos) {
    SCOPED_TRACE(texto);
    const auto v = json::leer(texto);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type(), tipo);
  }
}

TEST(JsonPuente, WritesCompactUtf8AndNeverFails) {
  json::Valor v = {{"texto", "año \"x\"\n\\"}, {"nan", std::nan("")}, {"inf", INFINITY}, {"lista", {1, 2.5}}};
  EXPECT_EQ(json::escribir(v), R"({"texto":"año \"x\"\n\\","nan":null,"inf":null,"lista":[1,2.5]})");
  EXPECT_EQ(json::cadena("a\xff"
                         "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(json::cadena(std::string("\0", 1)), R"("\u0000")");
}

TEST(JsonPuente, DescribesValuesForRefusals) {
  const std::pair<json::Valor, const char*> casos[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {json::Valor(std::int64_t{-1}), "integer `-1`"},
      {json::Valor(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {3.0, "floating point `3.0`"},
      {0.1, "floating point `0.1`"},
      {1e300, "floating point `1e+300`"},
      {"3", "string \"3\""},
      {json::Valor::array(), "sequence"},
      {json::Valor::object(), "map"},
  };
  for (const auto& [valor, texto] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(json::describir(valor), texto);
  }
}

TEST(JsonPuente, DescriptionIgnoresTheLocale) {
  // GTK sets the user's locale, which may write a decimal comma.
  const char* antes = std::setlocale(LC_NUMERIC, nullptr);
  const std::string guardado = antes ? antes : "C";
  for (const char* l : {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, l)) break;
  }
  EXPECT_EQ(json::describir(json::Valor(1.5)), "floating point `1.5`");
  EXPECT_EQ(json::escribir(json::Valor(2.25)), "2.25");
  std::setlocale(LC_NUMERIC, guardado.c_str());
}

namespace {

// What a diversion received: "[" for each start of the list, then each element as JSON text.
struct Recogido final : json::Desvio {
  std::vector<std::string> vistos;
  void empezar() override { vistos.push_back("["); }
  void elemento(const json::Valor& valor) override { vistos.push_back(json::escribir(valor)); }
};

}  // namespace

// The elements of one member's list reach the diversion as they are read and are not kept; everything else
// reads as `leer` reads it.
TEST(JsonPuente, DivertsTheElementsOfOneMembersList) {
  struct Caso {
    const char* texto;
    const char* leido;                 // the value read, or the refusal
    std::vector<std::string> vistos;  // what the diversion received
  };
  const Caso casos[] = {
      {R"({"nombre":"x","datos":[1,2,300]})", R"({"nombre":"x","datos":[]})", {"[", "1", "2", "300"}},
      {R"({"datos":[],"nombre":"x"})", R"({"datos":[],"nombre":"x"})", {"["}},
      // A nested list or object arrives empty, whatever it holds; a member of that name deeper down is no
      // concern of the diversion.
      {R"({"datos":[[7,[8]],{"a":1},-1,"t",1.5,null],"o":{"datos":[9]}})",
       R"({"datos":[],"o":{"datos":[9]}})", {"[", "[]", "{}", "-1", "\"t\"", "1.5", "null"}},
      // Named twice: the later list counts, as it does when read whole.
      {R"({"datos":[1],"datos":[2,3]})", R"({"datos":[]})", {"[", "1", "[", "2", "3"}},
      {R"({"datos":"ab"})", R"({"datos":"ab"})", {}},
      {R"([{"datos":[1]}])", R"([{"datos":[1]}])", {}},
      {R"({"datos":[1,2)", "", {"[", "1", "2"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    Recogido recogido;
    const auto leido = json::leer_desviando(c.texto, "datos", recogido);
    if (*c.leido == '\0') {
      ASSERT_FALSE(leido.has_value());
      EXPECT_EQ(leido.error(), json::leer(c.texto).error());
    } else {
      ASSERT_TRUE(leido.has_value()) << leido.error();
      EXPECT_EQ(json::escribir(*leido), c.leido);
    }
    EXPECT_EQ(recogido.vistos, c.vistos);
  }
  // The nesting limit holds inside the list too.
  Recogido recogido;
  const std::string hondo = R"({"datos":[)" + std::string(600, '[') + std::string(600, ']') + "]}";
  const auto r = json::leer_desviando(hondo, "datos", recogido);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "JSON nested deeper than 512 levels");
}

// The members each object names more than once are noted, per object and in the order of their second
// naming; the value keeps the last naming.
TEST(JsonPuente, NotesTheMembersAnObjectNamesTwice) {
  json::Repetidos repetidos;
  const auto v = json::leer(R"({"a":1,"b":{"x":1,"x":2,"y":3,"x":4,"y":5},"a":2,"c":[{"k":1,"k":2},{"k":1}],)"
                            R"("d":{"e":{"f":0,"f":1}},"r":{"s":0,"s":1},"r":{"s":2},"t":[[{"u":0,"u":1}]]})",
                            repetidos);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE(repetidos.de(v->at("b")).empty());  // nowhere to look before the value is situated
  repetidos.situar(*v);
  EXPECT_EQ((*v)["a"], 2);
  const std::pair<const char*, std::vector<std::string>> casos[] = {
      {"", {"a", "r"}},
      {"/b", {"x", "y"}},
      {"/c/0", {"k"}},
      {"/c/1", {}},
      {"/d", {}},
      {"/d/e", {"f"}},
      {"/a", {}},
      // The object kept is the later one, which names its member once.
      {"/r", {}},
      {"/t/0/0", {"u"}},
  };
  for (const auto& [puntero, esperado] : casos) {
    SCOPED_TRACE(puntero);
    EXPECT_EQ(repetidos.de(v->at(json::Valor::json_pointer(puntero))), esperado);
  }
  // Another value, even an equal copy, has no notes; nor has one read without the table.
  const json::Valor copia = *v;
  EXPECT_TRUE(repetidos.de(copia.at("b")).empty());
  EXPECT_TRUE(repetidos.de(json::leer(R"({"a":1,"a":2})").value()).empty());
}
