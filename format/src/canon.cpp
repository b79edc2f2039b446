/*
 * Writes JSON values as canonical text: no whitespace, object members sorted by UTF-16 code units,
 * floats rounded to six fraction digits. write_canonical_json walks arrays and objects recursively
 * and appends to one output string, handing numbers and strings to their own writers. canonicalize
 * applies the same rounding and member order but gives back a Json tree instead of text. Integers
 * are never rounded, and a float that is not finite becomes null on both paths.
 */
#include "tolm/format/canon.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tolm/format/text.h"

namespace tolm::format {
namespace {

// Doubles strictly below this in magnitude hold whole numbers exactly, so casting one to a 64-bit
// integer neither overflows nor loses a digit.
constexpr double two_pow_53 = 9007199254740992.0;

using Member = Json::object_t::value_type;

// Reads a UTF-8 text as a sequence of UTF-16 code units.
class Utf16Units {
 public:
  // Keeps only a view, so the text must outlive this object.
  explicit Utf16Units(std::string_view text) : text_(text) {}

  // False at the end of the text.
  bool next(char16_t& unit) {
    // A code point above U+FFFF takes two calls, and its second unit waits here. Zero can mean
    // "nothing waiting" because a trail unit is at least 0xDC00.
    if (trail_ != 0) {
      unit = trail_;
      trail_ = 0;
      return true;
    }
    if (pos_ >= text_.size()) return false;
    char32_t cp = utf8_next(text_, pos_);
    if (cp < 0x10000) {
      unit = static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600 here: the upper ten bits give 0xD83D, the lower ten 0xDE00.
      cp -= 0x10000;
      unit = static_cast<char16_t>(0xD800 + (cp >> 10));
      trail_ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char16_t trail_ = 0;
};

// Sorts pointers, so no member is copied; they stay valid only while `object` lives and is not
// changed. `object` must hold a JSON object.
std::vector<const Member*> members_in_canonical_order(const Json& object) {
  const auto& members = object.get_ref<const Json::object_t&>();
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const Member& member : members) order.push_back(&member);
  std::sort(order.begin(), order.end(),
            [](const Member* a, const Member* b) { return compare_utf16(a->first, b->first) < 0; });
  return order;
}

// The double as the canonical text holds it: rounded to six fraction digits, zero made positive.
double canonical_double(double value) {
  double rounded = round_fraction_digits(value, 6);
  // -0.0 compares equal to 0.0, so -0.0000001, which rounds to -0.0, also comes out as plain 0.0.
  return rounded == 0.0 ? 0.0 : rounded;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion cannot run out
  // of room and its error code needs no check.
  std::array<char, 24> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void append_number(const Json& number, std::string& out) {
  // This test must come first: is_number_integer() is also true for unsigned values, and reading
  // one through the signed reference would throw.
  if (number.is_number_unsigned()) {
    append_integer(out, number.get_ref<const Json::number_unsigned_t&>());
  } else if (number.is_number_integer()) {
    append_integer(out, number.get_ref<const Json::number_integer_t&>());
  } else if (number.is_number_float()) {
    double value = number.get_ref<const Json::number_float_t&>();
    out += std::isfinite(value) ? format_number(canonical_double(value)) : "null";
  } else {
    out += "null";
  }
}

}  // namespace

// Prints the value in fixed notation and reads the text back, which avoids the extra error of
// scaling by a power of ten: 0.1234567 with 6 digits becomes "0.123457", then the double nearest
// to that.
double round_fraction_digits(double value, int digits) {
  if (!std::isfinite(value)) return value;
  // Largest double in fixed notation: 309 integer digits, sign, point and at most 17 fraction digits.
  std::array<char, 360> buffer{};
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                               std::clamp(digits, 0, 17));
  if (written.ec != std::errc()) return value;
  double rounded = value;
  auto read = std::from_chars(buffer.data(), written.ptr, rounded);
  if (read.ec != std::errc()) return value;
  return rounded;
}

// Writes the shortest digits that read back as the same double, laid out as JavaScript turns
// numbers into strings. It does no rounding itself; callers that want six fraction digits round
// first.
std::string format_number(double x) {
  if (!std::isfinite(x)) return "null";
  if (x == 0.0) return "0";
  // Shortest round-trip digits in scientific form, e.g. "1.2345e+02".
  std::array<char, 32> buffer{};
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(x),
                               std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so "+02" would otherwise fail and leave the
  // exponent at 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point relative to the first digit
  std::string out;
  if (x < 0) out.push_back('-');
  // Whole numbers: 1200 has digits "12" and n = 4, so two zeros are appended.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 123.45 has "12345" and n = 3.
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00012 has digits "12" and n = -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // Everything else takes an exponent without leading zeros: 1e21 has n = 22 and gives "1e+21",
    // 1.5e-7 has n = -6 and gives "1.5e-7".
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    append_integer(out, n - 1 >= 0 ? n - 1 : 1 - n);
  }
  return out;
}

std::string write_json_number(const Json& number) {
  std::string out;
  append_number(number, out);
  return out;
}

// Appends the text in quotes, escaping only the quote, the backslash and control characters below
// 0x20; a slash or non-ASCII text stays unescaped.
void write_json_string(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      std::size_t start = pos;
      char32_t cp = utf8_next(text, pos);
      if (cp == replacement_character) {
        utf8_append(out, cp);  // also right when the text held U+FFFD itself
      } else {
        out.append(text, start, pos - start);
      }
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0x0F]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
  }
  out.push_back('"');
}

