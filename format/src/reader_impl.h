#pragma once
// The state behind a `Reader` and the steps of recognising a connection, shared by the library's sources
// (not installed).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "sqlite.h"
#include "tolm/format/reader.h"
#include "tolm/format/search.h"

namespace tolm::format {

struct Reader::Impl {
  Impl(Connection connection, Dialect dialect, SchemaInfo schema) :
      connection(std::move(connection)), dialect(dialect), schema(std::move(schema)) {}

  Connection connection;
  Dialect dialect;
  SchemaInfo schema;
  std::string version;
  std::optional<std::filesystem::path> source_path;
  bool gzip_wrapped = false;
  ColumnMap column_map;
  std::uint64_t vector_cache_bytes = 0;
  // Stored vectors kept between searches; replaced by one of the limits' budget when the Reader is opened.
  VectorCache vector_cache{0};

  // Filled once, on first use, by `blob_keys` (table.cpp).
  std::once_flag blob_keys_once;
  std::set<std::string, std::less<>> blob_keys;
  // The statement `read_blob_range` finds a blob's row with (blob.cpp): prepared on first use; null when the
  // file's blobs table cannot be read that way, so that every read takes the whole-blob path.
  std::once_flag blob_lookup_once;
  std::optional<Statement> blob_lookup;
};

// Recognises a hardened connection: `inspect_schema` (a failure becomes `NotSqlite` with SQLite's message),
// `detect_dialect` (`Foreign` is refused), `unsafe_objects` (`UnsafeSchema`, texts joined by ", "),
// `discover_columns`, `check_version`, and for generation 5 unless `limits.skip_extension_check`, the
// required extensions in name order against `limits.known_extensions` (exact comparison; unreadable
// extensions count as none). The first failure is returned and the connection dropped.
Result<Reader> open_connection(Connection connection, bool gzip_wrapped,
                               std::optional<std::filesystem::path> source_path, const OpenLimits& limits);

// Reads the schema table and the two header integers. Fails with `Sqlite`.
Result<SchemaInfo> inspect_schema(const Connection& connection);

// Builds the Reader: the column map of every known table the file has, and the version text (see
// `Reader::version`). Reading the meta table here never fails the open. Fails with `Sqlite`.
Result<Reader> discover_columns(Connection connection, bool gzip_wrapped,
                                std::optional<std::filesystem::path> source_path, SchemaInfo schema, Dialect dialect);

}  // namespace tolm::format
