#include "ia/llavero.h"

#include <gtest/gtest.h>

#include "llavero_falso.h"

namespace nerith {
namespace {

using prueba::LlaveroFalso;

TEST(Llavero, StoresTheKeyAsGivenOrAnswersTheStoresText) {
  LlaveroFalso llavero;
  for (std::string clave : {"AIza-1", "", " con blancos "}) {
    ASSERT_TRUE(guardar_clave_llavero(llavero, clave));
    EXPECT_EQ(llavero.guardado(), clave);
  }
  llavero.fallar_con("Couldn't access platform secure storage: no bus");
  auto hecho = guardar_clave_llavero(llavero, "AIza-2");
  ASSERT_FALSE(hecho);
  EXPECT_EQ(hecho.error().mensaje, "llavero: Couldn't access platform secure storage: no bus");
  EXPECT_EQ(hecho.error().codigo, "llavero");
}

// Removing is done when the key is gone, nothing stored included; a store that cannot remove it says so,
// coded, since the key may still be there.
TEST(Llavero, RemovingAnswersWhetherTheKeyIsGone) {
  LlaveroFalso llavero(std::string("AIza"));
  EXPECT_TRUE(borrar_clave_llavero(llavero));
  EXPECT_EQ(llavero.guardado(), std::nullopt);
  EXPECT_TRUE(borrar_clave_llavero(llavero));  // nothing stored
  llavero.fallar_con("Platform secure storage failure: gone");
  auto fallido = borrar_clave_llavero(llavero);
  ASSERT_FALSE(fallido);
  EXPECT_EQ(fallido.error().mensaje, "llavero: Platform secure storage failure: gone");
  EXPECT_EQ(fallido.error().codigo, "llavero");
  llavero.fallar_con("Couldn't access platform secure storage: Timeout was reached", true);
  fallido = borrar_clave_llavero(llavero);
  ASSERT_FALSE(fallido);
  EXPECT_EQ(fallido.error().codigo, "llavero_sin_respuesta");
  EXPECT_EQ(llavero.llamadas(), 4);
}

// A store that fails is not a store without a key: its failure comes back, coded, for the page to say so.
TEST(Llavero, StartUpReadsOnlyANonEmptyTextAndTellsAFailingStore) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> guardado;
    std::optional<std::string> fallo;
    std::optional<std::string> clave;
    std::optional<std::string> error;  // the failure's text
    bool sin_respuesta = false;        // the store does not answer in time
    std::string codigo = "llavero";    // of the failure
  };
  const Caso casos[] = {
      {"stored key", "AIza-ñ", std::nullopt, "AIza-ñ", std::nullopt},
      {"empty key counts as none", "", std::nullopt, std::nullopt, std::nullopt},
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"nothing stored, as the store says it", std::nullopt, std::string(kNadaEnLlavero), std::nullopt, std::nullopt},
      {"not text", std::nullopt, "Data is not UTF-8 encoded", std::nullopt, "llavero: Data is not UTF-8 encoded"},
      {"no Secret Service", "AIza", "Couldn't access platform secure storage: x", std::nullopt,
       "llavero: Couldn't access platform secure storage: x"},
      {"no answer in time", "AIza", "Couldn't access platform secure storage: Timeout was reached", std::nullopt,
       "llavero: Couldn't access platform secure storage: Timeout was reached", true, "llavero_sin_respuesta"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    LlaveroFalso llavero(c.guardado);
    llavero.fallar_con(c.fallo, c.sin_respuesta);
    const auto leida = leer_clave_llavero(llavero);
    ASSERT_EQ(leida.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(leida.error().mensaje, *c.error);
      EXPECT_EQ(leida.error().codigo, c.codigo);
    } else {
      EXPECT_EQ(*leida, c.clave);
    }
  }
}

}  // namespace
}  // namespace nerith
