// The compositing choice of `configuracion.h`, in a file of its own so that the bare window of the start-up
// benchmark links it without the page.
#include <cstdlib>
#include <system_error>

#include "ventana/configuracion.h"

namespace nerith::configuracion {

bool hay_nodo_render(const std::filesystem::path& carpeta) {
  std::error_code error;
  for (std::filesystem::directory_iterator e(carpeta, error), fin; !error && e != fin; e.increment(error)) {
    if (e->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void elegir_composicion(const std::filesystem::path& carpeta_dri) {
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || hay_nodo_render(carpeta_dri)) return;
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace nerith::configuracion
