// Fuzz target: the JSON layer (tolm/json/json.h and the format library's helpers over it) and what reads
// JSON values from outside (metadata, anchors). Any input text is parsed; what parses must write back to
// text that parses to an equal value, canonicalise, and go through the anchor reader, short citations and
// both reference exports, whose BibTeX must keep its braces balanced and stay well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/anchor.h"
#include "tolm/format/canon.h"
#include "tolm/format/cite.h"
#include "tolm/format/document.h"
#include "tolm/format/export.h"
#include "tolm/format/json.h"
#include "tolm/format/text.h"

namespace {

using namespace tolm::format;

void check(bool condition) {
  if (!condition) std::abort();
}

// Braces never close more than they opened, and all are closed at the end.
bool braces_balance(std::string_view text) {
  long depth = 0;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

void exercise(const Json& value) {
  const std::string compact = json_compact(value);
  auto again = parse_json(compact);
  check(again.has_value() && json_equal(value, *again));
  (void)json_indented(value, 2);
  const std::string canonical = canonical_json(value);
  check(parse_json(canonical).has_value());
  (void)canonicalize(value);
  (void)tolm::json::describe(value);
  (void)decode_string(value);
  (void)decode_optional_i64(value);
  (void)decode_optional_double(value);
  (void)json_lenient_bool(value);

  (void)parse_anchor(value, value);
  (void)anchor_uri("d", value);
  for (auto language : {CitationLanguage::English, CitationLanguage::Spanish}) {
    (void)short_citation(value, value, Json(), language);
  }
  std::vector<Document> documents(2);
  documents[0].metadata = value;
  if (value.is_array() && !value.empty()) documents[1].metadata = value.front();
  const std::string bibtex = export_bibtex(documents);
  check(utf8_valid(bibtex));
  check(braces_balance(bibtex));
  const std::string csl = export_csl_json_text(documents);
  check(parse_json(csl).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tolm::json::parse(text, 2);  // a shallow limit, so that texts reach the refusal of depth
  (void)parse_json_cell(text);
  if (auto value = parse_json(text)) exercise(*value);
  return 0;
}
