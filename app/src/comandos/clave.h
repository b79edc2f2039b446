#pragma once
// The commands that keep, report and forget the user's Gemini key: `estado_clave`, `guardar_clave`,
// `borrar_clave`. The key lives in `Estado::clave`; `clave_en_llavero` says whether it is also kept in
// the key store (`Estado::llavero`, the desktop's Secret Service unless set). The store is called with
// no lock held; `estado_clave` holds the lock of `clave` while it takes that of `clave_en_llavero`, the
// others take them one at a time in that order. Bodies may run at once; the last writer wins.
#include <memory>
#include <string_view>

#include "ia/llavero.h"
#include "nucleo/estado.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// The state's key store: the one set in `Estado::llavero`, else the Secret Service, kept there from
// then on.
std::shared_ptr<Llavero> llavero_de(Estado& estado);

// "ninguna" (no key), "llavero" (a key also kept in the store) or "memoria" (a key in memory only), as
// a JSON string. Without a key, when the store failed as the key was read at start-up
// (`Estado::fallo_llavero`), that failure instead ("llavero: …", code `codigo::llavero`): a key may be
// stored there.
ResultadoConCodigo cuerpo_estado_clave(Estado& estado);

// Keeps `clave` trimmed of Unicode white space at both ends: with `persistir`, stores it first (the
// store's refusal, "llavero: ..." with the code `codigo::llavero`, is answered and nothing changes; once
// stored, a failure of the store at start-up is forgotten); without, removes any stored key
// (failures ignored). Then the key (none when empty), the flag and an emptied cache of query vectors.
// Answers null.
ResultadoConCodigo cuerpo_guardar_clave(Estado& estado, std::string_view clave, bool persistir);

// Removes the stored key (failures ignored) and forgets the key in memory; the cache of query vectors
// stays. Answers null; never fails.
Resultado cuerpo_borrar_clave(Estado& estado);

void registrar_clave(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
