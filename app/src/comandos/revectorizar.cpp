/*
 * Connects the page's re-vectorising request to `revectorizar_documento`: the options go in,
 * progress goes out on the channel, and the resulting entry or the failure becomes the command's
 * answer.
 */
#include "comandos/revectorizar.h"

#include <utility>

#include "comandos/biblioteca.h"
#include "nucleo/biblioteca_json.h"

namespace nerith {

Resultado cuerpo_revectorizar(Estado& estado, std::string_view id, const OpcionesRevectorizar& o,
                                       Canal& canal, const ConexionGemini& conexion) {
  const auto destino = o.destino == "fichero" ? DestinoRevectorizado::fichero : DestinoRevectorizado::copia;
  const auto avisar = [&](std::string_view fase, std::size_t hecho, std::size_t total) {
    // `fase` is only a view, so the message takes its own copy of the text.
    canal.enviar(a_json(Progreso{std::string(fase), hecho, total, std::nullopt}));
  };
  auto entrada = revectorizar_documento(estado, id, o.motor, o.dims, destino, avisar, conexion);
  if (!entrada) return std::unexpected(std::move(entrada.error()));
  return a_json(*entrada);
}

void registrar_revectorizar(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  // The lambda holds its own `shared_ptr`, so the state lives at least as long as the lambda.
  tabla.registrar(
      "revectorizar",
      [estado](const std::string& id, const OpcionesRevectorizar& o, nerith::Canal& canal) {
        return cuerpo_revectorizar(*estado, id, o, canal);
      },
      arg::Texto{"id"}, arg::Registro<OpcionesRevectorizar>{"o"}, arg::Canal{"canal"});
}

}  // namespace nerith
