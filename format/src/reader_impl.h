#pragma once
// The state behind a `Reader`, shared by the library's sources (not installed).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tolm/format/reader.h"
#include "tolm/format/search.h"
#include "tolm/format/sqlite.h"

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

}  // namespace tolm::format
