#include "tolm/json/json.h"

#include <fmt/format.h>

namespace tolm::json {
namespace {

// Thrown by the parser's callback on the first array or object past the limit: the parse stops there.
struct TooDeep {};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string refusal(std::string_view what, const Value& found, std::string_view expected) {
  return fmt::format("invalid {}: {}, expected {}", what, describe(found), expected);
}

}  // namespace

std::string too_deep(std::size_t max_depth) { return fmt::format("JSON nested deeper than {} levels", max_depth); }

ParseError syntax_error(std::size_t byte, std::string_view what) {
  // nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error …";
  // the prefix in brackets is its own business, the place is said once more by callers that want it.
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  std::string_view place;
  std::string_view reason = what;
  if (reason.starts_with("parse error")) {
    if (const auto colon = reason.find(": "); colon != std::string_view::npos) {
      place = reason.substr(0, colon + 2);
      reason.remove_prefix(colon + 2);
    }
  }
  // A whole value followed by more than white space: nlohmann says what it read, and ends with this.
  if (reason.ends_with("; expected end of input")) reason = "trailing characters";
  return {std::string(place) + std::string(reason), std::string(reason), byte > 0 ? byte - 1 : 0};
}

std::expected<Value, ParseError> parse(std::string_view text, std::size_t max_depth, const ParseObserver& observe) {
  // nlohmann skips a byte-order mark silently; JSON text has none.
  if (text.starts_with(kByteOrderMark)) {
    const std::string reason = "byte-order mark before the JSON text";
    return std::unexpected(ParseError{reason + " at line 1, column 1", reason, 0});
  }
  const Value::parser_callback_t callback = [&](int depth, Value::parse_event_t event, Value& value) {
    // `depth` counts the containers already open around the one that starts.
    if ((event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth) {
      throw TooDeep{};
    }
    return observe ? observe(depth, event, value) : true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    const std::string reason = too_deep(max_depth);
    return std::unexpected(ParseError{reason, reason, 0});
  } catch (const Value::parse_error& e) {
    return std::unexpected(syntax_error(e.byte, e.what()));
  } catch (const Value::exception& e) {
    return std::unexpected(syntax_error(0, e.what()));
  }
}

Place place_of(std::string_view text, std::size_t offset) {
  Place place;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // a character's first byte, not a continuation byte
      ++place.column;
    }
  }
  return place;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", write_compact(value));
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", write_compact(value));
    case Value::value_t::string:
      return fmt::format("string {}", write_compact(value));
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "bytes";
    case Value::value_t::discarded:
      break;
  }
  return "nothing";
}

std::string invalid_type(const Value& found, std::string_view expected) { return refusal("type", found, expected); }

std::string invalid_value(const Value& found, std::string_view expected) { return refusal("value", found, expected); }

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string write_compact(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string write_indented(const Value& value, int indent) {
  return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

}  // namespace tolm::json
