/*
 * Gives tests plain SQL access to a database through the library's own connection and statement
 * wrappers, each held behind a pointer to a private struct. Every way of opening ends in
 * `database_of`, which passes on the error or wraps the connection; queries, blob handles and
 * serialized images are then taken from that `Database`. Errors travel up as `Result` values. The
 * free functions near the end open a file for a single call and close it on return.
 */
#include "tolm/format/testing/database.h"

#include <limits>

#include <sqlite3.h>

#include "sqlite.h"
#include "table.h"
#include "writer_impl.h"

namespace tolm::format::testing {

// The library's own wrappers, without the hardening or the settings its readers and writers add.
struct Query::Impl {
  Statement statement;
};

struct Database::Impl {
  Connection connection;
};

namespace {

Result<Database> database_of(Result<Connection> connection) {
  if (!connection) return std::unexpected(std::move(connection.error()));
  return Database(std::make_unique<Database::Impl>(Database::Impl{std::move(*connection)}));
}

}  // namespace

Query::Query(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, since `unique_ptr` needs the complete `Impl` to delete it.
// A moved-from query holds a null pointer, so it may only be assigned to or destroyed.
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(Query&&) noexcept = default;
Query::~Query() = default;

Result<void> Query::bind(int index, const Value& value) { return impl_->statement.bind(index, value); }
Result<void> Query::bind_all(std::span<const Value> values) { return impl_->statement.bind_all(values); }
Result<bool> Query::step() { return impl_->statement.step(); }
Result<void> Query::reset() { return impl_->statement.reset(); }
int Query::column_count() const { return impl_->statement.column_count(); }
ValueType Query::column_type(int column) const {
  switch (impl_->statement.column_type(column)) {
    case SqlType::Integer: return ValueType::Integer;
    case SqlType::Real: return ValueType::Real;
    case SqlType::Text: return ValueType::Text;
    case SqlType::Blob: return ValueType::Blob;
    // Null leaves the switch and shares the final return, which also gives the function an answer
    // after the last case.
    case SqlType::Null: break;
  }
  return ValueType::Null;
}
std::int64_t Query::column_int64(int column) const { return impl_->statement.column_int64(column); }
double Query::column_double(int column) const { return impl_->statement.column_double(column); }
// This and `column_blob` return views that own no bytes. SQLite lets go of a row's column memory
// at the next step or reset, so copy what must outlast the row.
std::string_view Query::column_text(int column) const { return impl_->statement.column_text(column); }
std::span<const std::uint8_t> Query::column_blob(int column) const { return impl_->statement.column_blob(column); }
Value Query::column_value(int column) const { return impl_->statement.column_value(column); }

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<Database> Database::open(const std::filesystem::path& path) {
  return database_of(Connection::open_plain(path, false));
}

Result<Database> Database::open_read_only(const std::filesystem::path& path) {
  return database_of(Connection::open_plain(path, true));
}

Result<Database> Database::open_memory() { return database_of(Connection::open_memory()); }

// Starts from an empty in-memory database and loads the image into it, so no file is touched.
Result<Database> Database::open_image(std::span<const std::uint8_t> image) {
  auto connection = Connection::open_plain(":memory:", false);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto copied = connection->deserialize(image, true); !copied) return std::unexpected(std::move(copied.error()));
  return database_of(std::move(connection));
}

// Works on a snapshot: the writer's database is serialized and loaded into a separate one in
// memory. What the writer adds later does not show here, and what a test changes here does not
// reach the writer.
Result<Database> Database::open_writer(const Writer& writer) {
  auto image = writer.impl().connection.serialize();
  if (!image) return std::unexpected(std::move(image.error()));
  return open_image(*image);
}

Result<void> Database::exec(std::string_view sql) const { return impl_->connection.exec(sql); }

// A statement belongs to the SQLite connection that prepared it, so keep this `Database` alive for
// as long as the query is used.
Result<Query> Database::prepare(std::string_view sql) const {
  auto statement = impl_->connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return Query(std::make_unique<Query::Impl>(Query::Impl{std::move(*statement)}));
}

Result<Value> Database::query_value(std::string_view sql) const { return impl_->connection.query_value(sql); }

Result<Bytes> Database::serialize() const { return impl_->connection.serialize(); }

struct OpenedBlob::Impl {
  struct Close {
    void operator()(sqlite3_blob* blob) const noexcept { sqlite3_blob_close(blob); }
  };
  // Borrowed from the `Database` that opened the blob and needed to report a failed read, so that
  // database must outlive the handle.
  sqlite3* db = nullptr;
  std::unique_ptr<sqlite3_blob, Close> blob;
};

OpenedBlob::OpenedBlob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenedBlob::OpenedBlob(OpenedBlob&&) noexcept = default;
OpenedBlob& OpenedBlob::operator=(OpenedBlob&&) noexcept = default;
OpenedBlob::~OpenedBlob() = default;

std::int64_t OpenedBlob::size() const { return sqlite3_blob_bytes(impl_->blob.get()); }

// Fills the whole of `into` or fails: SQLite refuses a range that passes the blob's end, so 4
// bytes at offset 8 of a 10-byte blob give an error, not 2 bytes.
Result<void> OpenedBlob::read(std::span<std::uint8_t> into, std::int64_t offset) const {
  // SQLite takes both numbers as int. Without this check an offset of 4,294,967,296 would be cut
  // to 0 by the cast below and read the blob's start.
  if (offset < 0 || offset > std::numeric_limits<int>::max() || into.size() > std::numeric_limits<int>::max()) {
    return std::unexpected(sqlite_error(nullptr, SQLITE_ERROR));
  }
  const int rc = sqlite3_blob_read(impl_->blob.get(), into.data(), static_cast<int>(into.size()), static_cast<int>(offset));
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(impl_->db, rc));
  return {};
}

