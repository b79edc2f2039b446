#pragma once
// An entry's annotation file (where it lies: `ruta_anotaciones`), whose text the core stores and reads back
// whole, so long as it is what such a file may hold, and never replaces unseen when it holds anything else.
// Both calls hold the library lock while they read or write, so annotation saves run one at a time.
//
// Thread-safety: every function may be called from any thread at once.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fallo.h"
#include "nucleo/estado.h"

namespace nerith {

// What an annotation file may hold, saved or read: nothing but white space, or one JSON value in UTF-8 that
// the bridge's reader takes (`json::leer`, so nested no deeper than `json::kProfundidadMaxima`).

// The text of the entry's annotation file; none when there is no file (or the entry's id names none).
// Failures (codes as for `guardar_anotaciones`): `kNoEstaEnBiblioteca` when no entry has `id`; a folder at
// the file's name, `texto_anotaciones_no_fichero` with the code `codigo::es_carpeta`, a named pipe, a socket
// or a device the same with `codigo::no_es_fichero` (neither is opened for reading, and a save refuses both);
// a file that another program holds a lease on, `fallo_fichero_en_uso` (nucleo/ficheros.h: refused at once,
// that program told to let go, so that it reads a moment later); a name whose symbolic links form a loop,
// `fallo_enlaces_en_bucle` (code `codigo::enlace_simbolico`, which a save refuses too); a file that cannot be
// read, `texto_anotaciones_sin_leer`; a file that holds what an annotation file may not,
// `texto_anotaciones_ilegibles` with the code `kCodigoAnotacionesIlegibles`, which a save then refuses to
// replace unless asked to set it aside.
std::expected<std::optional<std::string>, Fallo> leer_anotaciones(Estado& estado, std::string_view id);

// Replaces the entry's annotation file with the bytes of `json`, through a temporary sibling and a rename.
// Failures, in order: `json` not being what an annotation file may hold (`texto_anotaciones_rechazadas`, so
// that nothing is saved that the next save would refuse to replace), `kNoEstaEnBiblioteca`, something there
// that is no file (`texto_anotaciones_no_fichero`, with its code as a read gives it), a file another program
// holds (`fallo_fichero_en_uso`, which keeps its bytes), a loop of links (`fallo_enlaces_en_bucle`) or a file
// that cannot be read (`texto_anotaciones_sin_leer`), and, so that annotations the page could not read are never
// lost, the refusal to replace a file that holds what an annotation file may not (`texto_anotaciones_ilegibles`,
// code `kCodigoAnotacionesIlegibles`); then the system's text, "file name contained an unexpected NUL byte". With
// `apartar` the last kind of file is first renamed to its own name followed by ".ilegible-" and the time (see
// `apartar_fichero`), and the save goes on. Codes: `codigo::no_en_biblioteca` ("id"), the condition of the
// system's error ("ruta"), `codigo::es_carpeta` or `codigo::no_es_fichero` ("ruta") for what is no file,
// `codigo::enlace_simbolico` ("ruta", "lugar") for a loop of links, `kCodigoAnotacionesIlegibles` ("ruta") for
// that refusal, `codigo::datos_no_validos` for a text refused; a failed write also names "accion" "guardar".
std::expected<void, Fallo> guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                               bool apartar = false);

// The code of the refusal to replace an unreadable annotation file, by which the page knows to tell the
// user and to ask for the set-aside on the next save.
inline constexpr Codigo kCodigoAnotacionesIlegibles = codigo::anotaciones_ilegibles;

// The refusal of a save over an annotation file that exists but does not read as JSON; names the file.
std::string texto_anotaciones_ilegibles(std::string_view ruta);

// The failure of a read, or the refusal of a save, when the name of the annotation file leads to something
// other than a file (`tipo`: a folder, a named pipe, a socket, a device): says what, and names the file.
std::string texto_anotaciones_no_fichero(std::string_view ruta, std::filesystem::file_type tipo);

// The failure of a read, or the refusal of a save, when the annotation file at `ruta` cannot be read: names
// the file and the system's error `error`.
std::string texto_anotaciones_sin_leer(std::string_view ruta, int error);

// The refusal of a text that an annotation file may not hold; `motivo` is the reader's description.
std::string texto_anotaciones_rechazadas(std::string_view motivo);

}  // namespace nerith
