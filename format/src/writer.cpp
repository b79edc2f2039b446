/*
 * Builds a document database in SQLite, in memory or in a file, row by row. A record is turned
 * into a JSON object, from which `insert_row` takes the members that name columns, converts them
 * to SQL values and runs an insert kept in the statement cache of `Writer::Impl`. Vectors and
 * blobs bind their bytes directly instead. A vector is checked against the shape of its space, so
 * the space row has to exist first, and it carries the document id that `insert_document` last
 * remembered.
 */
#include "tolm/format/writer.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "tolm/format/blob.h"
#include "tolm/format/digest.h"
#include "tolm/format/finish.h"
#include "tolm/format/schema.h"
#include "writer_impl.h"

namespace tolm::format {
namespace {

constexpr std::string_view insert_vector_sql =
    "INSERT OR REPLACE INTO vectors (target, id, space, document, data) VALUES (?1, ?2, ?3, ?4, ?5)";

// Back to the start, bindings dropped (they may hold large blobs).
void release(Statement& statement) {
  // A statement left in the middle of its rows keeps its transaction open, so it is reset at once.
  // A reset alone keeps the bindings, hence the second call.
  sqlite3_reset(statement.handle());
  sqlite3_clear_bindings(statement.handle());
}

// JSON null is caught first, since serializing it would store the four-letter text null instead of
// SQL NULL.
SqlValue json_text_binding(const Json& value) {
  if (value.is_null()) return nullptr;
  return json_compact(value);
}

SqlValue plain_binding(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return std::int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    // SQLite integers are signed 64-bit: 9223372036854775807 is still stored as an integer, while
    // 9223372036854775808 goes in as a double. Larger values may lose low digits there, but a
    // plain cast would make them negative.
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<double>(number);
      }
      return static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    default: return json_compact(value);
  }
}

// Looks up the dtype and dimension count that vectors of a space must match. The result starts as
// the unknown-space failure and is replaced only when a row with a text dtype and an integer dims
// is read; a dtype that does not parse reports its own error.
Result<SpaceShape> space_shape_of(Writer::Impl& impl, std::string_view space_id) {
  auto unknown = [&] {
    return fail(FormatErrorKind::Vector, fmt::format("unknown space `{}`; add it first", space_id));
  };
  auto statement = cached_statement(impl, "SELECT dtype, dims FROM spaces WHERE id = ?1");
  if (!statement) return unknown();
  Statement& query = **statement;
  Result<SpaceShape> shape = unknown();
  if (query.bind(1, std::string(space_id))) {
    auto row = query.step();
    if (row && *row && query.column_type(0) == SqlType::Text && query.column_type(1) == SqlType::Integer) {
      auto dtype = parse_vector_dtype(query.column_text(0));
      const std::int64_t dims = query.column_int64(1);
      // A negative dims becomes 0 rather than wrapping to a huge unsigned number. Only an empty
      // vector matches a shape of 0.
      if (dtype) shape = SpaceShape{*dtype, dims > 0 ? static_cast<std::uint64_t>(dims) : 0};
      else shape = std::unexpected(dtype.error());
    }
  }
  // Must follow the column reads, because SQLite's column text goes stale at a reset.
  release(query);
  return shape;
}

// Last step of both put functions. The byte count must be dims times the element size: 3
// dimensions of a 4-byte type need 12 bytes, so 11 or 13 are refused.
Result<void> store_vector(Writer::Impl& impl, TargetKind kind, std::string_view target_id,
                          std::string_view space_id, const SpaceShape& shape, std::span<const std::uint8_t> data) {
  const std::uint64_t expected = shape.dims * vector_dtype_size(shape.dtype);
  if (data.size() != expected) {
    return fail(FormatErrorKind::Vector,
                fmt::format("vector for `{}` has {} bytes, expected {}", target_id, data.size(), expected));
  }
  // The order follows ?1 to ?5 of the insert: target, id, space, document, data.
  const SqlValue values[] = {std::string(target_kind_text(kind)), std::string(target_id), std::string(space_id),
                             impl.document_row_id.value_or(""), Bytes(data.begin(), data.end())};
  return run_cached(impl, insert_vector_sql, values);
}

// The JSON form of a record, which must be an object. nlohmann reports its own failures by exception.
template <class Record>
Result<Json> record_json(const Record& record) {
  try {
    Json row = to_json(record);
    // `insert_row` finds its values by member name, which only an object has.
    if (!row.is_object()) return fail(FormatErrorKind::InvalidData, "row must serialize to an object");
    return row;
  } catch (const Json::exception& error) {
    return fail(FormatErrorKind::Json, error.what());
  }
}

