/*
 * Pins the exact JSON text in which entries and collections are saved, and the rules for reading
 * that text back. Two sample entries and two hand-written texts form matching pairs. The golden
 * tests compare the writer with the texts byte for byte, the round trips feed the writer's output
 * to the reader, and the refusal tests damage the minimal text one member at a time. A change to
 * the saved format therefore has to be made in a sample and its text together.
 */
#include "nucleo/biblioteca_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nerith {
namespace {

// Leaves every optional member unset, so it shows what the writer does without them: `anio`
// appears as null, while `ruta`, `abierto`, `ultimaUnidad`, `miniatura` and `fichero` do not
// appear at all. The quotes in the title check escaping. `kMinima` must spell these same values.
Entrada entrada_minima() {
  Entrada e;
  e.id = std::string(64, 'a');
  e.source_sha256 = std::string(64, 'b');
  e.nombre = "Obra.tolm";
  e.titulo = "Título \"entre comillas\"";
  e.autores = "Ana; Luis";
  e.tipo = "pdf";
  e.version = "5.0";
  e.unidades = 12;
  e.bytes = 4096;
  e.anadido = "2026-01-02T03:04:05Z";
  return e;
}

// Sets the optional members that the minimal entry leaves out, with values at the edges: a
// negative year, a negative time and sizes at the top of their range.
Entrada entrada_completa() {
  Entrada e = entrada_minima();
  e.anio = -44;
  e.legacy = true;
  e.espacios = {"m@256", "n@768"};
  e.ruta = "/docs/Obra.tolm";
  e.abierto = "2026-02-03T04:05:06Z";
  e.ultimaUnidad = 7;
  e.miniatura = "data:image/png;base64,AAAA";
  // This is 2^64 - 1, the largest unsigned 64-bit value. A double would round it to 2^64, so the
  // golden digits only match if the number stays an integer all the way.
  e.bytes = 18446744073709551615u;
  e.fichero = tolm::format::FileIdentity{65024, 18446744073709551615u, 4096, 1797465319613554059, -1};
  return e;
}

// The inner lines carry the indentation of an element inside the array, but the opening brace does
// not. That is why the tests put "[\n  " before it and "\n]" after it.
const std::string kMinima = std::string(R"({
    "id": ")") + std::string(64, 'a') + R"(",
    "source_sha256": ")" + std::string(64, 'b') + R"(",
    "nombre": "Obra.tolm",
    "titulo": "Título \"entre comillas\"",
    "autores": "Ana; Luis",
    "anio": null,
    "tipo": "pdf",
    "version": "5.0",
    "legacy": false,
    "unidades": 12,
    "bytes": 4096,
    "espacios": [],
    "anadido": "2026-01-02T03:04:05Z"
  })";

// The order of members is part of the format: `ruta` stands between `espacios` and `anadido`, and
// the other optional members follow `anadido`.
const std::string kCompleta = std::string(R"({
    "id": ")") + std::string(64, 'a') + R"(",
    "source_sha256": ")" + std::string(64, 'b') + R"(",
    "nombre": "Obra.tolm",
    "titulo": "Título \"entre comillas\"",
    "autores": "Ana; Luis",
    "anio": -44,
    "tipo": "pdf",
    "version": "5.0",
    "legacy": true,
    "unidades": 12,
    "bytes": 18446744073709551615,
    "espacios": [
      "m@256",
      "n@768"
    ],
    "ruta": "/docs/Obra.tolm",
    "anadido": "2026-01-02T03:04:05Z",
    "abierto": "2026-02-03T04:05:06Z",
    "ultimaUnidad": 7,
    "miniatura": "data:image/png;base64,AAAA",
    "fichero": {
      "dispositivo": 65024,
      "nodo": 18446744073709551615,
      "bytes": 4096,
      "modificado_ns": 1797465319613554059,
      "cambiado_ns": -1
    }
  })";

// Compares whole texts, so a change of spacing, member order or escaping fails here even if the
// reader would still accept the result.
TEST(TextoEntradas, GoldenBytes) {
  EXPECT_EQ(texto_entradas({}), "[]");
  EXPECT_EQ(texto_entradas({entrada_minima()}), "[\n  " + kMinima + "\n]");
  EXPECT_EQ(texto_entradas({entrada_completa(), entrada_minima()}), "[\n  " + kCompleta + ",\n  " + kMinima + "\n]");
  // An unset year still counts as a member because it is written as null; the five other optional
  // ones are absent, which leaves 13.
  EXPECT_EQ(a_json(entrada_minima()).size(), 13u);
  // The page is sent no file's identity; the library's file keeps it.
  EXPECT_EQ(a_json(entrada_completa()).size(), 17u);
  // The 13 members of the minimal entry plus `ruta`, `abierto`, `ultimaUnidad` and `miniatura`
  // make 17; `fichero` is the eighteenth.
  EXPECT_EQ(a_json_guardada(entrada_completa()).size(), 18u);
}

