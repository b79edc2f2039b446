/*
 * Checks an anchor against the requirements of its type and gives the first problem found as a
 * code and a message. `check_anchor` goes from the object and its type name, through that type's
 * test in `known_types`, to the `region` and `chars` members that every type may carry. E041 marks
 * an unknown type, E042 a character range outside the text, and E040 everything else.
 * `check_anchor_cell` does the same for a stored text cell and adds at most one entry to the
 * report.
 */
#include "tolm/format/anchor_check.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "tolm/format/text.h"

namespace tolm::format {
namespace {

std::optional<double> number(const Json& anchor, std::string_view key) {
  const Json* member = json_find(anchor, key);
  return member == nullptr ? std::nullopt : json_to_double(*member);
}

// Wholeness is judged by value, not by JSON spelling, so 3.0 passes like 3; an absent value, NaN
// and infinities fail.
bool is_integral(std::optional<double> value) {
  return value && std::isfinite(*value) && *value == std::trunc(*value);
}

std::optional<double> integral(const Json& anchor, std::string_view key) {
  auto value = number(anchor, key);
  return is_integral(value) ? value : std::nullopt;
}

bool is_string(const Json& anchor, std::string_view key) {
  const Json* member = json_find(anchor, key);
  return member != nullptr && member->is_string();
}

bool page_ok(const Json& a) {
  auto physical = integral(a, "physical");
  const Json* printed = json_find(a, "printed");
  // `printed` must be present even when the page has no label; null then says so.
  return physical && *physical >= 1 && printed != nullptr && (printed->is_null() || printed->is_string());
}

bool time_ok(const Json& a) {
  auto t0 = number(a, "t0");
  auto t1 = number(a, "t1");
  // Equal times pass, so a single moment can be given as a span of zero length.
  return t0 && t1 && *t0 >= 0 && *t1 >= *t0;
}

bool slide_ok(const Json& a) {
  auto n = integral(a, "n");
  return n && *n >= 1;
}

bool sheet_ok(const Json& a) {
  return is_string(a, "sheet") && integral(a, "row_from") && integral(a, "row_to");
}

bool verse_ok(const Json& a) { return integral(a, "line_from").has_value(); }

// An empty array passes; only a missing path, a non-array or a non-string element fails.
bool section_ok(const Json& a) {
  const Json* path = json_find(a, "path");
  if (path == nullptr || !path->is_array()) return false;
  for (const Json& element : *path) {
    if (!element.is_string()) return false;
  }
  return true;
}

bool web_ok(const Json& a) { return is_string(a, "url"); }
bool canonical_ok(const Json& a) { return is_string(a, "scheme") && is_string(a, "ref"); }
// Nothing is required, but the entry in the table keeps "image" from being reported as an unknown
// type.
bool image_ok(const Json&) { return true; }

struct KnownType {
  std::string_view name;
  bool (*requirement)(const Json&);
};

// A new type needs a row here and a matching array size. A size larger than the rows would leave
// an entry with an empty name and a null function, which an anchor of type "" would then call.
constexpr std::array<KnownType, 9> known_types{{
    {"page", page_ok},
    {"time", time_ok},
    {"slide", slide_ok},
    {"sheet", sheet_ok},
    {"verse", verse_ok},
    {"section", section_ok},
    {"web", web_ok},
    {"canonical", canonical_ok},
    {"image", image_ok},
}};

bool region_ok(const Json& region) {
  if (!region.is_object()) return false;
  for (std::string_view key : {"x", "y", "w", "h"}) {
    if (!number(region, key)) return false;
  }
  return true;
}

// An integral double as plain digits: no decimal point, a minus sign when negative, "0" for either zero.
std::string integer_text(double value) {
  if (value == 0) return "0";
  std::array<char, 400> buffer{};  // the largest finite double has 309 digits
  // Fixed notation with no fraction digits writes every digit and no exponent, so 1e20 comes out
  // as 1 followed by twenty zeros.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 0);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

AnchorProblem e040(std::string message) { return {"E040", std::move(message)}; }

}  // namespace

// Without `unit_code_points` the form of `chars` is still checked, but not its range.
std::optional<AnchorProblem> check_anchor(const Json& anchor, std::optional<std::size_t> unit_code_points) {
  if (!anchor.is_object()) return e040("anchor is not an object");
  const std::string* type = json_to_string(json_member(anchor, "type"));
  if (type == nullptr) return e040("anchor without type");

  const KnownType* known = nullptr;
  for (const KnownType& candidate : known_types) {
    if (candidate.name == *type) known = &candidate;
  }
  if (known == nullptr) return AnchorProblem{"E041", fmt::format("unknown anchor type `{}`", *type)};
  if (!known->requirement(anchor)) return e040(fmt::format("{} anchor misses or mistypes a required member", *type));

  if (const Json* region = json_find(anchor, "region"); region != nullptr && !region_ok(*region)) {
    return e040("bad region");
  }

  const Json* chars = json_find(anchor, "chars");
  if (chars == nullptr) return std::nullopt;
  if (!chars->is_array() || chars->size() != 2) return e040("bad chars");
  auto from = json_to_double((*chars)[0]);
  auto to = json_to_double((*chars)[1]);
  if (!is_integral(from) || !is_integral(to)) return e040("bad chars");

  if (!unit_code_points) return std::nullopt;
  const auto limit = static_cast<double>(*unit_code_points);
  // The end is exclusive and may equal the length: for 10 code points [0,10] and [4,4] pass,
  // [0,11] gives E042. Comparing as doubles avoids casting a negative or huge value to an integer.
  if (*from < 0 || *to < *from || *to > limit) {
    return AnchorProblem{"E042", fmt::format("chars [{},{}] out of range (unit text has {} code points)",
                                             integer_text(*from), integer_text(*to), *unit_code_points)};
  }
  return std::nullopt;
}

void check_anchor_cell(ReportBuilder& report, std::optional<std::string_view> cell,
                       std::optional<std::string_view> unit_text, std::string_view where) {
  // An absent cell is reported in the same way as one that does not parse.
  std::optional<Json> anchor = cell ? parse_json_cell(*cell) : std::nullopt;
  if (!anchor) {
    report.add("E040", "anchor is not valid JSON", where);
    return;
  }
  std::optional<std::size_t> code_points;
  // Offsets count code points of the NFC form, so "e" followed by a combining acute accent counts
  // as one.
  if (unit_text) code_points = code_point_count(nfc(*unit_text));
  if (auto problem = check_anchor(*anchor, code_points)) report.add(problem->code, problem->message, where);
}

}  // namespace tolm::format
