/*
 * Reads cells of a SQLite row by the storage class they really have. The text readers fail on
 * another class instead of converting it, while the byte readers take a blob or text and treat the
 * rest as empty.
 */
#include "cells.h"

#include <fmt/format.h>

namespace tolm::format {
namespace {

std::string_view storage_class_name(SqlType type) {
  switch (type) {
    case SqlType::Null: return "null";
    case SqlType::Integer: return "an integer";
    case SqlType::Real: return "a real";
    case SqlType::Text: return "text";
    case SqlType::Blob: return "a blob";
  }
  return "nothing";
}

FormatError column_type_error(int column, std::string_view name, SqlType found) {
  return {FormatErrorKind::Sqlite,
          fmt::format("column {} ({}) holds {}, expected text", column, name, storage_class_name(found))};
}

}  // namespace

Result<std::string> text_cell(const Statement& row, int column, std::string_view name) {
  SqlType type = row.column_type(column);
  if (type != SqlType::Text) return fail(column_type_error(column, name, type));
  return std::string(row.column_text(column));
}

Result<std::string> optional_text_cell(const Statement& row, int column, std::string_view name) {
  // NULL turns into an empty string, so the caller cannot tell it from empty text.
  if (row.column_type(column) == SqlType::Null) return std::string();
  return text_cell(row, column, name);
}

// Copies nothing: the span points at the memory the row hands out. Use bytes_cell for bytes that
// must outlast it.
std::span<const std::uint8_t> bytes_cell_view(const Statement& row, int column) {
  switch (row.column_type(column)) {
    case SqlType::Blob: return row.column_blob(column);
    case SqlType::Text: {
      std::string_view text = row.column_text(column);
      return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    // NULL and numbers look the same as an empty blob.
    default: return {};
  }
}

Bytes bytes_cell(const Statement& row, int column) {
  auto bytes = bytes_cell_view(row, column);
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace tolm::format
