#include "nucleo/estado.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "carpeta_prueba.h"
#include "nucleo/entradas.h"
#include "nucleo/fallos.h"
#include "nucleo/importar.h"
#include "nucleo/inflados.h"
#include "nucleo/raiz_prueba.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/document.h"
#include "tolm/format/reader.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/testing/other_program.h"
#include "tolm/format/unit.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

using prueba::Raiz;

// An id as the library would make it: 64 hexadecimal digits, one per document letter.
std::string id_de(char letra) { return std::string(63, '0') + letra; }

// A library entry whose file is a small generated document kept in place.
// The identity of the file at `ruta`, as an entry of the library keeps it once sure: a file of that identity is
// read under the entry without being hashed (these entries' ids are made up).
std::optional<tolm::format::FileIdentity> identidad_de(const fs::path& ruta) {
  const auto vista = tolm::format::look_at_file(ruta);
  return vista ? *vista : std::nullopt;
}

Entrada entrada_generada(const fs::path& carpeta, char letra, std::uint64_t unidades = 2) {
  const fs::path ruta = carpeta / (std::string(1, letra) + ".tolm");
  tolm::docgen::Options opciones;
  opciones.units = unidades;
  opciones.images = false;
  opciones.dims = 0;
  opciones.seed = static_cast<std::uint64_t>(letra);
  EXPECT_TRUE(tolm::docgen::write_document(opciones, ruta).has_value());
  Entrada e;
  e.id = id_de(letra);
  e.ruta = ruta.string();
  e.fichero = identidad_de(ruta);
  return e;
}

std::vector<std::string> ids_abiertos(Estado& estado) {
  std::vector<std::string> ids;
  estado.documentos_abiertos.con([&](const auto& lista) {
    for (const auto& [id, doc] : lista) ids.push_back(id);
  });
  return ids;
}

TEST(ObtenerDocumento, KeepsTheSixMostRecentlyUsed) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c = 'a'; c <= 'g'; ++c) b.entradas.push_back(entrada_generada(raiz.ruta(), c));
  });
  for (char c = 'a'; c <= 'g'; ++c) ASSERT_TRUE(obtener_documento(estado, id_de(c)).has_value()) << c;
  std::vector<std::string> esperados;
  for (char c = 'b'; c <= 'g'; ++c) esperados.push_back(id_de(c));
  EXPECT_EQ(ids_abiertos(estado), esperados);

  // A hit moves its document to the end without reading the file: deleting the file does not matter.
  fs::remove(raiz.ruta() / "c.tolm");
  auto c = obtener_documento(estado, id_de('c'));
  ASSERT_TRUE(c.has_value()) << c.error().mensaje;
  esperados.erase(esperados.begin() + 1);
  esperados.push_back(id_de('c'));
  EXPECT_EQ(ids_abiertos(estado), esperados);
}

// A library entry whose document is held in memory once open (a file in WAL mode is read whole), grown by
// `megas` MiB of blob.
Entrada entrada_en_memoria(const fs::path& carpeta, char letra, int megas) {
  Entrada e = entrada_generada(carpeta, letra);
  prueba::CarpetaPrueba::ejecutar_sql(
      *e.ruta, "INSERT INTO blobs VALUES ('relleno', 'x', '', zeroblob(" + std::to_string(megas << 20) + "))");
  std::fstream fichero(*e.ruta, std::ios::in | std::ios::out | std::ios::binary);
  fichero.seekp(18);
  fichero.put(2).put(2);  // the header of a file in WAL mode
  fichero.close();
  e.fichero = identidad_de(*e.ruta);
  return e;
}

