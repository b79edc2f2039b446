#pragma once
// Writing the optional fields of records into their JSON forms (not installed): an absent value is null.

#include <cstdint>
#include <optional>
#include <string>

#include "tolm/format/json.h"

namespace tolm::format {

inline Json json_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }
inline Json json_or_null(const std::optional<std::int64_t>& value) {
  return value ? json_integer(*value) : Json();
}
inline Json json_or_null(const std::optional<double>& value) { return value ? json_double(*value) : Json(); }
inline Json json_or_null(const std::optional<Json>& value) { return value ? *value : Json(); }

}  // namespace tolm::format
