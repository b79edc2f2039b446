// The reader's two segmented choices by keys alone in the real program's window: a generated document is
// imported as a stored copy into a temporary data directory (never the user's) and the driver (argv[2], run in
// the page after the drivers' shared helpers, argv[1]) walks the view switch of the bar and the widths of the
// re-vectorise dialog with Tab, the arrows, Home, End and Enter of the window system, and the reader's own
// "v". TOLM_PRUEBA_LENGUA=en runs the page in English, TOLM_PRUEBA_ANCHO sets the window's width (1320 when
// unset). Built only with the tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::VentanaConducida ventana_;

bool atender(const json::Valor& registro) {
  if (!ventana_.vista) return false;
  if (prueba::pulsar_si_pide(ventana_.vista, registro)) return true;
  return prueba::redimensionar_si_pide(ventana_.ventana, ventana_.vista, registro);
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "radios");
  if (!inicio) return 2;
  const fs::path raiz = inicio->base / "datos";
  const std::string lengua = prueba::lengua_pedida();
  const char* ancho_entorno = std::getenv("TOLM_PRUEBA_ANCHO");
  const int ancho = ancho_entorno && *ancho_entorno ? std::atoi(ancho_entorno) : 1320;

  tolm::docgen::Options opciones;
  opciones.units = 4;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento", "radios");
  if (!id) {
    std::error_code ignorado;
    fs::remove_all(inicio->base, ignorado);
    return 2;
  }

  prueba::Conductor conductor("radios");
  conductor.tomar = atender;
  const std::string previo = prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(*id)) + " + '/1');window.__radios = " +
                             json::escribir(json::Valor{{"lengua", lengua}, {"ancho", ancho}}) + ";";
  const int resultado =
      prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 100, ventana_);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return resultado;
}
