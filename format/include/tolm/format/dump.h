#pragma once
// The whole-document dump: everything that makes up a document as one JSON object, independent of how the
// file stores it. Its canonical text is what the content hash covers (signature.h), so every member, column
// list, order and digest rule here is part of the format: two files whose dumps are equal have the same
// content hash, whatever their page layout, row order or rowids.
//
// Members (the object is canonicalised, so its members come in canonical key order):
//   "tolm_version"  generation 5: the meta value "tolm_version", or null without one; generation 4: the
//                   reader's version text
//   "legacy"        true; generation 4 only
//   "meta"          every meta entry as `read_meta` gives it, nothing added or removed
//   "fts"           {"tokenizer": the tokenizer of "fragments_fts" ("fragmentos_fts" in generation 4), or
//                   null without that table, "unicode61" when its statement names none;
//                   "trigram": whether the table "fragments_fts_trigram" exists}
//   "document"      the document row (all 16 columns), or null
//   "units"         rows ordered by "ord, id"; "sections" by "id"; "fragments" by "n"; "figures" by "id";
//                   each without its "document" member
//   "spaces"        rows ordered by "id"
//   "vectors"       {space id: {"count", "sha256"}}: see `vector_digests`
//   "blobs"         [{"key", "mime", "bytes", "sha256"}] in key order, digests computed from the data
//   "provenance"    rows without "document", canonicalised and ordered by their canonical texts' bytes
//   "extensions"    rows ordered by "name"; empty without the table
// Rows are read through the column map: current column names, generation-4 values converted, missing columns
// as null, missing tables as no rows.
//
// Functions read the file anew at each call; the reader is used by one thread at a time.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// The whole-document dump, a canonicalised JSON object.
using Dump = Json;

// Reads the dump. The first failure ends it and is returned unchanged (`Sqlite`, or the failures of
// `read_meta`, `read_document_row` and `dump_blobs`); there is no partial dump. A JSON-text cell that does
// not parse is no failure: it stays a string in its row.
Result<Dump> read_dump(const Reader& reader);

// One member per space id of the vectors table: {"count": the number of its rows, "sha256": the SHA-256 of
// their data bytes concatenated in (target, id) order, both compared as bytes}. A NULL space counts under
// "", a NULL target or id as the empty text; data that is NULL or a number adds no bytes; generation-4
// targets are read by their current names. Empty without a vectors table. A space, target or id cell that
// is neither text nor NULL fails with `Sqlite`.
Result<Json> vector_digests(const Reader& reader);

// True when the file has an extensions table.
bool has_extensions_table(const Reader& reader);

// The tokenizer named by the first well-formed "tokenize = value" option of a CREATE statement (letters
// matched in any case; the value quoted with ' or " where a doubled quote stands for one, or a bare run of
// letters, digits and "_"), its words joined by single spaces; nothing when there is none.
//   fts_tokenizer("... tokenize='unicode61 remove_diacritics 2')") == "unicode61 remove_diacritics 2"
std::optional<std::string> fts_tokenizer(std::string_view sql);

}  // namespace tolm::format
