#pragma once
// Reading typed cells of a statement's current row where a record needs a given storage class (not
// installed). Readers that go through `select_rows` get JSON instead; these serve the blob and stored-vector
// readers, which read their cells directly.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sqlite.h"
#include "tolm/format/bytes.h"
#include "tolm/format/error.h"

namespace tolm::format {

// A text cell. Any other storage class, NULL included, fails with `Sqlite`
// "column {index} ({name}) holds {class}, expected text".
Result<std::string> text_cell(const Statement& row, int column, std::string_view name);

// A text cell, or "" for NULL; an integer, real or blob fails as in `text_cell`.
Result<std::string> optional_text_cell(const Statement& row, int column, std::string_view name);

// The bytes of a blob or text cell (text as its UTF-8 bytes); no bytes for NULL, an integer or a real. The
// view lives until the next step or reset.
std::span<const std::uint8_t> bytes_cell_view(const Statement& row, int column);

// `bytes_cell_view`, copied.
Bytes bytes_cell(const Statement& row, int column);

// Steps `statement` through its remaining rows, calling `on_row(const Statement&) -> Result<void>` for each;
// the first failure of either ends the walk.
template <class OnRow>
Result<void> each_row(Statement& statement, OnRow&& on_row) {
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    if (auto done = on_row(static_cast<const Statement&>(statement)); !done) return done;
  }
}

}  // namespace tolm::format