TEST(ObtenerDocumento, TheCacheHoldsAtMostItsBytes) {
  Raiz raiz;
  Estado estado(raiz.ruta(), 5u << 20);
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c = 'a'; c <= 'c'; ++c) b.entradas.push_back(entrada_en_memoria(raiz.ruta(), c, 2));
    b.entradas.push_back(entrada_en_memoria(raiz.ruta(), 'g', 6));
    for (char c = 'p'; c <= 'q'; ++c) b.entradas.push_back(entrada_generada(raiz.ruta(), c));
  });
  struct Paso {
    char letra;
    std::string abiertos;  // the letters the cache holds afterwards, oldest first
  };
  const Paso pasos[] = {
      {'a', "a"},
      {'b', "ab"},
      {'c', "bc"},  // three of 2 MiB pass 5 MiB: the oldest goes
      {'p', "bcp"},  // a document read from disk holds little
      {'q', "bcpq"},
      {'g', "g"},  // larger than the bound alone: it stays, the only one
      {'a', "a"},  // until another comes
  };
  for (const Paso& paso : pasos) {
    SCOPED_TRACE(paso.letra);
    auto abierto = obtener_documento(estado, id_de(paso.letra));
    ASSERT_TRUE(abierto.has_value()) << abierto.error().mensaje;
    EXPECT_GE((*abierto)->bytes(), paso.letra < 'p' ? 2u << 20 : 0u);
    std::vector<std::string> esperados;
    for (char c : paso.abiertos) esperados.push_back(id_de(c));
    EXPECT_EQ(ids_abiertos(estado), esperados);
  }
}

TEST(ObtenerDocumento, HitReturnsTheSameDocumentAndReordersIt) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c : {'a', 'b', 'c'}) b.entradas.push_back(entrada_generada(raiz.ruta(), c));
  });
  auto a1 = obtener_documento(estado, id_de('a'));
  ASSERT_TRUE(obtener_documento(estado, id_de('b')).has_value());
  ASSERT_TRUE(obtener_documento(estado, id_de('c')).has_value());
  auto a2 = obtener_documento(estado, id_de('a'));
  ASSERT_TRUE(a1.has_value() && a2.has_value());
  EXPECT_EQ(a1->get(), a2->get());
  EXPECT_EQ(ids_abiertos(estado), (std::vector{id_de('b'), id_de('c'), id_de('a')}));
}

TEST(ObtenerDocumento, AnEvictedDocumentStaysUsableByItsHolder) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c = 'a'; c <= 'g'; ++c) b.entradas.push_back(entrada_generada(raiz.ruta(), c, 3));
  });
  auto a = obtener_documento(estado, id_de('a'));
  ASSERT_TRUE(a.has_value());
  for (char c = 'b'; c <= 'g'; ++c) ASSERT_TRUE(obtener_documento(estado, id_de(c)).has_value());
  EXPECT_EQ(ids_abiertos(estado).front(), id_de('b'));
  const auto& doc = **a;
  EXPECT_EQ(doc.unidades().size(), 3u);
  auto leidas = doc.con_lector([](const tolm::format::Reader& r) { return tolm::format::read_units(r); });
  ASSERT_TRUE(leidas.has_value());
  EXPECT_EQ(leidas->size(), 3u);
}

TEST(ObtenerDocumento, FailureTexts) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    Entrada falta;
    falta.id = id_de('f');
    falta.ruta = (raiz.ruta() / "no-existe.tolm").string();
    b.entradas.push_back(falta);
    Entrada id_raro;  // a stored copy whose id could climb out of the folder
    id_raro.id = "../../etc/passwd";
    b.entradas.push_back(id_raro);
  });
  struct Caso {
    std::string id;
    std::string mensaje;
    std::string codigo;  // the condition's
  };
  const std::vector<Caso> casos = {
      {id_de('z'), "El documento ya no está en la biblioteca.", "no_en_biblioteca"},
      {id_de('f'), "No encuentro el fichero: " + (raiz.ruta() / "no-existe.tolm").string(), "no_encontrado"},
      {"../../etc/passwd", "No encuentro el fichero: ../../etc/passwd", "no_encontrado"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.id);
    auto r = obtener_documento(estado, caso.id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje, caso.mensaje);
    EXPECT_EQ(r.error().codigo, caso.codigo);
    auto para_buscar = abrir_para_buscar(estado, caso.id);  // the open of a library search fails alike
    ASSERT_FALSE(para_buscar.has_value());
    EXPECT_EQ(para_buscar.error(), caso.mensaje);
  }
}

