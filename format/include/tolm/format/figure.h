#pragma once
// Figures (images inside a document, each tied to a unit) and provenance (the log of the processing steps
// that made the file): records and readers. JSON forms follow document.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// One figure. The field order is that of the columns of `figures` and of the keys of the JSON form.
struct Figure {
  std::string id{};        // identifier inside the file
  std::string document{};  // the `id` of the document
  std::string unit{};      // the `id` of the unit the figure belongs to
  std::string image{};     // "blob:<key>" or another locator text, passed on unchanged
  std::optional<std::string> caption{};
  std::optional<std::string> description{};
  Json anchor{};           // the figure's anchor object; any JSON value, null included
};

// {"id", "document", "unit", "image", "caption", "description", "anchor"}: all 7 keys.
Json to_json(const Figure& figure);

// One processing step. The field order is that of the columns of `provenance` and of the keys of the JSON
// form.
struct Provenance {
  std::string document{};              // the `id` of the document
  std::string stage{};                 // name of the processing stage
  std::optional<std::string> provider{};
  std::optional<std::string> model{};  // always absent in generation 4
  std::optional<Json> detail{};
  std::optional<std::int64_t> ms{};    // duration in milliseconds
  std::string at{};                    // when the step ran
};

// {"document", "stage", "provider", "model", "detail", "ms", "at"}: all 7 keys.
Json to_json(const Provenance& provenance);

// Readers. A row with a required field null or a field of the wrong kind (a text or a fraction in `ms`) fails
// the whole read with `InvalidData` "bad figure row: {decoder message}" or "bad provenance row: {decoder
// message}". A missing table reads as no rows. Fails with `Sqlite`.

// Every figure by ascending `id`. Generation-4 anchors read in the current form and an `image` naming a
// stored blob as "blob:<key>" (an empty one stays empty).
Result<std::vector<Figure>> read_figures(const Reader& reader);

// How many figures `read_figures` gives, without holding them: every row is read as it reads them (in the
// table's own order) and judged by its cells, so the count fails where `read_figures` fails on a row that does
// not decode, with the same error.
Result<std::size_t> count_figures(const Reader& reader);

// Every processing step by ascending `at`, then `stage`, `provider`, `model`, `detail` (its JSON text) and
// `ms`, in SQLite's order (null first, binary text order).
Result<std::vector<Provenance>> read_provenance(const Reader& reader);

}  // namespace tolm::format
