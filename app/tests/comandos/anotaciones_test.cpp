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
#include "nucleo/ficheros.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

using prueba::Entorno;
namespace fs = std::filesystem;

using prueba::escribir;
using prueba::leer;
using prueba::nombres;

std::string texto(const Resultado& r) { return r ? json::escribir(*r) : "rechazo: " + r.error(); }


std::string con_id(std::string_view plantilla_antes, const std::string& id, std::string_view despues) {
  return std::string(plantilla_antes) + id + std::string(despues);
}

// A data directory with one document kept in place in `docs` (its bytes are not a TOLM: these commands
// never open it) and one stored copy.
struct Biblio : Entorno {
  Biblio() {
    fs::create_directories(docs);
    fs::create_directories(raiz() / "anotaciones");
    escribir(docs / "Obra final.tolm", "documento del usuario");
    en_sitio = anadir_fichero(docs / "Obra final.tolm");
    escribir(raiz() / "copia.tmp", "copia guardada");
    copia = sha256_de(raiz() / "copia.tmp");
    fs::rename(raiz() / "copia.tmp", raiz() / "ficheros" / (copia + ".tolm"));
    Entrada e;
    e.id = copia;
    estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
  }
  Resultado leer_notas(const std::string& id) { return invocar("leer_anotaciones", con_id(R"({"id":")", id, R"("})")); }
  Resultado guardar_notas(const std::string& id, const std::string& json) {
    return invocar("guardar_anotaciones", con_id(R"({"id":")", id, R"(","json":)") + json::cadena(json) + "}");
  }

  fs::path docs = raiz() / "docs";
  std::string en_sitio, copia;
};

TEST(Anotaciones, RoundTripBesideTheDocumentAndBesideTheStoredCopy) {
  Biblio b;
  struct Caso {
    const char* caso;
    std::string id;
    fs::path fichero;
  };
  const Caso casos[] = {
      {"kept in place", b.en_sitio, b.docs / "Obra final.tolma.json"},
      {"stored copy", b.copia, b.raiz() / "ficheros" / (b.copia + ".tolma.json")},
  };
  const std::string notas = R"({"@context":"http://www.w3.org/ns/anno.jsonld","items":[{"n":"ñ \"x\""}]})";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    EXPECT_EQ(texto(b.leer_notas(c.id)), "null");
    EXPECT_EQ(texto(b.guardar_notas(c.id, notas)), "null");
    EXPECT_EQ(leer(c.fichero), notas);
    EXPECT_EQ(texto(b.leer_notas(c.id)), json::cadena(notas));
    // Saved again, whole; an empty text leaves an empty file, read back as the empty text, and a later
    // save replaces it.
    EXPECT_EQ(texto(b.guardar_notas(c.id, "[]")), "null");
    EXPECT_EQ(leer(c.fichero), "[]");
    EXPECT_EQ(texto(b.guardar_notas(c.id, "")), "null");
    EXPECT_EQ(texto(b.leer_notas(c.id)), R"("")");
    EXPECT_EQ(texto(b.guardar_notas(c.id, notas)), "null");
    EXPECT_EQ(leer(c.fichero), notas);
  }
  // No temporary file stays behind, and nothing went to the data directory's annotations.
  EXPECT_EQ(nombres(b.docs), (std::set<std::string>{"Obra final.tolm", "Obra final.tolma.json"}));
  EXPECT_TRUE(nombres(b.raiz() / "anotaciones").empty());
}

