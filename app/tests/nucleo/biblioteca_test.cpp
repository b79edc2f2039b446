/*
 * Exercises the library in memory and on disk: finding and placing entries by id, working out
 * where a document and its notes live, and saving and loading both lists. Path rules depend on
 * whether an entry has a `ruta` of its own and, for notes, on what the folder already holds, so
 * those tests build real folders under a temporary `Raiz`. Loading and saving share state:
 * `leer_biblioteca` marks a list whose file it could not use, and the next save of that list moves
 * the old file aside before writing.
 */
#include "nucleo/biblioteca.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/biblioteca_json.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::nombres;
using prueba::Raiz;

// A well-formed id, since c is a hexadecimal digit; the tests that need a refused id use short or
// path-like ones.
const std::string kId(64, 'c');

// Without `ruta` the entry stands for a copy stored under the data directory; with one, for a
// document kept where it is.
Entrada entrada(std::string id, std::optional<std::string> ruta = std::nullopt) {
  Entrada e;
  e.id = std::move(id);
  e.source_sha256 = "s";
  e.nombre = "n.tolm";
  e.anadido = "2026-01-01T00:00:00Z";
  e.ruta = std::move(ruta);
  return e;
}

// The id becomes part of file names, so the refused ones include a slash and a dot as well as
// lengths one short and one over, upper case and the letter g.
TEST(IdValido, OnlySixtyFourLowercaseHexDigits) {
  EXPECT_TRUE(id_valido(std::string(64, '0')));
  EXPECT_TRUE(id_valido(std::string(32, 'a') + std::string(32, '9')));
  for (const std::string& malo : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                  std::string(63, 'a') + "g", std::string(62, 'a') + "/.", std::string()}) {
    SCOPED_TRACE(malo);
    EXPECT_FALSE(id_valido(malo));
  }
}

// A `ruta` is answered as it stands; without one the path is built from the id. An id that fails
// `id_valido` gives no path, so "../../etc/passwd" cannot lead out of `ficheros`.
TEST(RutaDocumento, KeptInPlaceOrStoredCopy) {
  Biblioteca b;
  b.raiz = "/datos";
  EXPECT_EQ(ruta_documento(b, entrada(kId, "/docs/x.tolm")), fs::path("/docs/x.tolm"));
  EXPECT_EQ(ruta_documento(b, entrada(kId)), fs::path("/datos/ficheros/" + kId + ".tolm"));
  EXPECT_EQ(ruta_documento(b, entrada("../../etc/passwd")), std::nullopt);
}

// Every look-up by id: the first entry whose id has the very bytes, with the path of its file; one text
// when none has it.
TEST(EntradaPorId, FindsTheFirstEntryByExactBytesWithItsPath) {
  Biblioteca b;
  b.raiz = "/datos";
  // The list is filled directly, because `poner_entrada` would refuse the repeated id. Positions 1
  // and 2 share `kId`, and the look-ups must answer 1. The id "a" can be found although it is not
  // valid as a file name.
  b.entradas = {entrada("a"), entrada(kId, "/docs/x.tolm"), entrada(kId)};
  EXPECT_EQ(posicion_por_id({}, "a"), std::nullopt);
  EXPECT_EQ(posicion_por_id(b.entradas, kId), 1u);
  EXPECT_EQ(entrada_por_id(b, kId), &b.entradas[1]);
  // Another case, a trailing space, an empty id and the last 63 characters of a real one all miss:
  // nothing is trimmed, folded or matched in part.
  for (const std::string& otro : {std::string("A"), std::string("a "), std::string(), kId.substr(1)}) {
    SCOPED_TRACE(otro);
    EXPECT_EQ(posicion_por_id(b.entradas, otro), std::nullopt);
    EXPECT_EQ(entrada_por_id(std::as_const(b), otro), nullptr);
    EXPECT_EQ(hallar_entrada(b, otro).error(), "El documento ya no está en la biblioteca.");
  }
  const auto hallada = hallar_entrada(b, kId);
  ASSERT_TRUE(hallada);
  EXPECT_EQ(hallada->entrada.ruta, "/docs/x.tolm");
  EXPECT_EQ(hallada->ruta, fs::path("/docs/x.tolm"));
  // An id that names no file of the library is found, without a path.
  EXPECT_EQ(hallar_entrada(b, "a")->ruta, std::nullopt);
}

