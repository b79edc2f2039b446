/*
 * Replaces or drops a collection in memory and writes the list, both inside one call to con, whose
 * result the caller gets.
 */
#include "nucleo/colecciones.h"

#include <utility>
#include <vector>

namespace nerith {

std::expected<void, Fallo> guardar_coleccion(Estado& estado, Coleccion coleccion) {
  return estado.biblioteca.con([&](Biblioteca& b) {
    // Must come before the push_back, which moves `coleccion` and its id away.
    std::erase_if(b.colecciones, [&](const Coleccion& x) { return x.id == coleccion.id; });
    b.colecciones.push_back(std::move(coleccion));
    return guardar_colecciones(b);
  });
}

std::expected<void, Fallo> borrar_coleccion(Estado& estado, std::string_view id) {
  return estado.biblioteca.con([&](Biblioteca& b) {
    std::erase_if(b.colecciones, [&](const Coleccion& x) { return x.id == id; });
    return guardar_colecciones(b);
  });
}

}  // namespace nerith
