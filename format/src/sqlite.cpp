#include "sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "file_kind.h"
#include "file_layer.h"
#include "full_name.h"

namespace tolm::format {
namespace {

constexpr int read_only_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int read_write_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

bool is_white_space_sql(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// See `Connection::failed_read_errno`. SQLite's file layer keeps the number of the last failure of each file
// it opened, which SQLite's answer may not carry.
int failed_read_errno_of(sqlite3* db) {
  int number = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &number) != SQLITE_OK) return 0;
  return number == EIO || number == ENXIO ? number : 0;
}

// The system's error number behind the failure `code` of the connection `db`, 0 when none is known. SQLite
// keeps the number of its last failure to read, write or open a file; but it answers a read the disk failed
// (EIO, ENXIO) as a damaged database, SQLITE_CORRUPT, keeping no number: the main file's own record of its
// last failure tells such a read apart from bytes that are damaged.
int system_error_of(sqlite3* db, int code) {
  switch (code & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: return std::max(sqlite3_system_errno(db), 0);
    case SQLITE_CORRUPT: return failed_read_errno_of(db);
    default: return 0;
  }
}

// `place_beside_error` of the place of the journal of `db`'s database file; none for a database in memory.
std::optional<FormatError> journal_place_error(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  const char* journal = sqlite3_filename_journal(name);
  if (journal == nullptr || *journal == '\0') return std::nullopt;
  return place_beside_error(journal, "journal");
}

// The refusal of `path` when its full name, links resolved, is longer than the layer opens as a database (see
// path_limit.h); none when it is not, or cannot be resolved.
std::optional<FormatError> name_too_long(const std::filesystem::path& path) {
  auto full = document_full_name(path);
  if (full || full.error().path_limit() == 0) return std::nullopt;
  return std::move(full.error());
}

}  // namespace

std::optional<FormatError> place_beside_error(const char* place, std::string_view role) {
  struct stat status {};
  if (::stat(place, &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  const FileKind kind = file_kind_of(status.st_mode);
  const std::string_view what = kind == FileKind::Directory ? "a directory" : "not a regular file";
  return FormatError(FormatErrorKind::Io, fmt::format("{} is {} where the file's {} goes", place, what, role))
      .with_journal_kind(kind);
}

FormatError sqlite_error(sqlite3* db, int result_code) {
  // sqlite3_errmsg describes the connection's last failure; calls such as sqlite3_db_config fail without
  // recording one, and then the result code's own text is the better description. The connection's
  // extended code says more than the primary one a call returns (a hot journal, not just "read-only"), when
  // it is of the same failure.
  const char* message = nullptr;
  int code = result_code;
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    message = sqlite3_errmsg(db);
    const int extended = sqlite3_extended_errcode(db);
    if ((extended & 0xFF) == (result_code & 0xFF)) code = extended;
  }
  if (message == nullptr) message = sqlite3_errstr(result_code);
  // Whatever failed, SQLite then read the database beside what it took for a journal it could not read (a
  // virtual table's constructor, say, only says that it failed).
  if (db != nullptr) {
    if (auto journal = journal_place_error(db)) return std::move(*journal);
  }
  std::string text(message);
  return FormatError::sqlite(code, std::move(text), db != nullptr ? system_error_of(db, code) : 0);
}

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }

// ---------------------------------------------------------------------------------------------------------
// Statement

Result<void> Statement::bind(int index, const SqlValue& value) {
  sqlite3_stmt* s = statement_.get();
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(s, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(s, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(s, index, *d);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    rc = sqlite3_bind_text64(s, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    const Bytes& blob = std::get<Bytes>(value);
    // A zero-length blob is still a BLOB, not NULL: SQLite binds NULL for a null pointer.
    static constexpr std::uint8_t empty = 0;
    rc = sqlite3_bind_blob64(s, index, blob.empty() ? &empty : blob.data(), blob.size(), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

Result<void> Statement::bind_all(std::span<const SqlValue> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, rc));
}

Result<void> Statement::reset() {
  int rc = sqlite3_reset(statement_.get());
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

SqlType Statement::column_type(int column) const {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_INTEGER: return SqlType::Integer;
    case SQLITE_FLOAT: return SqlType::Real;
    case SQLITE_TEXT: return SqlType::Text;
    case SQLITE_BLOB: return SqlType::Blob;
    default: return SqlType::Null;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(statement_.get(), column); }

double Statement::column_double(int column) const { return sqlite3_column_double(statement_.get(), column); }

std::string_view Statement::column_text(int column) const {
  // Text first, then its length: the documented order that leaves the converted value in place.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

std::span<const std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

SqlValue Statement::column_value(int column) const {
  switch (column_type(column)) {
    case SqlType::Integer: return column_int64(column);
    case SqlType::Real: return column_double(column);
    case SqlType::Text: return std::string(column_text(column));
    case SqlType::Blob: {
      auto blob = column_blob(column);
      return Bytes(blob.begin(), blob.end());
    }
    case SqlType::Null: break;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Connection

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    db_.reset();
    image_ = std::move(other.image_);
    image_size_ = std::exchange(other.image_size_, 0);
    schema_and_statement_bytes_ = std::exchange(other.schema_and_statement_bytes_, 0);
    measured_statements_ = std::exchange(other.measured_statements_, -1);
    db_ = std::move(other.db_);
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags, bool foreign_keys) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(FormatErrorKind::Io, "file name contained an unexpected NUL byte");
  }
  configure_sqlite_once();
  forget_refused_open();
  sqlite3* raw = nullptr;
  // SQLite keeps the thread's error number with any failure to open, one that made no system call too (a name
  // longer than its layer takes): none is left from before to be taken for this open's.
  errno = 0;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    // The one file the open opens is the database's own: refused, it is no regular file.
    if (const auto refused = refused_open()) return fail(not_regular_file(path, refused->kind));
    FormatError error = sqlite_error(raw, rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN && error.os_errno() == 0) {
      if (auto too_long = name_too_long(path)) return fail(std::move(*too_long));
    }
    return std::unexpected(std::move(error));
  }
  if (foreign_keys && (flags & SQLITE_OPEN_READWRITE) != 0) {
    if (auto on = connection.exec("PRAGMA foreign_keys = ON"); !on) return std::unexpected(on.error());
  }
  return connection;
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  return open(path, read_only_flags, true);
}

Result<Connection> Connection::open_read_write(const std::filesystem::path& path) {
  return open(path, read_write_flags, true);
}

Result<Connection> Connection::open_memory() { return open(":memory:", read_write_flags, true); }

Result<Connection> Connection::open_plain(const std::filesystem::path& path, bool read_only) {
  return open(path, read_only ? read_only_flags : read_write_flags, false);
}

Result<void> Connection::exec(std::string_view sql) const {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(std::min<std::size_t>(
                                                         sql.size(), std::numeric_limits<int>::max())),
                                &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), rc));
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (raw == nullptr) continue;  // white space or a comment only
    Statement statement(db_.get(), raw);
    if (auto done = statement.for_each_row([](const Statement&) {}); !done) return done;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  // Leading white space is skipped so that an empty text is reported as such rather than as no statement.
  while (!sql.empty() && is_white_space_sql(sql.front())) sql.remove_prefix(1);
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(
      db_.get(), sql.data(), static_cast<int>(std::min<std::size_t>(sql.size(), std::numeric_limits<int>::max())),
      &raw, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), rc));
  if (raw == nullptr) return fail(FormatErrorKind::Sqlite, "no SQL statement to prepare");
  return Statement(db_.get(), raw);
}

