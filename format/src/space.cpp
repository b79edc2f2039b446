#include "tolm/format/space.h"

#include "record_json.h"

namespace tolm::format {

Json to_json(const Space& space) {
  Json object = Json::object();
  object["id"] = space.id;
  object["provider"] = space.provider;
  object["model"] = space.model;
  object["version"] = json_or_null(space.version);
  object["dims"] = json_integer(space.dims);
  object["dtype"] = space.dtype;
  object["normalized"] = space.normalized;
  object["truncated_from"] = json_or_null(space.truncated_from);
  object["modalities"] = space.modalities;
  object["task_prefixes"] = json_or_null(space.task_prefixes);
  object["created"] = json_or_null(space.created);
  return object;
}

}  // namespace tolm::format