TEST(TextoColecciones, GoldenBytes) {
  EXPECT_EQ(texto_colecciones({}), "[]");
  const std::vector<Coleccion> dos = {{"c1", "Clásicos", {"x", "y"}}, {"c2", "Vacía", {}}};
  EXPECT_EQ(texto_colecciones(dos), R"([
  {
    "id": "c1",
    "nombre": "Clásicos",
    "items": [
      "x",
      "y"
    ]
  },
  {
    "id": "c2",
    "nombre": "Vacía",
    "items": []
  }
])");
}

// `a_json` leaves the file's identity out, so comparing the two JSON values alone would miss a
// lost `fichero`; it is compared separately.
void esperar_iguales(const Entrada& a, const Entrada& b) {
  EXPECT_EQ(a_json(a), a_json(b));
  EXPECT_EQ(a.fichero, b.fichero);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.anio, b.anio);
  EXPECT_EQ(a.ruta, b.ruta);
  EXPECT_EQ(a.ultimaUnidad, b.ultimaUnidad);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.espacios, b.espacios);
}

// White space around the array is accepted, and the entries come back in the order in which they
// were written.
TEST(LeerEntradas, ReadsWhatItWritesInOrder) {
  const std::vector<Entrada> escritas = {entrada_completa(), entrada_minima()};
  auto leidas = leer_entradas("\n\t " + texto_entradas(escritas) + " \n");
  ASSERT_TRUE(leidas.has_value()) << leidas.error();
  ASSERT_EQ(leidas->size(), 2u);
  esperar_iguales((*leidas)[0], escritas[0]);
  esperar_iguales((*leidas)[1], escritas[1]);
}

// JSON holds UTF-8 only: a path that is not UTF-8 is kept as the address that holds its bytes and read back
// byte for byte; every other `ruta`, those of earlier files included, reads as the path it spells.
TEST(LeerEntradas, ARutaKeepsTheBytesOfItsPath) {
  struct Caso {
    std::string ruta;      // in memory: the bytes that name the file
    std::string escrita;   // in the file
  };
  const Caso casos[] = {
      {"/home/ana/Obra.tolm", "/home/ana/Obra.tolm"},
      {"/home/ana/año/Obra%E9.tolm", "/home/ana/año/Obra%E9.tolm"},
      {"/home/ana/caf\xE9.tolm", "file:///home/ana/caf%E9.tolm"},
      {"/home/ana/caf\xEF\xBF\xBD.tolm", "/home/ana/caf\xEF\xBF\xBD.tolm"},  // as an earlier version repaired it
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.escrita);
    Entrada e = entrada_minima();
    e.ruta = c.ruta;
    const std::string texto = texto_entradas({e});
    EXPECT_NE(texto.find("\"ruta\": \"" + c.escrita + "\""), std::string::npos) << texto;
    auto leidas = leer_entradas(texto);
    ASSERT_TRUE(leidas.has_value()) << leidas.error();
    EXPECT_EQ(leidas->front().ruta, c.ruta);
  }
}

TEST(LeerEntradas, OptionalMembersMayBeNullAndUnknownMembersAreSkipped) {
  std::string texto = "[" + kMinima + "]";
  // The last closing brace belongs to the entry itself, so the new members land after `anadido`,
  // still inside the object.
  texto.insert(texto.rfind('}'),
               R"(, "ruta": null, "abierto": null, "ultimaUnidad": null, "miniatura": null, "otra": {"x": [1, 2]})");
  auto leidas = leer_entradas(texto);
  ASSERT_TRUE(leidas.has_value()) << leidas.error();
  ASSERT_EQ(leidas->size(), 1u);
  esperar_iguales(leidas->front(), entrada_minima());
  // The member of no meaning is gone from the next save.
  EXPECT_EQ(texto_entradas(*leidas), "[\n  " + kMinima + "\n]");
}

// One good entry with one member's text replaced (`de` found in the golden text, `a` in its place).
struct Defecto {
  std::string caso;
  std::string de;
  std::string a;
};

