#include "tolm/format/unit.h"

#include "record_json.h"
#include "row_decoder.h"
#include "table.h"

namespace tolm::format {

Json to_json(const Unit& unit) {
  Json object = Json::object();
  object["id"] = unit.id;
  object["document"] = unit.document;
  object["ord"] = json_integer(unit.ord);
  object["anchor"] = unit.anchor;
  object["text"] = unit.text;
  object["notes"] = json_or_null(unit.notes);
  object["header"] = json_or_null(unit.header);
  object["footer"] = json_or_null(unit.footer);
  object["image"] = json_or_null(unit.image);
  object["thumbnail"] = json_or_null(unit.thumbnail);
  object["reader"] = unit.reader;
  object["confidence"] = json_double(unit.confidence);
  object["printed"] = json_or_null(unit.printed);
  object["t0"] = json_or_null(unit.t0);
  object["t1"] = json_or_null(unit.t1);
  object["words"] = json_or_null(unit.words);
  return object;
}

namespace {

Decoded<Unit> decode_unit(Json& row) {
  RowDecoder row_decoder(row);
  Unit unit;
  row_decoder.text("id", unit.id);
  row_decoder.text("document", unit.document);
  row_decoder.integer("ord", unit.ord);
  row_decoder.value("anchor", unit.anchor);
  row_decoder.text("text", unit.text);
  row_decoder.optional_value("notes", unit.notes);
  row_decoder.optional_text("header", unit.header);
  row_decoder.optional_text("footer", unit.footer);
  row_decoder.optional_text("image", unit.image);
  row_decoder.optional_text("thumbnail", unit.thumbnail);
  row_decoder.text("reader", unit.reader);
  row_decoder.number("confidence", unit.confidence);
  row_decoder.optional_text("printed", unit.printed);
  row_decoder.optional_number("t0", unit.t0);
  row_decoder.optional_number("t1", unit.t1);
  row_decoder.optional_value("words", unit.words);
  return decoded_record(row_decoder, std::move(unit));
}

Result<std::vector<Unit>> read_unit_rows(const Reader& reader, const std::optional<SqlCondition>& condition,
                                         std::string_view ordering) {
  return read_records<Unit>(reader, units_table, condition, ordering, "unit", decode_unit);
}

}  // namespace

Result<std::vector<Unit>> read_units(const Reader& reader) { return read_unit_rows(reader, std::nullopt, "ord, id"); }

Result<std::optional<Unit>> read_unit_at(const Reader& reader, std::int64_t position) {
  if (reader.dialect() == Dialect::Legacy) {
    // Generation-4 positions are ranks that exist only once every unit has been read.
    auto units = read_units(reader);
    if (!units) return std::unexpected(std::move(units.error()));
    for (Unit& unit : *units) {
      if (unit.ord == position) return std::optional<Unit>(std::move(unit));
    }
    return std::optional<Unit>();
  }
  SqlCondition condition{column_expr(reader, units_table, "ord") + " = ?1", {position}};
  auto units = read_unit_rows(reader, condition, "id");
  if (!units) return std::unexpected(std::move(units.error()));
  if (units->empty()) return std::optional<Unit>();
  return std::optional<Unit>(std::move(units->front()));
}

}  // namespace tolm::format
