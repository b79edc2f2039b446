// Fuzz target: opening a document from bytes, as a file dropped on the window arrives, with small limits.
// Whatever opens is read through every record reader, dumped, exported, cited and searched; the same bytes
// also go through the validator, which must turn every problem into an issue.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "connect.h"
#include "tolm/format/cite.h"
#include "tolm/format/document.h"
#include "tolm/format/document_search.h"
#include "tolm/format/dump.h"
#include "tolm/format/export.h"
#include "tolm/format/figure.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/unit.h"
#include "tolm/format/validate.h"
#include "validate_impl.h"

namespace {

using namespace tolm::format;

OpenLimits fuzz_limits() {
  OpenLimits limits = lenient_open_limits();
  limits.max_inflated_bytes = 64u << 20;
  limits.max_sqlite_length = 16u << 20;
  limits.vector_cache_bytes = 16u << 20;
  return limits;
}

void read_everything(const Reader& reader) {
  (void)read_meta(reader);
  (void)read_extensions(reader);
  (void)read_units(reader);
  (void)read_sections(reader);
  (void)read_spaces(reader);
  (void)read_figures(reader);
  (void)read_provenance(reader);
  auto fragments = read_fragments(reader);
  auto document = read_document(reader);
  if (document) {
    std::vector<Document> documents{*document};
    (void)export_bibtex(documents);
    (void)export_csl_json_text(documents);
    if (fragments && !fragments->empty()) {
      const Fragment& fragment = fragments->front();
      (void)short_citation(document->metadata, fragment.anchor, fragment.anchor_end.value_or(Json()),
                           CitationLanguage::Spanish);
    }
  }
  (void)read_dump(reader);
  // Words of the seeds' text, a phrase, and a word whose accent the index folds.
  for (const char* query : {"rey", "mar luna", "\"los rey\"", "montaña"}) (void)lexical_search(reader, query, 30);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const OpenLimits limits = fuzz_limits();
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto reader = open_bytes(bytes, limits)) read_everything(*reader);
  if (auto connection = connect_bytes(Bytes(bytes.begin(), bytes.end()), limits.max_sqlite_length,
                                      limits.max_inflated_bytes)) {
    (void)validate_document(PathConnection{std::move(*connection), false, "fuzz.tolm"}, ReportBuilder());
  }
  return 0;
}
