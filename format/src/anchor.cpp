/*
 * Turns JSON anchors into a Locator and writes a Locator as a `tolm:` URI. `anchor_uri` runs the
 * whole path: `parse_anchor` fills the fields that belong to the anchor's type, the document id is
 * put in afterwards, and `write_uri` emits the fields that are set, in one fixed order. Reading is
 * lenient: a missing or mistyped member leaves its field unset or, for a few numbers, counts as 0.
 * The only failure reported is a start anchor that is not an object.
 */
#include "tolm/format/anchor.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "tolm/format/canon.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

// 2^64 as a double: the first double that no longer fits an unsigned 64-bit integer.
constexpr double two_pow_64 = 18446744073709551616.0;

// Takes strings only, while `anchor_text_value` also takes numbers; used for "type", so a numeric
// type reads as no type.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (const std::string* text = json_to_string(json_member(object, key))) return *text;
  return std::nullopt;
}

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  std::array<char, 24> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void append_decimal_pair(std::string& out, std::pair<std::uint64_t, std::uint64_t> pair, char separator) {
  append_decimal(out, pair.first);
  out.push_back(separator);
  append_decimal(out, pair.second);
}

// A rounded value written in the ECMAScript number form, negative zero written as 0.
void append_rounded(std::string& out, double value, int digits) {
  // Infinities and NaN bypass the rounding and reach `format_number` as they are.
  double rounded = std::isfinite(value) ? round_fraction_digits(value, digits) : value;
  // -0.0 compares equal to 0.0, so this assignment only drops the sign. It follows the rounding
  // because a tiny negative value can round to -0.0.
  if (rounded == 0.0) rounded = 0.0;
  out += format_number(rounded);
}

// Appends "#" before the first part and "&" before each later one, then the part's prefix.
class UriParts {
 public:
  explicit UriParts(std::string& out) : out_(out) {}