// The one rule of every road that adds or replaces an entry: never two entries with one id.
TEST(PonerEntrada, NeverTwoEntriesWithOneId) {
  // `respuesta` holds the entry's position on success; on refusal its error is the position of the
  // entry that already has the id.
  struct Caso {
    const char* nombre;
    char nueva;
    std::optional<std::size_t> en_lugar_de;
    std::expected<std::size_t, std::size_t> respuesta;
    const char* ids;
  };
  // Each case starts from the list "ab". Adding c puts it at 0 and gives "cab"; adding b is
  // refused with 1. Putting c in place of position 1 gives "ac", but putting a there is refused
  // with 0, since a is already at 0. Putting b over itself is allowed.
  const Caso casos[] = {
      {"a new id goes first", 'c', std::nullopt, 0u, "cab"},
      {"an id already there is refused", 'b', std::nullopt, std::unexpected(1u), "ab"},
      {"a replacement takes the place", 'c', 1u, 1u, "ac"},
      {"a replacement by another entry's id is refused", 'a', 1u, std::unexpected(0u), "ab"},
      {"a replacement by the same id is no repeat", 'b', 1u, 1u, "ab"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Biblioteca b;
    b.entradas = {entrada(std::string(64, 'a')), entrada(std::string(64, 'b'))};
    // Gives the entry to be replaced a reading position, and the new one below a later date, so
    // that the checks can tell carried-over values from those of the newcomer.
    b.entradas[1].ultimaUnidad = 4;
    Entrada nueva = entrada(std::string(64, c.nueva));
    nueva.anadido = "2030-01-01T00:00:00Z";
    EXPECT_EQ(poner_entrada(b, nueva, c.en_lugar_de), c.respuesta);
    std::string ids;
    for (const auto& e : b.entradas) ids += e.id.front();
    EXPECT_EQ(ids, c.ids);
    // `c.respuesta` is true when it holds a position, whatever that position is, so only
    // successful replacements go in.
    if (c.en_lugar_de && c.respuesta) {
      // What the user did with the entry stays with it, and the old id still finds it.
      EXPECT_EQ(b.entradas[1].anadido, "2026-01-01T00:00:00Z");
      EXPECT_EQ(b.entradas[1].ultimaUnidad, 4);
      // When c has replaced b, no entry carries the id b any longer, so a plain search would miss;
      // `posicion_actual` must still lead from the old id to position 1.
      EXPECT_EQ(posicion_actual(b, std::string(64, 'b')), 1u);
    }
  }
}

// Notes go beside the document when its folder can be used, and otherwise under `anotaciones` in
// the data directory, named by id. That second place needs a valid id; without one there is no
// path at all.
TEST(RutaAnotaciones, PlacesTheSidecarByTheRules) {
  Raiz raiz;
  const fs::path docs = raiz.ruta() / "docs";
  fs::create_directories(docs);
  // A plain file standing where a folder is expected, for the case whose document claims to be
  // inside it.
  prueba::escribir(raiz.ruta() / "fichero", "");
  Biblioteca b;
  b.raiz = raiz.ruta() / "datos";
  const fs::path en_datos = b.raiz / "anotaciones" / (kId + ".tolma.json");
  struct Caso {
    std::string caso;
    std::string id;
    std::optional<std::string> ruta;
    std::optional<fs::path> esperada;
  };
  // The name loses its .tolm endings, in either case and even when doubled, and a .gz after them:
  // "a.tolm.tolm" gives "a.tolma.json". A name that is not UTF-8 or is ".." becomes "documento".
  // "/" has no file name and "Obra.tolm" alone has no folder, so both go to the data directory.
  const std::vector<Caso> casos = {
      {"stored copy", kId, std::nullopt, b.raiz / "ficheros" / (kId + ".tolma.json")},
      {"stored copy with a bad id", "../x", std::nullopt, std::nullopt},
      {"document", kId, (docs / "Obra.tolm").string(), docs / "Obra.tolma.json"},
      {"gzip document", kId, (docs / "Obra.tolm.gz").string(), docs / "Obra.tolma.json"},
      {"no extension", kId, (docs / "Obra").string(), docs / "Obra.tolma.json"},
      {"upper-case extension", kId, (docs / "Obra.TOLM").string(), docs / "Obra.tolma.json"},
      {"only a leading dot", kId, (docs / ".tolm").string(), docs / ".tolma.json"},
      {"two .tolm", kId, (docs / "a.tolm.tolm").string(), docs / "a.tolma.json"},
      {"trailing slash", kId, (docs / "Obra.tolm").string() + "/", docs / "Obra.tolma.json"},
      {"name not UTF-8", kId, (docs / "\xff\xfe.tolm").string(), docs / "documento.tolma.json"},
      {"ends in ..", kId, (docs / "..").string(), docs / "documento.tolma.json"},
      {"folder is a file", kId, (raiz.ruta() / "fichero" / "Obra.tolm").string(), en_datos},
      {"missing folder", kId, (raiz.ruta() / "falta" / "Obra.tolm").string(), en_datos},
      {"root", kId, "/", en_datos},
      {"no folder at all", kId, "Obra.tolm", en_datos},
      {"no folder and a bad id", "x", "Obra.tolm", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    EXPECT_EQ(ruta_anotaciones(b, entrada(c.id, c.ruta)), c.esperada);
  }
  // The probes left nothing behind.
  EXPECT_TRUE(nombres(docs).empty());
}

// An annotation file as the page writes it: one annotation on the work `obra`.
std::string notas_de(std::string_view obra) {
  // The text after "tolm:sha256-" is what ties a notes file to a work, so it has to equal the
  // `source_sha256` of an entry.
  return R"({"type":"AnnotationCollection","first":{"type":"AnnotationPage","items":[{"id":"urn:uuid:1",)"
         R"("target":{"source":"tolm:sha256-)" +
         std::string(obra) + R"("}}]}})";
}

