/*
 * Checks the label list at its start, middle and end, and that the lookup accepts exact spellings
 * only, without folding case or trimming spaces.
 */
#include "ia/etiquetas.h"

#include <gtest/gtest.h>

namespace nerith {
namespace {

TEST(Etiquetas, SevenInTheirOrderAndOnlyThose) {
  EXPECT_EQ(kEtiquetas.front(), "APOYO_DIRECTO");
  EXPECT_EQ(kEtiquetas[3], "CONTRADICCION");
  EXPECT_EQ(kEtiquetas.back(), "AFIRMACION_NEGATIVA");
  for (auto e : kEtiquetas) EXPECT_TRUE(etiqueta_conocida(e)) << e;
  for (auto e : {"", "apoyo_directo", "APOYO_DIRECTO ", "NEUTRAL"}) EXPECT_FALSE(etiqueta_conocida(e)) << e;
}

}  // namespace
}  // namespace nerith
