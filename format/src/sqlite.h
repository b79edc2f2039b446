#pragma once
// The format library's one wrapper over SQLite's C interface: connections and prepared statements as owning
// handles, and the one place where SQLite failures become `FormatError`s.
//
// Every SQLite failure converts to `FormatErrorKind::Sqlite` whose payload is SQLite's own message
// (sqlite3_errmsg, e.g. "no such table: x"; SQLite's generic text for the result code when the connection
// holds no message). Nothing is retried or logged.
//
// Connections are opened without SQLite's own mutex: a `Connection`, and every `Statement` prepared on it,
// is used by one thread at a time. A `Statement` must not outlive the `Connection` it was prepared on.
// This header does not include <sqlite3.h>; library code that needs the raw handles includes it itself.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolm::format {

// The refusal of a database file because what stands at `place`, where SQLite keeps the file's `role`
// ("journal", "write-ahead log"), is no regular file once links are followed (a directory, a named pipe, a
// socket, a device): `Io` "{place} is a directory where the file's {role} goes" or "{place} is not a regular
// file where the file's {role} goes", with its `FormatError::journal_kind`. None when nothing is there, or a
// regular file (a journal, hot or not, is SQLite's to judge), or a link that leads to one or to nothing.
std::optional<FormatError> place_beside_error(const char* place, std::string_view role);

// The `Sqlite` error for a failed call that returned `result_code` on connection `db` (which may be null):
// SQLite's message for the connection's last failure, or the generic text of `result_code` when there is no
// connection or it holds no failure; its code the connection's extended result code of that failure
// (`FormatError::sqlite_code`), and the system's error number behind a failure to read, write or open a file
// (`FormatError::os_errno`), a read the disk failed that SQLite answers as a damaged database included.
// But any failure of a connection to a database file while what stands where its journal goes is no regular
// file (SQLite takes a journal it cannot open for one left by a write cut short, and fails to read one that is
// a directory, at the start of every read) is `place_beside_error`'s refusal of it.
FormatError sqlite_error(sqlite3* db, int result_code);

// A value bound to a statement parameter or read from a cell. Text is UTF-8 as stored (SQLite does not check
// it); `Bytes` is a BLOB.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Bytes>;

// The storage class of a cell.
enum class SqlType : std::uint8_t { Null, Integer, Real, Text, Blob };

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept;
};

// A prepared statement. Move-only; finalized when dropped.
class Statement {
 public:
  // Binds `value` to parameter `index` (1-based). Fails with `Sqlite` (index out of range, for one).
  Result<void> bind(int index, const SqlValue& value);
  // Binds values[i] to parameter i + 1, for every i.
  Result<void> bind_all(std::span<const SqlValue> values);

  // Runs the statement to its next row: true when a row is ready to be read, false when it is done.
  Result<bool> step();
  // Rewinds the statement so that it can run again; bindings are kept.
  Result<void> reset();

  // Steps through the remaining rows, calling `on_row(const Statement&)` for each; stops at the first failure.
  template <class OnRow>
  Result<void> for_each_row(OnRow&& on_row) {
    for (;;) {
      auto row = step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      on_row(static_cast<const Statement&>(*this));
    }
  }

  // Reading the current row (after `step` returned true). Columns are 0-based; an index out of range reads
  // as NULL. SQLite converts between storage classes as its column functions do.
  int column_count() const;
  SqlType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The cell's bytes as text ("" for NULL), possibly ill-formed UTF-8. Valid until the next step or reset.
  std::string_view column_text(int column) const;
  // The cell's bytes as a blob (empty for NULL). Valid until the next step or reset.
  std::span<const std::uint8_t> column_blob(int column) const;
  // The cell as an owned value of its storage class.
  SqlValue column_value(int column) const;

  sqlite3_stmt* handle() const { return statement_.get(); }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
};

// An SQLite connection. Move-only; closed when dropped.
class Connection {
 public:
  Connection(Connection&&) noexcept = default;
  // Closes this connection before it takes over the other's handle and image.
  Connection& operator=(Connection&& other) noexcept;
  ~Connection() = default;