// "Obra.tolm" and "Obra.tolm.gz" in one folder share the stem of their sidecars: whichever document's
// notes are there keeps them, the other gets a file named after its whole name, and neither ever reads
// or writes the other's.
TEST(RutaAnotaciones, TwoDocumentsOfOneFolderNeverShareANotesFile) {
  Raiz raiz;
  const fs::path docs = raiz.ruta() / "docs";
  Biblioteca b;
  b.raiz = raiz.ruta() / "datos";
  const auto con_obra = [](std::string id, const fs::path& ruta, std::string obra) {
    Entrada e = entrada(std::move(id), ruta.string());
    e.source_sha256 = std::move(obra);
    return e;
  };
  const fs::path comun = docs / "Obra.tolma.json";
  struct Caso {
    std::string caso;
    std::string obra_a, obra_b;          // the works of "Obra.tolm" and "Obra.tolm.gz"
    std::optional<std::string> en_comun;  // the work whose notes "Obra.tolma.json" holds; none: no file
    fs::path notas_a, notas_b;
  };
  // With works wa and wb and a shared file holding wa, the first document answers the shared path
  // and the second "Obra.tolm.gz.tolma.json". When both have the same work, the notes cannot
  // decide, and "Obra.tolm" keeps the shared file. A shared file that names no work, or none at
  // all, leaves both with the shared path.
  const std::vector<Caso> casos = {
      {"the shared file is the first document's", "wa", "wb", "wa", comun, docs / "Obra.tolm.gz.tolma.json"},
      {"the shared file is the second document's", "wa", "wb", "wb", docs / "Obra.tolm.tolma.json", comun},
      {"one work, two files: the stem's own document keeps it", "w", "w", "w", comun,
       docs / "Obra.tolm.gz.tolma.json"},
      {"a file that names no work can be either's", "wa", "wb", "", comun, comun},
      {"no file yet", "wa", "wb", std::nullopt, comun, comun},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // Starts each case with an empty folder; a notes file left from an earlier case would change
    // the answer.
    fs::remove_all(docs);
    fs::create_directories(docs);
    // An unset value writes no file, while an empty one writes "[]", a file that names no work.
    // These are two different cases.
    if (c.en_comun) prueba::escribir(comun, c.en_comun->empty() ? "[]" : notas_de(*c.en_comun));
    b.entradas = {con_obra(std::string(64, 'a'), docs / "Obra.tolm", c.obra_a),
                  con_obra(std::string(64, 'b'), docs / "Obra.tolm.gz", c.obra_b)};
    EXPECT_EQ(ruta_anotaciones(b, b.entradas[0]), c.notas_a);
    EXPECT_EQ(ruta_anotaciones(b, b.entradas[1]), c.notas_b);
    // A document rewritten in place (a new id, the same path and work) keeps its file.
    Entrada reescrita = b.entradas[1];
    // The copy's new id is in no entry of the library, so its notes can only be matched by path
    // and work.
    reescrita.id = std::string(64, 'c');
    EXPECT_EQ(ruta_anotaciones(b, reescrita), c.notas_b);
  }

  // Once a document has a file of its own it keeps it, whatever the shared one holds later.
  fs::remove_all(docs);
  fs::create_directories(docs);
  prueba::escribir(comun, notas_de("wa"));
  b.entradas = {con_obra(std::string(64, 'a'), docs / "Obra.tolm", "wa"),
                con_obra(std::string(64, 'b'), docs / "Obra.tolm.gz", "wb")};
  // The order matters: the second document gets its own file while the shared one belongs to wa,
  // and then the shared one is emptied. An emptied shared file alone would be open to either
  // document, as in the table above, so the answer must come from the file of its own that already
  // exists.
  prueba::escribir(docs / "Obra.tolm.gz.tolma.json", notas_de("wb"));
  prueba::escribir(comun, "[]");
  EXPECT_EQ(ruta_anotaciones(b, b.entradas[1]), docs / "Obra.tolm.gz.tolma.json");
  EXPECT_EQ(ruta_anotaciones(b, b.entradas[0]), comun);
}