// A file the format refuses answers the format's own text, unchanged, with the refusal's validation code,
// and caches nothing.
TEST(ObtenerDocumento, ARefusedFileAnswersTheFormatsTextAndItsCode) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  const fs::path texto = raiz.ruta() / "texto.tolm";
  std::ofstream(texto) << "esto no es una base de datos, solo texto que ocupa más de cien bytes para que la "
                          "cabecera se lea entera y falle por lo que es y no por su tamaño.";
  const fs::path ajena = raiz.ruta() / "ajena.tolm";
  prueba::CarpetaPrueba::ejecutar_sql(ajena, "CREATE TABLE t (x)");
  const fs::path disparador = entrada_generada(raiz.ruta(), 'd').ruta.value();
  prueba::CarpetaPrueba::ejecutar_sql(disparador, "CREATE TRIGGER t_ai AFTER INSERT ON units BEGIN SELECT 1; END;");
  const fs::path vacio = raiz.ruta() / "vacio.tolm";
  std::ofstream{vacio};
  const fs::path gzip_roto = raiz.ruta() / "roto.tolm.gz";
  std::ofstream(gzip_roto) << "\x1f\x8b\x08\x00 cortado";
  const fs::path no_gzip = raiz.ruta() / "no-gzip.tolm.gz";
  std::ofstream(no_gzip) << "\x1f\x8b y después nada que se pueda inflar";
  const fs::path tubo = raiz.ruta() / "tubo.tolm";
  ASSERT_EQ(::mkfifo(tubo.c_str(), 0600), 0);
  const fs::path cero = raiz.ruta() / "cero.tolm";
  fs::create_symlink("/dev/zero", cero);
  struct Caso {
    fs::path ruta;
    char letra;
    std::string codigo;
  };
  const Caso casos[] = {
      {texto, 't', "E001"},
      {ajena, 'a', "E002"},
      {disparador, 'd', "E020"},
      // The file's own conditions say what it is, never "not a TOLM file" nor a failure of the disk.
      {vacio, 'v', "documento_vacio"},
      {tubo, 'p', "no_es_fichero"},
      {cero, 'z', "no_es_fichero"},
      // A gzip wrapping cut short after its header is a file cut short; bytes after the magic that are no gzip
      // data are no document.
      {gzip_roto, 'g', "documento_danado"},
      {no_gzip, 'n', "E001"},
  };
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (const auto& c : casos) {
      Entrada e;
      e.id = id_de(c.letra);
      e.ruta = c.ruta.string();
      b.entradas.push_back(e);
    }
  });
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta.filename().string());
    auto r = obtener_documento(estado, id_de(c.letra));
    ASSERT_FALSE(r.has_value());
    auto directo = tolm::format::open_path(c.ruta);
    ASSERT_FALSE(directo.has_value());
    EXPECT_EQ(r.error().mensaje, directo.error().message());
    EXPECT_EQ(r.error().codigo, c.codigo);
    auto para_buscar = abrir_para_buscar(estado, id_de(c.letra));
    ASSERT_FALSE(para_buscar.has_value());
    EXPECT_EQ(para_buscar.error(), r.error().mensaje);
  }
  auto r = obtener_documento(estado, id_de('t'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().mensaje, "not an SQLite database: " + texto.string() + " does not start with the SQLite header");
  EXPECT_TRUE(ids_abiertos(estado).empty());
}

