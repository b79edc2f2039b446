#include "nucleo/inicio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nucleo/apoyo.h"

namespace nerith {
namespace {

TEST(FicherosIlegibles, TheFilesStillInPlaceThenThoseSetAsideAsText) {
  prueba::RaizPrueba r;
  EXPECT_TRUE(ficheros_ilegibles(*r.estado).empty());
  const auto raiz = r.raiz();
  r.estado->biblioteca.con([&](Biblioteca& b) {
    b.colecciones_ilegible = true;
    b.biblioteca_ilegible = true;
    b.apartados.push_back({raiz / "a\xff.json", raiz / "a\xff.json.ilegible"});
  });
  const std::vector<FicheroIlegible> ilegibles = ficheros_ilegibles(*r.estado);
  ASSERT_EQ(ilegibles.size(), 3u);
  EXPECT_EQ(ilegibles[0].fichero, (raiz / "biblioteca.json").string());
  EXPECT_FALSE(ilegibles[0].apartado);
  EXPECT_EQ(ilegibles[1].fichero, (raiz / "colecciones.json").string());
  EXPECT_FALSE(ilegibles[1].apartado);
  // A name that is not UTF-8 is told with the replacement character, so the page can show it.
  EXPECT_EQ(ilegibles[2].fichero, (raiz / "a\xEF\xBF\xBD.json").string());
  EXPECT_EQ(ilegibles[2].apartado, (raiz / "a\xEF\xBF\xBD.json.ilegible").string());
  // Told again on every call, for a reloaded page.
  EXPECT_EQ(ficheros_ilegibles(*r.estado).size(), 3u);
}

TEST(TomarPendientes, HandsOverTheQueueOnceWithoutConsecutiveRepeats) {
  prueba::RaizPrueba r;
  EXPECT_TRUE(tomar_pendientes(*r.estado).empty());
  r.estado->pendientes.poner({"x", "x", "y", "x", "x"});
  EXPECT_EQ(tomar_pendientes(*r.estado), (std::vector<std::string>{"x", "y", "x"}));
  EXPECT_TRUE(tomar_pendientes(*r.estado).empty());
}

}  // namespace
}  // namespace nerith
