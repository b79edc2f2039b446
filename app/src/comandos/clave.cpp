/*
 * Exposes the key functions of the AI services as commands: the bodies call `estado_clave`,
 * `guardar_clave` or `borrar_clave` and pass a failure on unchanged. They keep no copy of the key
 * themselves.
 */
#include "comandos/clave.h"

#include <string>

namespace nerith {

Resultado cuerpo_estado_clave(Estado& estado) {
  auto cual = estado_clave(estado);
  if (!cual) return std::unexpected(std::move(cual.error()));
  return json::Valor(std::string(*cual));
}

Resultado cuerpo_guardar_clave(Estado& estado, std::string_view clave, bool persistir) {
  if (auto guardada = guardar_clave(estado, clave, persistir); !guardada) {
    return std::unexpected(std::move(guardada.error()));
  }
  return nada();
}

Resultado cuerpo_borrar_clave(Estado& estado) {
  if (auto borrada = borrar_clave(estado); !borrada) return std::unexpected(std::move(borrada.error()));
  return nada();
}

// The lambdas hold their own share of `estado`, so the state lives as long as the table keeps
// these commands.
void registrar_clave(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar("estado_clave", [estado] { return cuerpo_estado_clave(*estado); });
  tabla.registrar(
      "guardar_clave",
      [estado](const std::string& clave, bool persistir) { return cuerpo_guardar_clave(*estado, clave, persistir); },
      arg::Texto{"clave"}, arg::Booleano{"persistir"});
  tabla.registrar("borrar_clave", [estado] { return cuerpo_borrar_clave(*estado); });
}

}  // namespace nerith