Result<SqlValue> Connection::query_value(std::string_view sql) const {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return SqlValue(nullptr);
  return statement->column_value(0);
}

Result<void> Connection::deserialize(std::span<const std::uint8_t> image, bool read_only) {
  auto size = static_cast<sqlite3_int64>(image.size());
  // SQLite frees this buffer itself, when the connection closes or when deserialising fails.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.empty() ? 1 : image.size()));
  if (copy == nullptr) return std::unexpected(sqlite_error(nullptr, SQLITE_NOMEM));
  if (!image.empty()) std::memcpy(copy, image.data(), image.size());
  unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE;
  if (read_only) flags |= SQLITE_DESERIALIZE_READONLY;
  else flags |= SQLITE_DESERIALIZE_RESIZEABLE;
  int rc = sqlite3_deserialize(db_.get(), "main", copy, size, size, flags);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), rc));
  return {};
}

Result<void> Connection::deserialize_read_only(std::shared_ptr<void> owner, std::uint8_t* image, std::size_t size) {
  auto length = static_cast<sqlite3_int64>(size);
  int rc = sqlite3_deserialize(db_.get(), "main", image, length, length, SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), rc));
  image_ = std::move(owner);
  image_size_ = size;
  return {};
}

Result<Bytes> Connection::serialize() const {
  sqlite3_int64 size = 0;
  unsigned char* data = sqlite3_serialize(db_.get(), "main", &size, 0);
  if (data == nullptr) {
    // An in-memory database that never had a page serialises to nothing, which is not a failure.
    if (size == 0 && sqlite3_errcode(db_.get()) == SQLITE_OK) return Bytes{};
    return std::unexpected(sqlite_error(db_.get(), SQLITE_NOMEM));
  }
  Bytes bytes(data, data + size);
  sqlite3_free(data);
  return bytes;
}

std::uint64_t Connection::memory_bytes() const {
  sqlite3* db = db_.get();
  const auto measure = [db](int what) -> std::uint64_t {
    int current = 0;
    int highest = 0;
    if (sqlite3_db_status(db, what, &current, &highest, 0) != SQLITE_OK || current <= 0) return 0;
    return static_cast<std::uint64_t>(current);
  };
  int statements = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) ++statements;
  if (statements != measured_statements_) {
    schema_and_statement_bytes_ = measure(SQLITE_DBSTATUS_SCHEMA_USED) + measure(SQLITE_DBSTATUS_STMT_USED);
    measured_statements_ = statements;
  }
  return image_size_ + schema_and_statement_bytes_ + measure(SQLITE_DBSTATUS_CACHE_USED);
}

void Connection::release_cached_pages() const { (void)sqlite3_db_release_memory(db_.get()); }

std::uint64_t Connection::pages_read() const {
  int current = 0;
  int highest = 0;
  if (sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0) != SQLITE_OK || current < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(current);
}

Result<Connection> Connection::open_temporary() { return open("", read_write_flags, true); }

Result<void> Connection::copy_from(const Connection& source) {
  sqlite3_backup* backup = sqlite3_backup_init(db_.get(), "main", source.db_.get(), "main");
  if (backup == nullptr) return std::unexpected(sqlite_error(db_.get(), sqlite3_errcode(db_.get())));
  // Bounded steps, so that the pages in flight stay within the two connections' caches.
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, 256);
  } while (rc == SQLITE_OK);
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db_.get(), rc));
  if (finished != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), finished));
  return {};
}

int Connection::failed_read_errno() const { return failed_read_errno_of(db_.get()); }

FormatError Connection::last_error() const { return sqlite_error(db_.get(), sqlite3_errcode(db_.get())); }

}  // namespace tolm::format
