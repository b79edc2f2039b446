#pragma once
// Readings of CSL-JSON items shared by short citations and reference export (not installed).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/format/json.h"

namespace tolm::format {

// The first element of the first element of "issued"."date-parts" (the year of the first date), or nullptr
// when "issued" is no object, "date-parts" no non-empty array or its first element no non-empty array.
const Json* csl_year_part(const Json& item);

// An optional sign followed by one or more ASCII digits, the whole text, read as a signed 64-bit integer;
// nothing when the text has any other form or the value does not fit. "+" is accepted only when
// `allow_plus` is set; leading zeros are accepted ("0042" gives 42).
std::optional<std::int64_t> parse_signed_decimal(std::string_view text, bool allow_plus);

// `value` cut toward zero and clamped to the signed 64-bit range; nothing when it is not finite.
std::optional<std::int64_t> truncate_to_i64(double value);

// An unsigned value clamped to the signed 64-bit range.
std::int64_t clamp_to_i64(std::uint64_t value);

// The decimal digits of `value` ("-43" for -43).
std::string decimal_text(std::int64_t value);
std::string decimal_text(std::uint64_t value);

}  // namespace tolm::format
