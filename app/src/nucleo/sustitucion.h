#pragma once
// A library entry replaced by a new file of the same document: the document rewritten in place (by the
// program, or by another one and imported again) or a stored copy moved to its new id. One routine for
// every road, so that what the user did with the entry (when it was added and last read, its notes) always
// follows it and nothing the user has is overwritten: a notes file already under the new name is never
// replaced, and a failed move is told. And the check that a file about to be replaced in place still holds
// what the program read from it.
//
// Thread-safety: `sustituir_entrada` and `deshacer_sustitucion` run under the library's lock (it lives in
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

#include "nucleo/biblioteca.h"

namespace nerith {

inline constexpr std::string_view kFicheroCambiado = "El fichero cambió en el disco desde que se abrió.";

// What tells one state of a file from another without reading it: a change of its bytes, a file renamed
// over it or a rewrite where it stands changes at least one of these.
struct IdentidadFichero {
  std::uint64_t dispositivo = 0;
  std::uint64_t nodo = 0;
  std::int64_t bytes = 0;
  std::int64_t modificado_ns = 0;  // last change of its content
  std::int64_t cambiado_ns = 0;    // last change of its content or attributes (no program can set it back)

  friend bool operator==(const IdentidadFichero&, const IdentidadFichero&) = default;
};

// The identity of the file at `ruta` (links followed), or the errno of looking at it.
std::expected<IdentidadFichero, int> mirar_fichero(const std::filesystem::path& ruta);

// The identity of the file at `ruta` (links followed), when it holds the bytes whose SHA-256 is `id`: it is
// looked at before and after its bytes are hashed, so that a change while it is read shows too. Failures:
// `kFicheroCambiado` when nothing has that name any more, when it holds other bytes or when it changed
// while it was read; the system's text when it cannot be read.
std::expected<IdentidadFichero, Fallo> identidad_con_id(const std::filesystem::path& ruta, std::string_view id);

// True when the file at `ruta` still has `identidad`.
bool sigue_igual(const std::filesystem::path& ruta, const IdentidadFichero& identidad);

// What `sustituir_entrada` changed, so that a caller that cannot save the library may put it back.
struct Sustitucion {
  Entrada vieja;  // the entry as it was
  // The notes file moved from the old entry's path (`first`) to the new one's (`second`), when one was.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> notas;
};

// Puts into the place the entry at `posicion` holds a new file of its document; each step only when the ones
// before succeeded:
//  1. the entry's notes file (`ruta_anotaciones`), when it exists and `nueva`'s path differs (a stored copy's
//     and one in <raiz>/anotaciones are named after the id), moves to `nueva`'s path, never over a file: one
//     already there is kept, and the move is refused with "No se pudieron mover las notas de {old path} a
//     {new path}: File exists (os error 17)" (any failure of the move is told so, with the system's text);
//  2. `colocar`, when given, puts the new document file in its place; when it fails, the notes go back and
//     its text is answered (followed by the failure to move them back, if any);
//  3. the entry becomes `nueva`, with the old entry's `anadido`, `abierto` and `ultimaUnidad`.
// On a failure the library and the notes are as they were. The library is not saved.
std::expected<Sustitucion, Fallo> sustituir_entrada(
    Biblioteca& biblioteca, std::size_t posicion, Entrada nueva,
    const std::function<std::expected<void, Fallo>()>& colocar = {});

// Puts back, at `posicion`, the entry `hecha` replaced, and moves its notes back (never over a file). Answers
// the failure to move them back, in the words of `sustituir_entrada`; the entry is put back in any case.
std::expected<void, Fallo> deshacer_sustitucion(Biblioteca& biblioteca, std::size_t posicion,
                                                      Sustitucion hecha);

}  // namespace nerith
