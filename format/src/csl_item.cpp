/*
 * Finds the year element of a CSL-JSON item and converts between numbers and text without
 * overflow. Text that does not fit 64 bits is refused, while doubles and unsigned values are
 * clamped. The functions share no state and can be called in any order.
 */
#include "csl_item.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolm::format {
namespace {

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
// 2^63, the magnitude of the most negative signed 64-bit integer.
constexpr std::uint64_t i64_min_magnitude = std::uint64_t{1} << 63;

// The longest 64-bit values, such as -9223372036854775808, take 20 characters, so 24 always
// suffice and the error code needs no check. to_chars writes no NUL; `result.ptr` marks the end.
template <class Integer>
std::string integer_text(Integer value) {
  std::array<char, 24> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

// The result points into `item` and is valid only as long as it. [[2020, 5]] gives the element
// 2020, whose JSON type is left to the caller to check.
const Json* csl_year_part(const Json& item) {
  const Json* issued = json_find(item, "issued");
  if (!issued) return nullptr;
  const Json* parts = json_find(*issued, "date-parts");
  if (!parts || !parts->is_array() || parts->empty()) return nullptr;
  const Json& first = parts->front();
  if (!first.is_array() || first.empty()) return nullptr;
  return &first.front();
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text, bool allow_plus) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  } else if (allow_plus && !text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  // Also refuses a lone sign and a second one, as in "--5".
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read unsigned because 2^63, the magnitude of the lowest value, does not fit the signed type.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!negative) {
    if (magnitude > static_cast<std::uint64_t>(i64_max)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > i64_min_magnitude) return std::nullopt;
  // Handled apart, since negating 2^63 as a signed value is impossible.
  if (magnitude == i64_min_magnitude) return i64_min;
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> truncate_to_i64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Both bounds are exact doubles (±2^63); a cast outside them would be undefined.
  if (value >= 9223372036854775808.0) return i64_max;
  if (value <= -9223372036854775808.0) return i64_min;
  // The cast drops the fraction: -2.9 gives -2.
  return static_cast<std::int64_t>(value);
}

std::int64_t clamp_to_i64(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(i64_max) ? i64_max : static_cast<std::int64_t>(value);
}

std::string decimal_text(std::int64_t value) { return integer_text(value); }
std::string decimal_text(std::uint64_t value) { return integer_text(value); }

}  // namespace tolm::format
