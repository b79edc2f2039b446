#include "nucleo/recepciones.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/importar.h"
#include "nucleo/raiz_prueba.h"
#include "tolm/format/testing/long_path.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::leer;
using prueba::nombres;
using prueba::RaizPrueba;

// The names of the data directory's files of documents being handed over.
std::vector<std::string> recibidos(const fs::path& raiz) {
  std::vector<std::string> r;
  for (const auto& f : fs::directory_iterator(raiz)) {
    const std::string nombre = f.path().filename().string();
    if (nombre.starts_with(std::string(kGuiaRecibido) + ".nerith-tmp-")) r.push_back(nombre);
  }
  return r;
}

// A short document of two units, written as <raiz>/fuente.tolm.
fs::path documento_corto(const RaizPrueba& r) {
  tolm::docgen::Options opciones;
  opciones.units = 2;
  opciones.dims = 0;
  return r.generar(opciones, "fuente.tolm");
}

// A reception of the caller's own takes its bytes in any pieces, starts again when emptied, and imports what
// it holds as a stored copy; its file goes with it.
TEST(RecepcionNueva, WrittenEmptiedAndWrittenAgainImportsAStoredCopy) {
  RaizPrueba r;
  const fs::path fuente = documento_corto(r);
  const std::string bytes = leer(fuente);
  const std::string id = RaizPrueba::sha256_de(fuente);
  fs::remove(fuente);
  {
    auto recepcion = recepcion_nueva(*r.estado);
    ASSERT_TRUE(recepcion.has_value()) << recepcion.error();
    EXPECT_EQ(recibidos(r.raiz()).size(), 1u);
    ASSERT_TRUE(recepcion_escribir(*recepcion, "no es un documento").has_value());
    ASSERT_TRUE(recepcion_vaciar(*recepcion).has_value());
    EXPECT_EQ(recepcion->bytes, 0u);
    const std::string_view todo = bytes;
    ASSERT_TRUE(recepcion_escribir(*recepcion, todo.substr(0, 1000)).has_value());
    ASSERT_TRUE(recepcion_escribir(*recepcion, todo.substr(1000)).has_value());
    EXPECT_EQ(recepcion->bytes, bytes.size());

    const ResultadoImportacion importado = recepcion_importar(*r.estado, *recepcion, "soltado.tolm");
    ASSERT_TRUE(importado.ok) << importado.error.value_or("");
    ASSERT_TRUE(importado.entrada.has_value());
    EXPECT_EQ(importado.entrada->id, id);
    EXPECT_EQ(importado.entrada->nombre, "soltado.tolm");
    EXPECT_FALSE(importado.entrada->ruta.has_value());
    EXPECT_EQ(leer(r.raiz() / "ficheros" / (id + ".tolm")), bytes);
    // Imported again, it is the same document: a repeat.
    EXPECT_TRUE(recepcion_importar(*r.estado, *recepcion, "otra.tolm").repetido);
  }
  EXPECT_TRUE(recibidos(r.raiz()).empty());
}

TEST(RecepcionNueva, FailsWhereNoFileCanBeMade) {
  RaizPrueba r;
  Estado sin_carpeta(r.raiz() / "no");
  const auto recepcion = recepcion_nueva(sin_carpeta);
  ASSERT_FALSE(recepcion.has_value());
  EXPECT_EQ(recepcion.error(), "No such file or directory (os error 2)");
}

// A document handed over as bytes becomes a copy in the data directory, "ficheros/<64-digit id>.tolm", which the
// database layer opens only under a full name (links resolved) of at most 504 bytes: a data directory deeper
// than 425 bytes, named directly or through a link, refuses the document at once by that cause, before any byte
// comes, storing nothing (no copy, no entry, no file being received); a document kept where the user has it is
// still imported and read.
TEST(RecepcionNueva, ADataDirectoryTooDeepForItsCopiesRefusesDocumentsHandedOverAtOnce) {
  RaizPrueba r;
  const fs::path fuente = documento_corto(r);
  const std::string bytes = leer(fuente);
  const fs::path base = fs::canonical(r.raiz());
  struct Caso {
    std::size_t largo;  // of the data directory's full name
    bool enlazada;      // named through a short link
    bool cabe;
  };
  const Caso casos[] = {{425, false, true}, {426, false, false}, {425, true, true}, {426, true, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.largo) + (c.enlazada ? " bytes, through a link" : " bytes"));
    const fs::path carpeta = base / fmt::format("{}{}", c.largo, c.enlazada ? "e" : "");
    fs::create_directory(carpeta);
    const fs::path honda = tolm::format::testing::path_of_length(carpeta, c.largo, "");
    fs::create_directories(honda / "ficheros");
    ASSERT_EQ(fs::canonical(honda).native().size(), c.largo);
    fs::path raiz = honda;
    if (c.enlazada) {
      raiz = carpeta / "datos";
      fs::create_symlink(honda, raiz);
    }
    Estado estado(raiz);
    estado.biblioteca.con([&](Biblioteca& b) { b.raiz = raiz; });

    auto recepcion = recepcion_nueva(estado);
    if (c.cabe) {
      ASSERT_TRUE(recepcion.has_value()) << recepcion.error();
      ASSERT_TRUE(recepcion_escribir(*recepcion, bytes).has_value());
      const ResultadoImportacion importado = recepcion_importar(estado, *recepcion, "soltado.tolm");
      ASSERT_TRUE(importado.ok && importado.entrada) << importado.error.value_or("");
      const auto leido = abrir_lector_de_entrada(estado, importado.entrada->id, tolm::format::default_open_limits());
      EXPECT_TRUE(leido.has_value()) << leido.error();
      continue;
    }
    ASSERT_FALSE(recepcion.has_value());
    EXPECT_EQ(recepcion.error().codigo, codigo::ruta_demasiado_larga) << recepcion.error();
    EXPECT_FALSE(recepcion_abrir(estado).has_value());
    // Handed over whole, as a copy of a file: refused alike, and nothing stored.
    const ResultadoImportacion copiado = importar_documento(estado, fuente, "soltado.tolm", true);
    EXPECT_FALSE(copiado.ok);
    EXPECT_EQ(copiado.codigo, "ruta_demasiado_larga") << copiado.error.value_or("");
    EXPECT_TRUE(nombres(honda / "ficheros").empty());
    EXPECT_EQ(recibidos(honda), std::vector<std::string>{});
    EXPECT_TRUE(estado.biblioteca.con([](const Biblioteca& b) { return b.entradas.empty(); }));
    // Kept where it is, a document is imported and read as ever.
    const ResultadoImportacion guardado = importar_documento(estado, fuente, "fuente.tolm", false);
    ASSERT_TRUE(guardado.ok && guardado.entrada) << guardado.error.value_or("");
    const auto leido = abrir_lector_de_entrada(estado, guardado.entrada->id, tolm::format::default_open_limits());
    EXPECT_TRUE(leido.has_value()) << leido.error();
  }
}

}  // namespace
}  // namespace nerith
