/*
 * Drives the commands that read and save annotations, copy a library document and write bytes to a
 * path, and compares both the answer and what is left on disk. Each test has its own temporary
 * data directory and passes its arguments as JSON text. Where only the answer matters it goes
 * through invocar; where the refusal's code matters the task is taken from the table and called
 * directly, because the code lies beside the result in Desenlace.
 */
#include "comandos/anotaciones.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "comandos/apoyo.h"
#include "nucleo/dos_entradas.h"
#include "nucleo/ficheros.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

using prueba::Entorno;
namespace fs = std::filesystem;

using prueba::escribir;
using prueba::leer;
using prueba::nombres;
using prueba::texto;

// Joins the three pieces without escaping the id, which is fine for hex digits; paths and free
// text go through json::cadena instead.
std::string con_id(std::string_view plantilla_antes, const std::string& id, std::string_view despues) {
  return std::string(plantilla_antes) + id + std::string(despues);
}

// The two entries of `DosEntradas`, and their annotations read and saved.
struct Biblio : prueba::DosEntradas<Entorno> {
  Contestacion leer_notas(const std::string& id) { return invocar("leer_anotaciones", con_id(R"({"id":")", id, R"("})")); }
  // The annotations are JSON text sent as a string member, so they are quoted once more: {}
  // travels as "{}".
  Contestacion guardar_notas(const std::string& id, const std::string& json) {
    return invocar("guardar_anotaciones", con_id(R"({"id":")", id, R"(","json":)") + json::cadena(json) + "}");
  }
};

// What the core keeps of an annotation file, and refuses, is its own (nucleo/anotaciones_test.cpp); the
// commands decode their arguments, answer the text as a JSON string or null, and a refusal with its code.
TEST(Anotaciones, TheCommandsAnswerTheTextNullOrTheCodedRefusal) {
  Biblio b;
  // The annotations of a document kept in place lie beside it, so the test can reach the file by
  // its own path.
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), "null");
  EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, R"({"n":"ñ \"x\""})")), "null");
  // The saved text comes back inside a JSON string, character for character; parsing it and
  // writing it anew could change its spacing or escapes.
  EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), json::cadena(R"({"n":"ñ \"x\""})"));

  escribir(sidecar, "notas a mano");
  // invocar would return the result alone and lose the code that the loop below checks.
  const auto desenlace = [&](const char* comando, const std::string& argumentos) {
    const auto valor = json::leer(argumentos);
    return (*b.tabla.buscar(comando))(Argumentos{comando, &valor, {}});
  };
  // One object serves both commands; the reading one is not stopped by the member it does not use.
  const std::string argumentos = con_id(R"({"id":")", b.en_sitio, R"(","json":"{}"})");
  for (const char* comando : {"leer_anotaciones", "guardar_anotaciones"}) {
    SCOPED_TRACE(comando);
    const Desenlace d = desenlace(comando, argumentos);
    EXPECT_EQ(texto(d.resultado), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
    EXPECT_EQ(d.codigo, kCodigoAnotacionesIlegibles);
  }
  // Neither refusal touched the text written by hand, which a save that wrote first would have
  // destroyed.
  EXPECT_EQ(leer(sidecar), "notas a mano");
  // `apartar` is optional: given as true, the unreadable file is set aside and the save goes on.
  EXPECT_EQ(texto(desenlace("guardar_anotaciones", con_id(R"({"id":")", b.en_sitio, R"(","json":"[]","apartar":true})"))
                      .resultado),
            "null");
  EXPECT_EQ(leer(sidecar), "[]");
}

TEST(Anotaciones, AnIdOutsideTheLibraryTouchesNoFile) {
  Biblio b;
  // It has the length and digits of a real id but belongs to no entry, so the lookup is what
  // fails.
  const std::string otro(64, 'f');
  for (const char* comando : {"leer_anotaciones", "guardar_anotaciones", "copiar_fichero"}) {
    SCOPED_TRACE(comando);
    EXPECT_EQ(texto(b.invocar(comando, con_id(R"({"id":")", otro, R"(","json":"{}","destino":"x"})"))),
              "rechazo: El documento ya no está en la biblioteca.");
  }
  EXPECT_EQ(nombres(b.docs), (std::set<std::string>{"Obra final.tolm"}));
  EXPECT_TRUE(nombres(b.raiz() / "anotaciones").empty());
  // The id "x" is unknown too, yet the refusal names json: the arguments are decoded before the
  // library is searched.
  EXPECT_EQ(texto(b.invocar("guardar_anotaciones", R"({"id":"x","json":null})")),
            "rechazo: invalid args `json` for command `guardar_anotaciones`: invalid type: null, expected a string");
}