TEST(CodigoDeRechazo, IsTheCodeOfTheCauseElseTheValidationCodeOfTheRefusal) {
  using tolm::format::FileKind;
  using tolm::format::FormatError;
  using tolm::format::FormatErrorKind;
  const std::pair<FormatError, std::string> casos[] = {
      {FormatError(FormatErrorKind::NotSqlite, "x"), "E001"},
      {FormatError(FormatErrorKind::NotTolm, "x"), "E002"},
      {FormatError(FormatErrorKind::UnsafeSchema, "x"), "E020"},
      {FormatError(FormatErrorKind::UnknownRequiredExtension, "x"), "E060"},
      {FormatError(FormatErrorKind::Vector, "x"), "E030"},
      {FormatError(FormatErrorKind::InvalidAnchor, "x"), "E040"},
      {FormatError(FormatErrorKind::Sqlite, "x"), "E001"},
      // SQLite's text alone says nothing: the code comes from the failure's cause, never from a text.
      {FormatError(FormatErrorKind::NotSqlite, "database is locked"), "E001"},
      {FormatError::io(ENOENT), "no_encontrado"},
      {FormatError::io(ENOSPC), "sin_espacio"},
      {FormatError::io(EIO), "entrada_salida"},
      // A gzip wrapping that does not inflate is the file's fault, not the disk's.
      {FormatError(FormatErrorKind::Io, "invalid gzip data: x"), "E001"},
      {FormatError(FormatErrorKind::TooLarge, "gzip input expands beyond 4294967296 bytes"), "demasiado_grande"},
      {FormatError(FormatErrorKind::Io, "p is not a regular file").with_file_kind(FileKind::Fifo), "no_es_fichero"},
      {FormatError(FormatErrorKind::Io, "z is not a regular file").with_file_kind(FileKind::CharacterDevice),
       "no_es_fichero"},
      {FormatError::io(EISDIR).with_file_kind(FileKind::Directory), "es_carpeta"},
      {FormatError(FormatErrorKind::NotSqlite, "e does not start with the SQLite header").with_file_kind(FileKind::Empty),
       "documento_vacio"},
      // A read the disk failed, under whatever kind it came, is the disk's fault, not the file's.
      {FormatError::io(EIO).as(FormatErrorKind::NotSqlite), "entrada_salida"},
      {FormatError(FormatErrorKind::Io, "j is a directory where the file's journal goes")
           .with_journal_kind(FileKind::Directory),
       "diario_no_es_fichero"},
  };
  for (const auto& [error, codigo] : casos) {
    SCOPED_TRACE(error.message());
    const Fallo f = fallo_de_rechazo(error);
    EXPECT_EQ(f.codigo, codigo);
    EXPECT_EQ(f.mensaje, error.message());
  }
}

// Another program writing the documents: a child process that holds both files in a write transaction until
// told to end (writing a byte to `listo` once it holds them, then reading `fin` to its end).
pid_t escritor_de(const fs::path& carpeta, const int (&listo)[2], const int (&fin)[2]) {
  const pid_t hijo = ::fork();
  if (hijo != 0) return hijo;
  ::close(listo[0]);
  ::close(fin[1]);
  std::vector<tolm::format::testing::Database> escritores;
  for (const char* nombre : {"a.tolm", "b.tolm"}) {
    auto escritor = tolm::format::testing::Database::open(carpeta / nombre);
    if (!escritor || !escritor->exec("BEGIN EXCLUSIVE")) ::_exit(1);
    escritores.push_back(std::move(*escritor));
  }
  char c = 1;
  if (::write(listo[1], &c, 1) != 1) ::_exit(1);
  while (::read(fin[0], &c, 1) > 0) {
  }
  ::_exit(0);
}

// Runs `hacer()` while another program (`escritor_de`) holds the documents a.tolm and b.tolm of `carpeta` in
// a write transaction, and lets it end before it returns.
template <class F>
void mientras_escribe(const fs::path& carpeta, F&& hacer) {
  int listo[2];
  int fin[2];
  ASSERT_EQ(::pipe(listo), 0);
  ASSERT_EQ(::pipe(fin), 0);
  const pid_t hijo = escritor_de(carpeta, listo, fin);
  ASSERT_GT(hijo, 0);
  ::close(listo[1]);
  ::close(fin[0]);
  char c = 0;
  const bool escribe = ::read(listo[0], &c, 1) == 1;
  if (escribe) hacer();
  ::close(fin[1]);
  ::close(listo[0]);
  int estado_hijo = 0;
  ASSERT_EQ(::waitpid(hijo, &estado_hijo, 0), hijo);
  ASSERT_TRUE(escribe && WIFEXITED(estado_hijo) && WEXITSTATUS(estado_hijo) == 0);
}

