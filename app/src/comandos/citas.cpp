/*
 * Produces citation text for one library document: a short citation, an anchor URI or a
 * bibliography entry. The three bodies start with `obtener_documento` and pass its failure on
 * unchanged; on success they hand the open document's in-memory record to a `tolm::format`
 * function, so nothing here asks for the document's reader. `registrar_citas` binds the bodies to
 * their command names.
 */
#include "comandos/citas.h"

#include "nucleo/fallos.h"

#include <span>

#include "tolm/format/anchor.h"
#include "tolm/format/cite.h"
#include "tolm/format/export.h"

namespace nerith {

namespace tf = tolm::format;

namespace {

// A default-built `json::Valor` is null, so an absent `fin` and an explicit null reach the format
// functions as the same value.
json::Valor ancla_final(const std::optional<json::Valor>& fin) { return fin ? *fin : json::Valor(); }

}  // namespace

Respuesta cuerpo_citar(Estado& estado, std::string_view id, const json::Valor& ancla, std::string_view lengua,
                       const std::optional<json::Valor>& fin) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return tf::short_citation((*doc)->documento().metadata, ancla, ancla_final(fin), tf::citation_language(lengua));
}

Respuesta cuerpo_uri_ancla(Estado& estado, std::string_view id, const json::Valor& ancla,
                           const std::optional<json::Valor>& fin) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Checked after the lookup, so an unknown id is reported before a malformed anchor.
  if (!ancla.is_object()) {
    return std::unexpected(Fallo(codigo::datos_no_validos, "invalid anchor: anchor must be a JSON object"));
  }
  // The URI names the document by the hash of its source, not by the library id the page sent.
  auto uri = tf::anchor_uri(tf::document_uri_id((*doc)->documento().source_sha256), ancla, ancla_final(fin));
  if (!uri) return std::unexpected(fallo_de_formato(uri.error()));
  return std::move(*uri);
}

Respuesta cuerpo_referencia(Estado& estado, std::string_view id, std::string_view formato) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // A view of one element over the record inside the open document, without a copy; `doc` has to
  // stay in scope until the export returns.
  const std::span<const tf::Document> documentos(&(*doc)->documento(), 1);
  if (formato == "bibtex") return tf::export_bibtex(documentos);
  return tf::export_csl_json_text(documentos);
}

// The argument readers stand in the order of the lambda's parameters; change both together.
void registrar_citas(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar(
      "citar",
      [estado](const std::string& id, const json::Valor& ancla, const std::string& lengua,
               const std::optional<json::Valor>& fin) { return cuerpo_citar(*estado, id, ancla, lengua, fin); },
      arg::Texto{"id"}, arg::Valor{"ancla"}, arg::Texto{"lengua"}, arg::ValorOpcional{"fin"});
  tabla.registrar(
      "uri_ancla",
      [estado](const std::string& id, const json::Valor& ancla, const std::optional<json::Valor>& fin) {
        return cuerpo_uri_ancla(*estado, id, ancla, fin);
      },
      arg::Texto{"id"}, arg::Valor{"ancla"}, arg::ValorOpcional{"fin"});
  tabla.registrar(
      "referencia",
      [estado](const std::string& id, const std::string& formato) { return cuerpo_referencia(*estado, id, formato); },
      arg::Texto{"id"}, arg::Texto{"formato"});
}

}  // namespace nerith
