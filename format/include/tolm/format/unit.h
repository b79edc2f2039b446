#pragma once
// The unit record: one physical piece of a work in reading order (a page, a slide, a sheet, a time segment of
// a recording), and its readers. JSON forms follow document.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// One unit. Owns its texts and JSON values. The field order is that of the columns of `units` and of the keys
// of the JSON form.
struct Unit {
  std::string id{};                        // identifier inside the file
  std::string document{};                  // the `id` of the document
  std::int64_t ord = 0;                    // position in reading order (1..N in a valid file)
  Json anchor{};                           // the unit's anchor object; any JSON value, null included
  std::string text{};                      // the unit's text
  std::optional<Json> notes{};             // carried unchanged
  std::optional<std::string> header{};     // running header
  std::optional<std::string> footer{};     // running footer
  std::optional<std::string> image{};      // facsimile reference: "blob:<key>" or a web or data reference
  std::optional<std::string> thumbnail{};  // reference to a small version of the image, same forms
  std::string reader{};                    // what read the text; free text
  double confidence = 1.0;                 // confidence of that reading
  std::optional<std::string> printed{};    // the label printed on the page (folio)
  std::optional<double> t0{};              // start on the source's time line, in seconds
  std::optional<double> t1{};              // end on the source's time line, in seconds
  std::optional<Json> words{};             // word data, carried unchanged
};

// {"id", "document", "ord", "anchor", "text", "notes", "header", "footer", "image", "thumbnail", "reader",
//  "confidence", "printed", "t0", "t1", "words"}: all 16 keys, always present.
Json to_json(const Unit& unit);

// Every unit in reading order: ascending `ord`, then ascending `id` (binary order). Empty without a `units`
// table. A row with a required field null or a field of the wrong kind fails the whole read with
// `InvalidData` "bad unit row: {decoder message}", as the file's damage (`FormatError::damaged`) when the row
// holds a NULL in a column the file's schema declares NOT NULL, which no SQLite writer leaves; a JSON-text cell
// that is not JSON reads as its text. Fails with `Sqlite`. Generation-4 units read with `ord` 1..N (stored
// order, then id), anchors in the current form, and `image`/`thumbnail` naming a stored blob as "blob:<key>"
// (an empty one absent).
Result<std::vector<Unit>> read_units(const Reader& reader);

// How many units `read_units` gives, without holding any: it reads every unit row as `read_units` reads them
// (every cell, in the table's own order rather than sorted) and fails where `read_units` fails on a row that
// does not decode, with the same error. For a caller that must know the units read before it keeps a
// document, at what reading them costs SQLite.
Result<std::size_t> count_units(const Reader& reader);

// The unit whose `ord` is `position` (the smallest `id` when several are), or nothing (also for zero or a
// negative position). Generation 5 reads only the matching rows; generation 4 reads and decodes every unit,
// so any bad row fails it. Failures as `read_units`.
Result<std::optional<Unit>> read_unit_at(const Reader& reader, std::int64_t position);

}  // namespace tolm::format