// Common path of the typed inserts. The JSON members of the record must bear the column names of
// `table`, as `insert_row` passes over columns it finds no member for.
template <class Record>
Result<void> insert_record(Writer& writer, const TableSpec& table, const Record& record) {
  auto row = record_json(record);
  if (!row) return std::unexpected(row.error());
  return insert_row(writer, table, *row);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Writer

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where `Writer::Impl` is complete, because destroying the `unique_ptr` needs the
// full type.
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

// These accessors go through `impl_`, which is null once the writer has been moved from.
MetaMap& Writer::meta() { return impl_->meta; }
const MetaMap& Writer::meta() const { return impl_->meta; }
std::optional<Seal>& Writer::seal() { return impl_->seal; }
bool Writer::trigram() const { return impl_->trigram; }
void Writer::set_trigram(bool on) { impl_->trigram = on; }
const std::optional<std::string>& Writer::document_row_id() const { return impl_->document_row_id; }

// The pointer leads into the map, whose nodes stay put, so it remains valid when later statements
// are added. The map's transparent comparison lets the lookup run without building a string.
Result<Statement*> cached_statement(Writer::Impl& impl, std::string_view sql) {
  auto found = impl.statements.find(sql);
  if (found == impl.statements.end()) {
    auto prepared = impl.connection.prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    // The key is a copy, so `sql` need not outlive the call; `insert_row` passes a local string.
    found = impl.statements.emplace(std::string(sql), std::move(*prepared)).first;
  }
  return &found->second;
}

Result<void> run_cached(Writer::Impl& impl, std::string_view sql, std::span<const SqlValue> values) {
  auto statement = cached_statement(impl, sql);
  if (!statement) return std::unexpected(statement.error());
  // A failed bind skips the step but still reaches the release, so the cached statement is ready
  // for its next use.
  Result<void> outcome = (*statement)->bind_all(values);
  if (outcome) {
    auto row = (*statement)->step();
    if (!row) outcome = std::unexpected(row.error());
  }
  // The reset repeats the step's failure, which `outcome` already holds.
  release(**statement);
  return outcome;
}

// Uncached counterpart of `run_cached`: the statement is local and goes away on return, so no
// reset is needed.
Result<void> run_once(const Connection& connection, std::string_view sql, std::span<const SqlValue> values) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(values); !bound) return bound;
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  return {};
}

Result<void> commit_open_batch(const Connection& connection) {
  // SQLite is in autocommit mode whenever no explicit transaction is open, and a COMMIT would then
  // be an error.
  if (sqlite3_get_autocommit(connection.handle()) != 0) return {};
  return connection.exec("COMMIT");
}

namespace {

// A writer over `connection`, set up with the schema and the header values.
Result<Writer> writer_on(Connection connection) {
  // The schema text begins with the page size, which must precede the first table.
  if (auto schema = connection.exec(current_schema_sql()); !schema) return std::unexpected(schema.error());
  if (auto header = connection.exec(fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};",
                                                tolm_application_id, tolm_user_version));
      !header) {
    return std::unexpected(header.error());
  }
  return Writer(std::make_unique<Writer::Impl>(std::move(connection)));
}

}  // namespace

Result<Writer> create_writer() {
  auto connection = Connection::open_memory();
  if (!connection) return std::unexpected(connection.error());
  return writer_on(std::move(*connection));
}

Result<Writer> create_writer_in_file(const std::filesystem::path& file) {
  // SQLite takes the path as a C string, which would end at the first NUL and name a different
  // file.
  if (file.native().find('\0') != std::string::npos) {
    return fail(FormatErrorKind::Io, "file name contained an unexpected NUL byte");
  }
  auto connection = Connection::open_read_write(file);
  if (!connection) return std::unexpected(connection.error());
  // No journal file beside the scratch file, and SQLite's own temporary data (VACUUM's copy, sorts) on disk
  // rather than in memory.
  if (auto set = connection->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA temp_store = FILE;");
      !set) {
    return std::unexpected(set.error());
  }
  auto writer = writer_on(std::move(*connection));
  if (!writer) return writer;
  writer->impl().file = file;
  return writer;
}

