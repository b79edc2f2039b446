#include "nucleo/importar.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/anotaciones.h"
#include "nucleo/diario.h"
#include "nucleo/entradas.h"
#include "nucleo/para_buscar.h"
#include "tolm/format/base64.h"
#include "tolm/format/blob.h"
#include "tolm/format/digest.h"
#include "tolm/format/json.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/testing/other_program.h"

namespace nerith {
namespace {

using prueba::RaizPrueba;
namespace fs = std::filesystem;

tolm::docgen::Options sencillo(std::uint64_t semilla = 1) {
  tolm::docgen::Options o;
  o.units = 1;
  o.images = false;
  o.dims = 0;
  o.figure_every = 0;
  o.seed = semilla;
  return o;
}

tolm::format::Result<Entrada> metadatos_de(const fs::path& ruta, const Entrada* previa = nullptr) {
  auto lector = tolm::format::open_path(ruta);
  if (!lector) return std::unexpected(lector.error());
  return metadatos_csl("id", "obra.tolm", *lector, 1234, std::nullopt, previa);
}

std::vector<std::string> nombres_en(const fs::path& carpeta) {
  std::vector<std::string> nombres;
  for (const auto& f : fs::directory_iterator(carpeta)) nombres.push_back(f.path().filename().string());
  std::sort(nombres.begin(), nombres.end());
  return nombres;
}

TEST(MetadatosCsl, TitleAuthorsAndYearFallBackToTheDocumentsRow) {
  struct Caso {
    const char* nombre;
    const char* metadatos;  // the CSL-JSON record
    const char* fila;       // title, authors, year of the documents row, as SQL
    std::string titulo;
    std::string autores;
    std::optional<std::int64_t> anio;
  };
  const Caso casos[] = {
      {"todo de los metadatos",
       R"({"title":"Historia","author":[{"literal":"Real Academia"},{"given":"Ana","family":"Gil"},{"family":"Sanz"}],"issued":{"date-parts":[[1987,5]]}})",
       "'Fila', 'Autor de fila', 1900", "Historia", "Real Academia; Ana Gil; Sanz", 1987},
      {"título vacío", R"({"title":""})", "'Fila', NULL, NULL", "", "", std::nullopt},
      {"sin título", R"({})", "'Fila', 'Autor de fila', 1900", "Fila", "Autor de fila", 1900},
      {"título que no es texto", R"({"title":5})", "'Fila', NULL, NULL", "Fila", "", std::nullopt},
      {"sin título en ninguna parte", R"({})", "NULL, NULL, NULL", "obra.tolm", "", std::nullopt},
      {"fila con título vacío", R"({})", "'', '', NULL", "", "", std::nullopt},
      {"metadatos que no son objeto", R"([1,2])", "'Fila', 'Autor de fila', 1900", "Fila", "Autor de fila", 1900},
      {"autores vacíos", R"({"author":[]})", "NULL, 'Autor de fila', NULL", "obra.tolm", "Autor de fila",
       std::nullopt},
      {"autor sin nombre", R"({"author":[{}]})", "NULL, 'Autor de fila', NULL", "obra.tolm", "Autor de fila",
       std::nullopt},
      {"autor que no es objeto", R"({"author":["Gil",{"given":"Ana"},{"literal":7,"family":"Sanz"}]})",
       "NULL, 'Autor de fila', NULL", "obra.tolm", "; Ana; Sanz", std::nullopt},
      {"autores que no son lista", R"({"author":{"family":"Gil"}})", "NULL, 'Autor de fila', NULL", "obra.tolm",
       "Autor de fila", std::nullopt},
      {"año en texto", R"({"issued":{"date-parts":[["1987"]]}})", "NULL, NULL, 1900", "obra.tolm", "", 1987},
      {"año con signo", R"({"issued":{"date-parts":[["+1987"]]}})", "NULL, NULL, 1900", "obra.tolm", "", 1987},
      {"año negativo", R"({"issued":{"date-parts":[["-44"]]}})", "NULL, NULL, 1900", "obra.tolm", "", -44},
      {"año con decimales", R"({"issued":{"date-parts":[[1987.0]]}})", "NULL, NULL, 1900", "obra.tolm", "", 1900},
      {"año con letras", R"({"issued":{"date-parts":[["1987a"]]}})", "NULL, NULL, 1900", "obra.tolm", "", 1900},
      {"año en texto vacío", R"({"issued":{"date-parts":[[""]]}})", "NULL, NULL, 1900", "obra.tolm", "", 1900},
      {"año con dos signos", R"({"issued":{"date-parts":[["+-5"]]}})", "NULL, NULL, 1900", "obra.tolm", "", 1900},
      {"año desmesurado", R"({"issued":{"date-parts":[["9223372036854775808"]]}})", "NULL, NULL, 1900",
       "obra.tolm", "", 1900},
      {"año desmesurado en número", R"({"issued":{"date-parts":[[9223372036854775808]]}})", "NULL, NULL, NULL",
       "obra.tolm", "", std::nullopt},
      {"año máximo", R"({"issued":{"date-parts":[[9223372036854775807]]}})", "NULL, NULL, NULL", "obra.tolm", "",
       9223372036854775807},
      {"sin partes de fecha", R"({"issued":{"date-parts":[]}})", "NULL, NULL, 1900", "obra.tolm", "", 1900},
  };
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(sencillo());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    RaizPrueba::ejecutar_sql(ruta, fmt::format("UPDATE documents SET metadata = '{}', (title, authors, year) = ({})",
                                               c.metadatos, c.fila)
                                       .c_str());
    const auto e = metadatos_de(ruta);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->titulo, c.titulo);
    EXPECT_EQ(e->autores, c.autores);
    EXPECT_EQ(e->anio, c.anio);
  }
}

