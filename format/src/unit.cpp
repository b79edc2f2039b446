#include "tolm/format/unit.h"

#include "record_json.h"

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

}  // namespace tolm::format
