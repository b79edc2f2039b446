/*
 * Reads, decodes, compares and writes JSON values for the library. The `json_to_*` functions
 * answer a value of the wrong kind with none or null, while the `decode_*` functions build on them
 * and return an error that names what was expected. An integer may be held as signed or unsigned,
 * and the conversions and `json_equal` hide that difference from callers. Parsing and writing are
 * passed on to `tolm::json`, with one depth limit for both ways of parsing.
 */
#include "tolm/format/json.h"

#include <cmath>
#include <limits>
#include <string>

#include "tolm/format/text.h"

namespace tolm::format {
namespace {

constexpr auto i64_max_unsigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

// Non-negative values are stored as unsigned and negative ones as signed, so 5 has one
// representation whatever C++ type it came from.
Json json_integer(std::int64_t value) {
  if (value >= 0) return Json(static_cast<std::uint64_t>(value));
  return Json(value);
}

Json json_double(double value) {
  // JSON has no notation for NaN or the infinities, so they become null.
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}

// True for both the signed and the unsigned kind; a float such as 1.0 is not an integer here.
bool json_is_integer(const Json& value) { return value.is_number_integer(); }

std::optional<std::int64_t> json_to_i64(const Json& value) {
  // The unsigned kind has to be tested first: `is_number_integer` is true for it too, and reading
  // it as signed would skip the range check. 9223372036854775808, one past the largest i64, gives
  // none.
  if (value.is_number_unsigned()) {
    auto u = value.get_ref<const Json::number_unsigned_t&>();
    if (u > i64_max_unsigned) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get_ref<const Json::number_integer_t&>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_to_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get_ref<const Json::number_unsigned_t&>();
  if (value.is_number_integer()) {
    auto i = value.get_ref<const Json::number_integer_t&>();
    // A negative number has no unsigned counterpart; the cast would wrap -1 to the largest u64.
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992.
std::optional<double> json_to_double(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
  if (value.is_number_integer()) return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
  if (value.is_number_float()) return value.get_ref<const Json::number_float_t&>();
  return std::nullopt;
}

// The pointer refers into `value`, so it holds only while that value lives and is not changed.
const std::string* json_to_string(const Json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

bool json_lenient_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // `json_to_double` has a result for every kind of number, which is what allows the dereference.
  if (value.is_number()) return *json_to_double(value) != 0.0;
  // "TRUE" and "1" are true; other texts, "yes" or "2" among them, are false.
  if (const std::string* text = json_to_string(value)) return *text == "1" || ascii_iequal(*text, "true");
  return false;
}

// A null pointer means that `value` is no object or lacks the key. A member that holds JSON null
// gives a non-null pointer, so callers can tell the two apart.
const Json* json_find(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  // ordered_json's object is a vector of pairs: a linear scan, no temporary key string.
  for (const auto& member : value.get_ref<const Json::object_t&>()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

// Makes a missing member read like one that is null. A found member is returned by reference into
// `value`, which must outlive its use.
const Json& json_member(const Json& value, std::string_view key) {
  static const Json null_value;
  const Json* found = json_find(value, key);
  return found ? *found : null_value;
}

Decoded<std::string> decode_string(const Json& value) {
  if (const std::string* text = json_to_string(value)) return *text;
  return std::unexpected(tolm::json::invalid_type(value, "a string"));
}

Decoded<std::optional<std::string>> decode_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (const std::string* text = json_to_string(value)) return std::optional<std::string>(*text);
  return std::unexpected(tolm::json::invalid_type(value, "a string or null"));
}

Decoded<std::int64_t> decode_i64(const Json& value) {
  if (auto number = json_to_i64(value)) return *number;
  // An unsigned number that gets here is above the i64 range: the right type with an unusable
  // value. Floats, even 3.0, fall through to the type error.
  if (value.is_number_unsigned()) {
    return std::unexpected(tolm::json::invalid_value(value, "i64"));
  }
  return std::unexpected(tolm::json::invalid_type(value, "i64"));
}

Decoded<std::optional<std::int64_t>> decode_optional_i64(const Json& value) {
  if (value.is_null()) return std::optional<std::int64_t>();
  auto number = decode_i64(value);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::int64_t>(*number);
}

Decoded<double> decode_double(const Json& value) {
  if (auto number = json_to_double(value)) return *number;
  return std::unexpected(tolm::json::invalid_type(value, "f64"));
}

Decoded<std::optional<double>> decode_optional_double(const Json& value) {
  if (value.is_null()) return std::optional<double>();
  auto number = decode_double(value);
  if (!number) return std::unexpected(number.error());
  return std::optional<double>(*number);
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    // Either kind against either kind: compare the mathematical integers.
    auto ua = json_to_u64(a);
    auto ub = json_to_u64(b);
    // If just one side fits u64, the other is negative and they differ. If neither fits, both are
    // negative and the signed comparison decides.
    if (ua || ub) return ua && ub && *ua == *ub;
    return json_to_i64(a) == json_to_i64(b);
  }
  // An integer never equals a float here: 1 and 1.0 differ.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float:
      return a.get_ref<const Json::number_float_t&>() == b.get_ref<const Json::number_float_t&>();
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // Keys are unique within an object, so equal sizes and a match for every member of `a` suffice.
      if (a.size() != b.size()) return false;
      // Members are matched by key, so their order does not matter, unlike that of array elements.
      for (const auto& member : a.get_ref<const Json::object_t&>()) {
        const Json* other = json_find(b, member.first);
        if (!other || !json_equal(member.second, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

Result<Json> parse_json(std::string_view text) {
  auto value = tolm::json::parse(text, json_max_depth);
  if (!value) return fail(FormatErrorKind::Json, std::move(value.error().text));
  return std::move(*value);
}

// For callers that need no reason for a failure: the parser's error text is dropped, where
// `parse_json` passes it on.
std::optional<Json> parse_json_cell(std::string_view text) {
  auto value = tolm::json::parse(text, json_max_depth);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string json_compact(const Json& value) { return tolm::json::write_compact(value); }

std::string json_indented(const Json& value, int indent) { return tolm::json::write_indented(value, indent); }

}  // namespace tolm::format