TEST(MetadatosCsl, TheRestComesFromTheRecordTheReaderAndThePreviousEntry) {
  RaizPrueba raiz;
  auto opciones = sencillo();
  opciones.units = 3;
  opciones.dims = 8;
  const fs::path ruta = raiz.generar(opciones);
  auto lector = tolm::format::open_path(ruta);
  ASSERT_TRUE(lector.has_value());
  const auto documento = tolm::format::read_document(*lector);
  ASSERT_TRUE(documento.has_value());

  const auto e = metadatos_csl("abc", "obra.tolm", *lector, 99, "/docs/obra.tolm", nullptr);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->id, "abc");
  EXPECT_EQ(e->nombre, "obra.tolm");
  EXPECT_EQ(e->source_sha256, documento->source_sha256);
  EXPECT_EQ(e->tipo, "book");
  EXPECT_EQ(e->version, "5.0");
  EXPECT_FALSE(e->legacy);
  EXPECT_EQ(e->unidades, 3);
  EXPECT_EQ(e->bytes, 99u);
  EXPECT_EQ(e->espacios, (std::vector<std::string>{"docgen-f16@8", "docgen-f32@8", "docgen-i8@8"}));
  EXPECT_EQ(e->ruta, "/docs/obra.tolm");
  EXPECT_EQ(e->anadido.size(), 20u);
  EXPECT_TRUE(e->anadido.ends_with('Z'));
  EXPECT_FALSE(e->abierto || e->ultimaUnidad || e->miniatura);

  Entrada previa;
  previa.anadido = "2020-01-02T03:04:05Z";
  previa.abierto = "2021-01-02T03:04:05Z";
  previa.ultimaUnidad = 2;
  const auto nueva = metadatos_csl("def", "obra.tolm", *lector, 99, std::nullopt, &previa);
  ASSERT_TRUE(nueva.has_value());
  EXPECT_EQ(nueva->anadido, previa.anadido);
  EXPECT_EQ(nueva->abierto, previa.abierto);
  EXPECT_EQ(nueva->ultimaUnidad, previa.ultimaUnidad);
  EXPECT_FALSE(nueva->ruta);
}

