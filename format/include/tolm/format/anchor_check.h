#pragma once
// The validator's judgement of a stored anchor (the anchor of a unit, a fragment, a fragment's end or a
// figure). Anchors are read leniently everywhere else (`parse_anchor` never refuses one); the requirements
// below exist only here.
//
// Known types and what each requires (members must be present; "integral" is a finite number equal to its
// own truncation, so 3.0 qualifies, 2.5 does not, negatives do):
//   "page"       "physical" integral and >= 1; "printed" null or a string
//   "time"       "t0" and "t1" numbers, 0 <= t0 <= t1
//   "slide"      "n" integral and >= 1
//   "sheet"      "sheet" a string; "row_from" and "row_to" integral
//   "verse"      "line_from" integral
//   "section"    "path" an array of strings (possibly empty)
//   "web"        "url" a string
//   "canonical"  "scheme" and "ref" strings
//   "image"      nothing
// Then, for every known type: "region", when present, an object whose "x", "y", "w", "h" are numbers;
// "chars", when present, an array of exactly two integral numbers [from, to], and when the unit's text is
// known 0 <= from <= to <= its number of code points after NFC normalisation.
//
// Pure and thread-safe; nothing here fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/format/json.h"
#include "tolm/format/validation_report.h"

namespace tolm::format {

// A problem with an anchor: code "E040", "E041" or "E042" and its message.
struct AnchorProblem {
  std::string code;
  std::string message;

  friend bool operator==(const AnchorProblem&, const AnchorProblem&) = default;
};

// The first problem of a parsed anchor, first failing test wins:
//   not an object                          E040 "anchor is not an object"
//   "type" absent or not a string          E040 "anchor without type"
//   "type" not a known type (exact case)   E041 "unknown anchor type `{type}`"
//   the type's requirement fails           E040 "{type} anchor misses or mistypes a required member"
//   "region" malformed                     E040 "bad region"
//   "chars" malformed                      E040 "bad chars"
//   "chars" outside the unit's text        E042 "chars [{from},{to}] out of range (unit text has {n} code points)"
// `unit_code_points` is the length of the unit's text, or none when the text is not known (then the range
// is not compared). Nothing when the anchor passes.
std::optional<AnchorProblem> check_anchor(const Json& anchor, std::optional<std::size_t> unit_code_points);

// Checks one stored anchor cell and records at most one issue under `where`: E040 "anchor is not valid JSON"
// when `cell` is none (NULL) or does not parse by the JSON layer's rules (nesting deeper than its limit
// included), else the problem of `check_anchor`, with the unit's code points counted from `unit_text` when
// given. The severity is the one its code has in `report` (E041 relaxed after a newer minor version).
void check_anchor_cell(ReportBuilder& report, std::optional<std::string_view> cell,
                       std::optional<std::string_view> unit_text, std::string_view where);

}  // namespace tolm::format
