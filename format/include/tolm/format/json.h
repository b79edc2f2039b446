#pragma once
// The format library's JSON, over the system's strict JSON layer (`tolm/json/json.h`, which parses, names
// values in refusals and writes). Every reader and writer of the library, and every caller that hands JSON
// to it, goes through these helpers rather than through nlohmann's own accessors:
//
// - Object members keep their insertion order (`Json` is `tolm::json::Value`, nlohmann::ordered_json).
// - Three kinds of number stay apart: unsigned 64-bit integer (every non-negative integer), signed 64-bit
//   integer (negative integers only) and double. The parser already reads "5" as unsigned, "-5" as signed,
//   "5.0" and "1e3" as doubles; build integers with `json_integer` so code-made values follow the same rule.
// - Integer accessors are strict: a double is never an integer (not even 90.0), an unsigned value above
//   2^63 - 1 is no signed integer (no silent wrap), and nothing is truncated (3.5 is no integer).
// - Machine numbers are written with std::to_chars and read with std::from_chars, never through printf or
//   streams, whose output follows the process locale (GTK may set one with a decimal comma).
//
// All functions are pure and thread-safe; none throws except for memory exhaustion.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/format/error.h"
#include "tolm/json/json.h"

namespace tolm::format {

using Json = tolm::json::Value;

// ---------------------------------------------------------------------------------------------------------
// Building numbers

// An integer of the kind the format uses: the unsigned kind when `value >= 0`, the signed kind otherwise.
Json json_integer(std::int64_t value);

// A double, or null when `value` is NaN or infinite (the records write non-finite doubles as null).
Json json_double(double value);

// ---------------------------------------------------------------------------------------------------------
// Strict reading. Each returns nothing (or nullptr) when the value is not of the asked kind; none converts
// between strings and numbers.

// True for both integer kinds; false for every double, even one without a fractional part.
bool json_is_integer(const Json& value);

// An integer of either kind within the signed 64-bit range.
std::optional<std::int64_t> json_to_i64(const Json& value);

// A non-negative integer of either kind (a signed-kind value >= 0, as code may build one, is accepted).
std::optional<std::uint64_t> json_to_u64(const Json& value);

// Any number, integers converted to the nearest double.
std::optional<double> json_to_double(const Json& value);

// The string, or nullptr when the value is no string. The pointer lives as long as `value` is unchanged.
const std::string* json_to_string(const Json& value);

// The lenient boolean of flag columns; never fails. A boolean is itself; a number is true when not zero; a
// string is true when it is exactly "1" or "true" in any ASCII letter case (so "0", "yes" and "" are false);
// null, arrays and objects are false.
bool json_lenient_bool(const Json& value);

// The member `key` of an object, or nullptr when `value` is no object or has no such member.
const Json* json_find(const Json& value, std::string_view key);

// Like `json_find`, but a missing member (or a non-object) reads as JSON null.
const Json& json_member(const Json& value, std::string_view key);

// ---------------------------------------------------------------------------------------------------------
// Decoding record fields. Failure is the decoder's message, which the record readers put into
// "bad {} row: {}": `tolm::json::invalid_type` for a value of the wrong JSON kind (null included) and
// `tolm::json::invalid_value` for an integer outside the signed 64-bit range.

template <class T>
using Decoded = std::expected<T, std::string>;

Decoded<std::string> decode_string(const Json& value);               // a string
Decoded<std::optional<std::string>> decode_optional_string(const Json& value);  // null, or a string
Decoded<std::int64_t> decode_i64(const Json& value);                 // an integer in the signed range
Decoded<std::optional<std::int64_t>> decode_optional_i64(const Json& value);    // null, or as decode_i64
Decoded<double> decode_double(const Json& value);                    // any number
Decoded<std::optional<double>> decode_optional_double(const Json& value);       // null, or any number

// ---------------------------------------------------------------------------------------------------------
// Equality of JSON values as the format defines it (structural): same kind; strings by bytes; booleans by
// value; numbers equal only when both are integers of equal value (of either integer kind) or both are
// doubles that compare equal, so the integer 1 and the double 1.0 differ; arrays element by element, in
// order; objects as sets of members with equal values, regardless of member order.
// nlohmann's operator== differs on the last two points and must not be used for the format's values.
bool json_equal(const Json& a, const Json& b);

// ---------------------------------------------------------------------------------------------------------
// Parsing

// Deepest nesting of arrays and objects the parser accepts: a document nested 128 levels deep parses, one
// nested 129 levels does not.
inline constexpr std::size_t json_max_depth = 128;

// Parses one JSON document (surrounding white space allowed). Fails with `Json` and the reader's message on
// a syntax error, invalid UTF-8, a number out of the double range, a leading byte-order mark, or nesting
// deeper than `json_max_depth` (`tolm::json::parse`).
Result<Json> parse_json(std::string_view text);

// Parses a JSON-text cell ("anchor", "metadata", "notes"...) by the rules of `parse_json`; nothing when the
// text does not parse, in which case readers keep the cell as its text.
std::optional<Json> parse_json_cell(std::string_view text);

// ---------------------------------------------------------------------------------------------------------
// Writing

// Compact JSON text: no white space, members in insertion order, doubles in their shortest round-trip form
// ("3.0", "12.5", "1e+16"), NaN and infinities as null. Never fails: invalid UTF-8 inside strings is written
// as U+FFFD. This is the text of JSON-text cells and of numbers shown as text.
std::string json_compact(const Json& value);

// The same text laid out for people: each member and element on its own line, indented by `indent` blanks
// per level (files people open, such as exported references). Never fails, as `json_compact`.
std::string json_indented(const Json& value, int indent);

}  // namespace tolm::format