  // An existing database file, read-only, without mutex (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX).
  static Result<Connection> open_read_only(const std::filesystem::path& path);
  // A database file, created when missing, read-write, without mutex. Foreign keys are switched on.
  static Result<Connection> open_read_write(const std::filesystem::path& path);
  // A new empty in-memory database (":memory:", read-write, create, no mutex). Foreign keys are switched on,
  // as on every connection that may write: this SQLite build leaves them off by default.
  static Result<Connection> open_memory();
  // A database file opened with nothing but SQLite's own settings, as sqlite3_open_v2 opens it with
  // SQLITE_OPEN_READONLY (`read_only`) or SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, and without SQLite's
  // per-connection mutex, as the library's own connections (one thread at a time); foreign keys as the build
  // leaves them (off). For the test-support library's bare access.
  static Result<Connection> open_plain(const std::filesystem::path& path, bool read_only);

  // Runs every statement of `sql` in order, discarding rows; stops at the first failure.
  Result<void> exec(std::string_view sql) const;
  // Prepares the first statement of `sql`; text after it is ignored.
  Result<Statement> prepare(std::string_view sql) const;
  // The first column of the first row of the first statement of `sql`; null when there is no row.
  Result<SqlValue> query_value(std::string_view sql) const;

  // Replaces the schema "main" with a copy of `image` (a whole database file), held in memory that SQLite
  // owns and frees when the connection closes. With `read_only`, every write to it fails.
  Result<void> deserialize(std::span<const std::uint8_t> image, bool read_only);
  // Makes the `size` bytes at `image` (a whole database file) the schema "main", read-only and without a
  // copy: the connection keeps `owner`, which must keep those bytes alive and unchanged, until it closes.
  // On failure `owner` is dropped at once.
  Result<void> deserialize_read_only(std::shared_ptr<void> owner, std::uint8_t* image, std::size_t size);
  // The bytes of the schema "main" as a database file.
  Result<Bytes> serialize() const;

  // Bytes of memory the connection holds: an image deserialised without a copy, and SQLite's page cache,
  // schema and prepared statements of the connection. The schema and statements are measured again only
  // when the number of prepared statements has changed since the last call (walking them costs far more
  // than a small read); the page cache is measured at every call. One thread at a time, like the connection.
  std::uint64_t memory_bytes() const;
  // Frees what the connection's page cache holds of pages no statement is using now (the pages are read
  // again from the file when needed).
  void release_cached_pages() const;
  // How many pages the connection has read from its file since it was opened: those its page cache did not
  // hold when a statement needed them (SQLite's cache misses). One thread at a time, like the connection.
  std::uint64_t pages_read() const;

  // A new private database on disk for the caller alone (SQLite's temporary file, removed when the
  // connection closes, never visible under a name), read-write, without mutex. Foreign keys are switched on.
  static Result<Connection> open_temporary();
  // Replaces the whole content of this connection's "main" with that of `source`'s "main", page by page
  // through SQLite's page caches (never the whole database in memory at once). Fails with `Sqlite`.
  Result<void> copy_from(const Connection& source);

  // The `Sqlite` error for the connection's last failure.
  FormatError last_error() const;
  // The system's error number of the database file's last failure, when it is a read the disk failed (EIO,
  // ENXIO): SQLite answers such a read as a damaged database, and a statement that went on without the data
  // may not have answered it at all. 0 when the file had no such failure since it was opened (or a read met
  // the file's end after it), and for a database in memory.
  int failed_read_errno() const;

  sqlite3* handle() const { return db_.get(); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static Result<Connection> open(const std::filesystem::path& path, int flags, bool foreign_keys);

  // Declared before the handle so that it outlives it: the handle may read it until it closes.
  std::shared_ptr<void> image_;
  std::size_t image_size_ = 0;
  // What `memory_bytes` last measured of the schema and statements, and with how many statements.
  mutable std::uint64_t schema_and_statement_bytes_ = 0;
  mutable int measured_statements_ = -1;
  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

}  // namespace tolm::format