// "Obra.tolm" and "Obra.tolm.gz", two works in one folder, once shared "Obra.tolma.json": the second
// showed the first's notes and its save wiped them.
TEST(Anotaciones, TwoDocumentsOfOneFolderNeverSeeOrReplaceEachOthersNotes) {
  Biblio b;
  const auto con_obra = [&](const std::string& nombre, const std::string& obra) {
    escribir(b.docs / nombre, "documento " + nombre);
    const std::string id = b.anadir_fichero(b.docs / nombre);
    b.estado->biblioteca.con([&](Biblioteca& bib) { bib.entradas.front().source_sha256 = obra; });
    return id;
  };
  const std::string a = con_obra("Obra.tolm", "wa");
  const std::string gz = con_obra("Obra.tolm.gz", "wb");
  const auto notas = [](std::string_view obra) {
    return R"({"type":"AnnotationCollection","first":{"items":[{"target":{"source":"tolm:sha256-)" +
           std::string(obra) + R"("}}]}})";
  };
  EXPECT_EQ(texto(b.guardar_notas(a, notas("wa"))), "null");
  EXPECT_EQ(leer(b.docs / "Obra.tolma.json"), notas("wa"));

  EXPECT_EQ(texto(b.leer_notas(gz)), "null");
  EXPECT_EQ(texto(b.guardar_notas(gz, notas("wb"))), "null");
  EXPECT_EQ(leer(b.docs / "Obra.tolma.json"), notas("wa"));
  EXPECT_EQ(leer(b.docs / "Obra.tolm.gz.tolma.json"), notas("wb"));
  EXPECT_EQ(texto(b.leer_notas(a)), json::cadena(notas("wa")));
  EXPECT_EQ(texto(b.leer_notas(gz)), json::cadena(notas("wb")));
}

TEST(Anotaciones, AFolderThatTakesNoNewFileSendsThemToTheDataDirectory) {
  Biblio b;
  // The document's "folder" is a file: no probe, and no sidecar, can be made there by anyone.
  escribir(b.raiz() / "no-carpeta", "x");
  const std::string id = b.en_sitio;
  b.estado->biblioteca.con([&](Biblioteca& bib) {
    for (auto& x : bib.entradas)
      if (x.id == id) x.ruta = (b.raiz() / "no-carpeta" / "Obra.tolm").string();
  });
  EXPECT_EQ(texto(b.guardar_notas(id, "{}")), "null");
  EXPECT_EQ(leer(b.raiz() / "anotaciones" / (id + ".tolma.json")), "{}");
  EXPECT_EQ(texto(b.leer_notas(id)), R"("{}")");
}

TEST(Anotaciones, AReadOnlyFolderUsesTheDataDirectoryUnlessASidecarIsThere) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop the superuser";
  Biblio b;
  fs::permissions(b.docs, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}")), "null");
  EXPECT_EQ(leer(b.raiz() / "anotaciones" / (b.en_sitio + ".tolma.json")), "{}");

  fs::permissions(b.docs, fs::perms::owner_all);
  escribir(b.docs / "Obra final.tolma.json", "[]");
  fs::permissions(b.docs, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}")), "rechazo: Permission denied (os error 13)");
  EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), R"("[]")");
  fs::permissions(b.docs, fs::perms::owner_all);
}

TEST(Anotaciones, AFileThatDoesNotReadAsJsonIsNeverReplaced) {
  Biblio b;
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  struct Caso {
    const char* caso;
    std::string previo;
    bool reemplazado;
  };
  const Caso casos[] = {
      {"not JSON", "notas a mano", false},
      {"JSON cut short", R"({"items":[)", false},
      {"not UTF-8", "[\"\xff\"]", false},
      {"white space only", " \n\t", true},
      {"a JSON value", R"({"viejo":true})", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    escribir(sidecar, c.previo);
    const auto r = b.guardar_notas(b.en_sitio, "{}");
    if (c.reemplazado) {
      EXPECT_EQ(texto(r), "null");
      EXPECT_EQ(leer(sidecar), "{}");
    } else {
      EXPECT_EQ(texto(r), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
      EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
      EXPECT_EQ(leer(sidecar), c.previo);
      // The page knows the refusal by its code, not by its words.
      const auto argumentos = json::leer(con_id(R"({"id":")", b.en_sitio, R"(","json":"{}"})"));
      EXPECT_EQ((*b.tabla.buscar("guardar_anotaciones"))(Argumentos{"guardar_anotaciones", &argumentos, {}}).codigo,
                kCodigoAnotacionesIlegibles);
    }
  }
  // Something in the file's place that is not a file is protected too.
  fs::remove(sidecar);
  fs::create_directory(sidecar);
  EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}")), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
  EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
  // A file that cannot be read is not called one that is not JSON, and is not offered to be set aside.
  if (::geteuid() == 0) return;  // permission bits do not stop the superuser
  fs::remove(sidecar);
  escribir(sidecar, "[]");
  fs::permissions(sidecar, fs::perms::none);
  const std::string sin_leer = "rechazo: " + texto_anotaciones_sin_leer(sidecar.string(), EACCES);
  EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}")), sin_leer);
  EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), sin_leer);
  fs::permissions(sidecar, fs::perms::owner_all);
  EXPECT_EQ(leer(sidecar), "[]");
}

