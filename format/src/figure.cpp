/*
 * Turns figure and provenance records into JSON and reads both back from a document's tables. One
 * tuple for each type pairs names with members, and encoding and decoding both go through it, so
 * the two directions cannot drift apart. The readers hand the shared record functions a table, a
 * column list, a label and a decoder.
 */
#include "tolm/format/figure.h"

#include "record_fields.h"
#include "table.h"

namespace tolm::format {

namespace {

// The fields of a Figure row and of its JSON form, in order.
const auto figure_fields = std::tuple(
    field("id", &Figure::id),
    field("document", &Figure::document),
    field("unit", &Figure::unit),
    field("image", &Figure::image),
    field("caption", &Figure::caption),
    field("description", &Figure::description),
    field("anchor", &Figure::anchor));

// The fields of a Provenance row and of its JSON form, in order.
const auto provenance_fields = std::tuple(
    field("document", &Provenance::document),
    field("stage", &Provenance::stage),
    field("provider", &Provenance::provider),
    field("model", &Provenance::model),
    field("detail", &Provenance::detail),
    field("ms", &Provenance::ms),
    field("at", &Provenance::at));

}  // namespace

Json to_json(const Figure& figure) { return record_to_json(figure, figure_fields); }

Json to_json(const Provenance& provenance) { return record_to_json(provenance, provenance_fields); }

namespace {

Decoded<Figure> decode_figure(Json& row) { return decode_record(row, figure_fields); }

Decoded<Provenance> decode_provenance(Json& row) { return decode_record(row, provenance_fields); }

}  // namespace

Result<std::vector<Figure>> read_figures(const Reader& reader) {
  return read_records<Figure>(reader, figures_table, std::nullopt, "id", "figure", decode_figure);
}

Result<std::size_t> count_figures(const Reader& reader) {
  // Passes the same table, column, label and decoder as read_figures; keep the two calls in step,
  // so that the count and the list speak of the same rows.
  return count_records<Figure>(reader, figures_table, std::nullopt, "id", "figure", decode_figure, figure_fields);
}

Result<std::vector<Provenance>> read_provenance(const Reader& reader) {
  // The column list begins with at and names every other field but document, so rows that share a
  // time still differ here unless they agree in all of these.
  return read_records<Provenance>(reader, provenance_table, std::nullopt, "at, stage, provider, model, detail, ms",
                                  "provenance", decode_provenance);
}

}  // namespace tolm::format
