#pragma once
// The commands that cite a library document: `citar` (a short citation of an anchor range), `uri_ancla`
// (the range's URI) and `referencia` (the document's BibTeX or CSL-JSON). Each answers one JSON string.
#include <memory>
#include <optional>
#include <string_view>

#include "comandos/lectura.h"

namespace nerith {

// `fin` absent or JSON null: no end anchor. Spanish when `lengua` before its first "-" or "_" is "es".
Respuesta cuerpo_citar(Estado& estado, std::string_view id, const json::Valor& ancla, std::string_view lengua,
                       const std::optional<json::Valor>& fin);
// Fails with "invalid anchor: anchor must be a JSON object" when `ancla` is not an object.
Respuesta cuerpo_uri_ancla(Estado& estado, std::string_view id, const json::Valor& ancla,
                           const std::optional<json::Valor>& fin);
// BibTeX for exactly "bibtex"; CSL-JSON indented by two blanks for any other text.
Respuesta cuerpo_referencia(Estado& estado, std::string_view id, std::string_view formato);

void registrar_citas(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