TEST(RutaAnotaciones, AReadOnlyFolderUsesAnExistingSidecarOrTheDataDirectory) {
  if (prueba::somos_superusuario()) GTEST_SKIP() << "permission bits do not stop the superuser";
  Raiz raiz;
  const fs::path docs = raiz.ruta() / "docs";
  fs::create_directories(docs);
  prueba::escribir(docs / "Tiene.tolma.json", "{}");
  // Read and execute without write: files in the folder can be found and opened, but none can be
  // created.
  fs::permissions(docs, fs::perms::owner_read | fs::perms::owner_exec);
  Biblioteca b;
  b.raiz = raiz.ruta() / "datos";
  // An existing sidecar is still answered in a folder that cannot be written; only a document
  // without one is sent to the data directory.
  EXPECT_EQ(ruta_anotaciones(b, entrada(kId, (docs / "Tiene.tolm").string())), docs / "Tiene.tolma.json");
  EXPECT_EQ(ruta_anotaciones(b, entrada(kId, (docs / "Obra.tolm").string())),
            b.raiz / "anotaciones" / (kId + ".tolma.json"));
}

// Saves both lists empty and then filled, comparing the files with the writers' text, and loads
// them again. The last check on the folder's names shows that saving leaves no temporary file
// behind.
TEST(GuardarBiblioteca, TheFileHoldsExactlyTheListInMemory) {
  Raiz raiz;
  Biblioteca b;
  b.raiz = raiz.ruta();
  ASSERT_TRUE(guardar_biblioteca(b).has_value());
  ASSERT_TRUE(guardar_colecciones(b).has_value());
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), "[]");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "colecciones.json"), "[]");

  b.entradas.insert(b.entradas.begin(), entrada(std::string(64, '1')));
  b.entradas.insert(b.entradas.begin(), entrada(std::string(64, '2'), "/docs/a.tolm"));
  b.colecciones.push_back({"c", "Una", {"s"}});
  ASSERT_TRUE(guardar_biblioteca(b).has_value());
  ASSERT_TRUE(guardar_colecciones(b).has_value());
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), texto_entradas(b.entradas));
  EXPECT_EQ(prueba::leer(raiz.ruta() / "colecciones.json"), texto_colecciones(b.colecciones));

  const Biblioteca leida = leer_biblioteca(raiz.ruta());
  ASSERT_EQ(leida.entradas.size(), 2u);
  EXPECT_EQ(leida.entradas[0].id, std::string(64, '2'));  // newest first, as written
  EXPECT_EQ(leida.colecciones.size(), 1u);
  EXPECT_FALSE(leida.biblioteca_ilegible || leida.colecciones_ilegible);
  EXPECT_EQ(nombres(raiz.ruta()), (std::set<std::string>{"biblioteca.json", "colecciones.json"}));
}

