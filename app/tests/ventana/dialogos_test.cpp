#include "ventana/dialogos.h"

#include <gtest/gtest.h>

using namespace nerith;

namespace {

std::expected<OpcionesDialogo, std::string> leer_opciones(std::string_view texto) {
  const auto valor = json::leer(texto);
  return leer_opciones_dialogo(Argumentos{"plugin:dialog|open", &valor, {}});
}

}  // namespace

TEST(Dialogos, OptionsDecodeWithDefaults) {
  for (const char* vacio : {"{}", R"({"options":null})", R"({"options":{}})"}) {
    SCOPED_TRACE(vacio);
    const auto o = leer_opciones(vacio);
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_FALSE(o->titulo || o->ruta_inicial || o->filtros || o->multiple || o->carpeta);
  }
  const auto o = leer_opciones(R"({"options":{"multiple":true,"defaultPath":"Tesis.tolml.json","title":"Abrir",
                        "filters":[{"name":"TOLM","extensions":["tolm","gz"]}],"otra":1}})");
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->multiple, true);
  EXPECT_EQ(o->ruta_inicial, "Tesis.tolml.json");
  EXPECT_EQ(o->titulo, "Abrir");
  ASSERT_TRUE(o->filtros && o->filtros->size() == 1);
  EXPECT_EQ((*o->filtros)[0].nombre, "TOLM");
  EXPECT_EQ((*o->filtros)[0].extensiones, (std::vector<std::string>{"tolm", "gz"}));
}

TEST(Dialogos, BadOptionsAreRefusedLikeCommandArguments) {
  const std::pair<const char*, const char*> casos[] = {
      {R"({"options":[]})", "invalid length 0, expected struct DialogOptions with 5 elements"},
      {R"({"options":"x"})", "invalid type: string \"x\", expected struct DialogOptions"},
      {R"({"options":{"multiple":"sí"}})", "invalid type: string \"sí\", expected a boolean"},
      {R"({"options":{"filters":[{"name":"TOLM"}]}})", "missing field `extensions`"},
  };
  for (const auto& [texto, detalle] : casos) {
    SCOPED_TRACE(texto);
    const auto o = leer_opciones(texto);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), std::string("invalid args `options` for command `plugin:dialog|open`: ") + detalle);
  }
}

TEST(Dialogos, ExtensionPatternsIgnoreLetterCase) {
  EXPECT_EQ(patron_de_extension("tolm"), "*.[tT][oO][lL][mM]");
  EXPECT_EQ(patron_de_extension("GZ"), "*.[gG][zZ]");
  EXPECT_EQ(patron_de_extension("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(patron_de_extension("a*b"), "*.[aA][*][bB]");
}

TEST(Dialogos, AnswersFollowTheDialogKind) {
  EXPECT_EQ(respuesta_abrir({}, true), nullptr);
  EXPECT_EQ(respuesta_abrir({}, false), nullptr);
  EXPECT_EQ(respuesta_abrir({"/a.tolm"}, false), "/a.tolm");
  EXPECT_EQ(respuesta_abrir({"/a.tolm"}, true), (json::Valor{"/a.tolm"}));
  EXPECT_EQ(respuesta_abrir({"/a.tolm", "/b.tolm"}, true), (json::Valor{"/a.tolm", "/b.tolm"}));
  EXPECT_EQ(respuesta_guardar(std::nullopt), nullptr);
  EXPECT_EQ(respuesta_guardar("/tmp/notas.md"), "/tmp/notas.md");
  // A chosen file whose name is not UTF-8 goes as the address that keeps its bytes, which the commands read
  // back; one that is goes as it is.
  EXPECT_EQ(respuesta_abrir({"/d/caf\xE9.tolm", "/d/café.tolm"}, true),
            (json::Valor{"file:///d/caf%E9.tolm", "/d/café.tolm"}));
  EXPECT_EQ(respuesta_abrir({"/d/caf\xE9.tolm"}, false), "file:///d/caf%E9.tolm");
  EXPECT_EQ(respuesta_guardar("/d/caf\xE9.md"), "file:///d/caf%E9.md");
  // The open dialog's filter matches a name by its bytes too.
  const std::vector<std::string> tolm{"tolm", "gz"};
  const std::pair<std::string, bool> nombres[] = {
      {"/d/caf\xE9.tolm", true}, {"/d/Obra.TOLM", true}, {"/d/Obra.tolm.gz", true},
      {"/d/Obra.tolmx", false},  {"/d/tolm", false},     {"/d/.tolm", true},
  };
  for (const auto& [nombre, sirve] : nombres) EXPECT_EQ(nombre_con_extension(nombre, tolm), sirve) << nombre;
}