// Differs from byte order once surrogates appear: U+1F600 sorts before U+FF5E because 0xD83D is
// less than 0xFF5E, though its UTF-8 bytes are greater.
std::strong_ordering compare_utf16(std::string_view a, std::string_view b) {
  Utf16Units x(a);
  Utf16Units y(b);
  while (true) {
    char16_t u = 0;
    char16_t v = 0;
    bool has_u = x.next(u);
    bool has_v = y.next(v);
    // false orders before true, and two sequences ending together compare equal.
    if (!has_u || !has_v) return has_u <=> has_v;  // the shorter sequence comes first
    if (u != v) return u <=> v;
  }
}

// Appends without clearing `out`, and recurses once for each level of nesting.
void write_canonical_json(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
    case Json::value_t::number_float:
      append_number(value, out);
      return;
    case Json::value_t::string:
      write_json_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical_json(element, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const Member* member : members_in_canonical_order(value)) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(member->first, out);
        out.push_back(':');
        write_canonical_json(member->second, out);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      // Never produced by the parser or the readers; written as null rather than failing.
      out += "null";
      return;
  }
}

std::string canonical_json(const Json& value) {
  std::string out;
  write_canonical_json(value, out);
  return out;
}

Json canonicalize(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float: {
      double number = value.get_ref<const Json::number_float_t&>();
      if (!std::isfinite(number)) return Json(nullptr);
      double rounded = canonical_double(number);
      // A float that is whole after rounding becomes an integer, so 0.9999999 turns into 1; from
      // 2^53 up it stays a float.
      if (std::fabs(rounded) < two_pow_53 && rounded == std::trunc(rounded)) {
        return json_integer(static_cast<std::int64_t>(rounded));
      }
      return Json(rounded);
    }
    case Json::value_t::array: {
      Json copy = Json::array();
      auto& elements = copy.get_ref<Json::array_t&>();
      elements.reserve(value.size());
      for (const Json& element : value.get_ref<const Json::array_t&>()) elements.push_back(canonicalize(element));
      return copy;
    }
    case Json::value_t::object: {
      Json copy = Json::object();
      auto& members = copy.get_ref<Json::object_t&>();
      members.reserve(value.size());
      // Keys are unique and already sorted: append to the underlying vector, skipping the map's key search.
      for (const Member* member : members_in_canonical_order(value)) {
        members.Container::emplace_back(member->first, canonicalize(member->second));
      }
      return copy;
    }
    default:
      return value;
  }
}

}  // namespace tolm::format
