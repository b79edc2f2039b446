#include "tolm/format/document.h"

#include "record_json.h"

namespace tolm::format {

Json to_json(const Document& document) {
  Json object = Json::object();
  object["id"] = document.id;
  object["kind"] = document.kind;
  object["metadata"] = document.metadata;
  object["source_sha256"] = document.source_sha256;
  object["source_ref"] = json_or_null(document.source_ref);
  object["mime"] = document.mime;
  object["bytes"] = json_integer(document.bytes);
  object["unit_count"] = json_integer(document.unit_count);
  object["duration"] = json_or_null(document.duration);
  object["created"] = document.created;
  object["updated"] = document.updated;
  object["title"] = json_or_null(document.title);
  object["authors"] = json_or_null(document.authors);
  object["year"] = json_or_null(document.year);
  object["language"] = json_or_null(document.language);
  object["rights"] = json_or_null(document.rights);
  return object;
}

}  // namespace tolm::format
