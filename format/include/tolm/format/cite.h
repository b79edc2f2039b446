#pragma once
// Short citations: the author-date reference the reader shows and copies for a place in a document, in
// Spanish or English — "(Smith and Jones, 2020, pp. 5-9)", "(García e Iglesias, 43 a. C., s. p.)".
//
// A citation is "(" + author part + ", " + year part [+ ", " + locator part] + ")". The author and year come
// from the document's metadata (a CSL-JSON item: "author", "title-short", "title", "issued"); the locator
// from the anchor range (see anchor.h for the anchor members).
//
// Nothing here fails: missing or malformed members change the text (no author gives the short title or the
// title, no readable year gives "n.d." / "s. f.", unknown anchor types give no locator). All functions are
// pure and thread-safe, and safe on any JSON value, however extreme its numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/format/json.h"

namespace tolm::format {

enum class CitationLanguage : std::uint8_t { English, Spanish };

// The language of a language tag as the page sends it: cut at the first "-" or "_"; Spanish when what
// remains is "es" in any letter case, English for everything else ("es-MX" and "ES" give Spanish; "spa",
// "fr" and "" give English).
CitationLanguage citation_language(std::string_view tag);

// The short citation of the place `anchor` (to `end_anchor`, when that is not null) in the work described by
// `metadata`.
//
// Author part: up to two display names of "author" ("literal"; else "family" with its
// "non-dropping-particle"; else "given"), joined by "and" (English) or by "y" / "e" (Spanish: "e" before a
// name that begins with an i sound — "García e Iglesias", "García y Hierro"); three or more give the first
// name and " et al.". Without a name: a non-empty "title-short", else "title" cut before its first ":".
// Year part: the year of the first "issued" date ("43 BC" / "43 a. C." below 1, "0 BC" for year 0).
//   short_citation({"author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]}},
//                  {"type":"slide","n":3}, null, English) == "(Smith, 2020, slide 3)"
std::string short_citation(const Json& metadata, const Json& anchor, const Json& end_anchor,
                           CitationLanguage language);

// The locator part alone, by the anchor's "type": "page" (and "section"/"web" with a "printed" label) give
// "p. 12", "pp. 5-9", "fols. 3r-4v", "p. [12]" for an inferred label, "n. pag." / "s. p." without one;
// "section"/"web" otherwise "§ Chapter 2, para. 4"; "time" gives "1:05-1:02:05"; "slide" "slide 3";
// "sheet" "Hoja1, rows 5-9"; "verse" "vv. 3-16"; "canonical" its "ref" (possibly empty). Nothing for any
// other type or an anchor without a string "type".
std::optional<std::string> cite_locator(const Json& anchor, const Json& end_anchor, CitationLanguage language);

}  // namespace tolm::format
