#pragma once
// Re-vectorising a library document: its fragment vectors recomputed with another engine or width, the
// document written with the new space as a new file (beside it, or in place of its own file), checked with
// the validator and recorded in the library.
//
// Thread-safety: calls may run at once. The library's lock is taken twice (the look-up; then the checks of
// the entry, of the file and of the new id, the placing of the file, the recording and the save); the open
// document's lock while its fragments are read and it is copied. No lock is held while texts are embedded
// or the file is written, validated or hashed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ia/gemini.h"
#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"

namespace nerith {

// Texts embedded per call: 64 for Gemini, 16 for the other engines.
inline constexpr std::size_t kLoteGemini = 64;
inline constexpr std::size_t kLoteLocal = 16;

inline constexpr std::string_view kQuitadoMientras =
    "El documento se quitó de la biblioteca mientras se revectorizaba.";

// Where the re-vectorised document goes: in place of its own file, or into a new file.
enum class DestinoRevectorizado { fichero, copia };

// Told of each step: `fase` "vectores" before each batch (`hecho` the texts before it), "escribir" before the
// file is written and "hecho" once the library is saved (both with `hecho` = `total`); `total` is always the
// number of texts.
using AvisoRevectorizar = std::function<void(std::string_view fase, std::size_t hecho, std::size_t total)>;

// The stem a copy is named after: `nombre` less every trailing ".tolm", then less every trailing ".gz"
// ("Libro.tolm.gz" gives "Libro.tolm").
std::string tallo_de_nombre(std::string_view nombre);

// A space id as part of a file name: every ":" and "/" as "-".
std::string nombre_seguro(std::string_view id);

// Re-vectorises the entry `id` with `motor` ("local", "gemini" or "prueba") at `dims` and answers the
// resulting entry. In order:
//  1. the engine (`motor_desconocido` for another name), its space for `dims` ("No hay modelo de vectores
//     descargado." when none), created now;
//  2. the entry, by id (`kNoEstaEnBiblioteca`), and its file; the open document (its failure text);
//     when a file kept where the user has it is to be rewritten in place, it must still hold the bytes the
//     entry was made from (`confirmar_fichero_de_entrada`; else `kFicheroCambiado`);
//  3. a copy of the document with the space (a document that already has vectors of that space, the same
//     engine and dimensions, is refused with "El documento ya tiene vectores del espacio {id}.", code
//     `codigo::ya_tiene_espacio` and parameter "espacio", before any text is embedded), built from the start in a `FicheroTemporal` beside its final
//     place (when the document's own gzip-wrapped file is rewritten in place, in a second one there, then
//     gzip-wrapped into the first), so that memory stays bounded whatever the document's blobs hold; its
//     fragments' texts embedded in batches (kLoteGemini or kLoteLocal); the engine's failure text ("Falta la
//     clave de Gemini.", "El modelo de pruebas solo existe en modo pruebas."...) ends the call, the
//     temporary files removed;
//  4. the finished file is validated: a file with error issues is removed and refused with "El fichero
//     revectorizado no es válido: " and the error codes joined by ", "; the document's own file is
//     untouched until then;
//  5. the new id is the SHA-256 of the file as written; then, under the library's lock, when the entry was
//     removed meanwhile the work is refused with `kQuitadoMientras` (with `kFicheroCambiado` when another
//     re-vectorising gave it a new file meanwhile) and nothing is placed or recorded;
//     otherwise
//     - a copy: when an entry already has the new id (the same content re-vectorised again), that entry is
//       answered and nothing is written; otherwise a file kept where the user had it is joined by
//       "<stem> (<space id, safe>).tolm" in its folder, or "<stem> (<space id, safe>) (<n>).tolm" with the
//       first n from 2 whose name is free (no file is ever replaced), named so in the library; a stored copy
//       becomes <raiz>/ficheros/<new id>.tolm, named "<old name less .tolm> (<space id>).tolm". The new
//       entry goes first; a stored copy is noted before it is placed (nucleo/diario.h), a file beside the
//       document once it has its name;
//     - in place: the old document leaves the cache of open documents; a file kept in place that no longer
//       has the identity checked in step 2 is refused with `kFicheroCambiado`; then `sustituir_entrada`
//       (refused, with nothing changed, when another entry already has the new id, or notes are already
//       under the new name) gives the entry's annotation file its new name, puts the file in place of the
//       document's own file (keeping its permission bits), or for a stored copy at
//       <raiz>/ficheros/<new id>.tolm, and the entry keeps its place, when it was added and the reading
//       position; the library is saved, and only then does a stored copy's old file go;
//  6. the library is saved (its failure text answered, the change kept in memory: the file is in place,
//     and the next start finishes the write), then "hecho" is told.
// Failures of the format, of the file system and of the engines answer their display texts, with the code of
// the condition where one applies (the library's look-up, an unreachable service, a missing key).
std::expected<Entrada, Fallo> revectorizar_documento(Estado& estado, std::string_view id, std::string_view motor,
                                                     std::uint64_t dims, DestinoRevectorizado destino,
                                                     const AvisoRevectorizar& avisar,
                                                     const ConexionGemini& conexion = {});

}  // namespace nerith
