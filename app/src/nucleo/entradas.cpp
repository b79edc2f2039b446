#include "nucleo/entradas.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "nucleo/biblioteca.h"
#include "nucleo/ficheros.h"
#include "tolm/format/finish.h"

namespace nerith {

std::expected<void, Fallo> quitar_documento(Estado& estado, std::string_view id) {
  cerrar_documento(estado, id);
  return estado.biblioteca.con([&](Biblioteca& b) {
    const Entrada* entrada = entrada_por_id(b, id);
    // Only the library's own copy goes; a document kept where the user had it, and anything beside it,
    // stays. A failed deletion leaves the file unreferenced and is not reported.
    if (entrada && !entrada->ruta) {
      if (const auto copia = ruta_documento(b, *entrada)) ::unlink(copia->c_str());
      if (const auto anotaciones = ruta_anotaciones(b, *entrada)) ::unlink(anotaciones->c_str());
    }
    std::erase_if(b.entradas, [&](const Entrada& e) { return e.id == id; });
    return guardar_biblioteca(b);
  });
}

std::expected<void, Fallo> recordar_posicion(Estado& estado, std::string_view id, std::int64_t ord) {
  return estado.biblioteca.con([&](Biblioteca& b) {
    if (Entrada* entrada = entrada_por_id(b, id)) {
      entrada->ultimaUnidad = ord;
      entrada->abierto = tolm::format::utc_timestamp();
    }
    return guardar_biblioteca(b);
  });
}

std::expected<void, Fallo> copiar_documento(Estado& estado, std::string_view id, const std::filesystem::path& destino) {
  return estado.biblioteca.con([&](const Biblioteca& b) -> std::expected<void, Fallo> {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return std::unexpected(Fallo(codigo::no_en_biblioteca, {{"id", std::string(id)}}, std::string(kNoEstaEnBiblioteca)));
    const auto origen = ruta_documento(b, *entrada);
    if (!origen) return std::unexpected(fallo_de_errno(ENOENT, {{"id", std::string(id)}}));
    auto copiado = copiar_directo(*origen, destino);
    if (!copiado) return std::unexpected(std::move(copiado.error().con("accion", "guardar").con("ruta", destino.string())));
    return {};
  });
}

}  // namespace nerith