TEST(DocumentoEnUso, AFileAnotherProgramWritesIsInUseUntilItIsDone) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c : {'a', 'b'}) b.entradas.push_back(entrada_generada(raiz.ruta(), c, 2));
  });
  auto abierto = abrir_para_buscar(estado, id_de('b'));
  ASSERT_TRUE(abierto.has_value());

  // While it writes, neither file is called damaged, nor "not a TOLM file": opened afresh, opened for a
  // search, or read through a reader opened before.
  std::optional<ResultadoApertura> al_abrir;
  std::optional<std::expected<DocumentoParaBuscar, Fallo>> para_buscar;
  std::optional<tolm::format::Result<std::vector<tolm::format::Unit>>> al_leer;
  mientras_escribe(raiz.ruta(), [&] {
    al_abrir = obtener_documento(estado, id_de('a'));
    para_buscar = abrir_para_buscar(estado, id_de('a'));
    al_leer = tolm::format::read_units(abierto->lector);
  });
  ASSERT_TRUE(al_abrir && para_buscar && al_leer);

  ASSERT_FALSE(al_abrir->has_value());
  EXPECT_EQ(al_abrir->error().codigo, codigo::documento_en_uso);
  ASSERT_FALSE(para_buscar->has_value());
  EXPECT_EQ(para_buscar->error().codigo, codigo::documento_en_uso);
  ASSERT_FALSE(al_leer->has_value());
  EXPECT_EQ(fallo_de_formato(al_leer->error()).codigo, codigo::documento_en_uso);
  // Once it is done, both read.
  EXPECT_TRUE(obtener_documento(estado, id_de('a')).has_value());
  EXPECT_TRUE(tolm::format::read_units(abierto->lector).has_value());
}

// Reading a document's file again while a connection of the process is inside a read of it (a search on
// another thread, say) never takes that read's lock away: POSIX drops every lock a process holds on a file
// when the process closes any descriptor of it. Whatever road reads the file meanwhile (opened for reading or
// for a search, validated, hashed to be imported again, copied), another program still cannot write it until
// the read ends.
TEST(DocumentoEnUso, ReadingTheFileAgainKeepsTheLockOfAReadOfTheProcess) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    b.entradas.push_back(entrada_generada(raiz.ruta(), 'a', 3));
  });
  const fs::path ruta = raiz.ruta() / "a.tolm";
  auto lectura = tolm::format::testing::Database::open_read_only(ruta);
  ASSERT_TRUE(lectura.has_value());
  ASSERT_TRUE(lectura->exec("BEGIN; SELECT count(*) FROM units;"));

  EXPECT_TRUE(obtener_documento(estado, id_de('a')).has_value());
  EXPECT_TRUE(abrir_para_buscar(estado, id_de('a')).has_value());
  EXPECT_TRUE(validar_fichero(estado, ruta).has_value());
  EXPECT_TRUE(sha256_fichero(ruta).has_value());
  EXPECT_TRUE(copiar_documento(estado, id_de('a'), raiz.ruta() / "copia.tolm").has_value());

  auto escritor = tolm::format::testing::OtherProgram::start("exclusive", ruta);
  ASSERT_FALSE(escritor.has_value()) << "another program began to write the file under a read";
  EXPECT_NE(escritor.error().find("said \"busy\""), std::string::npos) << escritor.error();
  ASSERT_TRUE(lectura->exec("COMMIT;"));
  auto despues = tolm::format::testing::OtherProgram::start("exclusive", ruta);
  ASSERT_TRUE(despues.has_value()) << despues.error();
  EXPECT_EQ(despues->finish(), 0);
}

