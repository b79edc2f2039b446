#pragma once
// The user's Gemini key as the program holds it: in `Estado::clave`, with `clave_en_llavero` saying whether
// it is also kept in the key store (`Estado::llavero`, the desktop's Secret Service unless set).
//
// Thread-safety: every function may be called from any thread at once; the last writer wins. The store is
// called with no lock held; `estado_clave` holds the lock of `clave` while it takes that of
// `clave_en_llavero`, the others take them one at a time in that order.
#include <expected>
#include <memory>
#include <string_view>

#include "fallo.h"
#include "ia/llavero.h"
#include "nucleo/estado.h"

namespace nerith {

// The state's key store: the one set in `Estado::llavero`, else the Secret Service, kept there from
// then on.
std::shared_ptr<Llavero> llavero_de(Estado& estado);

// "ninguna" (no key), "llavero" (a key also kept in the store) or "memoria" (a key in memory only). Without
// a key, when the store failed as the key was read at start-up (`Estado::fallo_llavero`), that failure
// instead ("llavero: …", code `codigo::llavero`): a key may be stored there.
std::expected<std::string_view, Fallo> estado_clave(Estado& estado);

// Keeps `clave` trimmed of Unicode white space at both ends: with `persistir`, stores it first (the
// store's refusal, "llavero: ..." with the code `codigo::llavero`, is answered and nothing changes; once
// stored, a failure of the store at start-up is forgotten); without, removes any stored key
// (failures ignored). Then the key (none when empty), the flag and an emptied cache of query vectors.
std::expected<void, Fallo> guardar_clave(Estado& estado, std::string_view clave, bool persistir);

// Removes the stored key (failures ignored) and forgets the key in memory; the cache of query vectors
// stays. Never fails.
void borrar_clave(Estado& estado);

}  // namespace nerith
