#pragma once
// How the validator reads cells (not installed). The validator reads tables with its own SQL so that a
// damaged row becomes an issue instead of failing a read: a cell of another storage class than the one
// asked for reads as NULL, and a row whose id cannot be read as text is left out.

#include <cstdint>
#include <optional>
#include <string>

#include "sqlite.h"

namespace tolm::format::validate_cells {

// A TEXT cell's bytes; none for NULL and every other storage class.
inline std::optional<std::string> text(const Statement& row, int column) {
  if (row.column_type(column) != SqlType::Text) return std::nullopt;
  return std::string(row.column_text(column));
}

// A TEXT cell's bytes, or "" for NULL; none for the other storage classes (the row is to be left out).
inline std::optional<std::string> id(const Statement& row, int column) {
  if (row.column_type(column) == SqlType::Null) return std::string();
  return text(row, column);
}

// An INTEGER cell's value; none for NULL and every other storage class.
inline std::optional<std::int64_t> integer(const Statement& row, int column) {
  if (row.column_type(column) != SqlType::Integer) return std::nullopt;
  return row.column_int64(column);
}

}  // namespace tolm::format::validate_cells
