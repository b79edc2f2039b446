#pragma once
// The commands that move whole files between the page and the disk: `leer_anotaciones` and
// `guardar_anotaciones` (an entry's annotation file, whose text the core stores and reads back whole, so long
// as it is what such a file may hold), `copiar_fichero` (an entry's document to a path the user chose) and
// `escribir_fichero` (bytes the page made, to a path the user chose). Paths from the page are used as given:
// no folder is made and no temporary file is used for them. Bodies run on the blocking pool; the first three
// hold the library lock while they read, write or copy, so annotation saves run one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/estado.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// What an annotation file may hold, saved or read: nothing but white space, or one JSON value in UTF-8 that
// the bridge's reader takes (`json::leer`, so nested no deeper than `json::kProfundidadMaxima`).

// The text of the entry's annotation file as a JSON string; null when there is no file (or the entry's id
// names none). Failures: `kNoEstaEnBiblioteca` when no entry has `id`; a file that cannot be read,
// `texto_anotaciones_sin_leer`; a file that is not a regular one or holds what an annotation file may not,
// `texto_anotaciones_ilegibles` with the code `kCodigoAnotacionesIlegibles`, which a save then refuses to
// replace unless asked to set it aside.
ResultadoConCodigo cuerpo_leer_anotaciones(Estado& estado, std::string_view id);

// Replaces the entry's annotation file with the bytes of `json`, through a temporary sibling and a rename.
// Failures, in order: `json` not being what an annotation file may hold (`texto_anotaciones_rechazadas`, so
// that nothing is saved that the next save would refuse to replace), `kNoEstaEnBiblioteca`, a file
// there that cannot be read (`texto_anotaciones_sin_leer`), and, so that annotations the page could not
// read are never lost, the refusal to replace a file that holds what an annotation file may not
// (`texto_anotaciones_ilegibles`); then the system's text, "file name contained an unexpected NUL byte". With
// `apartar` the last kind of file is first renamed to its own name followed by ".ilegible-" and the time (see
// `apartar_fichero`), and the save goes on. That refusal is the one failure with a code:
// `kCodigoAnotacionesIlegibles`.
ResultadoConCodigo cuerpo_guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                              bool apartar = false);

// The code of the refusal to replace an unreadable annotation file, by which the page knows to tell the
// user and to ask for the set-aside on the next save.
inline constexpr std::string_view kCodigoAnotacionesIlegibles = "anotaciones_ilegibles";

// The refusal of a save over an annotation file that exists but does not read as JSON; names the file.
std::string texto_anotaciones_ilegibles(std::string_view ruta);

// The failure of a read, or the refusal of a save, when the annotation file at `ruta` cannot be read: names
// the file and the system's error `error`.
std::string texto_anotaciones_sin_leer(std::string_view ruta, int error);

// The refusal of a text that an annotation file may not hold; `motivo` is the reader's description.
std::string texto_anotaciones_rechazadas(std::string_view motivo);

// Copies the entry's document file to `destino` (created or truncated, with the source's permission
// bits) with `copiar_directo`, which refuses the document's own file. Failures: `kNoEstaEnBiblioteca` and
// those of `copiar_directo`, the latter with the parameters "accion" ("guardar") and "ruta" (`destino`).
ResultadoConCodigo cuerpo_copiar_fichero(Estado& estado, std::string_view id, std::string_view destino);

// Writes `datos` at `ruta` itself with `escribir_directo` (created or truncated; a failure in the middle
// leaves the file partly written), answering null or its failure, with the parameters "accion" ("guardar")
// and "ruta".
ResultadoConCodigo cuerpo_escribir_fichero(std::string_view ruta, const std::vector<std::uint8_t>& datos);

void registrar_anotaciones(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
