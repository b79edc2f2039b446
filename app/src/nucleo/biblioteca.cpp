#include "nucleo/biblioteca.h"

namespace nerith {

bool id_valido(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::filesystem::path> ruta_documento(const Biblioteca& biblioteca, const Entrada& entrada) {
  if (entrada.ruta) return std::filesystem::path(*entrada.ruta);
  if (!id_valido(entrada.id)) return std::nullopt;
  return biblioteca.raiz / "ficheros" / (entrada.id + ".tolm");
}

}  // namespace nerith
