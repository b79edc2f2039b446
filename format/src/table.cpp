/*
 * Turns rows of the file's tables into JSON rows or raw cells under the current names, whatever
 * names the file itself uses. A table spec and the reader's column map yield a SELECT whose
 * columns stand where the caller asked for them; `visit_cells` hands over the cells unconverted,
 * while `visit_rows` also parses JSON text and converts generation-4 values, and `select_rows`
 * collects its rows. Both visitors turn a callback's failure into damage when the row breaks a NOT
 * NULL of the file's schema. Blob keys are read once and kept in the reader's table state.
 */
#include "table.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "cells.h"
#include "reader_parts.h"
#include "table_rows.h"
#include "tolm/format/blob.h"
#include "tolm/format/bytes.h"
#include "tolm/format/legacy.h"
#include "tolm/format/text.h"
#include "tolm/format/vector.h"

namespace tolm::format {
namespace {

// Pairs a table with those of its columns whose text `visit_rows` parses as JSON. Both members are
// views, so what they point at must outlive the entry, as the constexpr arrays below do.
struct JsonTextColumns {
  std::string_view table;
  std::span<const std::string_view> columns;
};

constexpr std::string_view documents_json[] = {"metadata", "rights"};
constexpr std::string_view units_json[] = {"anchor", "notes", "words"};
constexpr std::string_view fragments_json[] = {"section", "anchor", "anchor_end"};
constexpr std::string_view figures_json[] = {"anchor"};
constexpr std::string_view spaces_json[] = {"modalities", "task_prefixes"};
constexpr std::string_view provenance_json[] = {"detail"};
constexpr JsonTextColumns json_columns[] = {
    {"documents", documents_json}, {"units", units_json},   {"fragments", fragments_json},
    {"figures", figures_json},     {"spaces", spaces_json}, {"provenance", provenance_json},
};

constexpr std::string_view legacy_fts_tables[] = {"fragmentos_fts"};
constexpr std::string_view current_fts_tables[] = {"fragments_fts", "fragments_fts_trigram"};

// Generation-4 document kinds and their current names; other kinds are kept.
constexpr std::pair<std::string_view, std::string_view> legacy_kinds[] = {
    {"hoja", "sheet"},         {"fotos", "photos"},      {"imagen", "image"},
    {"documento", "document"}, {"presentacion", "slides"}, {"pdf_escaneado", "scanned_pdf"},
};

constexpr std::pair<std::string_view, std::string_view> legacy_meta_keys[] = {
    {"generador", "generator"}, {"creado", "created"}};

// Looks `name` up by exact match and gives it back unchanged when the map lacks it. The result may
// therefore view the caller's own text: copy it before that text is overwritten.
std::string_view renamed(std::span<const std::pair<std::string_view, std::string_view>> map, std::string_view name) {
  for (const auto& [from, to] : map) {
    if (from == name) return to;
  }
  return name;
}

// Keeps the storage class where JSON has one for it. Text is sanitised because SQLite may hold
// ill-formed UTF-8, and a BLOB becomes base64 text, so in the result it is a string like any
// other; NULL becomes a JSON null.
Json cell_json(const Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case SqlType::Integer: return json_integer(statement.column_int64(column));
    case SqlType::Real: return json_double(statement.column_double(column));
    case SqlType::Text: return utf8_sanitize(statement.column_text(column));
    case SqlType::Blob: return base64_encode(statement.column_blob(column));
    case SqlType::Null: break;
  }
  return nullptr;
}

// Applies `convert` to the member `key` when the row has it.
template <class Convert>
void rewrite(Json& row, std::string_view key, Convert convert) {
  auto it = row.find(key);
  if (it != row.end()) convert(*it);
}

void convert_anchor(Json& value) { value = convert_legacy_anchor(value); }

// Generation-4 values in their current form (the row's keys are already the English names).
void convert_legacy_row(const Reader& reader, std::string_view table, Json& row) {
  // The inner lambda takes the flag by value because it outlives the call that made it; the reader
  // is held by reference and outlives both. With true an empty reference becomes null, with false
  // it stays an empty string.
  auto blob_ref = [&](bool empty_to_null) { return [&reader, empty_to_null](Json& v) { legacy_blob_ref(reader, v, empty_to_null); }; };
  if (table == "tolm_meta") {
    rewrite(row, "key", [](Json& key) {
      // The new string is complete before it is assigned, which matters because `renamed` may
      // return a view of the very text being replaced.
      if (const std::string* text = json_to_string(key)) key = std::string(renamed(legacy_meta_keys, *text));
    });
  } else if (table == "documents") {
    // The kind as stored is saved before it is renamed, because the metadata conversion below is
    // given the old name: for "hoja" the row ends with "sheet" while the conversion still sees
    // "hoja". It stays empty when the caller did not ask for the kind, or when the kind is no
    // string.
    std::string legacy_kind;
    rewrite(row, "kind", [&](Json& kind) {
      const std::string* text = json_to_string(kind);
      legacy_kind = text ? *text : std::string();
      kind = text ? std::string(renamed(legacy_kinds, *text)) : std::string();
    });
    rewrite(row, "metadata", [&](Json& metadata) { metadata = legacy_metadata_to_csl(metadata, legacy_kind); });
    rewrite(row, "source_ref", blob_ref(true));
  } else if (table == "units") {
    rewrite(row, "anchor", convert_anchor);
    rewrite(row, "image", blob_ref(true));
    rewrite(row, "thumbnail", blob_ref(true));
  } else if (table == "figures") {
    rewrite(row, "anchor", convert_anchor);
    rewrite(row, "image", blob_ref(false));
  } else if (table == "fragments") {
    rewrite(row, "anchor", convert_anchor);
    rewrite(row, "anchor_end", convert_anchor);
  } else if (table == "spaces") {
    // Whatever the column held, or a null where the file has no such column, is replaced:
    // generation-4 vectors are reported as F32.
    rewrite(row, "dtype", [](Json& dtype) { dtype = vector_dtype_text(VectorDtype::F32); });
    rewrite(row, "modalities", [](Json& modalities) { modalities = convert_legacy_modalities(modalities); });
  } else if (table == "vectors") {
    rewrite(row, "target", [](Json& target) {
      if (const std::string* text = json_to_string(target)) target = current_target_name(*text);
    });
  }
}

// Generation-4 unit order: `ord` becomes the rank 1..N by (stored ord, id bytes, position read); the rows
// take that order when the caller ordered by ord, and `beside` (one value per row) with them.
void rerank_legacy_units(std::vector<Json>& rows, std::vector<bool>& beside, std::string_view ordering) {
  // The sort key is copied out of the rows, so that writing the new `ord` values cannot disturb
  // it. A missing or non-integer ord counts as 0 and a missing id as the empty string.
  struct Key {
    std::int64_t ord;
    std::string id;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (const Json& row : rows) {
    const std::string* id = json_to_string(json_member(row, "id"));
    keys.push_back({json_to_i64(json_member(row, "ord")).value_or(0), id ? *id : std::string()});
  }
  // Sorts positions instead of rows, and stably, so that equal keys keep the order read. Rows
  // (2,"b"), (1,"c"), (1,"a") give the order 2, 1, 0, so the third row gets ord 1, the second 2
  // and the first 3.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(keys[a].ord, keys[a].id) < std::tie(keys[b].ord, keys[b].id);
  });
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    rows[order[rank]]["ord"] = json_integer(static_cast<std::int64_t>(rank + 1));
  }
  // Under another ordering the rows stay where SQLite put them and only their `ord` values have
  // changed.
  if (ordering.starts_with("ord")) {
    std::vector<Json> sorted;
    std::vector<bool> sorted_beside;
    sorted.reserve(rows.size());
    sorted_beside.reserve(rows.size());
    // The flags move with their rows, since the caller later pairs the two lists by index.
    for (std::size_t index : order) {
      sorted.push_back(std::move(rows[index]));
      sorted_beside.push_back(beside[index]);
    }
    rows = std::move(sorted);
    beside = std::move(sorted_beside);
  }
}

}  // namespace

