#include "tolm/format/section.h"

#include "record_json.h"

namespace tolm::format {

Json to_json(const Section& section) {
  Json object = Json::object();
  object["id"] = section.id;
  object["document"] = section.document;
  object["parent"] = json_or_null(section.parent);
  object["level"] = json_integer(section.level);
  object["title"] = section.title;
  object["unit_from"] = section.unit_from;
  object["unit_to"] = json_or_null(section.unit_to);
  object["summary"] = json_or_null(section.summary);
  return object;
}

Json to_json(const Fragment& fragment) {
  Json object = Json::object();
  object["n"] = json_integer(fragment.n);
  object["id"] = fragment.id;
  object["document"] = fragment.document;
  object["unit"] = fragment.unit;
  object["ord"] = json_integer(fragment.ord);
  object["text"] = fragment.text;
  object["context"] = fragment.context;
  object["section"] = json_or_null(fragment.section);
  object["anchor"] = fragment.anchor;
  object["anchor_end"] = json_or_null(fragment.anchor_end);
  object["search_text"] = json_or_null(fragment.search_text);
  return object;
}

}  // namespace tolm::format
