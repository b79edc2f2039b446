#pragma once
// Vector spaces: the record naming the embedding model and storage encoding of a document's vectors, its
// readers and helpers. JSON forms follow document.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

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

// Every space by ascending `id` (binary order). Decoding: texts and integers strict (`dims` 384.5 fails, -1
// is kept), a `dtype` key the row lacks reads "f32", `normalized` by the lenient boolean, `modalities` any
// value, the other optional fields null as absent. A row that does not decode fails the whole read with
// `InvalidData` "bad space row: {decoder message}". Empty without a `spaces` table. Fails with `Sqlite`.
// Generation-4 spaces read with dtype "f32", no `truncated_from` or `task_prefixes`, and current modality
// names. Always reads the file.
Result<std::vector<Space>> read_spaces(const Reader& reader);

// The space whose `id` equals `id` byte for byte, or nothing. Failures of `read_spaces` are passed on.
Result<std::optional<Space>> find_space(const Reader& reader, std::string_view id);

// The spaces as the Reader's searches see them: what `read_spaces` answered the first time it succeeded for
// this Reader, kept for the Reader's life as its cached vectors are (the file is not expected to change under
// an open Reader). A failure is passed on and not kept: the next call reads the file again.
Result<std::vector<Space>> search_spaces(const Reader& reader);

// True when vectors of one space may be compared with vectors of the other: equal `provider`, `model`,
// `version` (both absent, or equal), `dims`, `normalized`, `truncated_from` (both absent, or equal) and
// `task_prefixes` (both absent, or structurally equal by `json_equal`: member order does not count, the
// integer 1 and the double 1.0 differ). `id`, `dtype`, `modalities` and `created` take no part.
bool same_space(const Space& a, const Space& b);

// The space of a text embedding engine: id "{model}@{dims}", the provider and model, dims (clamped to the
// signed 64-bit range), dtype "f32", normalized, modalities ["text"], every optional field absent.
Space new_text_space(std::string_view provider, std::string_view model, std::uint64_t dims);

}  // namespace tolm::format
