#include "nucleo/identidad.h"

namespace nerith {

bool sigue_leyendose(const IdentidadLector& leido) {
  const auto ahora = tolm::format::look_at_file(leido.ruta);
  return !ahora || !*ahora || **ahora == leido.fichero;
}

bool sigue_igual(const std::filesystem::path& ruta, const tolm::format::FileIdentity& identidad) {
  const auto ahora = tolm::format::look_at_file(ruta);
  return ahora && *ahora == identidad;
}

}  // namespace nerith