TEST(MetadatosCsl, AThumbnailIsInlineOnlyFromASmallStoredBlobOfTheFirstUnit) {
  struct Caso {
    const char* nombre;
    const char* unidad;  // thumbnail, image and ord of the one unit, as SQL
    int tamano;          // bytes of the blob "t"
    bool miniatura;
  };
  const Caso casos[] = {
      {"miniatura de 20.000 bytes", "'blob:t', NULL, 1", 20'000, true},
      {"justo en el límite", "'blob:t', NULL, 1", 96'000, true},
      {"un byte de más", "'blob:t', NULL, 1", 96'001, false},
      {"de 100.000 bytes", "'blob:t', NULL, 1", 100'000, false},
      {"solo imagen", "NULL, 'blob:t', 1", 20'000, true},
      {"miniatura web antes que imagen guardada", "'https://ejemplo.org/t.png', 'blob:t', 1", 20'000, false},
      {"blob que no existe", "'blob:nada', 'blob:t', 1", 20'000, false},
      {"sin referencias", "NULL, NULL, 1", 20'000, false},
      {"sin unidad 1", "'blob:t', NULL, 2", 20'000, false},
  };
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(sencillo());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    RaizPrueba::ejecutar_sql(
        ruta, fmt::format("DELETE FROM blobs; INSERT INTO blobs VALUES ('t', 'image/png', 'x', randomblob({}));"
                          "UPDATE units SET (thumbnail, image, ord) = ({})",
                          c.tamano, c.unidad)
                  .c_str());
    const auto e = metadatos_de(ruta);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    ASSERT_EQ(e->miniatura.has_value(), c.miniatura);
    if (!c.miniatura) continue;
    auto lector = tolm::format::open_path(ruta);
    const auto blob = tolm::format::read_blob(*lector, "t");
    ASSERT_TRUE(blob.has_value() && blob->has_value());
    EXPECT_EQ(*e->miniatura, "data:image/png;base64," + tolm::format::base64_encode((*blob)->data));
  }
}

TEST(Sha256Fichero, HashesTheBytesAsStored) {
  RaizPrueba raiz;
  for (const std::size_t tamano : {std::size_t{0}, std::size_t{5}, std::size_t{(1 << 20) * 2 + 17}}) {
    SCOPED_TRACE(tamano);
    std::string bytes(tamano, '\0');
    for (std::size_t i = 0; i < tamano; ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
    const fs::path ruta = raiz.raiz() / "datos";
    std::ofstream(ruta, std::ios::binary) << bytes;
    EXPECT_EQ(sha256_fichero(ruta), tolm::format::sha256_hex(bytes));
  }
  const auto ausente = sha256_fichero(raiz.raiz() / "no-existe");
  ASSERT_FALSE(ausente.has_value());
  EXPECT_EQ(ausente.error(), "No such file or directory (os error 2)");
}


std::vector<std::string> ids_de(Estado& estado) {
  std::vector<std::string> ids;
  estado.biblioteca.con([&](const Biblioteca& b) {
    for (const auto& e : b.entradas) ids.push_back(e.id);
  });
  return ids;
}

TEST(ImportarDocumento, TheSameBytesTwiceMakeOneEntry) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(sencillo(), "obra.tolm");
  fs::create_directories(raiz.raiz() / "otra");
  const fs::path copia = raiz.raiz() / "otra" / "copia.tolm";
  fs::copy_file(ruta, copia);
  const std::string id = RaizPrueba::sha256_de(ruta);

  const auto primera = importar_documento(*raiz.estado, ruta, "obra.tolm", false);
  ASSERT_TRUE(primera.ok) << primera.error.value_or("");
  EXPECT_FALSE(primera.repetido);
  ASSERT_TRUE(primera.entrada);
  EXPECT_EQ(primera.entrada->id, id);
  EXPECT_EQ(primera.entrada->ruta, fs::canonical(ruta).string());
  EXPECT_EQ(primera.entrada->bytes, fs::file_size(ruta));

  struct Caso {
    const char* nombre;
    fs::path ruta;
    bool copia;
  };
  const Caso casos[] = {
      {"otra vez", ruta, false},
      {"copia de los mismos bytes", copia, false},
      {"los mismos bytes entregados para guardar", copia, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = importar_documento(*raiz.estado, c.ruta, c.nombre, c.copia);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.repetido);
    EXPECT_EQ(r.nombre, c.nombre);
    ASSERT_TRUE(r.entrada);
    EXPECT_EQ(r.entrada->nombre, "obra.tolm");
    EXPECT_EQ(r.entrada->ruta, primera.entrada->ruta);
    EXPECT_FALSE(r.error);
  }
  EXPECT_EQ(ids_de(*raiz.estado), std::vector{id});
  EXPECT_TRUE(nombres_en(raiz.raiz() / "ficheros").empty());
}

// A document kept in place and moved elsewhere (its path then empty, holding another document, or a folder):
// imported from its new place, it is answered as already in the library, and its entry moves there, keeping its
// id, its place among the others, its dates and reading position; its notes are those beside the new file, and
// it reads from there on every road, the document open from the old file let go of. While the old file is
// still there with the entry's bytes, importing a copy of them from elsewhere changes nothing.
TEST(ImportarDocumento, ADocumentMovedElsewhereIsFoundAgainByImportingItFromThere) {
  enum class Antes { movido, otro_en_su_lugar, carpeta_en_su_lugar, sigue_alli };
  struct Caso {
    const char* nombre;
    Antes antes;
    bool se_muda;
  };
  const Caso casos[] = {
      {"moved to another folder", Antes::movido, true},
      {"moved, another document put in its place", Antes::otro_en_su_lugar, true},
      {"moved, a folder put in its place", Antes::carpeta_en_su_lugar, true},
      {"copied elsewhere, still where it was", Antes::sigue_alli, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    RaizPrueba raiz;
    fs::create_directories(raiz.raiz() / "docs");
    fs::create_directories(raiz.raiz() / "nuevos");
    const fs::path vieja = raiz.generar(sencillo(1), "docs/Obra.tolm");
    const fs::path nueva = raiz.raiz() / "nuevos" / "Libro.tolm";
    const auto importar = [&](const fs::path& ruta, const std::string& nombre) {
      const ResultadoImportacion r = importar_documento(*raiz.estado, ruta, nombre, false);
      EXPECT_TRUE(r.ok && r.entrada) << r.error.value_or("");
      return r;
    };
    importar(raiz.generar(sencillo(2), "antes.tolm"), "antes.tolm");
    const ResultadoImportacion primera = importar(vieja, "Obra.tolm");
    importar(raiz.generar(sencillo(3), "despues.tolm"), "despues.tolm");
    ASSERT_TRUE(primera.entrada);
    const std::string id = primera.entrada->id;
    ASSERT_TRUE(recordar_posicion(*raiz.estado, id, 1).has_value());
    const std::string notas = R"({"version":1,"anotaciones":[]})";
    ASSERT_TRUE(guardar_anotaciones(*raiz.estado, id, notas).has_value());
    ASSERT_TRUE(fs::exists(raiz.raiz() / "docs" / "Obra.tolma.json"));
    // Open in the reader and kept by a library search, from the old file.
    ASSERT_TRUE(obtener_documento(*raiz.estado, id).has_value());
    ASSERT_TRUE(lector_para_buscar(*raiz.estado, id).has_value());
    const Entrada antes = raiz.estado->biblioteca.copia().entradas.at(1);
    ASSERT_EQ(antes.id, id);

    if (c.antes == Antes::sigue_alli) {
      fs::copy_file(vieja, nueva);
    } else {
      fs::rename(vieja, nueva);
      fs::rename(raiz.raiz() / "docs" / "Obra.tolma.json", raiz.raiz() / "nuevos" / "Libro.tolma.json");
      if (c.antes == Antes::otro_en_su_lugar) raiz.generar(sencillo(4), "docs/Obra.tolm");
      if (c.antes == Antes::carpeta_en_su_lugar) fs::create_directory(vieja);
    }
    const ResultadoImportacion otra_vez = importar(nueva, "Libro.tolm");
    EXPECT_TRUE(otra_vez.repetido);
    ASSERT_TRUE(otra_vez.entrada);
    const std::vector<Entrada> entradas = raiz.estado->biblioteca.copia().entradas;
    ASSERT_EQ(entradas.size(), 3u);
    const Entrada& ahora = entradas.at(1);
    EXPECT_EQ(ahora.id, id);
    EXPECT_EQ(otra_vez.entrada->ruta, ahora.ruta);
    EXPECT_EQ(ahora.ruta, c.se_muda ? fs::canonical(nueva).string() : antes.ruta);
    EXPECT_EQ(ahora.nombre, c.se_muda ? "Libro.tolm" : "Obra.tolm");
    EXPECT_EQ(ahora.anadido, antes.anadido);
    EXPECT_EQ(ahora.abierto, antes.abierto);
    EXPECT_EQ(ahora.ultimaUnidad, 1);
    // The library file says the same.
    const auto guardadas = leer_entradas(RaizPrueba::leer_todo(raiz.raiz() / "biblioteca.json"));
    ASSERT_TRUE(guardadas.has_value());
    EXPECT_EQ(guardadas->at(1).ruta, ahora.ruta);

    const auto leidas = leer_anotaciones(*raiz.estado, id);
    ASSERT_TRUE(leidas.has_value());
    EXPECT_EQ(leidas->value_or(""), notas);
    const auto abierto = obtener_documento(*raiz.estado, id);
    ASSERT_TRUE(abierto.has_value()) << abierto.error().mensaje;
    EXPECT_EQ((*abierto)->identidad().ruta, fs::path(*ahora.ruta));
    const auto buscado = lector_para_buscar(*raiz.estado, id);
    ASSERT_TRUE(buscado.has_value()) << buscado.error().mensaje;
    EXPECT_EQ(buscado->first->identidad().ruta, fs::path(*ahora.ruta));
  }
}

// A file in WAL mode whose log holds changes another program committed (Python's sqlite3 module), which it
// holds or left when it was killed, is not the document its own bytes are: importing it is refused as opening
// it is, also when those bytes are an entry's, and when they are to be copied (the copy would lack the
// changes). Nothing is added to the library, no copy is left.
TEST(ImportarDocumento, AFileWhoseLogHoldsChangesIsRefusedBeforeItsBytesFindAnEntry) {
  struct Escritor {
    const char* modo;
    const char* pasos;  // what a writer of steps is told to do; none: it is killed, and gone before the imports
    std::string codigo;
  };
  const Escritor escritores[] = {
      {"wal-steps", "commit held", "documento_en_uso"},
      {"wal-killed", nullptr, "escritura_interrumpida"},
  };
  for (const Escritor& w : escritores) {
    SCOPED_TRACE(w.modo);
    RaizPrueba raiz;
    const fs::path ruta = raiz.generar(sencillo(1), "obra.tolm");
    const fs::path nueva = raiz.generar(sencillo(2), "nueva.tolm");
    for (const fs::path& wal : {ruta, nueva}) {
      auto modo = tolm::format::testing::Database::open(wal);
      ASSERT_TRUE(modo.has_value()) << modo.error().message();
      ASSERT_TRUE(modo->exec("PRAGMA journal_mode = WAL"));
    }
    const auto primera = importar_documento(*raiz.estado, ruta, "obra.tolm", false);
    ASSERT_TRUE(primera.ok) << primera.error.value_or("");

    std::vector<tolm::format::testing::OtherProgram> otros;
    for (const fs::path& escrito : {ruta, nueva}) {
      auto otro = tolm::format::testing::OtherProgram::start(w.modo, escrito);
      ASSERT_TRUE(otro.has_value()) << otro.error();
      if (w.pasos == nullptr) {
        EXPECT_EQ(otro->finish(), -1);
        continue;
      }
      auto hecho = otro->tell(w.pasos);
      ASSERT_TRUE(hecho.has_value()) << hecho.error();
      otros.push_back(std::move(*otro));
    }
    ASSERT_EQ(RaizPrueba::sha256_de(ruta), primera.entrada->id);
    struct Caso {
      const char* nombre;
      fs::path ruta;
      bool copia;
    };
    const Caso casos[] = {
        {"an entry's bytes, kept in place", ruta, false},
        {"an entry's bytes, copied", ruta, true},
        {"new bytes, copied", nueva, true},
    };
    for (const Caso& c : casos) {
      SCOPED_TRACE(c.nombre);
      const auto r = importar_documento(*raiz.estado, c.ruta, "obra.tolm", c.copia);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.codigo, w.codigo) << r.error.value_or("");
    }
    for (auto& otro : otros) EXPECT_EQ(otro.finish(), 0);
    EXPECT_EQ(ids_de(*raiz.estado), std::vector{primera.entrada->id});
    EXPECT_TRUE(nombres_en(raiz.raiz() / "ficheros").empty());
  }
}

TEST(ImportarDocumento, ACopyIsStoredUnderItsIdAndNewEntriesGoFirst) {
  RaizPrueba raiz;
  const fs::path a = raiz.generar(sencillo(1), "a.tolm");
  const fs::path b = raiz.generar(sencillo(2), "b.tolm");
  const auto ra = importar_documento(*raiz.estado, raiz.raiz() / "." / "a.tolm", "a.tolm", false);
  const auto rb = importar_documento(*raiz.estado, b, "soltado.tolm", true);
  ASSERT_TRUE(ra.ok && rb.ok) << ra.error.value_or("") << rb.error.value_or("");
  EXPECT_EQ(ra.entrada->ruta, fs::canonical(a).string());
  EXPECT_FALSE(rb.entrada->ruta);
  EXPECT_EQ(rb.entrada->nombre, "soltado.tolm");
  const std::string guardada = rb.entrada->id + ".tolm";
  EXPECT_EQ(nombres_en(raiz.raiz() / "ficheros"), std::vector{guardada});
  EXPECT_EQ(RaizPrueba::leer_todo(raiz.raiz() / "ficheros" / guardada), RaizPrueba::leer_todo(b));
  EXPECT_EQ(rb.entrada->bytes, fs::file_size(b));
  EXPECT_EQ(ids_de(*raiz.estado), (std::vector{rb.entrada->id, ra.entrada->id}));
}

TEST(ImportarDocumento, AFileThatIsNoDocumentLeavesNoCopyAndNoEntry) {
  RaizPrueba raiz;
  const fs::path texto = raiz.raiz() / "texto.tolm";
  std::ofstream(texto) << std::string(300, 'x');
  const fs::path vacio = raiz.raiz() / "vacio.tolm";
  std::ofstream{vacio};
  const fs::path ajena = raiz.raiz() / "ajena.tolm";
  RaizPrueba::ejecutar_sql(ajena, "CREATE TABLE t (x)");
  const fs::path disparador = raiz.generar(sencillo(), "disparador.tolm");
  RaizPrueba::ejecutar_sql(disparador, "CREATE TRIGGER t_ai AFTER INSERT ON units BEGIN SELECT 1; END;");
  // A refusal of the format as it opens the file carries its validation code; a file that cannot be read,
  // the code of the system's condition.
  struct Caso {
    fs::path ruta;
    bool copia;
    std::string error;
    std::optional<std::string> codigo;
  };
  const Caso casos[] = {
      {texto, false, texto.string() + " does not start with the SQLite header", "E001"},
      {texto, true, "does not start with the SQLite header", "E001"},
      // A file of no bytes is said to be empty, kept in place or copied.
      {vacio, false, vacio.string() + " does not start with the SQLite header", "documento_vacio"},
      {vacio, true, "does not start with the SQLite header", "documento_vacio"},
      {ajena, true, "not a supported TOLM file: SQLite database without the TOLM schema", "E002"},
      {disparador, false, "unsafe schema: trigger t_ai", "E020"},
      {raiz.raiz() / "no-existe.tolm", false, "No such file or directory (os error 2)", "no_encontrado"},
      {raiz.raiz() / "no-existe.tolm", true, "No such file or directory (os error 2)", "no_encontrado"},
      {raiz.raiz(), false, "Is a directory (os error 21)", "es_carpeta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta.string() + (c.copia ? " (copia)" : ""));
    const auto r = importar_documento(*raiz.estado, c.ruta, "x.tolm", c.copia);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.repetido || r.entrada);
    EXPECT_EQ(r.nombre, "x.tolm");
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->ends_with(c.error)) << *r.error;
    EXPECT_EQ(r.codigo, c.codigo);
    EXPECT_TRUE(ids_de(*raiz.estado).empty());
    EXPECT_TRUE(nombres_en(raiz.raiz() / "ficheros").empty());
  }
}

// A named pipe with no writer and an endless device would hold the import for good: they are refused
// before they are read. The import runs on a thread of its own and the process stops if it never ends, so
// the test cannot hang (the suite's ctest TIMEOUT stands behind this too).
TEST(ImportarDocumento, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  RaizPrueba raiz;
  const fs::path tubo = raiz.raiz() / "tubo.tolm";
  ASSERT_EQ(::mkfifo(tubo.c_str(), 0600), 0);
  const fs::path cero = raiz.raiz() / "x.tolm";
  fs::create_symlink("/dev/zero", cero);
  const fs::path enlace_a_tubo = raiz.raiz() / "enlace.tolm";
  fs::create_symlink(tubo, enlace_a_tubo);
  for (const fs::path& ruta : {tubo, cero, enlace_a_tubo}) {
    for (const bool copia : {false, true}) {
      SCOPED_TRACE(ruta.string() + (copia ? " (copia)" : ""));
      auto r = std::async(std::launch::async, [&] { return importar_documento(*raiz.estado, ruta, "x.tolm", copia); });
      if (r.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "importing %s never ended\n", ruta.c_str());
        std::_Exit(1);
      }
      const ResultadoImportacion hecho = r.get();
      EXPECT_FALSE(hecho.ok);
      // The text that opening the same path as a document gives.
      const auto abierto = tolm::format::open_path(ruta);
      ASSERT_FALSE(abierto.has_value());
      EXPECT_EQ(hecho.error, abierto.error().message());
      EXPECT_EQ(hecho.error, "I/O error: " + ruta.string() + " is not a regular file");
      EXPECT_EQ(hecho.codigo, "no_es_fichero");
      const auto resumen = sha256_fichero(ruta);
      ASSERT_FALSE(resumen.has_value());
      EXPECT_EQ(resumen.error(), *hecho.error);
      EXPECT_EQ(resumen.error().codigo, codigo::no_es_fichero);
    }
  }
  EXPECT_TRUE(ids_de(*raiz.estado).empty());
  EXPECT_TRUE(nombres_en(raiz.raiz() / "ficheros").empty());
}

// A file rewritten since its import (a crash between the rewrite and the library's save leaves the entry
// with the old id) updates its entry when imported again, instead of adding a second one for one file.
TEST(ImportarDocumento, ImportingAPathAnEntryHoldsUpdatesThatEntry) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(sencillo(1), "obra.tolm");
  const fs::path otra = raiz.generar(sencillo(2), "otra.tolm");
  const auto primera = importar_documento(*raiz.estado, ruta, "obra.tolm", false);
  ASSERT_TRUE(importar_documento(*raiz.estado, otra, "otra.tolm", false).ok);
  ASSERT_TRUE(primera.ok) << primera.error.value_or("");
  raiz.estado->biblioteca.con([&](Biblioteca& b) {
    b.entradas[1].anadido = "2020-01-02T03:04:05Z";
    b.entradas[1].ultimaUnidad = 1;
    b.entradas[1].abierto = "2021-01-02T03:04:05Z";
  });
  auto tmp = tolm::docgen::write_document(sencillo(3), raiz.raiz() / "nueva.tmp");
  ASSERT_TRUE(tmp.has_value());
  fs::rename(raiz.raiz() / "nueva.tmp", ruta);
  const std::string nuevo_id = RaizPrueba::sha256_de(ruta);
  ASSERT_NE(nuevo_id, primera.entrada->id);

  const auto r = importar_documento(*raiz.estado, raiz.raiz() / "." / "obra.tolm", "obra.tolm", false);
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_FALSE(r.repetido);
  ASSERT_TRUE(r.entrada);
  EXPECT_EQ(r.entrada->id, nuevo_id);
  EXPECT_EQ(r.entrada->ruta, primera.entrada->ruta);
  EXPECT_EQ(r.entrada->anadido, "2020-01-02T03:04:05Z");
  EXPECT_EQ(r.entrada->ultimaUnidad, 1);
  EXPECT_EQ(r.entrada->abierto, "2021-01-02T03:04:05Z");
  // One entry for the file, where the old one stood; the saved library says the same.
  const auto entradas = raiz.estado->biblioteca.copia().entradas;
  ASSERT_EQ(entradas.size(), 2u);
  EXPECT_EQ(entradas[1].id, nuevo_id);
  EXPECT_EQ(entradas[1].bytes, fs::file_size(ruta));
  EXPECT_EQ(leer_biblioteca(raiz.raiz()).entradas.size(), 2u);
  // Importing it once more is a plain repeat.
  const auto otra_vez = importar_documento(*raiz.estado, ruta, "obra.tolm", false);
  EXPECT_TRUE(otra_vez.repetido);
  EXPECT_EQ(ids_de(*raiz.estado).size(), 2u);
}

// What the watcher of steps does once the import has hashed the file: another document renamed over it.
std::function<void()> tras_resumir;

// A file kept in place that another document replaces between its hash and its description is refused as
// changed: no entry of one version's id and the other's description. A stored copy is read from the copy
// it hashed, whatever happens to the file meanwhile.
TEST(ImportarDocumento, AFileReplacedWhileItIsImportedIsRefusedAsChanged) {
  for (const bool copia : {false, true}) {
    SCOPED_TRACE(copia ? "stored copy" : "kept in place");
    RaizPrueba raiz;
    const fs::path ruta = raiz.generar(sencillo(1), "obra.tolm");
    const std::string id = RaizPrueba::sha256_de(ruta);
    const fs::path otra = raiz.generar(sencillo(2), "otra.tolm");
    const std::string titulo = metadatos_de(ruta)->titulo;
    ASSERT_NE(metadatos_de(otra)->titulo, titulo);
    tras_resumir = [&] { fs::rename(otra, ruta); };
    vigilar_pasos([](std::string_view paso) {
      if (paso == "importar.resumido" && tras_resumir) std::exchange(tras_resumir, nullptr)();
    });
    const ResultadoImportacion r = importar_documento(*raiz.estado, ruta, "obra.tolm", copia);
    vigilar_pasos(nullptr);
    if (copia) {
      ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
      EXPECT_EQ(r.entrada->id, id);
      EXPECT_EQ(r.entrada->titulo, titulo);
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "fichero_cambiado");
    EXPECT_TRUE(ids_de(*raiz.estado).empty());
    // Imported again, it is the file now there.
    const ResultadoImportacion otra_vez = importar_documento(*raiz.estado, ruta, "obra.tolm", false);
    ASSERT_TRUE(otra_vez.ok && otra_vez.entrada) << otra_vez.error.value_or("");
    EXPECT_EQ(otra_vez.entrada->id, RaizPrueba::sha256_de(ruta));
  }
}

TEST(ImportarDocumento, OverlappingImportsOfOneFileMakeOneEntry) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(sencillo(), "obra.tolm");
  constexpr int kHilos = 8;
  std::vector<ResultadoImportacion> resultados(kHilos);
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] { resultados[h] = importar_documento(*raiz.estado, ruta, "obra.tolm", h % 2 == 0); });
  }
  for (auto& h : hilos) h.join();
  int nuevas = 0;
  for (const auto& r : resultados) {
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    nuevas += !r.repetido;
  }
  EXPECT_EQ(nuevas, 1);
  EXPECT_EQ(ids_de(*raiz.estado).size(), 1u);
  // Only the copy of the import that won may stay.
  EXPECT_LE(nombres_en(raiz.raiz() / "ficheros").size(), 1u);
}


// A save that fails (a full disk; here a folder in the library file's place) fails the import, which leaves
// the library as it was: no new entry, the entry a rewritten file would update unchanged, no stored copy.
TEST(ImportarDocumento, AFailedSaveLeavesTheLibraryAsItWas) {
  RaizPrueba raiz;
  const fs::path a = raiz.generar(sencillo(1), "a.tolm");
  const fs::path b = raiz.generar(sencillo(2), "b.tolm");
  const auto ra = importar_documento(*raiz.estado, a, "a.tolm", false);
  ASSERT_TRUE(ra.ok) << ra.error.value_or("");
  const auto en_memoria = [&] {
    std::string texto;
    for (const auto& e : raiz.estado->biblioteca.copia().entradas) texto += a_json(e).dump();
    return texto;
  };
  const std::string antes = en_memoria();

  fs::remove(raiz.raiz() / "biblioteca.json");
  fs::create_directory(raiz.raiz() / "biblioteca.json");
  struct Caso {
    const char* nombre;
    fs::path ruta;
    bool copia;
  };
  const Caso casos[] = {
      {"a file kept in place", b, false},
      {"a stored copy", b, true},
      {"the rewritten file of an entry", a, false},
  };
  ASSERT_TRUE(tolm::docgen::write_document(sencillo(3), raiz.raiz() / "nueva.tmp"));
  fs::rename(raiz.raiz() / "nueva.tmp", a);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = importar_documento(*raiz.estado, c.ruta, c.ruta.filename().string(), c.copia);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Is a directory (os error 21)");
    EXPECT_EQ(en_memoria(), antes);
    EXPECT_TRUE(nombres_en(raiz.raiz() / "ficheros").empty());
  }

  // The next save writes the library as it was, and what is imported then.
  fs::remove(raiz.raiz() / "biblioteca.json");
  const fs::path c = raiz.generar(sencillo(4), "c.tolm");
  ASSERT_TRUE(importar_documento(*raiz.estado, c, "c.tolm", false).ok);
  EXPECT_EQ(ids_de(*raiz.estado), (std::vector{RaizPrueba::sha256_de(c), ra.entrada->id}));
  EXPECT_EQ(leer_biblioteca(raiz.raiz()).entradas.size(), 2u);
}

