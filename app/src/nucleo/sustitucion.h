#pragma once
// A library entry replaced by a new file of the same document: the document rewritten in place (by the
// program, or by another one and imported again) or a stored copy moved to its new id. One routine for
// every road, so that what the user did with the entry (when it was added and last read, its notes) always
// follows it, nothing the user has is overwritten (a notes file already under the new name is never
// replaced, and a failed move is told) and a crash at any step leaves a library that opens the entry with
// its notes.
//
// Thread-safety: `sustituir_entrada` runs under the library's lock (it lives in
// `Estado`); the other functions share no state.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fallo.h"
#include "nucleo/biblioteca.h"
#include "nucleo/ficheros.h"
#include "nucleo/identidad.h"

namespace nerith {

inline constexpr std::string_view kFicheroCambiado = "El fichero cambió en el disco desde que se abrió.";

// A new file of a document whose content is already another entry's.
inline constexpr std::string_view kYaEnBiblioteca = "El documento resultante ya está en la biblioteca: {}";

// What a replacement does when the library cannot be saved: undone (the library in memory, the notes and
// the files as they were), or kept in memory for the next save to write (the new file is in place).
enum class SiNoSeGuarda { deshacer, conservar };

// Replaces the entry at `posicion` by `nueva`, whose document is the file `final`: placed there now from
// `fichero` when given (`nueva` then keeps no identity: the file just written is hashed at its first use), else
// already there (with the identity `nueva` holds: the file's as the caller read it, when sure). One write that a crash leaves finished or undone at the next
// start (nucleo/diario.h); in order, each step only when the ones before succeeded:
//  1. another entry with `nueva`'s id: refused with `kYaEnBiblioteca` (code `codigo::ya_en_biblioteca`,
//     parameter "nombre" that entry's name); nothing changes;
//  2. the entry's notes file (`ruta_anotaciones`), when it exists and `nueva`'s path differs (a stored copy's
//     and one in <raiz>/anotaciones are named after the id), must have no file under the new name, which is
//     never replaced: else refused with "No se pudieron mover las notas de {old path} a {new path}: File
//     exists (os error 17)" (any failure to give them the new name is told so, with the system's text);
//  3. the write is noted; the notes get the new name as well (a second name of the same file, so that the
//     entry finds them whichever id the library on disk holds); the file is placed;
//  4. the entry becomes `nueva` where it stands (`poner_entrada`: its dates and reading position kept) and
//     the library is saved;
//  5. the notes' old name and the old stored copy (a file of "ficheros" under the old id) go; so does the note.
// A failure before the save leaves the library, the notes and the files as they were. A failed save is
// undone (the placed file removed), or kept in memory (the old files then stay until the next start), as
// `si_no` says, and always kept when the file was placed over the old document's own; its failure is
// answered either way. The library's lock is the caller's, held throughout.
std::expected<Entrada, Fallo> sustituir_entrada(Biblioteca& biblioteca, std::size_t posicion, Entrada nueva,
                                                const std::filesystem::path& final, FicheroTemporal* fichero,
                                                SiNoSeGuarda si_no);

}  // namespace nerith
