#include "tolm/format/document.h"

#include "record_json.h"
#include "row_decoder.h"
#include "table.h"

namespace tolm::format {

Json to_json(const Document& document) {
  Json object = Json::object();
  object["id"] = document.id;
  object["kind"] = document.kind;
  object["metadata"] = document.metadata;
  object["source_sha256"] = document.source_sha256;
  object["source_ref"] = json_or_null(document.source_ref);
  object["mime"] = document.mime;
  object["bytes"] = json_integer(document.bytes);
  object["unit_count"] = json_integer(document.unit_count);
  object["duration"] = json_or_null(document.duration);
  object["created"] = document.created;
  object["updated"] = document.updated;
  object["title"] = json_or_null(document.title);
  object["authors"] = json_or_null(document.authors);
  object["year"] = json_or_null(document.year);
  object["language"] = json_or_null(document.language);
  object["rights"] = json_or_null(document.rights);
  return object;
}

namespace {

Decoded<Document> decode_document(Json& row) {
  RowDecoder row_decoder(row);
  Document document;
  row_decoder.text("id", document.id);
  row_decoder.text("kind", document.kind);
  row_decoder.value("metadata", document.metadata);
  row_decoder.text("source_sha256", document.source_sha256);
  row_decoder.optional_text("source_ref", document.source_ref);
  row_decoder.text("mime", document.mime);
  row_decoder.integer("bytes", document.bytes);
  row_decoder.integer("unit_count", document.unit_count);
  row_decoder.optional_number("duration", document.duration);
  row_decoder.text("created", document.created);
  row_decoder.text("updated", document.updated);
  row_decoder.optional_text("title", document.title);
  row_decoder.optional_text("authors", document.authors);
  row_decoder.optional_integer("year", document.year);
  row_decoder.optional_text("language", document.language);
  row_decoder.optional_value("rights", document.rights);
  return decoded_record(row_decoder, std::move(document));
}

}  // namespace

Result<std::optional<Json>> read_document_row(const Reader& reader) {
  auto rows = select_rows(reader, documents_table, column_names(documents_table), std::nullopt, "rowid");
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->front()));
}

Result<Document> read_document(const Reader& reader) {
  auto row = read_document_row(reader);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return fail(FormatErrorKind::NotFound, "the file has no document row");
  auto document = decode_document(**row);
  if (!document) return fail(bad_row_error("document", document.error()));
  return std::move(*document);
}

}  // namespace tolm::format