// One rule for what an annotation file may hold, the bridge reader's: a save of a text nested deeper than it
// reads once went through, and every later save over it was refused as not JSON.
TEST(Anotaciones, WhatCannotBeReadBackIsNeverSavedAndAFileHoldingItIsReadAsUnreadable) {
  Biblio b;
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  const auto anidado = [](std::size_t niveles) { return std::string(niveles, '[') + std::string(niveles, ']'); };
  const auto codigo = [&](const char* comando) {
    const auto argumentos = json::leer(con_id(R"({"id":")", b.en_sitio, R"(","json":"{}"})"));
    return (*b.tabla.buscar(comando))(Argumentos{comando, &argumentos, {}}).codigo;
  };
  struct Caso {
    const char* caso;
    std::string texto;
    std::string motivo;  // empty for a text that may be saved
  };
  const Caso casos[] = {
      {"the deepest nesting the reader takes", anidado(json::kProfundidadMaxima), ""},
      {"one level more", anidado(json::kProfundidadMaxima + 1), "JSON nested deeper than 512 levels"},
      {"100,000 levels", anidado(100000), "JSON nested deeper than 512 levels"},
      {"not JSON", "notas a mano", std::string(json::leer("notas a mano").error())},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    escribir(sidecar, "[]");
    if (c.motivo.empty()) {
      EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, c.texto)), "null");
      EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), json::cadena(c.texto));
      EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}")), "null");
      continue;
    }
    EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, c.texto)), "rechazo: " + texto_anotaciones_rechazadas(c.motivo));
    EXPECT_EQ(leer(sidecar), "[]");
    // Such a file, left by an earlier version or written by hand, reads by the same rule: the page is told, by
    // the code, and a save replaces it only once the page asks for it to be set aside.
    escribir(sidecar, c.texto);
    EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
    EXPECT_EQ(codigo("leer_anotaciones"), kCodigoAnotacionesIlegibles);
    EXPECT_EQ(codigo("guardar_anotaciones"), kCodigoAnotacionesIlegibles);
    EXPECT_EQ(leer(sidecar), c.texto);
    EXPECT_EQ(texto(b.invocar("guardar_anotaciones",
                              con_id(R"({"id":")", b.en_sitio, R"(","json":"{}","apartar":true})"))),
              "null");
    EXPECT_EQ(leer(sidecar), "{}");
  }
}

