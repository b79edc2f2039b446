/*
 * Checks that saving or deleting a collection changes the library in memory and rewrites
 * colecciones.json, each test in a RaizPrueba of its own. Expected lists go through
 * texto_colecciones and are compared as text, so that order and content are checked at once.
 */
#include "nucleo/colecciones.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::leer;
using prueba::RaizPrueba;

std::vector<Coleccion> colecciones(const Estado& estado) {
  return estado.biblioteca.con([](const Biblioteca& b) { return b.colecciones; });
}

TEST(GuardarColeccion, ReplacesByIdAtTheEndAsItIs) {
  RaizPrueba r;
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(guardar_coleccion(*r.estado, {id, std::string("N") + id, {"s1"}}).has_value());
  }
  // An id already present loses its old place and goes to the end: a, b, c becomes a, c, b. The
  // empty name and the repeated and empty members are kept as given.
  ASSERT_TRUE(guardar_coleccion(*r.estado, {"b", "", {"s2", "s2", ""}}).has_value());
  ASSERT_TRUE(guardar_coleccion(*r.estado, {"d", "De", {}}).has_value());
  const std::vector<Coleccion> esperadas = {
      {"a", "Na", {"s1"}}, {"c", "Nc", {"s1"}}, {"b", "", {"s2", "s2", ""}}, {"d", "De", {}}};
  EXPECT_EQ(texto_colecciones(colecciones(*r.estado)), texto_colecciones(esperadas));
  EXPECT_EQ(leer(r.raiz() / "colecciones.json"), texto_colecciones(esperadas));
}

TEST(BorrarColeccion, DropsEveryCollectionWithTheIdAndAlwaysWrites) {
  RaizPrueba r;
  r.estado->biblioteca.con([](Biblioteca& b) {
    // Set in memory only, with "a" twice, so deleting just the first match would leave "A2"
    // behind.
    b.colecciones = {{"a", "A", {}}, {"b", "B", {}}, {"a", "A2", {}}};
  });
  ASSERT_TRUE(borrar_coleccion(*r.estado, "a").has_value());
  EXPECT_EQ(texto_colecciones(colecciones(*r.estado)), texto_colecciones({{"b", "B", {}}}));
  // Without this, the file of the first deletion would hide a second one that matches nothing and
  // skips the write.
  fs::remove(r.raiz() / "colecciones.json");
  ASSERT_TRUE(borrar_coleccion(*r.estado, "nadie").has_value());
  EXPECT_EQ(leer(r.raiz() / "colecciones.json"), texto_colecciones({{"b", "B", {}}}));
}

// A collections file that cannot be written (its name is taken by a folder): the write's text, and the
// change stays in memory for the next write to carry.
TEST(Colecciones, AFailedWriteAnswersTheSystemTextAndKeepsTheChange) {
  RaizPrueba r;
  r.estado->biblioteca.con([](Biblioteca& b) { b.colecciones = {{"v", "Vieja", {}}}; });
  fs::create_directories(r.raiz() / "colecciones.json" / "ocupado");
  const auto guardada = guardar_coleccion(*r.estado, {"n", "Nueva", {}});
  ASSERT_FALSE(guardada.has_value());
  EXPECT_EQ(guardada.error(), "Is a directory (os error 21)");
  // "v" and "n": the failed save is not rolled back, and the deletion below starts from both.
  EXPECT_EQ(colecciones(*r.estado).size(), 2u);
  const auto borrada = borrar_coleccion(*r.estado, "v");
  ASSERT_FALSE(borrada.has_value());
  EXPECT_EQ(borrada.error(), "Is a directory (os error 21)");
  EXPECT_EQ(texto_colecciones(colecciones(*r.estado)), texto_colecciones({{"n", "Nueva", {}}}));
}

}  // namespace
}  // namespace nerith
