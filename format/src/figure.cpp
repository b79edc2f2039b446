#include "tolm/format/figure.h"

#include "record_json.h"
#include "row_decoder.h"
#include "table.h"

namespace tolm::format {

Json to_json(const Figure& figure) {
  Json object = Json::object();
  object["id"] = figure.id;
  object["document"] = figure.document;
  object["unit"] = figure.unit;
  object["image"] = figure.image;
  object["caption"] = json_or_null(figure.caption);
  object["description"] = json_or_null(figure.description);
  object["anchor"] = figure.anchor;
  return object;
}

Json to_json(const Provenance& provenance) {
  Json object = Json::object();
  object["document"] = provenance.document;
  object["stage"] = provenance.stage;
  object["provider"] = json_or_null(provenance.provider);
  object["model"] = json_or_null(provenance.model);
  object["detail"] = json_or_null(provenance.detail);
  object["ms"] = json_or_null(provenance.ms);
  object["at"] = provenance.at;
  return object;
}

namespace {

Decoded<Figure> decode_figure(Json& row) {
  RowDecoder row_decoder(row);
  Figure figure;
  row_decoder.text("id", figure.id);
  row_decoder.text("document", figure.document);
  row_decoder.text("unit", figure.unit);
  row_decoder.text("image", figure.image);
  row_decoder.optional_text("caption", figure.caption);
  row_decoder.optional_text("description", figure.description);
  row_decoder.value("anchor", figure.anchor);
  return decoded_record(row_decoder, std::move(figure));
}

Decoded<Provenance> decode_provenance(Json& row) {
  RowDecoder row_decoder(row);
  Provenance provenance;
  row_decoder.text("document", provenance.document);
  row_decoder.text("stage", provenance.stage);
  row_decoder.optional_text("provider", provenance.provider);
  row_decoder.optional_text("model", provenance.model);
  row_decoder.optional_value("detail", provenance.detail);
  row_decoder.optional_integer("ms", provenance.ms);
  row_decoder.text("at", provenance.at);
  return decoded_record(row_decoder, std::move(provenance));
}

}  // namespace

Result<std::vector<Figure>> read_figures(const Reader& reader) {
  return read_records<Figure>(reader, figures_table, std::nullopt, "id", "figure", decode_figure);
}

Result<std::size_t> count_figures(const Reader& reader) {
  return count_records<Figure>(reader, figures_table, std::nullopt, "id", "figure", decode_figure);
}

Result<std::vector<Provenance>> read_provenance(const Reader& reader) {
  return read_records<Provenance>(reader, provenance_table, std::nullopt, "at, stage, provider, model, detail, ms",
                                  "provenance", decode_provenance);
}

}  // namespace tolm::format