// Once the page has told the user, it asks for the unreadable file to be set aside: the old bytes stay
// under a new name beside it, and the save goes on.
TEST(Anotaciones, AnUnreadableFileIsSetAsideWhenThePageAsks) {
  Biblio b;
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  const auto guardar_apartando = [&](const std::string& json) {
    return b.invocar("guardar_anotaciones",
                     con_id(R"({"id":")", b.en_sitio, R"(","json":)") + json::cadena(json) + R"(,"apartar":true})");
  };
  const auto apartados = [&] {
    std::set<std::string> r;
    for (const auto& n : nombres(b.docs)) {
      if (n.starts_with("Obra final.tolma.json.ilegible-")) r.insert(n);
    }
    return r;
  };
  escribir(sidecar, "notas a mano");
  EXPECT_EQ(texto(guardar_apartando("{\"a\":1}")), "null");
  EXPECT_EQ(leer(sidecar), "{\"a\":1}");
  const auto primeros = apartados();
  ASSERT_EQ(primeros.size(), 1u);
  EXPECT_EQ(leer(b.docs / *primeros.begin()), "notas a mano");
  // A readable file is simply replaced, asked or not: nothing more is set aside.
  EXPECT_EQ(texto(guardar_apartando("{\"a\":2}")), "null");
  EXPECT_EQ(leer(sidecar), "{\"a\":2}");
  EXPECT_EQ(apartados(), primeros);
  // A second unreadable file in the same second takes another free name.
  escribir(sidecar, "otra vez a mano");
  EXPECT_EQ(texto(guardar_apartando("{}")), "null");
  EXPECT_EQ(apartados().size(), 2u);
  // Asked with false, or not at all, it is still refused.
  escribir(sidecar, "sin JSON");
  EXPECT_EQ(texto(b.invocar("guardar_anotaciones",
                            con_id(R"({"id":")", b.en_sitio, R"(","json":"{}","apartar":false})"))),
            "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
  EXPECT_EQ(leer(sidecar), "sin JSON");
}

// A UTF-8 name near the system's limit on a name once made a temporary name past it ("File name too long"),
// and a sidecar name past it was reported as a file that is not JSON.
TEST(Anotaciones, ALongNameKeepsItsNotesBesideItOrInTheDataDirectory) {
  Biblio b;
  const auto nombre_de = [](std::size_t bytes) {
    std::string nombre = "a";
    while (nombre.size() + 2 + 5 <= bytes) nombre += "ñ";
    return nombre + ".tolm";
  };
  struct Caso {
    std::size_t bytes;
    bool junto;  // whether "<stem>.tolma.json" still fits beside the document
  };
  for (const Caso c : {Caso{240, true}, Caso{250, false}}) {
    const std::string nombre = nombre_de(c.bytes);
    SCOPED_TRACE(nombre.size());
    escribir(b.docs / nombre, "documento " + nombre);
    const std::string id = b.anadir_fichero(b.docs / nombre);
    const fs::path notas = c.junto ? b.docs / (nombre.substr(0, nombre.size() - 5) + ".tolma.json")
                                   : b.raiz() / "anotaciones" / (id + ".tolma.json");
    EXPECT_EQ(texto(b.leer_notas(id)), "null");
    for (const char* version : {R"({"items":[1]})", R"({"items":[1,2]})"}) {
      EXPECT_EQ(texto(b.guardar_notas(id, version)), "null");
      EXPECT_EQ(leer(notas), version);
      EXPECT_EQ(texto(b.leer_notas(id)), json::cadena(version));
    }
    fs::remove(notas);
    fs::remove(b.docs / nombre);
  }
  // No temporary file stays behind.
  EXPECT_EQ(nombres(b.docs), (std::set<std::string>{"Obra final.tolm"}));
  EXPECT_EQ(nombres(b.raiz() / "anotaciones"), std::set<std::string>{});
}

TEST(Anotaciones, AnIdOutsideTheLibraryTouchesNoFile) {
  Biblio b;
  const std::string otro(64, 'f');
  for (const char* comando : {"leer_anotaciones", "guardar_anotaciones", "copiar_fichero"}) {
    SCOPED_TRACE(comando);
    EXPECT_EQ(texto(b.invocar(comando, con_id(R"({"id":")", otro, R"(","json":"{}","destino":"x"})"))),
              "rechazo: El documento ya no está en la biblioteca.");
  }
  EXPECT_EQ(nombres(b.docs), (std::set<std::string>{"Obra final.tolm"}));
  EXPECT_TRUE(nombres(b.raiz() / "anotaciones").empty());
  EXPECT_EQ(texto(b.invocar("guardar_anotaciones", R"({"id":"x","json":null})")),
            "rechazo: invalid args `json` for command `guardar_anotaciones`: invalid type: null, expected a string");
}

TEST(CopiarFichero, CopiesTheDocumentWithItsPermissionBits) {
  Biblio b;
  const fs::path fuera = b.raiz() / "fuera";
  fs::create_directories(fuera);
  ::chmod((b.docs / "Obra final.tolm").c_str(), 0640);
  escribir(fuera / "existente.tolm", std::string(1000, 'x'));
  struct Caso {
    std::string id;
    fs::path destino;
    std::string bytes;
  };
  const Caso casos[] = {
      {b.en_sitio, fuera / "nueva.tolm", "documento del usuario"},
      {b.en_sitio, fuera / "existente.tolm", "documento del usuario"},
      {b.copia, fuera / "de la copia.tolm", "copia guardada"},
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
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(CopiarFichero, FailuresAndTheDocumentItself) {
  Biblio b;
  const fs::path doc = b.docs / "Obra final.tolm";
  fs::create_hard_link(doc, b.docs / "enlace duro.tolm");
  fs::create_symlink(doc, b.docs / "enlace.tolm");
  struct Caso {
    const char* caso;
    std::string destino;
    std::string esperado;
  };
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
    EXPECT_EQ(leer(doc), "documento del usuario");
  }
  EXPECT_FALSE(fs::exists(b.raiz() / "x"));

  // The entry's file is gone, or is not a regular file.
  fs::remove(b.docs / "enlace duro.tolm");
  fs::remove(doc);
  const std::string destino = json::cadena((b.raiz() / "copia.tolm").string());
  EXPECT_EQ(texto(b.invocar("copiar_fichero", con_id(R"({"id":")", b.en_sitio, R"(","destino":)") + destino + "}")),
            "rechazo: No such file or directory (os error 2)");
  fs::create_directory(doc);
  EXPECT_EQ(texto(b.invocar("copiar_fichero", con_id(R"({"id":")", b.en_sitio, R"(","destino":)") + destino + "}")),
            "rechazo: the source path is neither a regular file nor a symlink to a regular file");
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
    EXPECT_EQ(d.parametros, (Parametros{{"accion", "guardar"}, {"ruta", c.ruta}}));
  }
}

TEST(EscribirFichero, WritesExactlyTheBytesAtThePath) {
  Entorno e;
  const fs::path largo = e.raiz() / "largo.md";
  escribir(largo, std::string(100, 'z'));
  struct Caso {
    const char* caso;
    std::string ruta;
    const char* datos;
    std::string esperado;     // the answer
    std::string contenido;    // the file afterwards, when the write succeeded
  };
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
    if (c.esperado == "null") {
      EXPECT_EQ(leer(c.ruta), c.contenido);
    }
  }
  EXPECT_FALSE(fs::exists(e.raiz() / "a"));
  // A byte out of range refuses the call before the file is opened.
  const std::string ruta = json::cadena((e.raiz() / "nunca.md").string());
  EXPECT_EQ(texto(e.invocar("escribir_fichero", R"({"ruta":)" + ruta + R"(,"datos":[1,256]})")),
            "rechazo: invalid args `datos` for command `escribir_fichero`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(texto(e.invocar("escribir_fichero", R"({"ruta":)" + ruta + R"(,"datos":[1.5]})")),
            "rechazo: invalid args `datos` for command `escribir_fichero`: invalid type: floating point `1.5`, expected u8");
  EXPECT_FALSE(fs::exists(e.raiz() / "nunca.md"));
}

}  // namespace
}  // namespace nerith
