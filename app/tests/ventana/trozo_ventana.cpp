// A chunk of the page that fails to load once, in the real program's window: in window test mode the page
// scheme answers "not found" once for the chunks the test names (TOLM_PRUEBA_FALLAR_ACTIVO). The driver
// (argv[2]) opens a generated document imported into a temporary data directory (never the user's) and
// checks, in the interface's language (TOLM_PRUEBA_LENGUA, "es" or "en"), that the search panel's and the ask
// panel's chunks that failed are each said to have failed and load again, the record panel opening while the
// ask panel is broken; or, with TOLM_PRUEBA_COMPARTIDO set, that a chunk the ask panel shares with the
// re-vectorise dialog that failed is loaded again by one retry. Built only with the tests.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "trozo");
  if (!inicio) return 2;
  const fs::path raiz = inicio->base / "datos";
  tolm::docgen::Options opciones;
  opciones.units = 6;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento", "trozo");
  if (!id) return 2;
  const std::string lengua = prueba::lengua_pedida();

  prueba::Conductor conductor("trozo");
  const std::string previo = prueba::preferir_lengua(lengua) + "window.__trozo = " +
                             json::escribir(json::Valor{{"id", *id}, {"lengua", lengua}, {"compartido", std::getenv("TOLM_PRUEBA_COMPARTIDO") != nullptr}}) +
                             ";";
  prueba::VentanaConducida ventana;
  const int estado =
      prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 90, ventana);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return estado;
}
