#pragma once
// The state behind a `Writer` and the writing steps below the record inserts and finishing, shared by the
// library's writing sources (not installed).

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "blob_pieces.h"
#include "sqlite.h"
#include "table.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"
#include "tolm/format/writer.h"

namespace tolm::format {

struct Writer::Impl {
  explicit Impl(Connection connection) : connection(std::move(connection)) {}

  Connection connection;
  std::optional<Seal> seal;
  std::optional<std::string> document_row_id;
  MetaMap meta;
  bool trigram = false;
  // The file the database lives in, for a writer made by `create_writer_in_file`; absent in memory.
  std::optional<std::filesystem::path> file;
  // Prepared inserts by SQL text, kept between calls: preparing anew for every row would dominate a large
  // write. Declared after the connection, so they are finalized before it closes.
  std::map<std::string, Statement, std::less<>> statements;
};

// The cached statement of `sql`, prepared on first use. Callers reset it when done. Fails with `Sqlite`.
Result<Statement*> cached_statement(Writer::Impl& impl, std::string_view sql);

// Runs `sql` once with `values` bound to ?1, ?2..., through the writer's statement cache. The statement is
// reset and its bindings cleared afterwards, whatever the outcome. Fails with `Sqlite`.
Result<void> run_cached(Writer::Impl& impl, std::string_view sql, std::span<const SqlValue> values);

// Prepares `sql` anew, binds `values`, runs it once. Fails with `Sqlite`.
Result<void> run_once(const Connection& connection, std::string_view sql, std::span<const SqlValue> values = {});

// Commits an open batch; nothing when none is open.
Result<void> commit_open_batch(const Connection& connection);

// Writes one row of `table` from the members of `row` (a JSON object) that name its columns; other members
// are ignored. Bindings: null is NULL in every column. In a JSON-text column (anchor, anchor_end, detail,
// metadata, modalities, notes, rights, section, task_prefixes, words) every other value is stored as its
// compact JSON text, a string as its quoted literal ("Intro" becomes the 7 characters "\"Intro\""). In other
// columns booleans are INTEGER 1 or 0, integers INTEGER (an unsigned one above 2^63 - 1 as REAL), doubles
// REAL, strings TEXT as they are, arrays and objects their compact JSON text. Fails with `Sqlite`.
Result<void> insert_row(Writer& writer, const TableSpec& table, const Json& row);

// Stores a blob as `insert_blob` does, its `bytes` bytes of content read through `read` twice (for the digest,
// then into the row), so that it is never held whole. Fails with `Sqlite` (also when the content read is not
// `bytes` long), or with the failure of `read`.
Result<void> insert_blob_pieces(Writer& writer, std::string_view key, std::string_view mime, std::int64_t bytes,
                                const ReadPieces& read);

// Executes the trigram index's 'rebuild' command. Fails with `Sqlite`.
Result<void> rebuild_trigram(const Connection& connection);

// The byte image of the connection's main database, with header bytes 18 and 19 set to 1 (never taken for a
// write-ahead-log file); an empty database gives no bytes. Fails with `Sqlite`.
Result<Bytes> serialize_database(const Connection& connection);

}  // namespace tolm::format