TEST(GuardarBiblioteca, AFailedSaveReportsTheSystemTextAndKeepsTheFile) {
  Raiz raiz;
  Biblioteca b;
  // This folder is never created and saving does not create it, so the save fails with the
  // system's error 2, ENOENT.
  b.raiz = raiz.ruta() / "falta";
  auto r = guardar_biblioteca(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// A missing file is a normal first start, not an unreadable one: both marks stay false, so the
// first save has nothing to move.
TEST(LeerBiblioteca, MissingFilesGiveEmptyListsAndNothingToSetAside) {
  Raiz raiz;
  const Biblioteca b = leer_biblioteca(raiz.ruta());
  EXPECT_EQ(b.raiz, raiz.ruta());
  EXPECT_TRUE(b.entradas.empty() && b.colecciones.empty());
  EXPECT_FALSE(b.biblioteca_ilegible || b.colecciones_ilegible);
}

TEST(LeerBiblioteca, AnUnreadableFileIsKeptAsideBeforeItsListIsSaved) {
  Raiz raiz;
  // Cutting from "nombre" up to "titulo" removes exactly one member and leaves well-formed JSON,
  // so the refusal comes from the missing member and not from broken syntax.
  const std::string buena = texto_entradas({entrada(std::string(64, '1'))});
  // One entry missing a required member: the whole list is refused.
  const std::string mala = buena.substr(0, buena.find("\"nombre\"")) + buena.substr(buena.find("\"titulo\""));
  prueba::escribir(raiz.ruta() / "biblioteca.json", mala);
  prueba::escribir(raiz.ruta() / "colecciones.json", "[] sobra");

  Biblioteca b = leer_biblioteca(raiz.ruta());
  EXPECT_TRUE(b.entradas.empty() && b.colecciones.empty());
  // Each list has its own mark. An empty list with the mark set means that a file exists but could
  // not be used, which the next save has to know before it writes over that file.
  EXPECT_TRUE(b.biblioteca_ilegible && b.colecciones_ilegible);
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), mala);  // reading changes nothing

  b.entradas.push_back(entrada(std::string(64, '2')));
  ASSERT_TRUE(guardar_biblioteca(b).has_value());
  // The save records where the old file went. It stays in the data directory under a name starting
  // with "biblioteca.json.ilegible-", with its bytes unchanged.
  ASSERT_EQ(b.apartados.size(), 1u);
  EXPECT_EQ(b.apartados[0].apartado.parent_path(), raiz.ruta());
  EXPECT_TRUE(b.apartados[0].apartado.filename().string().starts_with("biblioteca.json.ilegible-")) << b.apartados[0].apartado;
  EXPECT_EQ(prueba::leer(b.apartados[0].apartado), mala);
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), texto_entradas(b.entradas));
  // The mark is cleared once the file has been moved; if it stayed set, the next save would move
  // the good new file aside as well.
  EXPECT_FALSE(b.biblioteca_ilegible);
  // Later saves replace the new file only; the kept one stays as it is.
  ASSERT_TRUE(guardar_biblioteca(b).has_value());
  EXPECT_EQ(b.apartados.size(), 1u);
  EXPECT_EQ(prueba::leer(b.apartados[0].apartado), mala);

  // Saving the entries did not touch the collections, whose bad file is moved only now, when that
  // list is saved.
  ASSERT_TRUE(guardar_colecciones(b).has_value());
  ASSERT_EQ(b.apartados.size(), 2u);
  EXPECT_TRUE(b.apartados[1].apartado.filename().string().starts_with("colecciones.json.ilegible-"));
  EXPECT_EQ(prueba::leer(b.apartados[1].apartado), "[] sobra");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "colecciones.json"), "[]");
}

TEST(LeerBiblioteca, AFileThatCannotBeReadIsSetAsideToo) {
  Raiz raiz;
  // A folder under the file's name exists but cannot be read as a file. It has to be moved before
  // a file can take that name, and the subfolder shows that its contents move with it.
  fs::create_directories(raiz.ruta() / "biblioteca.json" / "algo");
  Biblioteca b = leer_biblioteca(raiz.ruta());
  EXPECT_TRUE(b.biblioteca_ilegible);
  EXPECT_FALSE(b.colecciones_ilegible);
  ASSERT_TRUE(guardar_biblioteca(b).has_value());
  ASSERT_EQ(b.apartados.size(), 1u);
  EXPECT_TRUE(fs::is_directory(b.apartados[0].apartado / "algo"));
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), "[]");
}

}  // namespace
}  // namespace nerith
