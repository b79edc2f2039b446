/*
 * Reads the units of a document into `Unit` records and writes them back as JSON. One field list,
 * `unit_fields`, drives both directions and the counting, so a column added there reaches all of
 * them. Rows come through the table layer, which already gives generation-4 files the current
 * names and ranks.
 */
#include "tolm/format/unit.h"

#include "record_fields.h"
#include "table.h"

namespace tolm::format {

namespace {

// The fields of a Unit row and of its JSON form, in order.
const auto unit_fields = std::tuple(
    field("id", &Unit::id),
    field("document", &Unit::document),
    field("ord", &Unit::ord),
    field("anchor", &Unit::anchor),
    field("text", &Unit::text),
    field("notes", &Unit::notes),
    field("header", &Unit::header),
    field("footer", &Unit::footer),
    field("image", &Unit::image),
    field("thumbnail", &Unit::thumbnail),
    field("reader", &Unit::reader),
    field("confidence", &Unit::confidence),
    field("printed", &Unit::printed),
    field("t0", &Unit::t0),
    field("t1", &Unit::t1),
    field("words", &Unit::words));

}  // namespace

Json to_json(const Unit& unit) { return record_to_json(unit, unit_fields); }

namespace {

Decoded<Unit> decode_unit(Json& row) { return decode_record(row, unit_fields); }

Result<std::vector<Unit>> read_unit_rows(const Reader& reader, const std::optional<SqlCondition>& condition,
                                         std::string_view ordering) {
  return read_records<Unit>(reader, units_table, condition, ordering, "unit", decode_unit);
}

}  // namespace

Result<std::vector<Unit>> read_units(const Reader& reader) { return read_unit_rows(reader, std::nullopt, "ord, id"); }

Result<std::size_t> count_units(const Reader& reader) {
  return count_records<Unit>(reader, units_table, std::nullopt, "ord, id", "unit", decode_unit, unit_fields);
}

Result<std::optional<Unit>> read_unit_at(const Reader& reader, std::int64_t position) {
  if (reader.dialect() == Dialect::Legacy) {
    // Generation-4 positions are ranks that exist only once every unit has been read.
    auto units = read_units(reader);
    if (!units) return std::unexpected(std::move(units.error()));
    for (Unit& unit : *units) {
      // The ranks run 1..N without repeats, so the first match is the only one.
      if (unit.ord == position) return std::optional<Unit>(std::move(unit));
    }
    return std::optional<Unit>();
  }
  // When the file lacks the column, the expression is "NULL", and NULL = ?1 holds for no row: the
  // result is then empty, not an error.
  SqlCondition condition{column_expr(reader, units_table, "ord") + " = ?1", {position}};
  // Should several units share one position, this order makes the one with the lowest id the
  // answer each time.
  auto units = read_unit_rows(reader, condition, "id");
  if (!units) return std::unexpected(std::move(units.error()));
  // A position without a unit is an ordinary empty result; only a failed read or decoding is an
  // error.
  if (units->empty()) return std::optional<Unit>();
  return std::optional<Unit>(std::move(units->front()));
}

}  // namespace tolm::format
