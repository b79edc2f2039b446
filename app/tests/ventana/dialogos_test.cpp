/*
 * Checks the parts of the file dialogs that can run without a window: decoding options, building
 * filter patterns, shaping the answer and choosing where a save dialog starts. Options go in as
 * JSON text through one helper, which passes them to the decoder as a command's arguments and
 * hands back a struct or an error text. The other tests call the functions directly; the last one
 * needs real folders, which it creates under the temporary directory and removes at its end.
 */
#include "ventana/dialogos.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "rutas_texto.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

std::expected<OpcionesDialogo, std::string> leer_opciones(std::string_view texto) {
  // The arguments take this value by address, so it needs a name and must outlive the call;
  // nothing returned may point into it.
  const auto valor = json::leer(texto);
  return leer_opciones_dialogo(Argumentos{"plugin:dialog|open", &valor, {}});
}

}  // namespace

TEST(Dialogos, OptionsDecodeWithDefaults) {
  for (const char* vacio : {"{}", R"({"options":null})", R"({"options":{}})"}) {
    SCOPED_TRACE(vacio);
    const auto o = leer_opciones(vacio);
    // The streamed error is read only when the assertion fails, so there is one to read; the
    // return it causes also guards the dereferences below.
    ASSERT_TRUE(o.has_value()) << o.error();
    // An optional that holds an empty text or list still counts as true, so the title, start path
    // and filters must be absent, not merely empty.
    EXPECT_FALSE(o->titulo || o->ruta_inicial || o->filtros || o->multiple || o->carpeta);
  }
  // The unknown key `otra` must be ignored: the options still decode.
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
  // An empty list is refused for its length and a string for its type, and a fault inside a filter
  // is still reported under `options`.
  const std::pair<const char*, const char*> casos[] = {
      {R"({"options":[]})", "invalid length 0, expected struct DialogOptions with 5 elements"},
      {R"({"options":"x"})", "invalid type: string \"x\", expected struct DialogOptions"},
      {R"({"options":{"multiple":"sí"}})", "invalid type: string \"sí\", expected a boolean"},
      {R"({"options":{"filters":[{"name":"TOLM"}]}})", "missing field `extensions`"},
  };
  for (const auto& [texto, detalle] : casos) {
    SCOPED_TRACE(texto);
    const auto o = leer_opciones(texto);
    // Reading error() while a value is held is undefined, so a wrong success has to end the test
    // here.
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), std::string("invalid args `options` for command `plugin:dialog|open`: ") + detalle);
  }
}