  // The separator is written at once, so call this only for a part that will follow; the caller
  // appends the part's value to the returned string.
  std::string& start(std::string_view prefix) {
    out_.push_back(first_ ? '#' : '&');
    first_ = false;
    out_ += prefix;
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// An index may also be written as a float with no fraction: 3.0 gives 3, while 3.5, -1.0 and
// non-numbers give nothing.
std::optional<std::uint64_t> anchor_index_value(const Json* member) {
  if (!member) return std::nullopt;
  if (member->is_number_integer()) return json_to_u64(*member);
  if (member->is_number_float()) {
    double value = member->get_ref<const Json::number_float_t&>();
    if (!std::isfinite(value) || value < 0 || value != std::trunc(value)) return std::nullopt;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values
    // saturate before the cast.
    if (value >= two_pow_64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

// A number is taken as its JSON text, so a printed page label given as 12 reads as "12"; null,
// booleans and containers give nothing.
std::optional<std::string> anchor_text_value(const Json* member) {
  if (!member) return std::nullopt;
  if (const std::string* text = json_to_string(*member)) return *text;
  if (member->is_number()) return json_compact(*member);
  return std::nullopt;
}

std::optional<double> anchor_number_value(const Json* member) {
  if (!member) return std::nullopt;
  return json_to_double(*member);
}

// The result has no document; the caller sets it. An unknown type still yields `chars` and
// `region`, which are read for every type.
Locator parse_anchor(const Json& anchor, const Json& end_anchor) {
  // Stands in for an anchor that is not an object, so the lookups below find nothing; static, so
  // the reference `start` stays valid.
  static const Json no_members = Json::object();
  const Json& start = anchor.is_object() ? anchor : no_members;
  const Json* end = end_anchor.is_object() ? &end_anchor : nullptr;

  const std::string type = string_member(start, "type").value_or("");
  const std::optional<std::string> end_type = end ? string_member(*end, "type") : std::nullopt;
  std::optional<std::string> printed = anchor_text_value(json_find(start, "printed"));

  Locator locator;
  if (type == "page") {
    locator.page = anchor_index_value(json_find(start, "physical"));
    locator.folio = printed;
    // `end_type` is empty when there is no end anchor, so this comparison also guards the
    // dereference of `end`.
    if (end_type == "page") {
      auto page_end = anchor_index_value(json_find(*end, "physical"));
      // An end equal to the start is dropped: pages 3 to 3 give only `p=3`, pages 3 to 5 give
      // `p=3&pe=5`.
      if (page_end && locator.page != page_end) locator.page_end = page_end;
      auto folio_end = anchor_text_value(json_find(*end, "printed"));
      if (folio_end && locator.folio != folio_end) locator.folio_end = folio_end;
    }
  } else if (type == "time") {
    double t0 = anchor_number_value(json_find(start, "t0")).value_or(0.0);
    // The end anchor's "t1" closes the span; the start anchor's own "t1" is then not read.
    const Json& span_end = end_type == "time" ? *end : start;
    if (auto t1 = anchor_number_value(json_find(span_end, "t1"))) {
      locator.times = std::vector<double>{t0, *t1};
    } else {
      locator.times = std::vector<double>{t0};
    }
  } else if (type == "slide") {
    locator.slide = anchor_index_value(json_find(start, "n"));
  } else if (type == "sheet") {
    locator.sheet = anchor_text_value(json_find(start, "sheet"));
    auto from = anchor_index_value(json_find(start, "row_from"));
    auto to = anchor_index_value(json_find(start, "row_to"));
    if (from && to) locator.rows = std::pair(*from, *to);
  } else if (type == "verse") {
    if (auto from = anchor_index_value(json_find(start, "line_from"))) {
      auto to = anchor_index_value(json_find(start, "line_to"));
      if (to && *to != *from) {
        locator.lines = std::vector<std::uint64_t>{*from, *to};
      } else {
        locator.lines = std::vector<std::uint64_t>{*from};
      }
    }
  } else if (type == "section" || type == "web") {
    const Json& path = json_member(start, "path");
    // An empty path leaves the field unset, so no bare `s=` is written.
    if (path.is_array() && !path.empty()) {
      std::vector<std::string> segments;
      segments.reserve(path.size());
      for (const Json& element : path) {
        const std::string* text = json_to_string(element);
        // A non-string element keeps its place as an empty segment: "a", 5, "b" is written `a//b`.
        segments.push_back(text ? *text : std::string());
      }
      locator.section_path = std::move(segments);
    }
    locator.paragraph = anchor_index_value(json_find(start, "paragraph"));
    if (printed) {
      locator.folio = printed;
      // Unlike the page case, the end anchor's type is not compared here, and its label counts
      // only when the start has one.
      if (end) {
        auto folio_end = anchor_text_value(json_find(*end, "printed"));
        if (folio_end && folio_end != printed) locator.folio_end = folio_end;
      }
    }
  } else if (type == "canonical") {
    auto scheme = anchor_text_value(json_find(start, "scheme"));
    auto ref = anchor_text_value(json_find(start, "ref"));
    if (scheme && ref) locator.canonical = std::pair(std::move(*scheme), std::move(*ref));
  }

  const Json& chars = json_member(start, "chars");
  // Elements after the second are ignored here, whereas `check_anchor` demands exactly two.
  if (chars.is_array() && chars.size() >= 2) {
    auto from = anchor_index_value(&chars[0]);
    auto to = anchor_index_value(&chars[1]);
    if (from && to) locator.chars = std::pair(*from, *to);
  }
  const Json& region = json_member(start, "region");
  if (region.is_object()) {
    auto side = [&](std::string_view key) { return anchor_number_value(json_find(region, key)).value_or(0.0); };
    locator.region = Region{side("x"), side("y"), side("w"), side("h")};
  }
  return locator;
}

// Appends without clearing `out`. The order of the tests is the order of the URI's parts, so
// moving one changes the text produced for the same locator. Page 3 with folio "iv" in document
// "d" gives `tolm:d#p=3&f=iv`; with no field set there is no "#" at all.
void Locator::write_uri(std::string& out) const {
  out += "tolm:";
  out += percent_encode(document);
  UriParts parts(out);
  if (page) append_decimal(parts.start("p="), *page);
  if (page_end) append_decimal(parts.start("pe="), *page_end);
  if (folio) parts.start("f=") += percent_encode(*folio);
  if (folio_end) parts.start("fe=") += percent_encode(*folio_end);
  if (times) {
    std::string& text = parts.start("t=");
    for (std::size_t i = 0; i < times->size(); ++i) {
      if (i > 0) text.push_back(',');
      append_rounded(text, (*times)[i], 6);
    }
  }
  if (section_path) {
    std::string& text = parts.start("s=");
    for (std::size_t i = 0; i < section_path->size(); ++i) {
      if (i > 0) text.push_back('/');
      // Segments are encoded one by one, so a slash inside a segment becomes `%2F` and a plain
      // slash always separates two segments.
      text += percent_encode((*section_path)[i]);
    }
  }
  if (paragraph) append_decimal(parts.start("para="), *paragraph);
  if (slide) append_decimal(parts.start("sl="), *slide);
  if (sheet) parts.start("sh=") += percent_encode(*sheet);
  if (rows) append_decimal_pair(parts.start("rows="), *rows, '-');
  if (lines) {
    std::string& text = parts.start("v=");
    for (std::size_t i = 0; i < lines->size(); ++i) {
      if (i > 0) text.push_back('-');
      append_decimal(text, (*lines)[i]);
    }
  }
  if (canonical) {
    std::string& text = parts.start("ref=");
    text += percent_encode(canonical->first);
    // A colon inside the scheme or the reference is written as `%3A`, which leaves this one as the
    // only plain colon of the part.
    text.push_back(':');
    text += percent_encode(canonical->second);
  }
  if (chars) append_decimal_pair(parts.start("char="), *chars, ',');
  if (region) {
    std::string& text = parts.start("xywh=percent:");
    const double sides[] = {region->x, region->y, region->w, region->h};
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) text.push_back(',');
      // Sides are fractions and are written as percentages: 0.125 becomes 12.5. Rounding comes
      // after the multiplication, so the four digits are digits of the percentage.
      append_rounded(text, sides[i] * 100, 4);
    }
  }
}

std::string Locator::uri() const {
  std::string out;
  write_uri(out);
  return out;
}

Result<std::string> anchor_uri(std::string_view document_id, const Json& anchor, const Json& end_anchor) {
  // `parse_anchor` would read a non-object as an empty anchor, so it is refused here first. An end
  // anchor that is not an object is merely ignored.
  if (!anchor.is_object()) return fail(FormatErrorKind::InvalidAnchor, "anchor must be a JSON object");
  Locator locator = parse_anchor(anchor, end_anchor);
  locator.document = std::string(document_id);
  return locator.uri();
}

std::string document_uri_id(std::string_view source_sha256) {
  return "sha256-" + ascii_lower(source_sha256);
}

// Works on bytes, not characters: "é" in UTF-8 is C3 A9 and becomes `%C3%A9`, and a space becomes
// `%20`.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where `char` is signed, bytes from 0x80 up are negative and would index `hex` out of bounds
    // without this cast.
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace tolm::format
