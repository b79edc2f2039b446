/*
 * Builds one canonical JSON value describing the contents of an opened store, so that two stores
 * can be compared by their dumps. read_dump drives the work: it gathers the metadata, full-text
 * settings, document row, table rows, vector digests, blob digests, provenance and extensions in
 * turn, and returns the first error instead of a partial dump. Vector data appears only as a count
 * and SHA-256 per space. Rows are put in an explicit order before they are emitted or hashed, and
 * Legacy and other dialects are read through the same Reader, with differences settled here or in
 * the column helpers.
 */
#include "tolm/format/dump.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "cells.h"
#include "reader_impl.h"
#include "table.h"
#include "tolm/format/blob.h"
#include "tolm/format/canon.h"
#include "tolm/format/digest.h"
#include "tolm/format/document.h"
#include "tolm/format/text.h"
#include "tolm/format/vector.h"

namespace tolm::format {
namespace {

// A row table of the dump: its member, table, ordering and whether its rows lose "document".
struct RowTable {
  // Used as the key in the dump, so it need not match the table's name in the database.
  std::string_view member;
  const TableSpec& table;
  // Column list for the ordering passed to select_rows, such as "ord, id", where id settles equal
  // ord values.
  std::string_view ordering;
};

constexpr std::string_view legacy_fts_table = "fragmentos_fts";
constexpr std::string_view current_fts_table = "fragments_fts";
constexpr std::string_view trigram_fts_table = "fragments_fts_trigram";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The value of the "tokenize" option whose name ends just before `pos`, or nothing when it is not a
// well-formed option there.
std::optional<std::string> tokenizer_value_at(std::string_view sql, std::size_t pos) {
  while (pos < sql.size() && is_ascii_space(sql[pos])) ++pos;
  // Rejects names that merely begin with the option: for "tokenizer = x" the byte at `pos` is 'r',
  // not '='.
  if (pos >= sql.size() || sql[pos] != '=') return std::nullopt;
  ++pos;
  while (pos < sql.size() && is_ascii_space(sql[pos])) ++pos;
  if (pos >= sql.size()) return std::nullopt;
  const char first = sql[pos];
  // Either quote character may open the value, and only the same one closes it; the other kind is
  // kept as ordinary text.
  if (first == '\'' || first == '"') {
    std::string value;
    for (std::size_t i = pos + 1; i < sql.size(); ++i) {
      if (sql[i] != first) {
        value += sql[i];
      } else if (i + 1 < sql.size() && sql[i + 1] == first) {
        // A doubled quote stands for one literal quote, so 'a ''b''' yields a 'b'. The extra
        // increment skips the second of the pair, which would otherwise be taken as the closing
        // quote.
        value += first;
        ++i;
      } else {
        return value;
      }
    }
    return std::nullopt;  // no closing quote
  }
  // An unquoted value is a single run of word bytes, so it ends at the first space, comma or
  // parenthesis.
  if (!is_word_byte(first)) return std::nullopt;
  std::size_t end = pos;
  while (end < sql.size() && is_word_byte(sql[end])) ++end;
  return std::string(sql.substr(pos, end - pos));
}

// Reduces each run of white space to one space and drops it at the ends, so declarations that
// differ only in spacing give the same tokenizer text.
std::string join_words(std::string_view value) {
  std::string out;
  for (std::string_view word : split_white_space(value)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The tokenizer is null when the dialect's full-text table is absent. When the table exists but
// names no tokenizer, "unicode61" is reported, which is the FTS5 default.
Json fts_facts(const Reader& reader) {
  const auto& tables = reader.schema().tables;
  const std::string_view name = reader.dialect() == Dialect::Legacy ? legacy_fts_table : current_fts_table;
  Json tokenizer = nullptr;
  if (auto table = tables.find(std::string(name)); table != tables.end()) {
    tokenizer = fts_tokenizer(table->second).value_or("unicode61");
  }
  Json facts = Json::object();
  facts["tokenizer"] = std::move(tokenizer);
  facts["trigram"] = tables.contains(std::string(trigram_fts_table));
  return facts;
}

void remove_document(std::vector<Json>& rows) {
  for (Json& row : rows) row.erase("document");
}

// Rows are sorted by their own canonical JSON text rather than by a column, so the result does not
// depend on the order the database returns them in. "document" is erased first and so has no
// influence on the order. Identical rows are all kept.
Result<Json> provenance_rows(const Reader& reader) {
  auto rows = select_rows(reader, provenance_table, column_names(provenance_table));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<std::string, Json>> keyed;
  keyed.reserve(rows->size());
  for (Json& row : *rows) {
    row.erase("document");
    Json canonical = canonicalize(row);
    // The text must be made before `canonical` is moved into the pair below.
    std::string text = canonical_json(canonical);
    keyed.emplace_back(std::move(text), std::move(canonical));
  }
  // std::string orders by unsigned bytes, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [text, row] : keyed) out.push_back(std::move(row));
  return out;
}

}  // namespace

// The search runs on a lowered copy so the option name matches in any case, while the value is cut
// from the original text and keeps its case. This relies on both strings sharing the same offsets.
// A match that is not a well-formed option is passed over and the search resumes one byte later.
std::optional<std::string> fts_tokenizer(std::string_view sql) {
  const std::string lowered = ascii_lower(sql);
  constexpr std::string_view option = "tokenize";
  for (std::size_t at = lowered.find(option); at != std::string::npos; at = lowered.find(option, at + 1)) {
    if (auto value = tokenizer_value_at(sql, at + option.size())) return join_words(*value);
  }
  return std::nullopt;
}

bool has_extensions_table(const Reader& reader) { return reader.column_map().contains("extensions"); }

Result<std::vector<Json>> read_table(const Reader& reader, const TableSpec& table,
                                     std::span<const std::string_view> columns, std::string_view ordering) {
  return select_rows(reader, table, columns, std::nullopt, ordering);
}

// Yields an object keyed by space, each entry holding a row count and one hash; without a vectors
// table the object is empty.
Result<Json> vector_digests(const Reader& reader) {
  Json digests = Json::object();
  const TableColumns* table = table_columns(reader, vectors_table.name);
  if (table == nullptr) return digests;
  // The order of the selected columns must agree with the cell indexes 0 to 3 read below.
  const std::string sql =
      fmt::format("SELECT {}, {}, {}, {} FROM {}", column_expr(reader, vectors_table, "space"),
                  column_expr(reader, vectors_table, "target"), column_expr(reader, vectors_table, "id"),
                  column_expr(reader, vectors_table, "data"), sql_identifier(table->name));
  auto statement = reader.impl().connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());

  struct Stored {
    std::string target;
    std::string id;
    Bytes data;
  };
  std::map<std::string, std::vector<Stored>> groups;
  const bool legacy = reader.dialect() == Dialect::Legacy;
  auto read = each_row(*statement, [&](const Statement& row) -> Result<void> {
    auto space = optional_text_cell(row, 0, "space");
    if (!space) return std::unexpected(space.error());
    auto target = optional_text_cell(row, 1, "target");
    if (!target) return std::unexpected(target.error());
    auto id = optional_text_cell(row, 2, "id");
    if (!id) return std::unexpected(id.error());
    // Legacy target names are translated here, before the sort, because the sort order decides the
    // hash; sorting on the old names could give the same vectors a different digest.
    groups[std::move(*space)].push_back(
        {legacy ? current_target_name(*target) : std::move(*target), std::move(*id), bytes_cell(row, 3)});
    return {};
  });
  if (!read) return std::unexpected(read.error());

  for (auto& [space, rows] : groups) {
    std::sort(rows.begin(), rows.end(), [](const Stored& a, const Stored& b) {
      return std::tie(a.target, a.id) < std::tie(b.target, b.id);
    });
    // One hash runs over the data of all rows in the space, joined in (target, id) order. Targets
    // and ids fix that order but are not hashed themselves.
    Sha256 hasher;
    for (const Stored& stored : rows) hasher.update(stored.data);
    Json group = Json::object();
    group["count"] = json_integer(static_cast<std::int64_t>(rows.size()));
    group["sha256"] = hasher.finish_hex();
    digests[space] = std::move(group);
  }
  return digests;
}

// Members are filled one by one and the whole is canonicalized only at the end, so a new section
// needs its own deterministic row order but no special care over key order.
Result<Dump> read_dump(const Reader& reader) {
  auto meta = read_meta(reader);
  if (!meta) return std::unexpected(meta.error());
  Json dump = Json::object();
  // The "legacy" member is present only for the Legacy dialect, which takes its version from the
  // reader; otherwise the version comes from the metadata and is null when that key is missing.
  if (reader.dialect() == Dialect::Legacy) {
    dump["tolm_version"] = reader.version();
    dump["legacy"] = true;
  } else {
    auto version = meta->find("tolm_version");
    dump["tolm_version"] = version == meta->end() ? Json(nullptr) : Json(version->second);
  }
  Json& meta_object = dump["meta"] = Json::object();
  for (const auto& [key, value] : *meta) meta_object[key] = value;
  dump["fts"] = fts_facts(reader);

  auto document = read_document_row(reader);
  if (!document) return std::unexpected(document.error());
  // A store without a document row still gets the member, as null.
  dump["document"] = document->has_value() ? std::move(**document) : Json(nullptr);

  const RowTable row_tables[] = {
      {"units", units_table, "ord, id"},
      {"sections", sections_table, "id"},
      {"fragments", fragments_table, "n"},
      {"figures", figures_table, "id"},
  };
  for (const RowTable& part : row_tables) {
    auto rows = read_table(reader, part.table, column_names(part.table), part.ordering);
    if (!rows) return std::unexpected(rows.error());
    // The "document" column is dropped from these four tables; the spaces and extensions rows
    // below keep whatever columns they have.
    remove_document(*rows);
    dump[std::string(part.member)] = std::move(*rows);
  }

  auto spaces = read_table(reader, spaces_table, column_names(spaces_table), "id");
  if (!spaces) return std::unexpected(spaces.error());
  dump["spaces"] = std::move(*spaces);

  auto vectors = vector_digests(reader);
  if (!vectors) return std::unexpected(vectors.error());
  dump["vectors"] = std::move(*vectors);

  auto blobs = dump_blobs(reader);
  if (!blobs) return std::unexpected(blobs.error());
  Json& blob_entries = dump["blobs"] = Json::array();
  for (const BlobDigest& blob : *blobs) blob_entries.push_back(to_json(blob));

  auto provenance = provenance_rows(reader);
  if (!provenance) return std::unexpected(provenance.error());
  dump["provenance"] = std::move(*provenance);

  Json extensions = Json::array();
  // The extensions table is optional, and its absence gives an empty array, the same as a table
  // with no rows.
  if (has_extensions_table(reader)) {
    auto rows = read_table(reader, extensions_table, column_names(extensions_table), "name");
    if (!rows) return std::unexpected(rows.error());
    extensions = std::move(*rows);
  }
  dump["extensions"] = std::move(extensions);
  return canonicalize(dump);
}

}  // namespace tolm::format
