#pragma once
// Table access through the column map: every table of a document, of either generation, is read with
// `select_rows` as JSON objects keyed by the current (English) column names.
//
// Generation 4 named its tables and columns in Spanish; the fixed alias table below gives each English table
// and column its generation-4 name, or none. A table the file lacks reads as no rows, a column it lacks as
// null. For generation-4 files `select_rows` also converts the values that changed shape (legacy.h): meta
// keys, document kinds and metadata, anchors, blob references, space dtypes and modalities, vector targets,
// and the unit order.
//
// Thread-safety: as the `Reader` (one thread at a time; `blob_keys` is filled under a once-only guard).

#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.h"
#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// What the table layer keeps per Reader, held in the Reader's state and reached through
// `reader_table_state` (reader_parts.h).
struct TableState {
  // Filled once, on first use, by `blob_keys`.
  std::once_flag blob_keys_once;
  std::set<std::string, std::less<>> blob_keys;
};

// A column: its English name and its generation-4 name (empty when generation 4 lacks it).
struct ColumnAlias {
  std::string_view name;
  std::string_view legacy_name;
};

// A table: its English name, its generation-4 name (empty when generation 4 lacks it) and its columns in
// declaration order.
struct TableSpec {
  std::string_view name;
  std::string_view legacy_name;
  std::span<const ColumnAlias> columns;
};

inline constexpr ColumnAlias meta_columns[] = {{"key", "clave"}, {"value", "valor"}};
inline constexpr ColumnAlias documents_columns[] = {
    {"id", "id"},           {"kind", "tipo"},           {"metadata", "metadatos"},     {"source_sha256", "huella"},
    {"source_ref", "original"}, {"mime", "mime"},       {"bytes", "bytes"},            {"unit_count", "unidades"},
    {"duration", "duracion"}, {"created", "creado"},    {"updated", "actualizado"},    {"title", "titulo"},
    {"authors", "autores"}, {"year", "anio"},           {"language", "idioma"},        {"rights", ""},
};
inline constexpr ColumnAlias units_columns[] = {
    {"id", "id"},         {"document", "documento"}, {"ord", "orden"},        {"anchor", "ancla"},
    {"text", "texto"},    {"notes", "notas"},        {"header", "cabecera"},  {"footer", "pie"},
    {"image", "imagen"},  {"thumbnail", "miniatura"}, {"reader", "nerith"},   {"confidence", "confianza"},
    {"printed", "impresa"}, {"t0", "t0"},            {"t1", "t1"},            {"words", "palabras"},
};
inline constexpr ColumnAlias sections_columns[] = {
    {"id", "id"},       {"document", "documento"},    {"parent", "padre"},        {"level", "nivel"},
    {"title", "titulo"}, {"unit_from", "unidad_desde"}, {"unit_to", "unidad_hasta"}, {"summary", "resumen"},
};
inline constexpr ColumnAlias fragments_columns[] = {
    {"n", "n"},           {"id", "id"},            {"document", "documento"}, {"unit", "unidad"},
    {"ord", "orden"},     {"text", "texto"},       {"context", "contexto"},   {"section", "seccion"},
    {"anchor", "ancla"},  {"anchor_end", "ancla_fin"}, {"search_text", "texto_busqueda"},
};
inline constexpr ColumnAlias figures_columns[] = {
    {"id", "id"},       {"document", "documento"},        {"unit", "unidad"}, {"image", "imagen"},
    {"caption", "pie"}, {"description", "descripcion"}, {"anchor", "ancla"},
};
inline constexpr ColumnAlias spaces_columns[] = {
    {"id", "id"},         {"provider", "proveedor"},     {"model", "modelo"},      {"version", "version"},
    {"dims", "dims"},     {"dtype", ""},                 {"normalized", "normalizado"}, {"truncated_from", ""},
    {"modalities", "modalidades"}, {"task_prefixes", ""}, {"created", "creado"},
};
inline constexpr ColumnAlias vectors_columns[] = {
    {"target", "objetivo"}, {"id", "id"}, {"space", "espacio"}, {"document", "documento"}, {"data", "valores"},
};
inline constexpr ColumnAlias blobs_columns[] = {{"key", "clave"}, {"mime", "mime"}, {"sha256", ""}, {"data", "datos"}};
inline constexpr ColumnAlias provenance_columns[] = {
    {"document", "documento"}, {"stage", "fase"}, {"provider", "proveedor"}, {"model", ""},
    {"detail", "detalle"},     {"ms", "ms"},      {"at", "cuando"},
};
inline constexpr ColumnAlias extensions_columns[] = {{"name", ""}, {"version", ""}, {"required", ""}};

