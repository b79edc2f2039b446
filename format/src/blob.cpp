#include "tolm/format/blob.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>

#include "blob_pieces.h"
#include "cells.h"
#include "reader_impl.h"
#include "table.h"
#include "tolm/format/digest.h"

namespace tolm::format {

std::string blob_ref(std::string_view key) {
  std::string reference(blob_ref_prefix);
  reference += key;
  return reference;
}

std::optional<std::string_view> blob_ref_key(std::string_view text) {
  if (!text.starts_with(blob_ref_prefix)) return std::nullopt;
  return text.substr(blob_ref_prefix.size());
}

Json to_json(const BlobEntry& entry) {
  Json object = Json::object();
  object["key"] = entry.key;
  object["mime"] = entry.mime;
  object["sha256"] = entry.sha256;
  object["bytes"] = json_integer(entry.bytes);
  return object;
}

Json to_json(const BlobDigest& digest) {
  Json object = Json::object();
  object["key"] = digest.key;
  object["mime"] = digest.mime;
  object["bytes"] = json_integer(digest.bytes);
  object["sha256"] = digest.sha256;
  return object;
}

namespace {

// The SQL names of the blobs table in the file: its column expressions and its quoted name.
struct BlobsSql {
  std::string key, mime, sha256, data, table;
};

// Nothing when the file has no blobs table.
std::optional<BlobsSql> blobs_sql(const Reader& reader) {
  const TableColumns* table = table_columns(reader, blobs_table.name);
  if (table == nullptr) return std::nullopt;
  auto column = [&](std::string_view name) { return column_expr(reader, blobs_table, name); };
  return BlobsSql{column("key"), column("mime"), column("sha256"), column("data"), sql_identifier(table->name)};
}

// The key and the MIME type of a row whose first two columns are those.
struct KeyAndMime {
  std::string key, mime;
};
Result<KeyAndMime> key_and_mime(const Statement& row) {
  auto key = text_cell(row, 0, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto mime = optional_text_cell(row, 1, "mime");
  if (!mime) return std::unexpected(std::move(mime.error()));
  return KeyAndMime{std::move(*key), std::move(*mime)};
}

}  // namespace

Result<std::optional<Blob>> read_blob(const Reader& reader, std::string_view key) {
  if (auto bare = blob_ref_key(key)) key = *bare;
  auto sql = blobs_sql(reader);
  if (!sql) return std::optional<Blob>();
  auto statement = reader.impl().connection.prepare(
      fmt::format("SELECT {}, {}, {} FROM {} WHERE {} = ?1", sql->key, sql->mime, sql->data, sql->table, sql->key));
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, std::string(key)); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Blob>();
  Bytes data = bytes_cell(*statement, 2);
  auto names = key_and_mime(*statement);
  if (!names) return std::unexpected(std::move(names.error()));
  return std::optional<Blob>(Blob{std::move(names->key), std::move(names->mime), std::move(data)});
}

namespace {

// Where the chosen bytes of a blob of `total` bytes begin, and how many they are; none for a range outside
// the blob.
std::optional<std::pair<std::uint64_t, std::uint64_t>> chosen_span(const ChooseRange& choose, std::uint64_t total) {
  const std::optional<ByteRange> range = choose(total);
  if (!range) return std::pair{std::uint64_t{0}, total};
  if (range->first > range->last || range->last >= total) return std::nullopt;
  return std::pair{range->first, range->last - range->first + 1};
}

// The file's own name of a column of the blobs table; none when it lacks it.
std::optional<std::string> blobs_column(const Reader& reader, const TableColumns& table, std::string_view column) {
  std::string_view name = column;
  if (reader.dialect() == Dialect::Legacy) {
    const auto& aliases = blobs_table.columns;
    const auto it = std::ranges::find_if(aliases, [&](const ColumnAlias& a) { return a.name == column; });
    if (it == aliases.end() || it->legacy_name.empty()) return std::nullopt;
    name = it->legacy_name;
  }
  if (!table.columns.contains(name)) return std::nullopt;
  return std::string(name);
}

// Whether a column named like the hidden row number hides it.
bool hides_row_number(const TableColumns& table) {
  return std::ranges::any_of(table.columns, [](const std::string& column) {
    std::string lower(column);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "rowid" || lower == "_rowid_" || lower == "oid";
  });
}

// The statement that finds a blob's row number, MIME cell and storage class by key, and the names the direct
// read needs; prepared once per Reader. None when the file's blobs table cannot be read that way (no such
// table, a missing column, a hidden row number, a table WITHOUT ROWID, which fails to prepare).
struct BlobLookup {
  Statement* statement = nullptr;
  std::string table;
  std::string data_column;
};

std::optional<BlobLookup> blob_lookup(const Reader& reader) {
  const TableColumns* table = table_columns(reader, blobs_table.name);
  if (table == nullptr) return std::nullopt;
  const auto key = blobs_column(reader, *table, "key");
  const auto data = blobs_column(reader, *table, "data");
  if (!key || !data || hides_row_number(*table)) return std::nullopt;
  Reader::Impl& impl = reader.impl();
  std::call_once(impl.blob_lookup_once, [&] {
    const std::string mime = blobs_column(reader, *table, "mime").transform(sql_identifier).value_or("NULL");
    auto statement = reader.impl().connection.prepare(fmt::format("SELECT rowid, {}, typeof({}) FROM {} WHERE {} = ?1",
                                                                  mime, sql_identifier(*data), sql_identifier(table->name),
                                                                  sql_identifier(*key)));
    if (statement) impl.blob_lookup.emplace(std::move(*statement));
  });
  if (!impl.blob_lookup) return std::nullopt;
  return BlobLookup{&*impl.blob_lookup, table->name, *data};
}

}  // namespace

// Outside the unnamed namespace: `OpenBlob::Impl` holds them.
struct CloseBlob {
  void operator()(sqlite3_blob* blob) const noexcept { sqlite3_blob_close(blob); }
};

// What SQLite itself looks at to know whether a file changed under it (the 16 bytes at offset 24 of the
// header: change counter, page count, first free-list page, free-list length), with the file's size; read
// straight from the connection's own file, never through a descriptor of ours (closing one would drop the
// process's locks on the file).
struct FileStamp {
  std::array<unsigned char, 16> header{};
  sqlite3_int64 size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

namespace {

std::optional<FileStamp> file_stamp(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return std::nullopt;
  }
  FileStamp stamp;
  constexpr int header_offset = 24;
  if (file->pMethods->xFileSize(file, &stamp.size) != SQLITE_OK ||
      file->pMethods->xRead(file, stamp.header.data(), static_cast<int>(stamp.header.size()), header_offset) !=
          SQLITE_OK) {
    return std::nullopt;
  }
  return stamp;
}

}  // namespace

struct OpenBlob::Impl {
  const Reader* reader = nullptr;
  std::string key;
  std::string mime;
  std::uint64_t total = 0;
  // The blob's pages read straight from the file; null when the whole blob is held in `whole` instead.
  std::unique_ptr<sqlite3_blob, CloseBlob> handle;
  std::optional<FileStamp> stamp;  // the file as it was when `watch` was called
  Bytes whole;
};

OpenBlob::OpenBlob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenBlob::OpenBlob(OpenBlob&&) noexcept = default;
OpenBlob& OpenBlob::operator=(OpenBlob&&) noexcept = default;
OpenBlob::~OpenBlob() = default;

const std::string& OpenBlob::mime() const { return impl_->mime; }
std::uint64_t OpenBlob::total() const { return impl_->total; }

void OpenBlob::watch() {
  // A blob held whole is read from memory: nothing to watch.
  if (impl_->handle && !impl_->stamp) impl_->stamp = file_stamp(impl_->reader->impl().connection.handle());
}

Result<std::string> OpenBlob::read(std::uint64_t first, std::size_t count) {
  Impl& blob = *impl_;
  if (first > blob.total || count > blob.total - first) {
    return fail(FormatErrorKind::Sqlite,
                fmt::format("bytes {} to {} lie outside blob `{}` of {} bytes", first, first + count, blob.key, blob.total));
  }
  std::string bytes;
  if (!blob.handle) {
    bytes.assign(reinterpret_cast<const char*>(blob.whole.data()) + first, count);
    return bytes;
  }
  int read = SQLITE_OK;
  // Filled by the read itself: no zeroing of a buffer about to be overwritten.
  bytes.resize_and_overwrite(count, [&](char* data, std::size_t n) {
    if (n > 0) read = sqlite3_blob_read(blob.handle.get(), data, static_cast<int>(n), static_cast<int>(first));
    return n;
  });
  sqlite3* db = blob.reader->impl().connection.handle();
  // Checked after the read, failed or not: a piece read while the file changed goes with the change, and the
  // change may break the read itself.
  if (blob.stamp && file_stamp(db) != blob.stamp) {
    return fail(FormatErrorKind::Sqlite, fmt::format("blob `{}` changed while read", blob.key));
  }
  if (read != SQLITE_OK) return std::unexpected(sqlite_error(db, read));
  return bytes;
}

namespace {

// The blob read whole by `read_blob`, for every file the direct read cannot serve.
Result<std::optional<OpenBlob>> open_whole_blob(const Reader& reader, std::string_view key) {
  auto blob = read_blob(reader, key);
  if (!blob) return std::unexpected(std::move(blob.error()));
  if (!*blob) return std::optional<OpenBlob>();
  auto impl = std::make_unique<OpenBlob::Impl>();
  impl->reader = &reader;
  impl->key = std::string(key);
  impl->mime = std::move((*blob)->mime);
  impl->total = (*blob)->data.size();
  impl->whole = std::move((*blob)->data);
  return std::optional<OpenBlob>(OpenBlob(std::move(impl)));
}

}  // namespace

Result<std::optional<OpenBlob>> open_blob(const Reader& reader, std::string_view key) {
  if (auto bare = blob_ref_key(key)) key = *bare;
  const std::optional<BlobLookup> lookup = blob_lookup(reader);
  if (!lookup) return open_whole_blob(reader, key);

  // First the row number, MIME type and storage class of the blob, without reading its data; then the blob
  // is opened while the statement still holds the read transaction, so that the row cannot change in
  // between. The statement is reset before returning: from then on the open blob holds the transaction.
  Statement& statement = *lookup->statement;
  struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { (void)statement.reset(); }
  } reset_on_exit{statement};
  if (auto bound = statement.bind(1, std::string(key)); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<OpenBlob>();
  auto mime = optional_text_cell(statement, 1, "mime");
  if (!mime) return std::unexpected(std::move(mime.error()));
  if (statement.column_text(2) != "blob") return open_whole_blob(reader, key);
  const sqlite3_int64 row_number = statement.column_int64(0);

  sqlite3* db = reader.impl().connection.handle();
  sqlite3_blob* opened = nullptr;
  if (sqlite3_blob_open(db, "main", lookup->table.c_str(), lookup->data_column.c_str(), row_number, 0, &opened) !=
      SQLITE_OK) {
    sqlite3_blob_close(opened);
    return open_whole_blob(reader, key);
  }
  auto impl = std::make_unique<OpenBlob::Impl>();
  impl->handle.reset(opened);
  const int total = sqlite3_blob_bytes(opened);
  // The same bound as every other read of the file.
  if (total < 0 || total > sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) {
    return fail(FormatErrorKind::TooLarge, fmt::format("blob `{}` is larger than the length limit", key));
  }
  impl->reader = &reader;
  impl->key = std::string(key);
  impl->mime = std::move(*mime);
  impl->total = static_cast<std::uint64_t>(total);
  return std::optional<OpenBlob>(OpenBlob(std::move(impl)));
}

Result<std::optional<BlobRange>> read_blob_range(const Reader& reader, std::string_view key,
                                                 const ChooseRange& choose) {
  auto blob = open_blob(reader, key);
  if (!blob) return std::unexpected(std::move(blob.error()));
  if (!*blob) return std::optional<BlobRange>();
  const auto span = chosen_span(choose, (*blob)->total());
  if (!span) return std::optional<BlobRange>();
  auto data = (*blob)->read(span->first, span->second);
  if (!data) return std::unexpected(std::move(data.error()));
  return std::optional<BlobRange>(BlobRange{(*blob)->mime(), (*blob)->total(), std::move(*data)});
}

Result<std::optional<Blob>> resolve_blob_ref(const Reader& reader, std::string_view text) {
  auto key = blob_ref_key(text);
  if (!key) return std::optional<Blob>();
  return read_blob(reader, *key);
}

Result<std::vector<BlobEntry>> list_blobs(const Reader& reader) {
  std::vector<BlobEntry> entries;
  auto sql = blobs_sql(reader);
  if (!sql) return entries;
  // length() comes from SQLite, so that listing reads no content.
  auto statement = reader.impl().connection.prepare(fmt::format("SELECT {}, {}, {}, length({}) FROM {} ORDER BY {}",
                                                                sql->key, sql->mime, sql->sha256, sql->data, sql->table,
                                                                sql->key));
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto read = each_row(*statement, [&](const Statement& row) -> Result<void> {
    auto names = key_and_mime(row);
    if (!names) return std::unexpected(std::move(names.error()));
    auto sha256 = optional_text_cell(row, 2, "sha256");
    if (!sha256) return std::unexpected(std::move(sha256.error()));
    entries.push_back({std::move(names->key), std::move(names->mime), std::move(*sha256), row.column_int64(3)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));

  if (reader.dialect() == Dialect::Legacy) {
    // Generation 4 stores no digest: compute it from the content, the first row of a key as `read_blob` reads.
    auto digests = dump_blobs(reader);
    if (!digests) return std::unexpected(std::move(digests.error()));
    std::map<std::string, std::string, std::less<>> by_key;
    for (BlobDigest& digest : *digests) by_key.try_emplace(std::move(digest.key), std::move(digest.sha256));
    for (BlobEntry& entry : entries) {
      if (auto found = by_key.find(entry.key); found != by_key.end()) entry.sha256 = found->second;
    }
  }
  return entries;
}

Result<void> for_each_blob(const Reader& reader,
                           const std::function<Result<void>(const BlobHead& head, const ReadPieces& read)>& each) {
  auto sql = blobs_sql(reader);
  if (!sql) return {};
  const TableColumns* table = table_columns(reader, blobs_table.name);
  const auto key_column = blobs_column(reader, *table, "key");
  const auto data_column = blobs_column(reader, *table, "data");
  const Connection& connection = reader.impl().connection;
  // A blob cell is left out of the row (typeof() and length() read none of its bytes) and read from the
  // file's pages in pieces by its row number; any other cell comes in the row.
  std::optional<Statement> direct;
  if (key_column && data_column && !hides_row_number(*table)) {
    auto prepared = connection.prepare(fmt::format(
        "SELECT {0}, {1}, typeof({2}), length({2}), CASE WHEN typeof({2}) = 'blob' THEN NULL ELSE {2} END, rowid "
        "FROM {3} ORDER BY {0}",
        sql->key, sql->mime, sql->data, sql->table));
    // A table WITHOUT ROWID has no row number to open a blob by.
    if (prepared) direct.emplace(std::move(*prepared));
  }
  if (!direct) {
    auto whole = connection.prepare(
        fmt::format("SELECT {}, {}, {} FROM {} ORDER BY {}", sql->key, sql->mime, sql->data, sql->table, sql->key));
    if (!whole) return std::unexpected(std::move(whole.error()));
    return each_row(*whole, [&](const Statement& row) -> Result<void> {
      auto names = key_and_mime(row);
      if (!names) return std::unexpected(std::move(names.error()));
      const auto data = bytes_cell_view(row, 2);
      const BlobHead head{std::move(names->key), std::move(names->mime), static_cast<std::int64_t>(data.size())};
      return each(head, [&](const TakePiece& take) { return take(data); });
    });
  }

  sqlite3* db = connection.handle();
  std::unique_ptr<std::uint8_t[]> buffer;
  return each_row(*direct, [&](const Statement& row) -> Result<void> {
    auto names = key_and_mime(row);
    if (!names) return std::unexpected(std::move(names.error()));
    if (row.column_text(2) != "blob") {
      const auto data = bytes_cell_view(row, 4);
      const BlobHead head{std::move(names->key), std::move(names->mime), static_cast<std::int64_t>(data.size())};
      return each(head, [&](const TakePiece& take) { return take(data); });
    }
    const std::int64_t bytes = row.column_int64(3);
    // The same bound as a whole read of the cell, which SQLite would refuse.
    if (bytes > sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) {
      return fail(FormatErrorKind::Sqlite, sqlite3_errstr(SQLITE_TOOBIG));
    }
    const sqlite3_int64 row_number = row.column_int64(5);
    const BlobHead head{std::move(names->key), std::move(names->mime), bytes};
    return each(head, [&](const TakePiece& take) -> Result<void> {
      sqlite3_blob* opened = nullptr;
      const int rc = sqlite3_blob_open(db, "main", table->name.c_str(), data_column->c_str(), row_number, 0, &opened);
      const std::unique_ptr<sqlite3_blob, CloseBlob> blob(opened);
      if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
      const auto total = static_cast<std::int64_t>(sqlite3_blob_bytes(opened));
      if (total != bytes) return fail(FormatErrorKind::Sqlite, fmt::format("blob `{}` changed while read", head.key));
      if (total == 0) return take({});
      if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(blob_piece_bytes);
      for (std::int64_t done = 0; done < total;) {
        const auto n = static_cast<int>(std::min<std::int64_t>(blob_piece_bytes, total - done));
        if (const int read = sqlite3_blob_read(opened, buffer.get(), n, static_cast<int>(done)); read != SQLITE_OK) {
          return std::unexpected(sqlite_error(db, read));
        }
        if (auto taken = take({buffer.get(), static_cast<std::size_t>(n)}); !taken) return taken;
        done += n;
      }
      return {};
    });
  });
}

Result<std::vector<BlobDigest>> dump_blobs(const Reader& reader) {
  std::vector<BlobDigest> digests;
  auto walked = for_each_blob(reader, [&](const BlobHead& head, const ReadPieces& read) -> Result<void> {
    Sha256 hash;
    if (auto hashed = read([&](std::span<const std::uint8_t> piece) -> Result<void> {
          hash.update(piece);
          return {};
        });
        !hashed) {
      return hashed;
    }
    digests.push_back({head.key, head.mime, head.bytes, hash.finish_hex()});
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return digests;
}

}  // namespace tolm::format
