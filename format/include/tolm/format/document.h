#pragma once
// The document record: the one row of the `documents` table that says which work a file describes, and its
// readers.
//
// Records leave the library as JSON objects carrying every field in declaration order: an absent value and a
// non-finite double are written as null, integers as JSON integers, JSON fields as the values they hold. The
// page receives records in this form and the writer stores records from it.

#include <cstdint>
#include <optional>
#include <string>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// One work. Owns its texts and JSON values. The field order is that of the columns of `documents` and of the
// keys of the JSON form.
struct Document {
  std::string id{};                         // identifier inside the file; units, sections... refer to it
  std::string kind{};                       // kind of work ("book", "scanned_pdf"...)
  Json metadata{};                          // CSL-JSON item describing the work; any JSON value, null included
  std::string source_sha256{};              // SHA-256 of the source, lowercase hexadecimal
  std::optional<std::string> source_ref{};  // reference to the source; "blob:<key>" names a stored blob
  std::string mime{};                       // MIME type of the source
  std::int64_t bytes = 0;                   // size of the source in bytes
  std::int64_t unit_count = 0;              // number of units the document declares
  std::optional<double> duration{};         // duration of a recorded source, in seconds
  std::string created{};                    // when the document was made (not checked on reading)
  std::string updated{};                    // when it was last changed (not checked on reading)
  std::optional<std::string> title{};
  std::optional<std::string> authors{};     // the authors as one text
  std::optional<std::int64_t> year{};
  std::optional<std::string> language{};
  std::optional<Json> rights{};             // rights statement
};

// {"id", "kind", "metadata", "source_sha256", "source_ref", "mime", "bytes", "unit_count", "duration",
//  "created", "updated", "title", "authors", "year", "language", "rights"}: all 16 keys, always present.
Json to_json(const Document& document);

// The document row as the library's table reading gives it: the 16 columns in field order, before any typing;
// of several rows the one with the lowest rowid. Nothing when the file has no `documents` table or the table
// is empty. Fails with `Sqlite`.
Result<std::optional<Json>> read_document_row(const Reader& reader);

// The document row as a record. Fails with `NotFound` "the file has no document row" when there is none,
// with `InvalidData` "bad document row: {decoder message}" when a required field is null or a field holds
// the wrong kind of value (a `metadata` or `rights` cell that is not JSON reads as its text, no failure),
// and with `Sqlite`. In generation 4 the kind is mapped ("pdf_escaneado" reads "scanned_pdf", a kind that is
// no text reads ""), the metadata becomes CSL-JSON, an `original` naming a stored blob reads "blob:<key>" and
// an empty one absent, and `rights` is always absent.
Result<Document> read_document(const Reader& reader);

}  // namespace tolm::format