// A document read, then changed by another program which is still writing it: while it writes, the document
// is in use (not yet "changed", nor torn); once it is done, it holds another version than the entry's, refused
// as changed.
TEST(DocumentoEnUso, AFileChangedByAWriterStillAtItIsInUseThenChanged) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c : {'a', 'b'}) b.entradas.push_back(entrada_generada(raiz.ruta(), c, 2));
  });
  ASSERT_TRUE(obtener_documento(estado, id_de('a')).has_value());
  Raiz::ejecutar_sql(raiz.ruta() / "a.tolm", "UPDATE documents SET title = 'Otra versión'");

  std::optional<ResultadoApertura> mientras;
  mientras_escribe(raiz.ruta(), [&] { mientras = obtener_documento(estado, id_de('a')); });
  ASSERT_TRUE(mientras);
  ASSERT_FALSE(mientras->has_value());
  EXPECT_EQ(mientras->error().codigo, codigo::documento_en_uso);
  for (int vez = 0; vez < 2; ++vez) {
    auto despues = obtener_documento(estado, id_de('a'));
    ASSERT_FALSE(despues.has_value());
    EXPECT_EQ(despues.error().codigo, codigo::fichero_cambiado);
    EXPECT_TRUE(ids_abiertos(estado).empty());
  }
}

TEST(AbrirParaBuscar, LooksIntoTheCacheAndOpensBesideIt) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c : {'a', 'b', 'c'}) b.entradas.push_back(entrada_generada(raiz.ruta(), c, 3));
  });
  auto a = obtener_documento(estado, id_de('a'));
  auto b = obtener_documento(estado, id_de('b'));
  ASSERT_TRUE(a.has_value() && b.has_value());

  // Looking into the cache answers the cached document and leaves the order as it was.
  EXPECT_EQ(documento_en_cache(estado, id_de('a')).get(), a->get());
  EXPECT_EQ(documento_en_cache(estado, id_de('c')), nullptr);
  EXPECT_EQ(ids_abiertos(estado), (std::vector{id_de('a'), id_de('b')}));

  // Opened for a search: the same record, a working reader, and nothing cached or reordered.
  auto c = abrir_para_buscar(estado, id_de('c'));
  ASSERT_TRUE(c.has_value()) << c.error();
  auto leido = obtener_documento(estado, id_de('c'));
  ASSERT_TRUE(leido.has_value());
  EXPECT_EQ(tolm::format::to_json(c->documento), tolm::format::to_json((*leido)->documento()));
  auto unidades = tolm::format::read_units(c->lector);
  ASSERT_TRUE(unidades.has_value());
  EXPECT_EQ(unidades->size(), 3u);
  cerrar_documento(estado, id_de('c'));
  ASSERT_TRUE(abrir_para_buscar(estado, id_de('a')).has_value());
  EXPECT_EQ(ids_abiertos(estado), (std::vector{id_de('a'), id_de('b')}));
}

TEST(CerrarDocumento, RemovesEveryPairOfTheId) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c : {'a', 'b'}) b.entradas.push_back(entrada_generada(raiz.ruta(), c));
  });
  ASSERT_TRUE(obtener_documento(estado, id_de('a')).has_value());
  ASSERT_TRUE(obtener_documento(estado, id_de('b')).has_value());
  cerrar_documento(estado, id_de('a'));
  cerrar_documento(estado, id_de('x'));
  EXPECT_EQ(ids_abiertos(estado), std::vector{id_de('b')});
}

