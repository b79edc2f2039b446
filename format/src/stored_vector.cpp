/*
 * Reads the stored vectors of one space into owned values, finding the file's own table and column
 * names through the alias helpers. A file without the vectors table gives an empty list, while a
 * failed prepare, bind, step or text cell gives an error and no partial list.
 */
#include "tolm/format/stored_vector.h"

#include <fmt/format.h>

#include "cells.h"
#include "reader_impl.h"
#include "table.h"
#include "tolm/format/vector.h"

namespace tolm::format {

Result<std::vector<StoredVector>> read_space_vectors(const Reader& reader, std::string_view space_id) {
  std::vector<StoredVector> vectors;
  const TableColumns* table = table_columns(reader, vectors_table.name);
  if (table == nullptr) return vectors;
  auto column = [&](std::string_view name) { return column_expr(reader, vectors_table, name); };
  auto statement = reader.impl().connection.prepare(
      fmt::format("SELECT {0}, {1}, {2} FROM {3} WHERE {4} = ?1 ORDER BY {0}, {1}", column("target"), column("id"),
                  column("data"), sql_identifier(table->name), column("space")));
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, std::string(space_id)); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto read = each_row(*statement, [&](const Statement& row) -> Result<void> {
    auto target = text_cell(row, 0, "target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto id = text_cell(row, 1, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    vectors.push_back({std::move(*target), std::move(*id), bytes_cell(row, 2)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // SQLite has already sorted by the stored target, so a generation-4 list keeps the order of the
  // old names even where the new names would sort differently.
  if (reader.dialect() == Dialect::Legacy) {
    for (StoredVector& vector : vectors) vector.target = current_target_name(vector.target);
  }
  return vectors;
}

}  // namespace tolm::format
