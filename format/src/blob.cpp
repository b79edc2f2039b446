#include "tolm/format/blob.h"

#include <fmt/format.h>

#include "cells.h"
#include "tolm/format/digest.h"
#include "tolm/format/table.h"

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

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

}  // namespace

Result<std::optional<Blob>> read_blob(const Reader& reader, std::string_view key) {
  if (auto bare = blob_ref_key(key)) key = *bare;
  auto sql = blobs_sql(reader);
  if (!sql) return std::optional<Blob>();
  auto statement = reader.connection().prepare(
      fmt::format("SELECT {}, {}, {} FROM {} WHERE {} = ?1", sql->key, sql->mime, sql->data, sql->table, sql->key));
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, std::string(key)); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Blob>();
  Bytes data = bytes_cell(*statement, 2);
  auto stored_key = text_cell(*statement, 0, "key");
  if (!stored_key) return std::unexpected(std::move(stored_key.error()));
  auto mime = optional_text_cell(*statement, 1, "mime");
  if (!mime) return std::unexpected(std::move(mime.error()));
  return std::optional<Blob>(Blob{std::move(*stored_key), std::move(*mime), std::move(data)});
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
  auto statement = reader.connection().prepare(fmt::format("SELECT {}, {}, {}, length({}) FROM {} ORDER BY {}",
                                                           sql->key, sql->mime, sql->sha256, sql->data, sql->table,
                                                           sql->key));
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto read = each_row(*statement, [&](const Statement& row) -> Result<void> {
    auto key = text_cell(row, 0, "key");
    if (!key) return std::unexpected(std::move(key.error()));
    auto mime = optional_text_cell(row, 1, "mime");
    if (!mime) return std::unexpected(std::move(mime.error()));
    auto sha256 = optional_text_cell(row, 2, "sha256");
    if (!sha256) return std::unexpected(std::move(sha256.error()));
    entries.push_back({std::move(*key), std::move(*mime), std::move(*sha256), row.column_int64(3)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));

  if (reader.dialect() == Dialect::Legacy) {
    // Generation 4 stores no digest: compute it from the content.
    for (BlobEntry& entry : entries) {
      auto blob = read_blob(reader, entry.key);
      if (!blob) return std::unexpected(std::move(blob.error()));
      if (*blob) entry.sha256 = sha256_hex((*blob)->data);
    }
  }
  return entries;
}

Result<std::vector<BlobDigest>> dump_blobs(const Reader& reader) {
  std::vector<BlobDigest> digests;
  auto sql = blobs_sql(reader);
  if (!sql) return digests;
  auto statement = reader.connection().prepare(
      fmt::format("SELECT {}, {}, {} FROM {} ORDER BY {}", sql->key, sql->mime, sql->data, sql->table, sql->key));
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto read = each_row(*statement, [&](const Statement& row) -> Result<void> {
    auto key = text_cell(row, 0, "key");
    if (!key) return std::unexpected(std::move(key.error()));
    auto mime = optional_text_cell(row, 1, "mime");
    if (!mime) return std::unexpected(std::move(mime.error()));
    // Hashed where SQLite holds it; only the digest is kept.
    auto data = bytes_cell_view(row, 2);
    digests.push_back({std::move(*key), std::move(*mime), static_cast<std::int64_t>(data.size()), sha256_hex(data)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return digests;
}

}  // namespace tolm::format
