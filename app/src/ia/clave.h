#pragma once
// The user's Gemini key as the program holds it: in `Estado::clave`, with `clave_en_llavero` saying whether
// it is also kept in the key store (`Estado::llavero`, the desktop's Secret Service unless set).
//
// Thread-safety: every function may be called from any thread at once; the last writer wins. The store is
// called with no lock held; `estado_clave` holds the lock of `clave` while it takes that of
// `clave_en_llavero`, the others take them one at a time in that order.
#include <chrono>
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

// How long a caller waits for the key store (reading, storing or removing the key: each call of the store is
// made on a thread of its own) before it is told that the store did not answer. A read goes on meanwhile,
// and its answer, whenever it comes, is taken by the next caller; the late answer of a store or a removal
// is dropped (the store may have carried it out all the same).
inline constexpr std::chrono::milliseconds kEsperaLlavero{3000};

// What a store that did not answer within the wait says, with the code `codigo::llavero_sin_respuesta`.
inline constexpr std::string_view kLlaveroSinRespuesta = "llavero: el almacén de claves no respondió";

// Starts reading the stored key (`leer_clave_llavero`) on a thread of its own, unless a read is under way, so
// that no caller ever waits on the store for longer than it chooses; the answer is taken by the callers
// below. The program calls it once its window shows, with `clave_por_leer` set.
void empezar_lectura_clave(Estado& estado);

// When the stored key is due to be read (`clave_por_leer`, or no key in memory and a store that failed the
// last time it was read: it is read again), starts the read if none is under way and waits for it up to
// `espera`; its answer becomes `clave` and `clave_en_llavero` (a stored key), or `fallo_llavero` (the
// store's failure), unless the user set or forgot a key meanwhile. Answers false when the store has not
// answered within `espera`; true otherwise, and when nothing was due.
bool esperar_clave_guardada(Estado& estado, std::chrono::milliseconds espera = kEsperaLlavero);

// "ninguna" (no key), "llavero" (a key also kept in the store) or "memoria" (a key in memory only). Without
// a key the stored one is read first (`esperar_clave_guardada` with `espera`): a store that does not answer
// in time is the failure kLlaveroSinRespuesta; one that failed is that failure ("llavero: …", code
// `codigo::llavero`): a key may be stored there.
std::expected<std::string_view, Fallo> estado_clave(Estado& estado, std::chrono::milliseconds espera = kEsperaLlavero);

// Keeps `clave` trimmed of Unicode white space at both ends: with `persistir`, stores it first (the
// store's refusal, "llavero: ..." with the code `codigo::llavero`, or kLlaveroSinRespuesta when the store
// has not answered within `espera`, is answered and nothing changes; once stored, a failure of the store at
// start-up is forgotten); without, removes any stored key first, waiting up to `espera`, as
// `borrar_clave` does: when the key is kept in the store (`clave_en_llavero`) and the store fails to remove
// it or does not answer, that failure is answered and nothing changes (the new key is not taken either),
// since the stored key would come back at the next start; otherwise the store's failures are ignored, and a
// store that removed the key or had none has answered. Then the key (none when empty), the flag and an
// emptied cache of query vectors; a read of the stored key still under way is no longer taken.
std::expected<void, Fallo> guardar_clave(Estado& estado, std::string_view clave, bool persistir,
                                        std::chrono::milliseconds espera = kEsperaLlavero);

// Removes the stored key and forgets the key in memory; the cache of query vectors stays, and a read of the
// stored key still under way is no longer taken. When the key is kept in the store (`clave_en_llavero`) and
// the store fails to remove it (`borrar_clave_llavero`: "llavero: ...", coded) or has not answered within
// `espera` (kLlaveroSinRespuesta), that failure is answered and nothing changes: the key would come back at
// the next start. Otherwise the store's failures are ignored (a key in memory only is forgotten whatever the
// store); a store that removed the key or had none has answered, so a failure of it at start-up is forgotten.
std::expected<void, Fallo> borrar_clave(Estado& estado, std::chrono::milliseconds espera = kEsperaLlavero);

}  // namespace nerith