// Collects columns, placeholders and values in one pass, in the order of the table's columns. With
// columns id, title and notes, a row holding notes and id gives ("id", "notes") VALUES (?1, ?2).
// Rows with the same set of members therefore share one cached statement, whatever their member
// order.
Result<void> insert_row(Writer& writer, const TableSpec& table, const Json& row) {
  // The JSON-text columns of the tables are those of the readers, which parse them back.
  const auto json_columns = json_text_columns(table.name);
  std::string columns;
  std::string placeholders;
  std::vector<SqlValue> values;
  for (const ColumnAlias& column : table.columns) {
    const Json* value = json_find(row, column.name);
    // A missing member leaves its column out of the insert, so the schema's default applies; a
    // member that is null is bound as NULL.
    if (value == nullptr) continue;
    if (!values.empty()) {
      columns += ", ";
      placeholders += ", ";
    }
    columns += fmt::format("\"{}\"", column.name);
    // `values` holds only the earlier entries here, so the third column gets ?3. The push must
    // stay below this line.
    placeholders += fmt::format("?{}", values.size() + 1);
    const bool json_text = std::find(json_columns.begin(), json_columns.end(), column.name) != json_columns.end();
    values.push_back(json_text ? json_text_binding(*value) : plain_binding(*value));
  }
  // The names in the SQL come from the `TableSpec`; content from the row is only bound.
  const std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table.name, columns, placeholders);
  return run_cached(writer.impl(), sql, values);
}

// Empties the table first, so that it holds one document. The id is remembered only after the
// insert succeeds, and later vectors are stored with it.
Result<void> insert_document(Writer& writer, const Document& document) {
  if (auto cleared = run_cached(writer.impl(), "DELETE FROM documents", {}); !cleared) return cleared;
  if (auto inserted = insert_record(writer, documents_table, document); !inserted) return inserted;
  writer.impl().document_row_id = document.id;
  return {};
}

Result<void> insert_unit(Writer& writer, const Unit& unit) { return insert_record(writer, units_table, unit); }

Result<void> insert_section(Writer& writer, const Section& section) {
  return insert_record(writer, sections_table, section);
}

Result<void> insert_fragment(Writer& writer, const Fragment& fragment) {
  return insert_record(writer, fragments_table, fragment);
}

Result<void> insert_figure(Writer& writer, const Figure& figure) {
  return insert_record(writer, figures_table, figure);
}

Result<void> insert_provenance(Writer& writer, const Provenance& provenance) {
  return insert_record(writer, provenance_table, provenance);
}

Result<void> insert_extension(Writer& writer, const Extension& extension) {
  return insert_record(writer, extensions_table, extension);
}

// Stores the record as given; `put_space` is the variant that replaces a row, checks the dtype and
// fills in `created`.
Result<void> insert_space(Writer& writer, const Space& space) { return insert_record(writer, spaces_table, space); }

Result<void> put_space(Writer& writer, const Space& space) {
  // Checked before the delete, so that an unknown dtype leaves the existing row in place.
  if (auto dtype = parse_vector_dtype(space.dtype); !dtype) return std::unexpected(dtype.error());
  const SqlValue id[] = {space.id};
  if (auto removed = run_cached(writer.impl(), "DELETE FROM spaces WHERE id = ?1", id); !removed) return removed;
  // Converted here rather than through `insert_record`, so that `created` can be filled in before
  // the insert.
  auto row = record_json(space);
  if (!row) return std::unexpected(row.error());
  // Absent and null both count as not given; a time set by the caller is kept.
  if (const Json* created = json_find(*row, "created"); created == nullptr || created->is_null()) {
    (*row)["created"] = utc_timestamp();
  }
  return insert_row(writer, spaces_table, *row);
}

// The digest covers exactly the bytes stored. The returned reference is built from the key alone,
// so it does not change with the content.
Result<std::string> insert_blob(Writer& writer, std::string_view key, std::string_view mime,
                                std::span<const std::uint8_t> data) {
  Sha256 hasher;
  hasher.update(data);
  const std::string digest = hasher.finish_hex();
  const SqlValue values[] = {std::string(key), std::string(mime), digest, Bytes(data.begin(), data.end())};
  if (auto stored = run_cached(writer.impl(), "INSERT OR REPLACE INTO blobs (key, mime, sha256, data) VALUES (?1, ?2, ?3, ?4)",
                               values);
      !stored) {
    return std::unexpected(stored.error());
  }
  return blob_ref(key);
}

