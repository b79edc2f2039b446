#pragma once
// The command `revectorizar`: re-vectorises a library document (`revectorizar_documento`), its progress on
// the command's channel. Bodies may run at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ia/gemini.h"
#include "ia/revectorizar.h"
#include "nucleo/estado.h"
#include "ventana/argumentos.h"
#include "ventana/canal.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// The options as the page sends them under the key `o`: by member name (others ignored) or as the array of
// the four member values. `modelo` is read and never used: the local engine embeds with the machine's model.
struct OpcionesRevectorizar {
  std::string motor;                  // "local", "gemini" or "prueba" (ia/motores.h)
  std::optional<std::string> modelo;
  std::uint64_t dims = 0;             // the width of the new vectors
  std::string destino;                // "fichero" rewrites the document's own file; anything else makes a copy

  static constexpr std::string_view nombre_registro = "OpcionesRevectorizar";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"motor"}, arg::TextoOpcional{"modelo"},
                                                   arg::Cuenta{"dims"}, arg::Texto{"destino"});
};

// The body of `revectorizar`: `revectorizar_documento` with `o`'s engine and width, in place of the document's
// own file when `destino` is "fichero" (a copy for any other value), each step sent on `canal` as a
// `Progreso` without `detalle` ({"fase":"vectores","hecho":…,"total":…}, then "escribir" and "hecho");
// answers the resulting entry, or the failure with its code.
Resultado cuerpo_revectorizar(Estado& estado, std::string_view id, const OpcionesRevectorizar& o,
                                       Canal& canal, const ConexionGemini& conexion = {});

void registrar_revectorizar(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
