/*
 * Checks the page address for normal and test mode, and when the WebKit compositing variable is
 * set according to the contents of a DRM folder. The second test builds that folder anew for each
 * case under a temporary root, prepares the variable, calls elegir_composicion and reads the
 * variable back. The environment belongs to the whole process, so the earlier value is put back at
 * the end.
 */
#include "ventana/configuracion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace nerith;

TEST(Configuracion, TheWindowLoadsThePageDocumentWithTheTestQueryOnlyInTestMode) {
  EXPECT_EQ(configuracion::direccion_pagina(false), "nerith://main/index.html");
  EXPECT_EQ(configuracion::direccion_pagina(true), "nerith://main/index.html?pruebas");
}

TEST(Configuracion, CompositingIsTurnedOffOnlyWithoutARenderNodeAndNeverOverTheUsersChoice) {
  namespace fs = std::filesystem;
  struct Caso {
    const char* nombre;
    std::vector<std::string> ficheros;  // made in the DRM folder; no folder at all when it holds "-"
    const char* antes;                  // WEBKIT_DISABLE_COMPOSITING_MODE before, or null
    const char* despues;                // after, or null
  };
  const Caso casos[] = {
      {"no DRM folder (a virtual display)", {"-"}, nullptr, "1"},
      {"a card but no render node", {"card0"}, nullptr, "1"},
      {"a render node", {"card0", "renderD128"}, nullptr, nullptr},
      {"the user's own value is kept", {"-"}, "0", "0"},
  };
  std::string plantilla = (fs::temp_directory_path() / "nerith-dri-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  const fs::path raiz = plantilla;
  const char* antes = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  // Copied because later setenv calls may invalidate the pointer from getenv; antes then serves
  // only to tell whether the variable was set.
  const std::string guardado = antes ? antes : "";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path dri = raiz / "dri";
    fs::remove_all(dri);
    if (c.ficheros != std::vector<std::string>{"-"}) {
      fs::create_directories(dri);
      // Plain one-byte files take the place of device nodes, so the check must go by name and not
      // by file type.
      for (const auto& f : c.ficheros) std::ofstream(dri / f).put('x');
    }
    // True for the renderD128 case alone, the only one with null both before and after.
    EXPECT_EQ(configuracion::hay_nodo_render(dri), c.despues == nullptr && c.antes == nullptr);
    if (c.antes) {
      ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", c.antes, 1);
    } else {
      ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    }
    configuracion::elegir_composicion(dri);
    const char* despues = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (c.despues) {
      ASSERT_NE(despues, nullptr);
      EXPECT_STREQ(despues, c.despues);
    } else {
      EXPECT_EQ(despues, nullptr);
    }
  }
  fs::remove_all(raiz);
  if (antes) {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", guardado.c_str(), 1);
  } else {
    ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  }
}
