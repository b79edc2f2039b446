#pragma once
// Stored vectors of a space, exactly as stored: what conversion copies from one file into another.

#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// One row of the `vectors` table, without its space (the caller knows it) and without decoding.
struct StoredVector {
  std::string target{};  // what the vector belongs to: "unit", "fragment", "figure" (other texts passed on)
  std::string id{};      // the id of that unit, fragment or figure
  Bytes data{};          // the stored encoding: dims elements of the space's dtype, unchecked
};

// Every vector of the space `space_id` (bound as text), ascending by target text, then by id text (binary
// order: "10" before "9"); empty for a space without vectors, an unknown id, or a file without a `vectors`
// table. `data` is the blob's bytes, a text's bytes, or nothing for NULL or a number; it is neither decoded
// nor checked against the space. A `target` or `id` cell that is not text fails with `Sqlite`. Generation-4
// targets read in their current names ("unidad" as "unit"), the order staying that of the stored texts.
Result<std::vector<StoredVector>> read_space_vectors(const Reader& reader, std::string_view space_id);

}  // namespace tolm::format