TEST(CopiarFichero, CopiesTheDocumentWithItsPermissionBits) {
  Biblio b;
  const fs::path fuera = b.raiz() / "fuera";
  fs::create_directories(fuera);
  ::chmod((b.docs / "Obra final.tolm").c_str(), 0640);
  // The destination already holds other bytes, and the comparison below demands the document's
  // alone, with no remains of these.
  escribir(fuera / "existente.tolm", std::string(1000, 'x'));
  struct Caso {
    std::string id;
    fs::path destino;
    std::string bytes;
  };
  const Caso casos[] = {
      {b.en_sitio, fuera / "nueva.tolm", b.en_sitio_bytes},
      {b.en_sitio, fuera / "existente.tolm", b.en_sitio_bytes},
      {b.copia, fuera / "de la copia.tolm", b.copia_bytes},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.destino);
    EXPECT_EQ(texto(b.invocar("copiar_fichero",
                              con_id(R"({"id":")", c.id, R"(","destino":)") + json::cadena(c.destino.string()) + "}")),
              "null");
    EXPECT_EQ(leer(c.destino), c.bytes);
  }
  struct stat info {};
  ASSERT_EQ(::stat((fuera / "existente.tolm").c_str(), &info), 0);
  // The mask drops the file type that st_mode also carries. This destination existed before the
  // copy, so 0640 shows that the bits are set on an old file too and not only when one is created.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(CopiarFichero, FailuresAndTheDocumentItself) {
  Biblio b;
  const fs::path doc = b.docs / "Obra final.tolm";
  // Both links reach the document under another path, so comparing path texts would miss them, and
  // opening such a destination for writing with truncation would empty the source.
  fs::create_hard_link(doc, b.docs / "enlace duro.tolm");
  fs::create_symlink(doc, b.docs / "enlace.tolm");
  struct Caso {
    const char* caso;
    std::string destino;
    std::string esperado;
  };
  // The full device opens normally and fails only when written, unlike the paths that cannot be
  // opened. The NUL is added as a counted string because a literal would end at it.
  const Caso casos[] = {
      {"the same path", doc.string(), std::string(kCopiaSobreSiMismo)},
      {"a hard link to it", (b.docs / "enlace duro.tolm").string(), std::string(kCopiaSobreSiMismo)},
      {"a symbolic link to it", (b.docs / "enlace.tolm").string(), std::string(kCopiaSobreSiMismo)},
      {"a folder that does not exist", (b.raiz() / "no" / "x.tolm").string(), "No such file or directory (os error 2)"},
      {"a folder", b.raiz().string(), "Is a directory (os error 21)"},
      {"a full device", "/dev/full", "No space left on device (os error 28)"},
      {"a NUL in the path", (b.raiz() / "x").string() + std::string(1, '\0') + "y",
       "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    EXPECT_EQ(texto(b.invocar("copiar_fichero",
                              con_id(R"({"id":")", b.en_sitio, R"(","destino":)") + json::cadena(c.destino) + "}")),
              "rechazo: " + c.esperado);
    EXPECT_EQ(leer(doc), b.en_sitio_bytes);
  }
  // A path cut at its NUL would have created this file.
  EXPECT_FALSE(fs::exists(b.raiz() / "x"));

  // The entry's file is gone, or is not a regular file.
  fs::remove(b.docs / "enlace duro.tolm");
  fs::remove(doc);
  const std::string destino = json::cadena((b.raiz() / "copia.tolm").string());
  EXPECT_EQ(texto(b.invocar("copiar_fichero", con_id(R"({"id":")", b.en_sitio, R"(","destino":)") + destino + "}")),
            "rechazo: No encuentro el fichero: " + doc.string());
  // A folder under the document's name does exist, so the answer changes from the missing-file
  // text to the system's error on reading it.
  fs::create_directory(doc);
  EXPECT_EQ(texto(b.invocar("copiar_fichero", con_id(R"({"id":")", b.en_sitio, R"(","destino":)") + destino + "}")),
            "rechazo: I/O error: Is a directory (os error 21)");
  // Neither failure of the source may leave an empty destination behind.
  EXPECT_FALSE(fs::exists(b.raiz() / "copia.tolm"));
}

