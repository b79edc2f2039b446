#pragma once
// The commands through which the page reads a library document: `abrir`, `unidades`, `fragmentos`,
// `figuras`, `procedencia`, `validar`, `volcado`, `unidades_por_folio`. Each body answers the JSON form the
// page reads, or a failure text; bodies run on the blocking pool and may run at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_puente.h"
#include "nucleo/estado.h"
#include "nucleo/folios.h"
#include "tolm/format/section.h"
#include "tolm/format/validation_report.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// A body's answer: its value, or its failure with the code of its condition where it has one.
using Respuesta = Resultado;

// The summary of a document: 14 members, in order (`entrada`, `version`, `legacy`, `meta`, `document`,
// `sections`, `spaces`, `figuras`, `fragmentos`, `extensions`, `folios`, `ids`, `ords`, `medio`); `folios`,
// `ids` and `ords` hold one entry per unit, in the document's unit order. A failure to open the file carries
// the code of its cause, or of the format's refusal (`fallo_de_rechazo`: `documento_en_uso`,
// `en_uso_por_otro` at once for a file under another program's lease, `escritura_interrumpida`,
// `documento_vacio`, "E002", "E020", …). With `esperar` (the reader asking again by itself, while it says so),
// a document another program holds is waited for, at most `kEsperaAbrir`, and opened the moment that program
// lets go (`obtener_documento_esperando`).
Resultado cuerpo_abrir(Estado& estado, std::string_view id, bool esperar = false);

// How long `abrir` with `esperar` waits at most for another program to let go of a document.
inline constexpr std::chrono::milliseconds kEsperaAbrir{5'000};
// The in-memory units whose `ord` lies in [desde, hasta], in the document's unit order.
Respuesta cuerpo_unidades(Estado& estado, std::string_view id, std::int64_t desde, std::int64_t hasta);
// All fragments (ascending `n`), or those of the unit with id `unidad`.
Respuesta cuerpo_fragmentos(Estado& estado, std::string_view id, const std::optional<std::string>& unidad);
Respuesta cuerpo_figuras(Estado& estado, std::string_view id);
Respuesta cuerpo_procedencia(Estado& estado, std::string_view id);
// The validation report of the entry's file. Fails when no entry is found (`kNoEstaEnBiblioteca`), or when the
// check cannot be made: another program writes the file, holds a lease on it, or left a write of its own
// interrupted (`documento_en_uso`, `en_uso_por_otro`, `escritura_interrumpida`), the file cannot be read (not there, the disk fails: the
// system's condition), a folder, pipe, device or socket stands in its place or in its journal's (`es_carpeta`,
// `no_es_fichero`, `diario_no_es_fichero`), or the program's own image of a gzip-wrapped file cannot be
// had (a full disk): that failure with its code (`validar_fichero`), never calling a sound document invalid. Does not use the cache of open documents: the file is validated on a connection
// of its own (a gzip-wrapped file from its shared inflated image, `validar_fichero`), and overlapping
// validations of one unchanged file share one run. A file that no longer holds the entry's document, or that
// changes while it is checked, is refused as changed, never reported on (`validar_entrada`).
Respuesta cuerpo_validar(Estado& estado, std::string_view id);
Respuesta cuerpo_volcado(Estado& estado, std::string_view id);
// The ords of the units whose printed label matches `folio` (`ords_por_folio`).
Respuesta cuerpo_unidades_por_folio(Estado& estado, std::string_view id, std::string_view folio);

// For each unit its printed label or none; its id. Same order as the units.
std::vector<std::optional<std::string>> folios_de_unidades(const std::vector<tolm::format::Unit>& unidades);
std::vector<std::string> ids_de_unidades(const std::vector<tolm::format::Unit>& unidades);
// The texts of a run of fragments; the codes of a list of issues.
std::vector<std::string> textos_de_fragmentos(const std::vector<tolm::format::Fragment>& fragmentos);
std::vector<std::string> codigos_de_errores(const std::vector<tolm::format::Issue>& issues);

void registrar_lectura(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