// The names come from the alias table and the file's own schema; a quote inside one is doubled all the same,
// so that no name can end the identifier.
std::string sql_identifier(std::string_view name) {
  // Wraps the name in double quotes and doubles those inside it: a"b becomes "a""b".
  std::string text = "\"";
  for (char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  text += '"';
  return text;
}

// The match is exact, on the current name and not the generation-4 one. The pointer is to an entry
// of the shared spec table, so the caller does not own it; an unknown name gives null.
const TableSpec* find_table_spec(std::string_view name) {
  for (const TableSpec& spec : table_specs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::vector<std::string_view> column_names(const TableSpec& table) {
  std::vector<std::string_view> names;
  names.reserve(table.columns.size());
  for (const ColumnAlias& column : table.columns) names.push_back(column.name);
  return names;
}

// An empty span means that the table has no column to parse, or is not listed at all.
std::span<const std::string_view> json_text_columns(std::string_view table) {
  for (const JsonTextColumns& entry : json_columns) {
    if (entry.table == table) return entry.columns;
  }
  return {};
}

std::span<const std::string_view> fts_table_names(Dialect dialect) {
  if (dialect == Dialect::Legacy) return legacy_fts_tables;
  return current_fts_tables;
}

// Looks the table up by its current name; the entry's own `name` is what the file calls it and is
// the one to put in SQL. The pointer leads into the reader's column map and is null when the file
// lacks the table.
const TableColumns* table_columns(const Reader& reader, std::string_view table) {
  const ColumnMap& map = reader.column_map();
  auto it = map.find(table);
  return it == map.end() ? nullptr : &it->second;
}

namespace {

// The file's name of a column of `table`, through the alias in generation 4; empty when it has none there.
std::string_view file_column_name(const Reader& reader, const TableSpec& table, std::string_view column) {
  // Outside generation 4 the name comes back unchecked, so callers still have to look for it among
  // the file's columns.
  if (reader.dialect() != Dialect::Legacy) return column;
  auto alias = std::find_if(table.columns.begin(), table.columns.end(),
                            [&](const ColumnAlias& a) { return a.name == column; });
  return alias == table.columns.end() ? std::string_view() : alias->legacy_name;
}

}  // namespace

// An absent table or column becomes the literal NULL instead of being left out, so that the
// columns after it keep their index and readers of the result need no special case.
std::string column_expr(const Reader& reader, const TableSpec& table, std::string_view column) {
  const TableColumns* file_table = table_columns(reader, table.name);
  if (file_table == nullptr) return "NULL";
  const std::string_view name = file_column_name(reader, table, column);
  if (name.empty() || !file_table->columns.contains(name)) return "NULL";
  return sql_identifier(name);
}

namespace {

// The statement of a table's rows as `visit_rows` reads them: SELECT {column_expr} AS "{name}", ... FROM the
// file's table [WHERE condition] [ORDER BY ordering], bound; none when the file lacks the table.
Result<std::optional<Statement>> select_statement(const Reader& reader, const TableSpec& table,
                                                  std::span<const std::string_view> columns,
                                                  const std::optional<SqlCondition>& condition,
                                                  std::string_view ordering) {
  // The empty optional is a success, which callers treat as a table without rows.
  const TableColumns* file_table = table_columns(reader, table.name);
  if (file_table == nullptr) return std::optional<Statement>();

  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    // The alias gives the result column its current name, so `ordering` can use that name whatever
    // the file calls the column.
    sql += column_expr(reader, table, columns[i]);
    sql += " AS ";
    sql += sql_identifier(columns[i]);
  }
  sql += " FROM ";
  sql += sql_identifier(file_table->name);
  // The condition and the ordering go into the SQL verbatim, so values belong in `params`, where
  // params[0] is bound to ?1.
  if (condition) {
    sql += " WHERE ";
    sql += condition->sql;
  }
  if (!ordering.empty()) {
    sql += " ORDER BY ";
    sql += ordering;
  }

  auto statement = reader_connection(reader).prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (condition) {
    if (auto bound = statement->bind_all(condition->params); !bound) return std::unexpected(bound.error());
  }
  return std::optional<Statement>(std::move(*statement));
}

// For each of `columns`, whether the file's schema declares it NOT NULL.
std::vector<bool> not_null_columns(const Reader& reader, const TableSpec& table,
                                   std::span<const std::string_view> columns) {
  // A column the file lacks stays false. It is selected as a literal NULL, and true here would
  // make every row look damaged.
  std::vector<bool> not_null(columns.size(), false);
  const TableColumns* file_table = table_columns(reader, table.name);
  if (file_table == nullptr) return not_null;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string_view name = file_column_name(reader, table, columns[i]);
    not_null[i] = !name.empty() && file_table->not_null.contains(name);
  }
  return not_null;
}

// Whether the current row of `cells` holds a NULL where the file's schema forbids one (`not_null`).
bool breaks_not_null(const Statement& cells, const std::vector<bool>& not_null) {
  // Flag i belongs to result column i, which holds because both were built from the same
  // `columns`.
  for (std::size_t i = 0; i < not_null.size(); ++i) {
    if (not_null[i] && cells.column_type(static_cast<int>(i)) == SqlType::Null) return true;
  }
  return false;
}

// A visitor's failure on a row that breaks the file's schema is the file's damage: no SQLite writer leaves
// such a row, only bytes changed behind SQLite (a page overwritten in part reads as rows of NULLs).
Result<void> as_damage_if(Result<void> done, bool broken) {
  // A success passes through even on a broken row: a visitor that can live with the NULL is not
  // overruled.
  if (done || !broken) return done;
  return std::unexpected(std::move(done.error()).as_damage());
}

// The same for the row `cells` is on, looked at only when the visitor failed.
Result<void> as_damage_if(Result<void> done, const Statement& cells, const std::vector<bool>& not_null) {
  if (done) return done;
  return as_damage_if(std::move(done), breaks_not_null(cells, not_null));
}

}  // namespace

// Gives the visitor the statement itself, with no JSON parsing and no generation-4 conversion, so
// text and blob views from it last only until the next step. A missing table is a success with no
// calls.
Result<void> visit_cells(const Reader& reader, const TableSpec& table, std::span<const std::string_view> columns,
                         const std::optional<SqlCondition>& condition, std::string_view ordering,
                         const CellVisitor& on_row) {
  auto statement = select_statement(reader, table, columns, condition, ordering);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (!*statement) return {};
  const std::vector<bool> not_null = not_null_columns(reader, table, columns);
  return each_row(**statement,
                  [&](const Statement& cells) -> Result<void> { return as_damage_if(on_row(cells), cells, not_null); });
}

// Hands the visitor one JSON object per row, reused between rows: a visitor that wants to keep it
// must move or copy it. A missing table is a success with no calls.
Result<void> visit_rows(const Reader& reader, const TableSpec& table, std::span<const std::string_view> columns,
                        const std::optional<SqlCondition>& condition, std::string_view ordering,
                        const RowVisitor& on_row) {
  auto prepared = select_statement(reader, table, columns, condition, ordering);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!*prepared) return {};
  Statement& statement = **prepared;
  const std::vector<bool> not_null = not_null_columns(reader, table, columns);

  // One row object is filled in place for every row: its members, one per distinct column name in the order
  // asked, are made once (a repeated name keeps its first place and takes the later cell).
  std::vector<std::size_t> slot_of_column(columns.size());
  std::vector<std::string_view> member_names;
  // For columns "id", "ord", "id" the members are "id" and "ord" and the slots 0, 1, 0, so the
  // third cell overwrites the first.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto known = std::find(member_names.begin(), member_names.end(), columns[i]);
    slot_of_column[i] = static_cast<std::size_t>(known - member_names.begin());
    if (known == member_names.end()) member_names.push_back(columns[i]);
  }
  // Only JSON columns the caller asked for get a slot; the others have no member in the row.
  std::vector<std::size_t> json_text_slots;
  for (std::string_view column : json_text_columns(table.name)) {
    auto known = std::find(member_names.begin(), member_names.end(), column);
    if (known != member_names.end()) json_text_slots.push_back(static_cast<std::size_t>(known - member_names.begin()));
  }
  // Members are appended straight to the underlying container without a search for an equal key,
  // which is sound because `member_names` holds no duplicates.
  auto empty_row = [&] {
    Json row = Json::object();
    auto& members = row.get_ref<Json::object_t&>();
    members.reserve(member_names.size());
    for (std::string_view name : member_names) members.emplace_back(std::string(name), nullptr);
    return row;
  };
  // Reaches a member by position, not by key, so it relies on the row still having its members in
  // the order `empty_row` made them.
  auto member = [](Json& row, std::size_t slot) -> Json& {
    return (row.get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(slot))->second;
  };

  const bool legacy = reader.dialect() == Dialect::Legacy;
  // Generation-4 units are ranked over the whole result before anyone sees them.
  const bool rank_units = legacy && table.name == units_table.name &&
                          std::find(columns.begin(), columns.end(), "ord") != columns.end();
  std::vector<Json> ranked;
  Json row = empty_row();
  std::vector<bool> ranked_broken;
  auto read = each_row(statement, [&](const Statement& cells) -> Result<void> {
    // A visitor may have taken the whole row rather than its values.
    if (!row.is_object() || row.size() != member_names.size()) row = empty_row();
    // Each member has at least one column behind it, so this overwrites whatever values the
    // previous row or its visitor left.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      member(row, slot_of_column[i]) = cell_json(cells, static_cast<int>(i));
    }
    // Parsing comes before the generation-4 conversion, which then works on JSON values and not on
    // their text. Text that does not parse stays a string.
    for (std::size_t slot : json_text_slots) {
      Json& cell = member(row, slot);
      if (const std::string* text = json_to_string(cell)) {
        if (auto parsed = parse_json_cell(*text)) cell = std::move(*parsed);
      }
    }
    if (legacy) convert_legacy_row(reader, table.name, row);
    if (rank_units) {
      // The row is moved out, so the check at the top builds a fresh one for the next row. Whether
      // it breaks a NOT NULL has to be noted now, because the statement will have moved on by the
      // time the visitor sees the row.
      ranked.push_back(std::move(row));
      ranked_broken.push_back(breaks_not_null(cells, not_null));
      return {};
    }
    return as_damage_if(on_row(row), cells, not_null);
  });
  // When units are being ranked, a read that fails part-way ends here before the visitor has seen
  // any row; otherwise the earlier rows have already been visited.
  if (!read) return read;
  if (rank_units) {
    rerank_legacy_units(ranked, ranked_broken, ordering);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      if (auto done = as_damage_if(on_row(ranked[i]), ranked_broken[i]); !done) return done;
    }
  }
  return {};
}