TEST(Dialogos, ExtensionPatternsIgnoreLetterCase) {
  // Each letter becomes a class holding both its cases, lower case first.
  EXPECT_EQ(patron_de_extension("tolm"), "*.[tT][oO][lL][mM]");
  EXPECT_EQ(patron_de_extension("GZ"), "*.[gG][zZ]");
  // A digit has no case and stays outside brackets; the star below goes inside them, where a glob
  // takes it literally.
  EXPECT_EQ(patron_de_extension("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(patron_de_extension("a*b"), "*.[aA][*][bB]");
}

TEST(Dialogos, AnswersFollowTheDialogKind) {
  // No chosen file answers null for either kind, not an empty list for the multiple one.
  EXPECT_EQ(respuesta_abrir({}, true), nullptr);
  EXPECT_EQ(respuesta_abrir({}, false), nullptr);
  EXPECT_EQ(respuesta_abrir({"/a.tolm"}, false), "/a.tolm");
  EXPECT_EQ(respuesta_abrir({"/a.tolm"}, true), (json::Valor{"/a.tolm"}));
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(respuesta_abrir({"/a.tolm", "/b.tolm"}, true), (json::Valor{"/a.tolm", "/b.tolm"}));
  EXPECT_EQ(respuesta_guardar(std::nullopt), nullptr);
  EXPECT_EQ(respuesta_guardar("/tmp/notas.md"), "/tmp/notas.md");
  // A chosen file whose name is not UTF-8 goes as the address that keeps its bytes, which the commands read
  // back; one that is goes as it is.
  EXPECT_EQ(respuesta_abrir({"/d/caf\xE9.tolm", "/d/café.tolm"}, true),
            (json::Valor{"file:///d/caf%E9.tolm", "/d/café.tolm"}));
  // 0xE9 opens a three-byte UTF-8 sequence, but a dot follows it, so the name is not UTF-8 and the
  // byte is written as %E9.
  EXPECT_EQ(respuesta_abrir({"/d/caf\xE9.tolm"}, false), "file:///d/caf%E9.tolm");
  EXPECT_EQ(respuesta_guardar("/d/caf\xE9.md"), "file:///d/caf%E9.md");
  // The open dialog's filter matches a name by its bytes too.
  const std::vector<std::string> tolm{"tolm", "gz"};
  // The extension must end the name and follow a dot: `Obra.tolmx` runs on past it and `tolm` has
  // no dot, while `.tolm` passes with nothing before the dot.
  const std::pair<std::string, bool> nombres[] = {
      {"/d/caf\xE9.tolm", true}, {"/d/Obra.TOLM", true}, {"/d/Obra.tolm.gz", true},
      {"/d/Obra.tolmx", false},  {"/d/tolm", false},     {"/d/.tolm", true},
  };
  for (const auto& [nombre, sirve] : nombres) EXPECT_EQ(nombre_con_extension(nombre, tolm), sirve) << nombre;
}

// Where a save dialog starts, over real folders: one removed since, a file, a link, a folder whose name is
// not UTF-8, none at all.
TEST(Dialogos, SaveDialogStartsWhereTheUserSavedElseInDocumentsElseAtHome) {
  // mkdtemp writes the final name over the X's, so the text must be writable, and the root path is
  // taken from it only after the call.
  std::string plantilla = (fs::temp_directory_path() / "nerith-guardar-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  const fs::path raiz = plantilla;
  const fs::path ultima = raiz / "guardado", documentos = raiz / "Documentos", casa = raiz / "casa";
  const fs::path borrada = raiz / "borrada", fichero = raiz / "fichero", enlace = raiz / "enlace";
  const fs::path raro = raiz / "caf\xE9";
  for (const fs::path& c : {ultima, documentos, casa, borrada, raro}) fs::create_directories(c);
  fs::remove(borrada);
  // The temporary stream closes at the end of the statement, so the file exists before the cases
  // run.
  std::ofstream(fichero).put('x');
  fs::create_directory_symlink(documentos, enlace);

  using Carpeta = std::optional<fs::path>;
  struct Caso {
    const char* nombre;
    std::optional<std::string> ruta_inicial;
    // In the order they are tried: last saved to, documents, home. One that is relative, missing
    // or not a folder is passed over.
    CarpetasGuardar carpetas;
    Carpeta carpeta;
    std::string propuesto;
  };
  // An absolute folder that exists wins over all three. When it is gone only the name survives:
  // `borrada/c.json` starts in `ultima` and still proposes `c.json`.
  const Caso casos[] = {
      {"the folder last saved to comes first", "notas.md", {ultima, documentos, casa}, ultima, "notas.md"},
      {"none saved yet: documents", "Obra.tolm", {{}, documentos, casa}, documentos, "Obra.tolm"},
      {"the last folder was removed since", "notas.md", {borrada, documentos, casa}, documentos, "notas.md"},
      {"the documents folder does not exist", "notas.md", {{}, borrada, casa}, casa, "notas.md"},
      {"the system names no documents folder", "notas.md", {{}, {}, casa}, casa, "notas.md"},
      {"a file where a folder was", "notas.md", {fichero, fichero, casa}, casa, "notas.md"},
      {"a link to a folder is one", "notas.md", {{}, enlace, casa}, enlace, "notas.md"},
      {"a relative folder would be the working one", "notas.md", {fs::path("."), fs::path(".."), casa}, casa, "notas.md"},
      {"no folder at all: the toolkit's", "notas.md", {{}, {}, borrada}, std::nullopt, "notas.md"},
      {"a last folder whose name is not UTF-8", "notas.md", {raro, documentos, casa}, raro, "notas.md"},
      {"no name proposed", std::nullopt, {ultima, documentos, casa}, ultima, ""},
      {"an empty name", "", {{}, documentos, casa}, documentos, ""},
      {"an absolute folder given", documentos.string(), {ultima, {}, casa}, documentos, ""},
      {"an absolute path given", (casa / "c.json").string(), {ultima, documentos, casa}, casa, "c.json"},
      {"an absolute path in a removed folder", (borrada / "c.json").string(), {ultima, documentos, casa}, ultima, "c.json"},
      {"a relative path keeps its name", "sub/c.json", {{}, documentos, casa}, documentos, "c.json"},
      {"an address keeps the folder's bytes", texto_de_ruta(raro / "x.md"), {ultima, {}, casa}, raro, "x.md"},
      {"a name that is not UTF-8 is shown repaired", texto_de_ruta(raiz / "caf\xE9.md"), {{}, documentos, casa}, raiz,
       "caf\uFFFD.md"},
      {"no name of dots", "..", {{}, documentos, casa}, documentos, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const InicioGuardar inicio = inicio_guardar(c.ruta_inicial, c.carpetas);
    // Paths compare by their text, so the link case needs the link itself back, not the folder it
    // leads to.
    EXPECT_EQ(inicio.carpeta, c.carpeta);
    EXPECT_EQ(inicio.nombre, c.propuesto);
  }
  // The checks in the loop are EXPECTs, which carry on after a failure, so a failed case still
  // reaches this removal; an ASSERT there would return and leave the folders behind.
  fs::remove_all(raiz);
}
