#include "ia/clave.h"

#include <optional>
#include <string>

#include "tolm/format/text.h"

namespace nerith {

std::shared_ptr<Llavero> llavero_de(Estado& estado) {
  return estado.llavero.con([](std::shared_ptr<Llavero>& llavero) {
    if (!llavero) llavero = llavero_secret_service();
    return llavero;
  });
}

std::expected<std::string_view, Fallo> estado_clave(Estado& estado) {
  const std::string_view cual = estado.clave.con([&](const std::optional<std::string>& clave) {
    return estado.clave_en_llavero.con([&](bool en_llavero) -> std::string_view {
      if (!clave) return "ninguna";
      return en_llavero ? "llavero" : "memoria";
    });
  });
  // Without a key, a store that failed at start-up may hold one: that is not "no key".
  if (cual == "ninguna") {
    if (auto fallo = estado.fallo_llavero.copia()) return std::unexpected(std::move(*fallo));
  }
  return cual;
}

std::expected<void, Fallo> guardar_clave(Estado& estado, std::string_view clave, bool persistir) {
  const std::string recortada(tolm::format::trim_white_space(clave));
  const std::shared_ptr<Llavero> llavero = llavero_de(estado);
  if (persistir) {
    if (auto guardada = guardar_clave_llavero(*llavero, recortada); !guardada) {
      return std::unexpected(std::move(guardada.error()));
    }
    estado.fallo_llavero.poner(std::nullopt);  // the store answers now
  } else {
    // So that a key kept earlier does not come back at the next start.
    borrar_clave_llavero(*llavero);
  }
  estado.clave.poner(recortada.empty() ? std::nullopt : std::optional<std::string>(recortada));
  estado.clave_en_llavero.poner(persistir);
  estado.cache_consultas.con([](auto& cache) { cache.clear(); });
  return {};
}

void borrar_clave(Estado& estado) {
  borrar_clave_llavero(*llavero_de(estado));
  estado.clave.poner(std::nullopt);
  estado.clave_en_llavero.poner(false);
}

}  // namespace nerith
