#pragma once
// The commands that move whole files between the page and the disk: `leer_anotaciones` and
// `guardar_anotaciones` (an entry's annotation file: nucleo/anotaciones.h), `copiar_fichero` (an entry's
// document to a path the user chose) and `escribir_fichero` (bytes the page made, to a path the user chose).
// Paths from the page are used as given (a "file://" address, the form of a path that is not UTF-8, as the
// path it names: `ruta_de_texto`): no folder is made and no temporary file is used for them. Bodies run on the blocking pool; the first three
// hold the library lock (in the core) while they read, write or copy, so annotation saves run one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/anotaciones.h"
#include "nucleo/entradas.h"
#include "nucleo/estado.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// The text of the entry's annotation file as a JSON string, null when there is none; or the failure of
// `leer_anotaciones`, with its code.
Resultado cuerpo_leer_anotaciones(Estado& estado, std::string_view id);

// Saves `json` as the entry's annotation file (`guardar_anotaciones`, which says what it refuses); answers
// null or the failure, with its code.
Resultado cuerpo_guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                              bool apartar = false);

// Copies the entry's document file to `destino` (`copiar_documento`); answers null or the failure.
Resultado cuerpo_copiar_fichero(Estado& estado, std::string_view id, std::string_view destino);

// Writes `datos` at `ruta` itself with `escribir_directo` (created or truncated; a failure in the middle
// leaves the file partly written), answering null or its failure, with the parameters "accion" ("guardar")
// and "ruta".
Resultado cuerpo_escribir_fichero(std::string_view ruta, const std::vector<std::uint8_t>& datos);

void registrar_anotaciones(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
