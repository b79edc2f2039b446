#include "tolm/format/document.h"

#include "record_fields.h"
#include "table.h"
#include "table_rows.h"

namespace tolm::format {

namespace {

// The fields of a Document row and of its JSON form, in order.
const auto document_fields = std::tuple(
    field("id", &Document::id),
    field("kind", &Document::kind),
    field("metadata", &Document::metadata),
    field("source_sha256", &Document::source_sha256),
    field("source_ref", &Document::source_ref),
    field("mime", &Document::mime),
    field("bytes", &Document::bytes),
    field("unit_count", &Document::unit_count),
    field("duration", &Document::duration),
    field("created", &Document::created),
    field("updated", &Document::updated),
    field("title", &Document::title),
    field("authors", &Document::authors),
    field("year", &Document::year),
    field("language", &Document::language),
    field("rights", &Document::rights));

}  // namespace

Json to_json(const Document& document) { return record_to_json(document, document_fields); }

namespace {

Decoded<Document> decode_document(Json& row) { return decode_record(row, document_fields); }

}  // namespace

Result<std::optional<Json>> read_document_row(const Reader& reader) {
  auto rows = select_rows(reader, documents_table, column_names(documents_table), std::nullopt, "rowid");
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->front()));
}

Result<Document> read_document(const Reader& reader) {
  // Decoded as it is read, so that a row no SQLite writer leaves fails as the file's damage.
  std::optional<Document> document;
  auto read = visit_rows(reader, documents_table, column_names(documents_table), std::nullopt, "rowid",
                         [&](Json& row) -> Result<void> {
                           if (document) return {};  // the row with the lowest rowid is the document's
                           auto decoded = decode_document(row);
                           if (!decoded) return fail(bad_row_error("document", decoded.error()));
                           document = std::move(*decoded);
                           return {};
                         });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!document) return fail(FormatErrorKind::NotFound, "the file has no document row");
  return std::move(*document);
}

}  // namespace tolm::format