// Collects the rows by moving each one out of `visit_rows`, which then makes a new object for the
// next. An error discards the rows gathered so far.
Result<std::vector<Json>> select_rows(const Reader& reader, const TableSpec& table,
                                      std::span<const std::string_view> columns,
                                      const std::optional<SqlCondition>& condition, std::string_view ordering) {
  std::vector<Json> rows;
  auto read = visit_rows(reader, table, columns, condition, ordering, [&](Json& row) -> Result<void> {
    rows.push_back(std::move(row));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

Result<std::vector<Json>> select_rows(const Reader& reader, const TableSpec& table,
                                      std::initializer_list<std::string_view> columns,
                                      const std::optional<SqlCondition>& condition, std::string_view ordering) {
  // The span views the list's backing array, which lives until this call returns; the rows hold
  // their own copies of the names.
  return select_rows(reader, table, std::span<const std::string_view>(columns.begin(), columns.size()), condition,
                     ordering);
}

// Rewrites a string only when it is one of the file's blob keys; other text stays as written, and
// a value that is no string is left alone. An empty string never reaches the key lookup.
void legacy_blob_ref(const Reader& reader, Json& value, bool empty_to_null) {
  const std::string* text = json_to_string(value);
  if (text == nullptr) return;
  if (text->empty()) {
    if (empty_to_null) value = nullptr;
    return;
  }
  if (blob_keys(reader).contains(*text)) value = blob_ref(*text);
}

// The first call reads the keys and later calls return the same set, which belongs to the reader's
// state. A file without the blobs table, or a statement that cannot be prepared, leaves the set
// empty, and the read is not tried again.
const std::set<std::string, std::less<>>& blob_keys(const Reader& reader) {
  TableState& state = reader_table_state(reader);
  std::call_once(state.blob_keys_once, [&] {
    const TableColumns* table = table_columns(reader, blobs_table.name);
    if (table == nullptr) return;
    auto statement = reader_connection(reader).prepare(
        fmt::format("SELECT {} FROM {}", column_expr(reader, blobs_table, "key"), sql_identifier(table->name)));
    if (!statement) return;
    // A failure part-way keeps the keys read so far: a missing reference only stays as it was written.
    while (statement->step().value_or(false)) {
      // Cells that are not text are passed over, which includes the literal NULL selected when the
      // file has no key column.
      if (statement->column_type(0) == SqlType::Text) state.blob_keys.emplace(statement->column_text(0));
    }
  });
  return state.blob_keys;
}

// For record "units" and message "no id" the text is "bad units row: no id".
FormatError bad_row_error(std::string_view record, std::string_view message) {
  return {FormatErrorKind::InvalidData, fmt::format("bad {} row: {}", record, message)};
}

}  // namespace tolm::format
