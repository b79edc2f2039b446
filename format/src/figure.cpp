#include "tolm/format/figure.h"

#include "record_json.h"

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

}  // namespace tolm::format