TEST(LeerEntradas, RefusesTheWholeFileForOneBadEntry) {
  // The numbers sit just past their limits: 18446744073709551616 is 2^64 and 9223372036854775808
  // is 2^63, one more than a signed 64-bit integer holds. A float is refused even when whole, as
  // 12.0 is, and a member given first as null still counts as given.
  const std::vector<Defecto> defectos = {
      {"member given twice", R"("tipo": "pdf",)", R"("tipo": "pdf", "tipo": "epub",)"},
      {"optional member given twice", R"("anio": null,)", R"("anio": null, "anio": 3,)"},
      {"fraction for an integer", R"("unidades": 12,)", R"("unidades": 12.5,)"},
      {"whole float for an integer", R"("unidades": 12,)", R"("unidades": 12.0,)"},
      {"float for the optional year", R"("anio": null,)", R"("anio": 1999.0,)"},
      {"negative size", R"("bytes": 4096,)", R"("bytes": -1,)"},
      {"size beyond 64 bits", R"("bytes": 4096,)", R"("bytes": 18446744073709551616,)"},
      {"units beyond signed 64 bits", R"("unidades": 12,)", R"("unidades": 9223372036854775808,)"},
      {"missing required member", R"("titulo": "Título \"entre comillas\"",)", ""},
      {"null for a required member", R"("nombre": "Obra.tolm",)", R"("nombre": null,)"},
      {"number for a text", R"("version": "5.0",)", R"("version": 5,)"},
      {"number for a boolean", R"("legacy": false,)", R"("legacy": 0,)"},
      {"text for a boolean", R"("legacy": false,)", R"("legacy": "false",)"},
      {"space that is no text", R"("espacios": [],)", R"("espacios": [1],)"},
      {"spaces that are no list", R"("espacios": [],)", R"("espacios": "m@256",)"},
      {"wrong type for an optional", R"("anio": null,)", R"("anio": "1999",)"},
      {"a file's identity that is no object", R"("bytes": 4096,)", R"("bytes": 4096, "fichero": [1, 2, 3, 4, 5],)"},
      {"a file's identity short of a member", R"("bytes": 4096,)",
       R"("bytes": 4096, "fichero": {"dispositivo": 1, "nodo": 2, "bytes": 3, "modificado_ns": 4},)"},
      {"a file's identity with a fraction", R"("bytes": 4096,)",
       R"("bytes": 4096, "fichero": {"dispositivo": 1, "nodo": 2, "bytes": 3, "modificado_ns": 4.5, "cambiado_ns": 5},)"},
  };
  for (const auto& d : defectos) {
    SCOPED_TRACE(d.caso);
    std::string mala = kMinima;
    const auto donde = mala.find(d.de);
    // Guards the table: if the golden text changes and `de` is no longer in it, the case stops
    // here instead of calling `replace` with an invalid position.
    ASSERT_NE(donde, std::string::npos);
    mala.replace(donde, d.de.size(), d.a);
    // The bad entry follows a good one. Elements are counted from zero, so the message must name
    // element 1, and the good entry must not be returned on its own.
    auto leidas = leer_entradas("[" + kCompleta + ", " + mala + "]");
    ASSERT_FALSE(leidas.has_value());
    EXPECT_NE(leidas.error().find("element 1"), std::string::npos) << leidas.error();
  }
}

// Covers text before or after the array, a byte order mark, a byte that is not UTF-8 and brackets
// nested 200 deep. An empty text is an error too, unlike an empty array.
TEST(LeerEntradas, RefusesWhatIsNotOneArrayOfObjects) {
  const std::vector<std::string> textos = {
      "",
      "{}",
      "[1]",
      "[] []",
      "[] x",
      "[" + kMinima + "] ,",
      "\xEF\xBB\xBF[]",
      "[\"\xff\"]",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& t : textos) {
    SCOPED_TRACE(t.substr(0, 20));
    EXPECT_FALSE(leer_entradas(t).has_value());
  }
  auto vacia = leer_entradas(" [ ] ");
  ASSERT_TRUE(vacia.has_value());
  EXPECT_TRUE(vacia->empty());
}

// Items are kept as given, with repeats and empty texts. `items` is required and may not be null,
// and an unknown member is accepted but missing from the next save.
TEST(LeerColecciones, ReadsWhatItWritesAndRefusesBadOnes) {
  const std::vector<Coleccion> escritas = {{"c1", "Uno", {"x", "x", ""}}, {"c2", "Dos", {}}};
  auto leidas = leer_colecciones(texto_colecciones(escritas));
  ASSERT_TRUE(leidas.has_value()) << leidas.error();
  ASSERT_EQ(leidas->size(), 2u);
  EXPECT_EQ((*leidas)[0].items, escritas[0].items);
  EXPECT_EQ((*leidas)[1].nombre, "Dos");

  const std::vector<std::string> malas = {
      R"([{"id": "c", "nombre": "n"}])",
      R"([{"id": "c", "nombre": "n", "items": null}])",
      R"([{"id": "c", "id": "d", "nombre": "n", "items": []}])",
      R"([{"id": 1, "nombre": "n", "items": []}])",
      R"([{"id": "c", "nombre": "n", "items": [null]}])",
  };
  for (const auto& t : malas) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(leer_colecciones(t).has_value());
  }
  auto extra = leer_colecciones(R"([{"id": "c", "nombre": "n", "items": [], "color": "rojo"}])");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(texto_colecciones(*extra), "[\n  {\n    \"id\": \"c\",\n    \"nombre\": \"n\",\n    \"items\": []\n  }\n]");
}

}  // namespace
}  // namespace nerith
