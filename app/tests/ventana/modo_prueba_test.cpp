#include "ventana/modo_prueba.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace nerith;

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the life of the object, and puts its old value back.
class Variable {
 public:
  Variable(const char* nombre, const char* valor) : nombre_(nombre) {
    if (const char* antes = std::getenv(nombre)) antes_ = antes;
    if (valor) {
      ::setenv(nombre, valor, 1);
    } else {
      ::unsetenv(nombre);
    }
  }
  ~Variable() {
    if (antes_) {
      ::setenv(nombre_, antes_->c_str(), 1);
    } else {
      ::unsetenv(nombre_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

}  // namespace

// The page's half of the window tests runs only in window test mode: a normal run reads no script, whatever
// TOLM_PRUEBA_PAGINA names; in that mode a script that cannot be had fails the run at once.
TEST(ModoPrueba, ThePagesTestScriptIsReadOnlyInWindowTestModeAndMustBeThere) {
  std::string plantilla = (fs::temp_directory_path() / "nerith-modo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  const fs::path raiz = plantilla;
  const std::string guion = "console.log('prueba');\n";
  std::ofstream(raiz / "ventana.js") << guion;
  std::ofstream(raiz / "vacio.js").flush();
  const std::string leible = (raiz / "ventana.js").string();
  const std::string vacio = (raiz / "vacio.js").string();
  const std::string falta = (raiz / "falta.js").string();
  const std::string carpeta = raiz.string();

  struct Caso {
    const char* nombre;
    const char* segundos;  // TOLM_PRUEBA_VENTANA, or null
    const char* pagina;    // TOLM_PRUEBA_PAGINA, or null
    int esperados;         // the mode's seconds; -1: an error naming the script
    bool con_guion;
  };
  const Caso casos[] = {
      {"a normal run", nullptr, nullptr, 0, false},
      {"a normal run with the script named", nullptr, leible.c_str(), 0, false},
      {"a normal run with a missing script named", nullptr, falta.c_str(), 0, false},
      {"seconds that are no whole number above zero", "0", leible.c_str(), 0, false},
      {"seconds that are no number", "60s", leible.c_str(), 0, false},
      {"window test mode without the page's script (a test page of its own)", "60", nullptr, 60, false},
      {"window test mode with the page's script", "60", leible.c_str(), 60, true},
      {"a missing script", "60", falta.c_str(), -1, false},
      {"an empty script", "60", vacio.c_str(), -1, false},
      {"a folder for a script", "60", carpeta.c_str(), -1, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Variable segundos("TOLM_PRUEBA_VENTANA", c.segundos);
    const Variable pagina("TOLM_PRUEBA_PAGINA", c.pagina);
    const auto modo = modo_prueba();
    if (c.esperados < 0) {
      ASSERT_FALSE(modo.has_value());
      EXPECT_EQ(modo.error(), std::string("no se pudo leer la prueba de la página ") + c.pagina);
      continue;
    }
    ASSERT_TRUE(modo.has_value()) << modo.error();
    EXPECT_EQ(modo->segundos, c.esperados);
    EXPECT_EQ(modo->guion, c.con_guion ? guion : "");
  }
  fs::remove_all(raiz);
}

// The ends of the view a test expects are read in window test mode alone; anything but a whole number from 0
// up expects none.
TEST(ModoPrueba, TheExpectedEndsOfTheViewAreAWholeNumberReadInWindowTestModeOnly) {
  struct Caso {
    const char* nombre;
    const char* segundos;
    const char* caidas;
    int esperadas;
  };
  const Caso casos[] = {
      {"unset", "60", nullptr, 0},         {"two", "60", "2", 2},          {"zero", "60", "0", 0},
      {"negative", "60", "-1", 0},         {"not a number", "60", "dos", 0}, {"trailing text", "60", "2x", 0},
      {"outside window test mode", nullptr, "2", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Variable segundos("TOLM_PRUEBA_VENTANA", c.segundos);
    const Variable pagina("TOLM_PRUEBA_PAGINA", nullptr);
    const Variable caidas("TOLM_PRUEBA_CAIDAS", c.caidas);
    const auto modo = modo_prueba();
    ASSERT_TRUE(modo.has_value()) << modo.error();
    EXPECT_EQ(modo->caidas, c.esperadas);
  }
}

// The page files a test fails once each: read as a list in window test mode alone, matched by the beginning
// of the file name, each taken once.
TEST(ModoPrueba, PageFilesToFailAreAListTakenOnceEach) {
  {
    const Variable segundos("TOLM_PRUEBA_VENTANA", nullptr);
    const Variable fallar("TOLM_PRUEBA_FALLAR_ACTIVO", "PanelBuscar");
    EXPECT_TRUE(modo_prueba()->fallar_activos.empty());
  }
  const Variable segundos("TOLM_PRUEBA_VENTANA", "60");
  const Variable pagina("TOLM_PRUEBA_PAGINA", nullptr);
  const Variable fallar("TOLM_PRUEBA_FALLAR_ACTIVO", "PanelPreguntar,,PanelBuscar");
  auto modo = modo_prueba();
  ASSERT_TRUE(modo.has_value());
  ASSERT_EQ(modo->fallar_activos, (std::vector<std::string>{"PanelPreguntar", "PanelBuscar"}));
  struct Paso {
    const char* ruta;
    bool falla;
  };
  const Paso pasos[] = {
      {"/assets/index-abc.js", false},
      {"/assets/PanelBuscar-x1.js", true},
      {"/assets/PanelBuscar-x1.js", false},  // once
      {"/PanelPreguntar", true},
      {"/assets/Preguntar-PanelPreguntar.js", false},  // the name's beginning only, and taken
  };
  for (const Paso& p : pasos) {
    SCOPED_TRACE(p.ruta);
    EXPECT_EQ(tomar_fallo_activo(modo->fallar_activos, p.ruta), p.falla);
  }
  EXPECT_TRUE(modo->fallar_activos.empty());
}
