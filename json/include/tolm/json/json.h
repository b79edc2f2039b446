#pragma once
// Strict JSON, one layer for every reader and writer of the system: the format library, the inference
// library and the program read and write JSON through these helpers, name a value that does not fit the
// same way and refuse it with the same texts.
//
// - Object members keep their insertion order (`Value` is nlohmann::ordered_json).
// - Numbers keep the parser's three kinds: unsigned 64-bit integer (every non-negative integer), signed
//   64-bit integer (negative integers only) and double ("5.0", "1e3", and integers beyond the 64-bit range).
// - Parsing refuses a leading byte-order mark, comments, invalid UTF-8, numbers beyond the double range,
//   anything after the value, and nesting deeper than the caller's limit (as soon as the parse reaches it,
//   so no value that deep is ever built: copying, comparing and destroying a value recurse once per level).
//
// All functions are pure and thread-safe; none throws except for memory exhaustion.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolm::json {

using Value = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------------------
// Parsing

struct ParseError {
  // The reader's message with its place: "parse error at line 1, column 3: syntax error while parsing
  // value - …", "parse error at line 1, column 4: trailing characters" (anything but white space after the
  // value), "byte-order mark before the JSON text at line 1, column 1", or `too_deep`'s text (no place).
  std::string text;
  // The message alone, without the place.
  std::string reason;
  // Byte offset in the text of the character the reader refused (0 for an empty text).
  std::size_t offset = 0;
};

// The refusal of a text nested deeper than `max_depth` arrays and objects: "JSON nested deeper than {}
// levels".
std::string too_deep(std::size_t max_depth);

// Called for each parse event as nlohmann's parser callback is (the depth counts the containers open around
// the event); answering false drops the value just read.
using ParseObserver = std::function<bool(int depth, Value::parse_event_t event, Value& value)>;

// Parses one JSON text (white space around it allowed). A text nested `max_depth` levels deep parses, one
// nested `max_depth + 1` does not.
std::expected<Value, ParseError> parse(std::string_view text, std::size_t max_depth,
                                       const ParseObserver& observe = nullptr);

// The error of a parse that nlohmann refused: `what` is its exception's text, `byte` its position (the count
// of bytes read up to and including the refused one).
ParseError syntax_error(std::size_t byte, std::string_view what);

// Line and column, both from 1, of a byte offset in a text; columns count characters, not bytes.
struct Place {
  std::size_t line = 1;
  std::size_t column = 1;
};
Place place_of(std::string_view text, std::size_t offset);

// ---------------------------------------------------------------------------------------------------------
// Refusals of a value that does not fit what a reader expects

// How a refusal names a value: "null", "boolean `true`", "integer `-5`", "floating point `3.5`" (the number
// as `write_compact` writes it: "3.0", "1e+16", "1.2345678901234568e+20"), "string \"abc\"" (the string as
// JSON), "sequence" or "map".
std::string describe(const Value& value);

// "invalid type: {found}, expected {expected}": a value of the wrong JSON kind, null included.
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}": a value of the right kind out of range.
std::string invalid_value(const Value& found, std::string_view expected);
// "missing field `{name}`" and "duplicate field `{name}`": a record's member absent, or given twice.
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// ---------------------------------------------------------------------------------------------------------
// Writing

// Compact JSON text: no white space, members in insertion order, every character written as itself except
// what JSON must escape, doubles in their shortest round-trip form with a fraction or an exponent ("3.0",
// "12.5", "1e+16"), NaN and infinities as null, invalid UTF-8 inside strings as U+FFFD. Independent of the
// process locale. Never fails.
std::string write_compact(const Value& value);

// The same text laid out for people: each member and element on its own line, indented by `indent` blanks
// per level. Never fails, as `write_compact`.
std::string write_indented(const Value& value, int indent);

}  // namespace tolm::json
