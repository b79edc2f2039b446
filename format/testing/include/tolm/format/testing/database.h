#pragma once
// Bare SQL on a TOLM file, for tests and benchmarks only (the target `tolm_format_testing`, which the program
// never links): to damage or adjust a fixture into a file the writer would not make, to read one value a
// test checks, and to measure a benchmark's floor, what SQLite alone costs for the same rows.
//
// A `Database` is a plain SQLite connection: none of the library's hardening, so whatever the file holds
// (triggers among them) runs; like the library's own connections, it goes without SQLite's mutex. A file opened with `open` or `open_read_only` has foreign keys off, as SQLite
// leaves them; `open_memory` switches them on, as the writer's own database has them.
//
// Errors: every SQLite failure is `Sqlite` with SQLite's own message (e.g. "no such table: x"); a path
// holding a NUL byte fails with `Io`. Nothing is retried or logged.
//
// Thread-safety: a `Database`, and every `Query` prepared on it, is used by one thread at a time. A `Query`
// must not outlive the `Database` it was prepared on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"
#include "tolm/format/writer.h"

namespace tolm::format::testing {

// A value bound to a parameter or read from a cell: NULL, INTEGER, REAL, TEXT (UTF-8 as stored) or BLOB.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Bytes>;

// The storage class of a cell.
enum class ValueType : std::uint8_t { Null, Integer, Real, Text, Blob };

// A prepared statement. Move-only; finalized when dropped.
class Query {
 public:
  struct Impl;
  explicit Query(std::unique_ptr<Impl> impl);
  Query(Query&&) noexcept;
  Query& operator=(Query&&) noexcept;
  ~Query();

  // Binds `value` to parameter `index` (1-based); values[i] to parameter i + 1.
  Result<void> bind(int index, const Value& value);
  Result<void> bind_all(std::span<const Value> values);
  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Rewinds the statement so that it can run again; bindings are kept.
  Result<void> reset();
  // Steps through the remaining rows, calling `on_row(const Query&)` for each; stops at the first failure.
  template <class OnRow>
  Result<void> for_each_row(OnRow&& on_row) {
    for (;;) {
      auto row = step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      on_row(static_cast<const Query&>(*this));
    }
  }

  // The current row (after `step` gave true). Columns are 0-based; one out of range reads as NULL. Text and
  // blob views are valid until the next step or reset.
  int column_count() const;
  ValueType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string_view column_text(int column) const;
  std::span<const std::uint8_t> column_blob(int column) const;
  Value column_value(int column) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// One blob opened by SQLite's incremental blob reading and kept open: SQLite remembers where the blob's pages
// lie as it reads them, so each read goes on along them. Move-only; closed when dropped; it must not outlive
// the `Database` it was opened on, and holds a read transaction on it while it lives.
class OpenedBlob {
 public:
  struct Impl;
  explicit OpenedBlob(std::unique_ptr<Impl> impl);
  OpenedBlob(OpenedBlob&&) noexcept;
  OpenedBlob& operator=(OpenedBlob&&) noexcept;
  ~OpenedBlob();

  // The blob's size in bytes.
  std::int64_t size() const;
  // Fills `into` with the blob's bytes from `offset`. Fails with `Sqlite` when they lie outside the blob or
  // cannot be read.
  Result<void> read(std::span<std::uint8_t> into, std::int64_t offset) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// An SQLite connection. Move-only; closed when dropped.
class Database {
 public:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // The file at `path`, read-write, created when missing.
  static Result<Database> open(const std::filesystem::path& path);
  // The file at `path`, read-only.
  static Result<Database> open_read_only(const std::filesystem::path& path);
  // A new empty in-memory database, foreign keys on.
  static Result<Database> open_memory();
  // A read-only in-memory copy of `image`, the bytes of a whole database file.
  static Result<Database> open_image(std::span<const std::uint8_t> image);
  // A read-only in-memory copy of the database `writer` is building, as it stands now.
  static Result<Database> open_writer(const Writer& writer);

  // Runs every statement of `sql` in order, discarding rows; stops at the first failure.
  Result<void> exec(std::string_view sql) const;
  // Prepares the first statement of `sql`.
  Result<Query> prepare(std::string_view sql) const;
  // The first column of the first row of `sql`; null when there is no row.
  Result<Value> query_value(std::string_view sql) const;
  // The bytes of the schema "main" as a database file.
  Result<Bytes> serialize() const;
  // `count` bytes from `offset` of the blob in `column` of the row `rowid` of `table` (schema "main"), read
  // by SQLite's incremental blob reading; a negative `count` reads to the blob's end. Fails with `Sqlite`
  // when the row or the blob cannot be opened or the range lies outside the blob.
  Result<std::string> read_blob(std::string_view table, std::string_view column, std::int64_t rowid,
                                std::int64_t offset, std::int64_t count) const;
  // The blob in `column` of the row `rowid` of `table` (schema "main"), opened for reading. Fails with
  // `Sqlite` when the row or the blob cannot be opened.
  Result<OpenedBlob> open_blob(std::string_view table, std::string_view column, std::int64_t rowid) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs `sql` on the file at `path` (opened with `Database::open`) and closes it.
Result<void> run_sql(const std::filesystem::path& path, std::string_view sql);

// The first column of the first row of `sql` on the file at `path`, opened read-only; null when no row.
Result<Value> query_value(const std::filesystem::path& path, std::string_view sql);

// A table of the current generation: its name and its columns in declaration order.
struct TableShape {
  std::string_view name;
  std::vector<std::string_view> columns;
};

// The current generation's eleven tables, in an order in which their rows can be written (a table after
// those its foreign keys name).
std::vector<TableShape> document_tables();

}  // namespace tolm::format::testing
