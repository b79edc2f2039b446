#pragma once
// Anchors and anchor URIs.
//
// An anchor is a JSON object that says where something sits inside a document. Its member "type" names the
// kind of place; the other members depend on it:
//   "page"       "physical" (1-based unit position), "printed" (page label or null), "foliation" ("page",
//                "leaf", "column"), "source" ("read", "inferred", "none")
//   "time"       "t0", "t1" (numbers, the span in the medium's time line)
//   "slide"      "n" (1-based slide number)
//   "sheet"      "sheet" (name), "row_from", "row_to"
//   "verse"      "line_from", "line_to"
//   "section"    "path" (array of section titles, innermost last), "paragraph", "printed"
//   "web"        "url", "path", "paragraph", "printed"
//   "canonical"  "scheme", "ref" (a reference system and a reference in it)
//   "image"      none of its own
// Any anchor may also carry "chars" ([from, to], a range of the unit's text in code points) and "region"
// ({"x","y","w","h"}, fractions of the facsimile's width and height). Other members are allowed and ignored.
//
// `parse_anchor` reads a start anchor and an optional end anchor into a `Locator`; `Locator::write_uri`
// writes it as an anchor URI: "tolm:" + percent-encoded document identifier, then, when some field is set,
// "#" and the parts "p=", "pe=", "f=", "fe=", "t=", "s=", "para=", "sl=", "sh=", "rows=", "v=", "ref=",
// "char=", "xywh=percent:" joined by "&", in that order.
//
// All functions are pure and thread-safe; only `anchor_uri` can fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"

namespace tolm::format {

// A rectangle of the facsimile image; each value a fraction of the image's width (x, w) or height (y, h).
struct Region {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// The normalised description of a place or a range. Every field but `document` is optional; the fields are
// in the order the URI writes them. Owns all its texts.
struct Locator {
  std::optional<std::uint64_t> page;                                // "physical" of a page anchor
  std::optional<std::uint64_t> page_end;                            // "physical" of a page end anchor
  std::optional<std::string> folio;                                 // "printed" of a page/section/web anchor
  std::optional<std::string> folio_end;                             // "printed" of the end anchor
  std::optional<std::vector<double>> times;                         // one or two values: t0 [, t1]
  std::optional<std::vector<std::string>> section_path;             // non-empty
  std::optional<std::uint64_t> paragraph;
  std::optional<std::uint64_t> slide;
  std::optional<std::string> sheet;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rows;      // from, to
  std::optional<std::vector<std::uint64_t>> lines;                  // one or two values: from [, to]
  std::optional<std::pair<std::string, std::string>> canonical;     // scheme, ref
  std::optional<std::pair<std::uint64_t, std::uint64_t>> chars;     // from, to (no order required)
  std::optional<Region> region;
  std::string document;  // the document identifier (`document_uri_id`); set by the caller

  // Appends the anchor URI to `out`. Cannot fail.
  void write_uri(std::string& out) const;
  // The anchor URI as a new string.
  std::string uri() const;
};

// Reads `anchor` (a non-object reads as an object without members) and the optional `end_anchor` of a range
// (null, or any value that is not an object, means none) into a Locator with an empty `document`. Never
// fails: missing members, members of the wrong JSON kind, fractions where integers are expected and unknown
// types leave fields absent (or 0 for a time span's start and a region's members).
Locator parse_anchor(const Json& anchor, const Json& end_anchor = Json());

// The anchor URI of a place: fails with `InvalidAnchor` "anchor must be a JSON object" when `anchor` is not
// an object; `end_anchor` is not checked (null or a non-object means none). `document_id` is normally
// `document_uri_id` of the document's source hash.
//   anchor_uri("sha256-ab12", {"type":"page","physical":12,"printed":"xii"}) == "tolm:sha256-ab12#p=12&f=xii"
Result<std::string> anchor_uri(std::string_view document_id, const Json& anchor, const Json& end_anchor = Json());

// The document identifier of anchor URIs: "sha256-" and the hash text with A to Z lowered (other bytes kept).
std::string document_uri_id(std::string_view source_sha256);

// RFC 3986 percent-encoding of every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~), with two
// uppercase hexadecimal digits: "é" gives "%C3%A9", "a/b" gives "a%2Fb".
std::string percent_encode(std::string_view text);

// ---------------------------------------------------------------------------------------------------------
// Member readings of anchors, shared with the anchor checks.

// An index value: a non-negative integer. An unsigned integer is used directly; a negative integer is none;
// a double is one when it is finite, at least 0 and has no fractional part (3.0 gives 3), converted with
// saturation at 2^64 - 1. Strings, null, fractions and absent members (nullptr) give none.
std::optional<std::uint64_t> anchor_index_value(const Json* member);

// A text value: a string as it is, or a number as the JSON writer prints it (7 gives "7", 12.5 gives
// "12.5"). Anything else, or an absent member, gives none.
std::optional<std::string> anchor_text_value(const Json* member);

// A number value: any JSON number as a double; anything else none.
std::optional<double> anchor_number_value(const Json* member);

}  // namespace tolm::format
