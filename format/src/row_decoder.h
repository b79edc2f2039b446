#pragma once
// Decoding table rows into records (not installed).
//
// A row is a JSON object keyed by the English column names, in the order they were asked for. Each field is
// decoded by its rule (json.h gives the messages); the first field that does not fit stops the decoding and
// its message is kept, and the reader then fails the whole read with "bad {record} row: {message}". Texts
// and JSON values are moved out of the row, which is consumed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"
#include "table_rows.h"
#include "tolm/format/error.h"
#include "tolm/format/json.h"

namespace tolm::format {

// Decodes the members of one row into a record's fields, one call per field in field order.
class RowDecoder {
 public:
  explicit RowDecoder(Json& row) : row_(row) {}

  // A string; null or any other kind fails.
  void text(std::string_view key, std::string& field);
  // Null gives absent, a string the text; anything else fails.
  void optional_text(std::string_view key, std::optional<std::string>& field);
  // An integer within the signed 64-bit range; a double (even 90.0), a string or null fails.
  void integer(std::string_view key, std::int64_t& field);
  void optional_integer(std::string_view key, std::optional<std::int64_t>& field);
  // Any number, as a double; anything else fails.
  void number(std::string_view key, double& field);
  void optional_number(std::string_view key, std::optional<double>& field);
  // Any JSON value, null included, taken unchanged.
  void value(std::string_view key, Json& field);
  // Null gives absent; any other value is taken unchanged.
  void optional_value(std::string_view key, std::optional<Json>& field);
  // The lenient boolean (json.h); never fails.
  void lenient_bool(std::string_view key, bool& field);

  // True when `key` is a member of the row.
  bool has(std::string_view key) const { return json_find(row_, key) != nullptr; }

  // The message of the first field that failed, or nothing.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // The member `key`, or a null value when the row lacks it. Rows hold their members in field order, so the
  // search starts after the member found last.
  Json& member(std::string_view key);

  template <class T>
  void take(Decoded<T> decoded, T& field) {
    if (decoded) {
      field = std::move(*decoded);
    } else {
      failure_ = std::move(decoded.error());
    }
  }

  Json& row_;
  std::size_t next_ = 0;
  Json missing_;
  std::optional<std::string> failure_;
};

// Every row of `table` (all its columns, in declaration order) decoded by `decode` (a function Json& ->
// Decoded<Record>) and handed to `on_record` (Record&&), in the order read, one at a time. The first row that
// does not decode gives `InvalidData` "bad {record} row: {message}" and ends the reading. A failure of the
// read itself is passed on.
template <class Record, class Decode, class OnRecord>
Result<void> visit_records(const Reader& reader, const TableSpec& table, const std::optional<SqlCondition>& condition,
                           std::string_view ordering, std::string_view record, Decode decode, OnRecord on_record) {
  return visit_rows(reader, table, column_names(table), condition, ordering, [&](Json& row) -> Result<void> {
    Decoded<Record> decoded = decode(row);
    if (!decoded) return fail(bad_row_error(record, decoded.error()));
    on_record(std::move(*decoded));
    return {};
  });
}

// The records `visit_records` reads, collected; no records when it fails.
template <class Record, class Decode>
Result<std::vector<Record>> read_records(const Reader& reader, const TableSpec& table,
                                         const std::optional<SqlCondition>& condition, std::string_view ordering,
                                         std::string_view record, Decode decode) {
  std::vector<Record> records;
  auto read = visit_records<Record>(reader, table, condition, ordering, record, decode,
                                    [&](Record&& decoded) { records.push_back(std::move(decoded)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return records;
}

// Ends a record decoder: the record, or the message of the field that failed.
template <class Record>
Decoded<Record> decoded_record(const RowDecoder& decoder, Record&& record) {
  if (decoder.failure()) return std::unexpected(*decoder.failure());
  return std::forward<Record>(record);
}

}  // namespace tolm::format
