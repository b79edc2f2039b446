#pragma once
// The outline and the citable passages of a document: section and fragment records and their readers. JSON
// forms follow document.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// One heading of the outline with the range of units it covers. The field order is that of the columns of
// `sections` and of the keys of the JSON form.
struct Section {
  std::string id{};                      // identifier inside the file
  std::string document{};                // the `id` of the document
  std::optional<std::string> parent{};   // the `id` of the enclosing section; absent at the top level
  std::int64_t level = 0;                // depth of the heading in the outline
  std::string title{};                   // the heading
  std::string unit_from{};               // the `id` of the unit where the section starts
  std::optional<std::string> unit_to{};  // the `id` of the unit where it ends
  std::optional<std::string> summary{};
};

// {"id", "document", "parent", "level", "title", "unit_from", "unit_to", "summary"}: all 8 keys.
Json to_json(const Section& section);

// One citable, searchable passage. The field order is that of the columns of `fragments` and of the keys of
// the JSON form.
struct Fragment {
  std::int64_t n = 0;                        // the row's integer key; search hits name fragments by it
  std::string id{};                          // identifier (unique in generation 5)
  std::string document{};                    // the `id` of the document
  std::string unit{};                        // the `id` of the unit the fragment lies in
  std::int64_t ord = 0;                      // position of the fragment
  std::string text{};                        // the passage
  std::string context{};                     // text that places the passage
  std::optional<Json> section{};             // the fragment's section, carried unchanged
  Json anchor{};                             // where the fragment starts; any JSON value, null included
  std::optional<Json> anchor_end{};          // where it ends, when that is another place
  std::optional<std::string> search_text{};  // additional text indexed for search
};

// {"n", "id", "document", "unit", "ord", "text", "context", "section", "anchor", "anchor_end",
//  "search_text"}: all 11 keys.
Json to_json(const Fragment& fragment);

// Readers. A row with a required field null or a field of the wrong kind fails the whole read with
// `InvalidData` "bad section row: {decoder message}" or "bad fragment row: {decoder message}" (as the file's
// damage when the row holds a NULL in a column the file's schema declares NOT NULL); a JSON-text
// cell that is not JSON reads as its text. A missing table reads as no rows. Fails with `Sqlite`. Generation-4
// fragment anchors read in the current form.

// Every section by ascending `id` (binary order: s1, s10, s2), not in outline order.
Result<std::vector<Section>> read_sections(const Reader& reader);

// Every fragment by ascending `n`.
Result<std::vector<Fragment>> read_fragments(const Reader& reader);

// How many fragments `read_fragments` gives, without holding them: every row is read as it reads them and
// judged by its cells, so the count fails where `read_fragments` fails on a row that does not decode, with the
// same error, at what reading the rows costs SQLite.
Result<std::size_t> count_fragments(const Reader& reader);

// The fragments whose `unit` is `unit` (bound as text, matched byte for byte as stored), by ascending `n`.
// Only those rows are read: a bad row of another unit does not fail it.
Result<std::vector<Fragment>> read_unit_fragments(const Reader& reader, std::string_view unit);

// The fragment whose `id` is `id` (bound as text), or nothing.
Result<std::optional<Fragment>> read_fragment(const Reader& reader, std::string_view id);

// The fragments whose numbers are in `numbers`, keyed by number; numbers no fragment has are left out, so
// callers must expect missing keys. An empty list gives an empty map without touching the file. The numbers
// are written into the statement as decimal integers (the one place where values enter SQL text: only
// integers can reach it).
Result<std::unordered_map<std::int64_t, Fragment>> read_fragments_by_n(const Reader& reader,
                                                                       std::span<const std::int64_t> numbers);

}  // namespace tolm::format
