#include "nucleo/anotaciones.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "json_puente.h"
#include "nucleo/apoyo.h"
#include "nucleo/dos_entradas.h"
#include "nucleo/ficheros.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

using prueba::RaizPrueba;
namespace fs = std::filesystem;

using prueba::escribir;
using prueba::leer;
using prueba::nombres;

// An outcome as text: the file's text as a JSON string, "null" for none (or for a save), or "rechazo: " and
// the failure's text.
std::string texto(const std::expected<std::optional<std::string>, Fallo>& r) {
  if (!r) return "rechazo: " + r.error().mensaje;
  return *r ? json::cadena(**r) : "null";
}
std::string texto(const std::expected<void, Fallo>& r) { return r ? "null" : "rechazo: " + r.error().mensaje; }

// The code of a failure; empty for a success.
template <class T>
std::string codigo(const std::expected<T, Fallo>& r) {
  return r ? std::string() : std::string(r.error().codigo.texto());
}

// The two entries of `DosEntradas`, and their annotations read and saved.
struct Biblio : prueba::DosEntradas<RaizPrueba> {
  std::expected<std::optional<std::string>, Fallo> leer_notas(const std::string& id) {
    return leer_anotaciones(*estado, id);
  }
  std::expected<void, Fallo> guardar_notas(const std::string& id, const std::string& json, bool apartar = false) {
    return guardar_anotaciones(*estado, id, json, apartar);
  }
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
      EXPECT_EQ(codigo(r), kCodigoAnotacionesIlegibles);
    }
  }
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

// Something in the file's place that is not a file is told as what it is, never as a file that is not JSON,
// nor offered to be set aside, nor replaced; a named pipe is neither opened for reading nor waited on.
TEST(Anotaciones, SomethingElseAtTheFilesNameIsToldAsWhatItIs) {
  Biblio b;
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  struct Caso {
    const char* caso;
    fs::file_type tipo;
    Codigo codigo;
    const char* dice;
  };
  const Caso casos[] = {
      {"a folder", fs::file_type::directory, codigo::es_carpeta, "hay una carpeta, no un fichero"},
      {"a named pipe", fs::file_type::fifo, codigo::no_es_fichero, "hay una tubería con nombre (FIFO), no un fichero"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    if (c.tipo == fs::file_type::directory) fs::create_directory(sidecar);
    if (c.tipo == fs::file_type::fifo) {
      ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
    }
    const std::string rechazo = "rechazo: " + texto_anotaciones_no_fichero(sidecar.string(), c.tipo);
    EXPECT_NE(rechazo.find(c.dice), std::string::npos) << rechazo;
    EXPECT_EQ(texto(b.leer_notas(b.en_sitio)), rechazo);
    EXPECT_EQ(codigo(b.leer_notas(b.en_sitio)), c.codigo);
    EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}")), rechazo);
    EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}", true)), rechazo);
    EXPECT_EQ(fs::symlink_status(sidecar).type(), c.tipo);
    fs::remove(sidecar);
  }
}

// One rule for what an annotation file may hold, the bridge reader's: a save of a text nested deeper than it
// reads once went through, and every later save over it was refused as not JSON.
TEST(Anotaciones, WhatCannotBeReadBackIsNeverSavedAndAFileHoldingItIsReadAsUnreadable) {
  Biblio b;
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  const auto anidado = [](std::size_t niveles) { return std::string(niveles, '[') + std::string(niveles, ']'); };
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
    EXPECT_EQ(codigo(b.leer_notas(b.en_sitio)), kCodigoAnotacionesIlegibles);
    EXPECT_EQ(codigo(b.guardar_notas(b.en_sitio, "{}")), kCodigoAnotacionesIlegibles);
    EXPECT_EQ(leer(sidecar), c.texto);
    EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}", true)), "null");
    EXPECT_EQ(leer(sidecar), "{}");
  }
}

// Once the page has told the user, it asks for the unreadable file to be set aside: the old bytes stay
// under a new name beside it, and the save goes on.
TEST(Anotaciones, AnUnreadableFileIsSetAsideWhenThePageAsks) {
  Biblio b;
  const fs::path sidecar = b.docs / "Obra final.tolma.json";
  const auto guardar_apartando = [&](const std::string& json) { return b.guardar_notas(b.en_sitio, json, true); };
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
  EXPECT_EQ(texto(b.guardar_notas(b.en_sitio, "{}", false)), "rechazo: " + texto_anotaciones_ilegibles(sidecar.string()));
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
  EXPECT_EQ(texto(b.leer_notas(otro)), "rechazo: El documento ya no está en la biblioteca.");
  EXPECT_EQ(texto(b.guardar_notas(otro, "{}")), "rechazo: El documento ya no está en la biblioteca.");
  EXPECT_EQ(nombres(b.docs), (std::set<std::string>{"Obra final.tolm"}));
  EXPECT_TRUE(nombres(b.raiz() / "anotaciones").empty());
}

}  // namespace
}  // namespace nerith