inline constexpr TableSpec meta_table{"tolm_meta", "tolm", meta_columns};
inline constexpr TableSpec documents_table{"documents", "documentos", documents_columns};
inline constexpr TableSpec units_table{"units", "unidades", units_columns};
inline constexpr TableSpec sections_table{"sections", "secciones", sections_columns};
inline constexpr TableSpec fragments_table{"fragments", "fragmentos", fragments_columns};
inline constexpr TableSpec figures_table{"figures", "figuras", figures_columns};
inline constexpr TableSpec spaces_table{"spaces", "espacios", spaces_columns};
inline constexpr TableSpec vectors_table{"vectors", "vectores", vectors_columns};
inline constexpr TableSpec blobs_table{"blobs", "blobs", blobs_columns};
inline constexpr TableSpec provenance_table{"provenance", "procedencia", provenance_columns};
inline constexpr TableSpec extensions_table{"extensions", "", extensions_columns};

// The eleven tables, in the order in which `discover_columns` looks for them.
inline constexpr TableSpec table_specs[] = {
    meta_table,   documents_table, units_table,   sections_table,   fragments_table,  figures_table,
    spaces_table, vectors_table,   blobs_table,   provenance_table, extensions_table,
};

// The `TableSpec` of an English table name; nullptr for any other name.
const TableSpec* find_table_spec(std::string_view name);

// The English names of a table's columns, in declaration order (every column, for reading whole rows).
std::vector<std::string_view> column_names(const TableSpec& table);

// The columns whose text cells `select_rows` parses as JSON: documents: metadata, rights; units: anchor,
// notes, words; fragments: section, anchor, anchor_end; figures: anchor; spaces: modalities, task_prefixes;
// provenance: detail. Empty for other tables.
std::span<const std::string_view> json_text_columns(std::string_view table);

// The full-text tables of a generation: `fragmentos_fts` for `Legacy`; `fragments_fts` and
// `fragments_fts_trigram` otherwise.
std::span<const std::string_view> fts_table_names(Dialect dialect);

// The file's table for an English table name, with its columns; nullptr when the file lacks it.
const TableColumns* table_columns(const Reader& reader, std::string_view table);

// `name` as an SQL identifier: in double quotes, a quote inside it doubled.
std::string sql_identifier(std::string_view name);

// SQL for a column of `table`: the file's column name in double quotes, or "NULL" when the file lacks the
// table or the column (in generation 4 through the alias; a column without a generation-4 name is "NULL").
std::string column_expr(const Reader& reader, const TableSpec& table, std::string_view column);

// A WHERE condition: SQL text with positional parameters (?1, ?2... or ?), bound in order. Write column
// references with `column_expr` or with the English names that the select list defines as aliases.
struct SqlCondition {
  std::string sql;
  std::vector<SqlValue> params;
};

// Reads rows of `table` as JSON objects whose keys are `columns` in that order: SELECT {column_expr} AS
// "{name}", ... FROM the file's table [WHERE condition] [ORDER BY ordering]. No statement runs and no rows
// come back when the file lacks the table. Cells: NULL gives null; INTEGER an integer (json_integer); REAL a
// double, or null when not finite; TEXT a string (ill-formed UTF-8 as U+FFFD); BLOB its standard Base64
// text. Cells of `json_text_columns` that parse as JSON are replaced by the parsed value; others keep their
// text. Generation-4 rows are then converted to the current form; their units, when "ord" is requested, get
// `ord` 1..N by (stored order, id bytes, position) and come back in that order when `ordering` begins with
// "ord". Fails with `Sqlite`; no partial list is returned.
Result<std::vector<Json>> select_rows(const Reader& reader, const TableSpec& table,
                                      std::span<const std::string_view> columns,
                                      const std::optional<SqlCondition>& condition = std::nullopt,
                                      std::string_view ordering = {});
Result<std::vector<Json>> select_rows(const Reader& reader, const TableSpec& table,
                                      std::initializer_list<std::string_view> columns,
                                      const std::optional<SqlCondition>& condition = std::nullopt,
                                      std::string_view ordering = {});

// A generation-4 blob reference in its current form, in place: a non-empty string that is a key of the
// file's blobs table becomes "blob:" followed by it; an empty string becomes null when `empty_to_null`;
// everything else is left unchanged.
void legacy_blob_ref(const Reader& reader, Json& value, bool empty_to_null);

// The keys of the file's blobs table (text keys only), read on first use and kept for the Reader's life.
// Never fails: a failure to read ends the reading with the keys read so far.
const std::set<std::string, std::less<>>& blob_keys(const Reader& reader);

// The failure of a row that does not decode into its record: `InvalidData` "bad {record} row: {message}",
// e.g. "bad extension row: invalid type: null, expected a string".
FormatError bad_row_error(std::string_view record, std::string_view message);

// The rows of `table` with `columns`, ordered by `ordering` (SQL text; empty for none), with no filter.
Result<std::vector<Json>> read_table(const Reader& reader, const TableSpec& table,
                                     std::span<const std::string_view> columns, std::string_view ordering);

}  // namespace tolm::format
