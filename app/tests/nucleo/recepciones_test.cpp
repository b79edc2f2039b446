#include "nucleo/recepciones.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/importar.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::leer;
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

// A reception of the caller's own takes its bytes in any pieces, starts again when emptied, and imports what
// it holds as a stored copy; its file goes with it.
TEST(RecepcionNueva, WrittenEmptiedAndWrittenAgainImportsAStoredCopy) {
  RaizPrueba r;
  tolm::docgen::Options opciones;
  opciones.units = 2;
  opciones.dims = 0;
  const fs::path fuente = r.generar(opciones, "fuente.tolm");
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

}  // namespace
}  // namespace nerith
