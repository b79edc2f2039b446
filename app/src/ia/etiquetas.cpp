/*
 * Looks a label up in the fixed list with a linear search.
 */
#include "ia/etiquetas.h"

#include <algorithm>

namespace nerith {

bool etiqueta_conocida(std::string_view etiqueta) {
  return std::find(kEtiquetas.begin(), kEtiquetas.end(), etiqueta) != kEtiquetas.end();
}

}  // namespace nerith
