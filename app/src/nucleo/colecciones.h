#pragma once
// The changes the page makes to the user's collections. Each holds the library's lock from the change through
// the write of "colecciones.json", so the file is always written from a whole state; when the write fails
// the change stays in memory and the next write carries it.
//
// Thread-safety: every function may be called from any thread at once.
#include <expected>
#include <string>
#include <string_view>

#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"

namespace nerith {

// Replaces every collection with the id of `coleccion` by `coleccion`, appended at the end as it is, and
// writes the collections. Failures: the write's system text.
std::expected<void, Fallo> guardar_coleccion(Estado& estado, Coleccion coleccion);

// Drops every collection with `id` and writes the collections, also when none had it. Failures: the
// write's system text.
std::expected<void, Fallo> borrar_coleccion(Estado& estado, std::string_view id);

}  // namespace nerith
