#pragma once
// The generation-5 TOLM container: header values and the schema text the writer creates files from.
//
// A TOLM document is one SQLite 3 database with page size 4096, `application_id` 0x544F4C4D (the ASCII bytes
// "TOLM") and `user_version` 500 (format "5.0"; readers accept 500 to 599). Foreign keys are declared from
// `units.document` to `documents.id` and from `vectors.space` to `spaces.id`; they are enforced only on a
// connection that switches them on (the writer's database does).

#include <cstdint>
#include <string_view>

namespace tolm::format {

// `application_id` of every TOLM file of generation 5, "TOLM" read as a big-endian 32-bit integer.
inline constexpr std::int64_t tolm_application_id = 0x544F4C4D;  // 1414483021

// `user_version` written by the writer (format 5.0), and the range readers accept.
inline constexpr std::int64_t tolm_user_version = 500;
inline constexpr std::int64_t tolm_user_version_min = 500;
inline constexpr std::int64_t tolm_user_version_max = 599;

// The version text written to the meta key "tolm_version".
inline constexpr std::string_view tolm_version_text = "5.0";

// Page size of every file the writer produces.
inline constexpr int tolm_page_size = 4096;

// The generation-5 schema as one SQL text: "PRAGMA page_size = 4096;" followed by the CREATE statements of
// `tolm_meta`, `documents`, `units`, index `units_doc`, index `units_printed`, `sections`, `fragments`,
// index `fragments_doc`, index `fragments_unit`, the full-text table `fragments_fts` (FTS5 over the external
// content `fragments`, keyed by `n`, tokenizer "unicode61 remove_diacritics 2"), `figures`, `spaces`,
// `vectors`, `blobs`, `provenance` and `extensions`, in that order. Run it whole on an empty database; it
// sets neither `application_id` nor `user_version`.
std::string_view current_schema_sql();

// The optional trigram index over fragment texts, created by the writer's finish on request.
inline constexpr std::string_view trigram_table_sql =
    "CREATE VIRTUAL TABLE fragments_fts_trigram USING fts5(text, content='fragments', content_rowid='n', "
    "tokenize='trigram')";

}  // namespace tolm::format