// A failed save answers the condition's code and which file, beside the system's text, also for root (who
// is not stopped by permission bits): a path under a regular file, a full device.
TEST(EscribirFichero, FailureCarriesItsCodeAndFile) {
  Entorno e;
  const fs::path fichero = e.raiz() / "no-carpeta";
  escribir(fichero, "x");
  struct Caso {
    std::string ruta;
    const char* codigo;
  };
  // The last name has 300 letters, over the 255 bytes that Linux file systems commonly allow for
  // one name.
  const Caso casos[] = {
      {(fichero / "refs.bib").string(), "no_es_carpeta"},
      {"/dev/full", "sin_espacio"},
      {(e.raiz() / "no" / "x.md").string(), "no_encontrado"},
      {(e.raiz() / std::string(300, 'n')).string(), "nombre_largo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    const std::expected<json::Valor, std::string> valor =
        json::leer(R"({"ruta":)" + json::cadena(c.ruta) + R"(,"datos":[1]})");
    const Desenlace d = (*e.tabla.buscar("escribir_fichero"))(Argumentos{"escribir_fichero", &valor, {}});
    ASSERT_FALSE(d.resultado);
    EXPECT_EQ(d.codigo, c.codigo);
    // The path comes back exactly as it was sent, beside the action that failed.
    EXPECT_EQ(d.parametros, (Parametros{{"accion", "guardar"}, {"ruta", c.ruta}}));
  }
}

TEST(EscribirFichero, WritesExactlyTheBytesAtThePath) {
  Entorno e;
  const fs::path largo = e.raiz() / "largo.md";
  // A hundred bytes under a write of four: without truncation "hola" would be followed by 96 old
  // letters.
  escribir(largo, std::string(100, 'z'));
  struct Caso {
    const char* caso;
    std::string ruta;
    const char* datos;
    std::string esperado;     // the answer
    std::string contenido;    // the file afterwards, when the write succeeded
  };
  // The three-byte content is given with its length, since its first byte is zero and a plain
  // literal would end there.
  const Caso casos[] = {
      {"onto a longer file", largo.string(), "[104,111,108,97]", "null", "hola"},
      {"a new file, every byte value", (e.raiz() / "nuevo.bib").string(), "[0,255,10]", "null", std::string("\0\xff\n", 3)},
      {"no bytes", (e.raiz() / "vacio.csl.json").string(), "[]", "null", ""},
      {"a folder that does not exist", (e.raiz() / "no" / "x.md").string(), "[1]",
       "rechazo: No such file or directory (os error 2)", ""},
      {"a NUL in the path", (e.raiz() / "a").string() + std::string(1, '\0') + "b", "[1]",
       "rechazo: file name contained an unexpected NUL byte", ""},
      {"a full device", "/dev/full", "[1]", "rechazo: No space left on device (os error 28)", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    EXPECT_EQ(texto(e.invocar("escribir_fichero", R"({"ruta":)" + json::cadena(c.ruta) + R"(,"datos":)" + c.datos + "}")),
              c.esperado);
    // The content is compared only after a success; reading /dev/full back would yield zero bytes
    // without end.
    if (c.esperado == "null") {
      EXPECT_EQ(leer(c.ruta), c.contenido);
    }
  }
  EXPECT_FALSE(fs::exists(e.raiz() / "a"));
  // A byte out of range refuses the call before the file is opened.
  const std::string ruta = json::cadena((e.raiz() / "nunca.md").string());
  EXPECT_EQ(texto(e.invocar("escribir_fichero", R"({"ruta":)" + ruta + R"(,"datos":[1,256]})")),
            "rechazo: invalid args `datos` for command `escribir_fichero`: invalid value: integer `256`, expected u8");
  // A fraction is refused as a type, not rounded to a byte, while 256 is refused as a value.
  EXPECT_EQ(texto(e.invocar("escribir_fichero", R"({"ruta":)" + ruta + R"(,"datos":[1.5]})")),
            "rechazo: invalid args `datos` for command `escribir_fichero`: invalid type: floating point `1.5`, expected u8");
  EXPECT_FALSE(fs::exists(e.raiz() / "nunca.md"));
}

}  // namespace
}  // namespace nerith