// `read` must be able to deliver the same content twice. The first pass has to finish before the
// row is made, since the row holds the digest.
Result<void> insert_blob_pieces(Writer& writer, std::string_view key, std::string_view mime, std::int64_t bytes,
                                const ReadPieces& read) {
  Sha256 hasher;
  std::int64_t seen = 0;
  if (auto hashed = read([&](std::span<const std::uint8_t> piece) -> Result<void> {
        hasher.update(piece);
        seen += static_cast<std::int64_t>(piece.size());
        return {};
      });
      !hashed) {
    return hashed;
  }
  // `zeroblob` fixes the size and incremental writes cannot change it, so the count must agree
  // first: with 10 bytes announced, 9 or 11 stop here before a row is written.
  if (seen != bytes) return fail(FormatErrorKind::Sqlite, fmt::format("blob `{}` changed while read", key));
  // The row is made with zeros of the right length, then filled in place piece by piece.
  const SqlValue values[] = {std::string(key), std::string(mime), hasher.finish_hex(), bytes};
  if (auto stored = run_cached(writer.impl(),
                               "INSERT OR REPLACE INTO blobs (key, mime, sha256, data) VALUES (?1, ?2, ?3, zeroblob(?4))",
                               values);
      !stored) {
    return stored;
  }
  // A zero-length row is already complete, so the second pass is skipped.
  if (bytes == 0) return {};
  sqlite3* db = writer.impl().connection.handle();
  sqlite3_blob* opened = nullptr;
  // The rowid is that of the insert just made, so no other insert may come between on this
  // connection. The 1 opens the blob for writing.
  const int rc = sqlite3_blob_open(db, "main", "blobs", "data", sqlite3_last_insert_rowid(db), 1, &opened);
  // Closes the blob on each return below; after a failed open the pointer is null and there is
  // nothing to close.
  const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(opened, sqlite3_blob_close);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  std::int64_t written = 0;
  return read([&](std::span<const std::uint8_t> piece) -> Result<void> {
    // Compares with the room left: with 8 of 10 bytes written, a piece of 2 fits and a piece of 3
    // is refused before it is written.
    if (static_cast<std::int64_t>(piece.size()) > bytes - written) {
      return fail(FormatErrorKind::Sqlite, fmt::format("blob `{}` changed while read", key));
    }
    if (piece.empty()) return {};
    const int w = sqlite3_blob_write(opened, piece.data(), static_cast<int>(piece.size()), static_cast<int>(written));
    if (w != SQLITE_OK) return std::unexpected(sqlite_error(db, w));
    written += static_cast<std::int64_t>(piece.size());
    return {};
  });
}

Result<void> begin_batch(Writer& writer) {
  // SQLite refuses BEGIN inside a transaction, so a second call joins the open batch. Batches do
  // not nest: one `commit_batch` ends it. A writer in a file has its journal off, so do not count
  // on ROLLBACK to undo a batch.
  if (sqlite3_get_autocommit(writer.impl().connection.handle()) == 0) return {};
  return writer.impl().connection.exec("BEGIN");
}

Result<void> commit_batch(Writer& writer) { return commit_open_batch(writer.impl().connection); }

// ---------------------------------------------------------------------------------------------------------
// Spaces and vectors

Result<SpaceShape> space_shape(const Writer& writer, std::string_view space_id) {
  // The lookup uses, and may add to, the statement cache even though the writer is const.
  return space_shape_of(writer.impl(), space_id);
}

Result<void> put_vector(Writer& writer, TargetKind kind, std::string_view target_id, std::string_view space_id,
                        std::span<const float> values) {
  auto shape = space_shape_of(writer.impl(), space_id);
  if (!shape) return std::unexpected(shape.error());
  // Counts elements before encoding, so the message can speak of dimensions; `store_vector` then
  // checks the encoded bytes.
  if (values.size() != shape->dims) {
    return fail(FormatErrorKind::Vector, fmt::format("vector for `{}` has {} dimensions, space `{}` has {}",
                                                     target_id, values.size(), space_id, shape->dims));
  }
  return store_vector(writer.impl(), kind, target_id, space_id, *shape, encode_vector(values, shape->dtype));
}

// Takes data already encoded in the space's dtype. Only the length is checked and the bytes are
// stored as given, so the caller answers for their encoding.
Result<void> put_vector_data(Writer& writer, TargetKind kind, std::string_view target_id,
                             std::string_view space_id, std::span<const std::uint8_t> data) {
  auto shape = space_shape_of(writer.impl(), space_id);
  if (!shape) return std::unexpected(shape.error());
  return store_vector(writer.impl(), kind, target_id, space_id, *shape, data);
}

}  // namespace tolm::format
