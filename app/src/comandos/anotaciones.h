#pragma once
// The commands that move whole files between the page and the disk: `leer_anotaciones` and
// `guardar_anotaciones` (an entry's annotation file, whose text the core stores and reads back without
// looking inside), `copiar_fichero` (an entry's document to a path the user chose) and `escribir_fichero`
// (bytes the page made, to a path the user chose). Paths from the page are used as given: no folder is
// made and no temporary file is used for them. Bodies run on the blocking pool; the first three hold the
// library lock while they read, write or copy, so annotation saves run one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/estado.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// The text of the entry's annotation file as a JSON string; null when the file is missing, unreadable or
// not UTF-8. Fails with `kNoEstaEnBiblioteca` when no entry has `id`.
Resultado cuerpo_leer_anotaciones(Estado& estado, std::string_view id);

// Replaces the entry's annotation file with the bytes of `json`, through a temporary sibling and a rename.
// Failures: `kNoEstaEnBiblioteca`, the system's text, "file name contained an unexpected NUL byte",
// and, so that annotations the page could not read are never lost, the refusal to replace a file that
// holds something that is not one JSON value (see `texto_anotaciones_ilegibles`). With `apartar` such a
// file is first renamed to its own name followed by ".ilegible-" and the time (see `apartar_fichero`), and
// the save goes on. The refusal is the one failure with a code: `kCodigoAnotacionesIlegibles`.
ResultadoConCodigo cuerpo_guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                              bool apartar = false);

// The code of the refusal to replace an unreadable annotation file, by which the page knows to tell the
// user and to ask for the set-aside on the next save.
inline constexpr std::string_view kCodigoAnotacionesIlegibles = "anotaciones_ilegibles";

// The refusal of a save over an annotation file that exists but does not read as JSON; names the file.
std::string texto_anotaciones_ilegibles(std::string_view ruta);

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