// Eight first requests at once for one document (a gzip file, slow to inflate) open it once: all get the
// same document, and the cache holds one pair of it beside the documents it held before. A failing opening
// is shared too: all waiters get its text.
TEST(ObtenerDocumento, ConcurrentFirstRequestsOpenOnce) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  Entrada grande = entrada_generada(raiz.ruta(), 'g', 400);
  {
    const fs::path gz = raiz.ruta() / "g.tolm.gz";
    ASSERT_EQ(std::system(("gzip -c '" + *grande.ruta + "' > '" + gz.string() + "'").c_str()), 0);
    grande.ruta = gz.string();
    grande.fichero = identidad_de(gz);
  }
  estado.biblioteca.con([&](Biblioteca& b) {
    b.raiz = raiz.ruta();
    for (char c = 'a'; c <= 'e'; ++c) b.entradas.push_back(entrada_generada(raiz.ruta(), c));
    b.entradas.push_back(grande);
    Entrada rota;
    rota.id = id_de('r');
    rota.ruta = (raiz.ruta() / "r.tolm").string();
    b.entradas.push_back(rota);
  });
  std::ofstream(raiz.ruta() / "r.tolm") << "no es un documento";
  for (char c = 'a'; c <= 'e'; ++c) ASSERT_TRUE(obtener_documento(estado, id_de(c)).has_value()) << c;

  for (char letra : {'g', 'r'}) {
    SCOPED_TRACE(letra);
    constexpr int kHilos = 8;
    std::vector<ResultadoApertura> vistos(kHilos);
    std::atomic<int> listos{0};
    {
      std::vector<std::jthread> hilos;
      for (int i = 0; i < kHilos; ++i)
        hilos.emplace_back([&, i] {
          ++listos;
          while (listos.load() < kHilos) std::this_thread::yield();
          vistos[i] = obtener_documento(estado, id_de(letra));
        });
    }
    for (const auto& visto : vistos) {
      ASSERT_EQ(visto.has_value(), letra == 'g');
      if (letra == 'g') {
        EXPECT_EQ(visto->get(), vistos[0]->get());
      } else {
        EXPECT_EQ(visto.error(), vistos[0].error());
      }
    }
  }
  const auto ids = ids_abiertos(estado);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id_de('g')), 1);
  EXPECT_EQ(ids.size(), kDocumentosAbiertosMax);  // a..e stay: no copy of g pushed them out
}

TEST(IndexarPorId, TheLaterOfTwoEqualIdsWins) {
  std::vector<tolm::format::Unit> unidades(3);
  unidades[0].id = "u";
  unidades[0].ord = 1;
  unidades[1].id = "v";
  unidades[1].ord = 2;
  unidades[2].id = "u";
  unidades[2].ord = 7;
  const auto mapa = indexar_por_id(unidades);
  EXPECT_EQ(mapa.size(), 2u);
  EXPECT_EQ(mapa.at("u"), 7);
  EXPECT_EQ(mapa.at("v"), 2);
}

TEST(GestorModelos, ConcurrentFirstCallersShareOneManager) {
  Raiz raiz;
  Estado estado(raiz.ruta());
  std::vector<std::thread> hilos;
  std::vector<const tolm::infer::ModelManager*> vistos(4);
  for (int i = 0; i < 4; ++i)
    hilos.emplace_back([&, i] {
      auto g = gestor_modelos(estado);
      ASSERT_TRUE(g.has_value()) << g.error();
      vistos[i] = g->get();
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(std::set(vistos.begin(), vistos.end()).size(), 1u);
  EXPECT_TRUE(fs::is_directory(raiz.ruta() / "modelos"));
}

TEST(GestorModelos, AFailureStoresNothingAndTheNextCallTriesAgain) {
  Raiz raiz;
  std::ofstream(raiz.ruta() / "modelos") << "un fichero donde iría la carpeta";
  Estado estado(raiz.ruta());
  auto fallo = gestor_modelos(estado);
  ASSERT_FALSE(fallo.has_value());
  EXPECT_EQ(fallo.error().mensaje.rfind("io: ", 0), 0u) << fallo.error();
  EXPECT_EQ(fallo.error().codigo, codigo::no_es_carpeta);
  fs::remove(raiz.ruta() / "modelos");
  EXPECT_TRUE(gestor_modelos(estado).has_value());
}

}  // namespace
}  // namespace nerith
