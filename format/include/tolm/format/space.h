#pragma once
// Vector spaces: the record naming the embedding model and storage encoding of a document's vectors, its
// readers and helpers. JSON forms follow document.h.

#include <cstdint>
#include <optional>
#include <string>

#include "tolm/format/json.h"

namespace tolm::format {

// One embedding space. The field order is that of the columns of `spaces` and of the keys of the JSON form.
struct Space {
  std::string id{};                              // identifier; every row of `vectors` names its space by it
  std::string provider{};                        // e.g. "google"
  std::string model{};                           // e.g. "gemini-embedding-2"
  std::optional<std::string> version{};          // model version
  std::int64_t dims = 0;                         // elements per vector (may be stored negative; kept as stored)
  std::string dtype = "f32";                     // element encoding text: "f32", "f16" or "i8" (vector.h)
  bool normalized = true;                        // stored vectors have unit length
  std::optional<std::int64_t> truncated_from{};  // the model's native dimension count, when shortened to dims
  Json modalities{};                             // normally an array of texts such as "text"; null stays null
  std::optional<Json> task_prefixes{};           // what the engine recorded for its task prefixes
  std::optional<std::string> created{};          // UTC timestamp text
};

// {"id", "provider", "model", "version", "dims", "dtype", "normalized", "truncated_from", "modalities",
//  "task_prefixes", "created"}: all 11 keys; `normalized` as true or false.
Json to_json(const Space& space);

}  // namespace tolm::format
