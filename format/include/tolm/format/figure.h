#pragma once
// Figures (images inside a document, each tied to a unit) and provenance (the log of the processing steps
// that made the file): records and readers. JSON forms follow document.h.

#include <cstdint>
#include <optional>
#include <string>

#include "tolm/format/json.h"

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

}  // namespace tolm::format
