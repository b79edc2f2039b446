#pragma once
// Stored vectors of a space, exactly as stored: what conversion copies from one file into another.

#include <string>

#include "tolm/format/bytes.h"

namespace tolm::format {

// One row of the `vectors` table, without its space (the caller knows it) and without decoding.
struct StoredVector {
  std::string target{};  // what the vector belongs to: "unit", "fragment", "figure" (other texts passed on)
  std::string id{};      // the id of that unit, fragment or figure
  Bytes data{};          // the stored encoding: dims elements of the space's dtype, unchecked
};

}  // namespace tolm::format
