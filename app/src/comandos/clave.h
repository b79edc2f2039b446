#pragma once
// The commands that keep, report and forget the user's Gemini key: `estado_clave`, `guardar_clave`,
// `borrar_clave`, over the key as the AI services hold it (ia/clave.h). Bodies may run at once; the last
// writer wins.
#include <memory>
#include <string_view>

#include "ia/clave.h"
#include "nucleo/estado.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// The key's state (`estado_clave`) as a JSON string, or the store's failure at start-up.
Resultado cuerpo_estado_clave(Estado& estado);

// Keeps the key (`guardar_clave`). Answers null, or the store's refusal to store it or to remove a key it keeps.
Resultado cuerpo_guardar_clave(Estado& estado, std::string_view clave, bool persistir);

// Forgets the key (`borrar_clave`). Answers null, or the store's failure to remove a key it keeps.
Resultado cuerpo_borrar_clave(Estado& estado);

void registrar_clave(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