Result<OpenedBlob> Database::open_blob(std::string_view table, std::string_view column, std::int64_t rowid) const {
  sqlite3* db = impl_->connection.handle();
  auto impl = std::make_unique<OpenedBlob::Impl>();
  impl->db = db;
  sqlite3_blob* blob = nullptr;
  // The names are copied into strings because a `string_view` need not end in a null byte, which
  // SQLite's C interface requires. The 0 opens the blob for reading only.
  const int rc = sqlite3_blob_open(db, "main", std::string(table).c_str(), std::string(column).c_str(), rowid, 0, &blob);
  // Taken over before `rc` is looked at, so that every return below leaves the handle to its
  // owner; after a failed open the pointer is normally null and nothing is closed.
  impl->blob.reset(blob);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  return OpenedBlob(std::move(impl));
}

Result<std::string> Database::read_blob(std::string_view table, std::string_view column, std::int64_t rowid,
                                        std::int64_t offset, std::int64_t count) const {
  auto blob = open_blob(table, column, rowid);
  if (!blob) return std::unexpected(std::move(blob.error()));
  // A negative count means all that follows `offset`: in a 10-byte blob, offset 4 gives 6 and
  // offset 10 gives 0, an empty string. Offset 12 gives -2, which the next line turns into an
  // error.
  if (count < 0) count = blob->size() - offset;
  if (count < 0 || count > std::numeric_limits<int>::max()) return std::unexpected(sqlite_error(nullptr, SQLITE_ERROR));
  std::string bytes;
  Result<void> read;
  // Reads straight into the string's buffer without filling it with zeros first. The callback can
  // return only a length, so the outcome of the read goes out through `read`, and a failure drops
  // the string.
  bytes.resize_and_overwrite(static_cast<std::size_t>(count), [&](char* data, std::size_t size) {
    read = blob->read({reinterpret_cast<std::uint8_t*>(data), size}, offset);
    return size;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return bytes;
}

Result<void> run_sql(const std::filesystem::path& path, std::string_view sql) {
  auto database = Database::open(path);
  if (!database) return std::unexpected(std::move(database.error()));
  return database->exec(sql);
}

// Opens the file read-only, so a test's look at it cannot run SQL that changes the document,
// unlike `run_sql`.
Result<Value> query_value(const std::filesystem::path& path, std::string_view sql) {
  auto database = Database::open_read_only(path);
  if (!database) return std::unexpected(std::move(database.error()));
  return database->query_value(sql);
}

// Built from the library's own `table_specs`, in its order, so a table or column added there
// appears here with no change to this function.
std::vector<TableShape> document_tables() {
  std::vector<TableShape> tables;
  for (const TableSpec& spec : table_specs) {
    TableShape shape{spec.name, {}};
    for (const ColumnAlias& column : spec.columns) shape.columns.push_back(column.name);
    tables.push_back(std::move(shape));
  }
  return tables;
}

}  // namespace tolm::format::testing