// Every import is timed, whatever its outcome, with the name it was given.
TEST(ImportarDocumento, EveryImportIsTimed) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(sencillo(), "obra.tolm");
  const fs::path texto = raiz.raiz() / "texto.tolm";
  std::ofstream(texto) << std::string(300, 'x');
  ASSERT_EQ(::setenv("TOLM_MEDIR", "", 1), 0);
  const std::pair<fs::path, const char*> importaciones[] = {
      {ruta, "nueva.tolm"}, {ruta, "repetida.tolm"}, {texto, "texto.tolm"}, {raiz.raiz() / "nada", "nada.tolm"}};
  for (const auto& [r, nombre] : importaciones) importar_documento(*raiz.estado, r, nombre, false);
  ::unsetenv("TOLM_MEDIR");
  importar_documento(*raiz.estado, ruta, "sin medir.tolm", false);

  std::ifstream medidas(raiz.raiz() / "medidas.jsonl");
  std::vector<std::string> detalles;
  for (std::string linea; std::getline(medidas, linea);) {
    const auto objeto = tolm::format::parse_json(linea);
    ASSERT_TRUE(objeto.has_value()) << linea;
    EXPECT_EQ((*objeto)["medida"], "importar");
    EXPECT_TRUE((*objeto)["ms"].is_number() && (*objeto)["ms"] >= 0) << linea;
    detalles.push_back((*objeto)["detalle"]);
  }
  EXPECT_EQ(detalles, (std::vector<std::string>{"nueva.tolm", "repetida.tolm", "texto.tolm", "nada.tolm"}));
}

}  // namespace
}  // namespace nerith
