#include "ventana/configuracion.h"

#include <gtest/gtest.h>

using namespace nerith;

TEST(Configuracion, TheWindowLoadsThePageDocumentWithTheTestQueryOnlyInTestMode) {
  EXPECT_EQ(configuracion::direccion_pagina(false), "nerith://main/index.html");
  EXPECT_EQ(configuracion::direccion_pagina(true), "nerith://main/index.html?pruebas");
}
