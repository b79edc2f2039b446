#pragma once
// Reading a table's rows one at a time (not installed): what `select_rows` does, without collecting the rows.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "table.h"
#include "tolm/format/error.h"
#include "tolm/format/json.h"

namespace tolm::format {

// Takes one row; it may move values, or the whole row, out of it. A failure ends the reading.
using RowVisitor = std::function<Result<void>(Json& row)>;

// Reads rows exactly as `select_rows` does and hands each converted row to `on_row`, in the same order, as
// it is read (generation-4 units asked with "ord" only after all of them are read and ranked). The row object
// is reused for the next row, so that reading allocates no object per row. A missing table visits nothing.
// Fails with `Sqlite` or with the visitor's failure; the visitor's failure on a row that holds a NULL in a
// column the file's schema declares NOT NULL, which no SQLite writer leaves, is passed up as the file's damage
// (`FormatError::as_damage`: such a row is what a page overwritten in part reads as).
Result<void> visit_rows(const Reader& reader, const TableSpec& table, std::span<const std::string_view> columns,
                        const std::optional<SqlCondition>& condition, std::string_view ordering,
                        const RowVisitor& on_row);

// Takes one row as SQLite's cells, readable until the visitor returns. A failure ends the reading.
using CellVisitor = std::function<Result<void>(const Statement& cells)>;

// Steps through the rows `visit_rows` reads, as the same statement reads them (the same pages, the same
// failures of SQLite), but hands `on_row` the cells of each, made into no JSON and not converted from
// generation 4: for a reader that needs no more than each cell's storage class. A visitor's failure on a row
// that breaks the file's schema is the file's damage, as in `visit_rows`.
Result<void> visit_cells(const Reader& reader, const TableSpec& table, std::span<const std::string_view> columns,
                         const std::optional<SqlCondition>& condition, std::string_view ordering,
                         const CellVisitor& on_row);

}  // namespace tolm::format
