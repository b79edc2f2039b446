#pragma once
// One description per record (not installed): its fields in order, each a JSON key and a member of the
// record, from which both its JSON form (`record_to_json`) and its row decoding (`decode_record`) are made,
// so that the two never drift apart. A field's kind follows its member's type:
//   std::string                  a string                      (RowDecoder::text)
//   std::optional<std::string>   a string, or null when absent (optional_text)
//   std::int64_t                 an integer (json_integer)     (integer)
//   std::optional<std::int64_t>  an integer or null            (optional_integer)
//   double                       a number, null when not finite (number)
//   std::optional<double>        a number or null              (optional_number)
//   Json                         any value, unchanged          (value)
//   std::optional<Json>          any value, null when absent   (optional_value)
//   bool                         a boolean; read leniently     (lenient_bool)

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "record_json.h"
#include "row_decoder.h"

namespace tolm::format {

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  // Decoded only when the row holds the key; otherwise the record's default stays.
  bool only_when_present = false;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, bool only_when_present = false) {
  return {key, member, only_when_present};
}

namespace record_fields_detail {

inline Json to_field(const std::string& value) { return Json(value); }
inline Json to_field(const std::optional<std::string>& value) { return json_or_null(value); }
inline Json to_field(std::int64_t value) { return json_integer(value); }
inline Json to_field(const std::optional<std::int64_t>& value) { return json_or_null(value); }
inline Json to_field(double value) { return json_double(value); }
inline Json to_field(const std::optional<double>& value) { return json_or_null(value); }
inline Json to_field(const Json& value) { return value; }
inline Json to_field(const std::optional<Json>& value) { return json_or_null(value); }
inline Json to_field(bool value) { return Json(value); }

inline void from_field(RowDecoder& row, std::string_view key, std::string& field) { row.text(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<std::string>& field) {
  row.optional_text(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, std::int64_t& field) { row.integer(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<std::int64_t>& field) {
  row.optional_integer(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, double& field) { row.number(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<double>& field) {
  row.optional_number(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, Json& field) { row.value(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<Json>& field) {
  row.optional_value(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, bool& field) { row.lenient_bool(key, field); }

// What a cell is as decoding a field looks at it in the row `visit_rows` makes of it: NULL (and a REAL that is
// not finite, which the row holds as null), an integer, another number, a text (a BLOB is its Base64 text),
// or not known without reading it (the text of a JSON-text column, a BLOB's there too, is parsed into any value).
enum class Cell : std::uint8_t { null, integer, real, text, unknown };

inline Cell cell_of(const Statement& cells, int column, bool json_text) {
  switch (cells.column_type(column)) {
    case SqlType::Null: return Cell::null;
    case SqlType::Integer: return Cell::integer;
    case SqlType::Real: return std::isfinite(cells.column_double(column)) ? Cell::real : Cell::null;
    case SqlType::Text:
    case SqlType::Blob: return json_text ? Cell::unknown : Cell::text;
  }
  return Cell::unknown;
}

// Whether a field of the member's type decodes from such a cell, as `from_field` decodes it.
inline bool fits(const std::string*, Cell cell) { return cell == Cell::text; }
inline bool fits(const std::optional<std::string>*, Cell cell) { return cell == Cell::text || cell == Cell::null; }
inline bool fits(const std::int64_t*, Cell cell) { return cell == Cell::integer; }
inline bool fits(const std::optional<std::int64_t>*, Cell cell) { return cell == Cell::integer || cell == Cell::null; }
inline bool fits(const double*, Cell cell) { return cell == Cell::integer || cell == Cell::real; }
inline bool fits(const std::optional<double>*, Cell cell) {
  return cell == Cell::integer || cell == Cell::real || cell == Cell::null;
}

// Members that decode from any value: their cells are not looked at.
template <class T>
constexpr bool takes_any = std::is_same_v<T, Json> || std::is_same_v<T, std::optional<Json>> || std::is_same_v<T, bool>;

// Whether the cell read for a field of type T can decode into it, judged by its storage class alone.
template <class Record, class T>
bool field_fits(const Field<Record, T>&, const Statement& cells, int column, bool json_text) {
  if constexpr (takes_any<T>) {
    return true;
  } else {
    return fits(static_cast<const T*>(nullptr), cell_of(cells, column, json_text));
  }
}

}  // namespace record_fields_detail

// The record's JSON form: every field, in order, by its key.
template <class Record, class... T>
Json record_to_json(const Record& record, const std::tuple<Field<Record, T>...>& fields) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... f) {
        ((object[std::string(f.key)] = record_fields_detail::to_field(record.*(f.member))), ...);
      },
      fields);
  return object;
}

// The record decoded from a row, field by field in order (row_decoder.h: the first field that does not fit
// ends the decoding with its message).
template <class Record, class... T>
Decoded<Record> decode_record(Json& row, const std::tuple<Field<Record, T>...>& fields) {
  RowDecoder decoder(row);
  Record record;
  std::apply(
      [&](const auto&... f) {
        ((f.only_when_present && !decoder.has(f.key) ? void()
                                                     : record_fields_detail::from_field(decoder, f.key,
                                                                                        record.*(f.member))),
         ...);
      },
      fields);
  return decoded_record(decoder, std::move(record));
}

// How many records `read_records` gives with these arguments (`fields` those of `decode`), without holding them:
// it fails where `read_records` fails on a row that does not decode, with the same error, holding no row. Each
// row of the table is judged by its cells' storage classes alone, as the current generation stores them, in the
// table's own order; a row not judged so (one that does not fit, a text of a JSON-text column where a certain
// kind is needed, a generation-4 file, a failure of SQLite) is left to `read_records`' way, in its order, which
// gives the answer. The count reads the pages of the rows (every cell read as SQLite reads it), not those only
// `ordering` would (an index).
template <class Record, class Decode, class... T>
Result<std::size_t> count_records(const Reader& reader, const TableSpec& table,
                                  const std::optional<SqlCondition>& condition, std::string_view ordering,
                                  std::string_view record, Decode decode,
                                  const std::tuple<Field<Record, T>...>& fields) {
  const std::vector<std::string_view> columns = column_names(table);
  if (reader.dialect() == Dialect::Current) {
    // Each field's column among those read, and whether its texts are parsed as JSON.
    std::vector<int> column_of;
    std::vector<bool> json_text;
    const auto json_columns = json_text_columns(table.name);
    std::apply([&](const auto&... f) {
      ((column_of.push_back(static_cast<int>(std::find(columns.begin(), columns.end(), f.key) - columns.begin())),
        json_text.push_back(std::find(json_columns.begin(), json_columns.end(), f.key) != json_columns.end())),
       ...);
    }, fields);
    std::size_t count = 0;
    auto read = visit_cells(reader, table, columns, condition, {}, [&](const Statement& cells) -> Result<void> {
      bool fit = true;
      std::size_t index = 0;
      std::apply([&](const auto&... f) {
        ((fit = fit && record_fields_detail::field_fits(f, cells, column_of[index], json_text[index]), ++index), ...);
      }, fields);
      if (!fit) return fail(FormatErrorKind::InvalidData, "a row to read in full");
      ++count;
      return {};
    });
    if (read) return count;
  }
  std::size_t count = 0;
  auto read = visit_records<Record>(reader, table, condition, ordering, record, decode, [&](Record&&) { ++count; });
  if (!read) return std::unexpected(std::move(read.error()));
  return count;
}

}  // namespace tolm::format
