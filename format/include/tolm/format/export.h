#pragma once
// Bibliographic export: the metadata of documents as reference-manager input, a CSL-JSON array (".csl.json")
// or BibTeX text (".bib"), one item or entry per document, in the documents' order.
//
// Only each document's `metadata` is read (a CSL-JSON item). Both forms start from the same prepared item: a
// copy of the metadata, or an empty object when the metadata is not an object, without the member "tolm"
// that the library keeps for its own data (generation-4 facts CSL has no field for); the item's last member
// moves into the removed member's position, the other members keep their order.
//
// Citation keys: name part + year part, made unique over the exported items. The name part is the first
// author's "family", "literal" or "given", else the first word of "title-short" or "title", folded to ASCII
// letters (NFKD, then only A-Z and a-z kept, lower-cased: "Núñez" gives "nunez"), "anon" when nothing is
// left; the year part is the year of the first "issued" date, "nd" without one. A base key that several
// items share gets the suffixes a, b, ..., z, aa, ab... in item order (smith2020a, smith2020b).
//
// Nothing here fails: missing or odd members leave fields out or fall back ("misc", "anon", "nd"). All
// functions are pure and thread-safe, and safe on any JSON value, however extreme its numbers.

#include <span>
#include <string>

#include "tolm/format/document.h"
#include "tolm/format/json.h"

namespace tolm::format {

// The CSL items of `documents`: a JSON array with one prepared item per document, each with "id" set to its
// citation key (an existing "id" keeps its position and takes the key; otherwise "id" is the last member).
// The number variables ("volume", "issue", "page", "edition", "number" and the other CSL variables that may
// hold a number or a text) are written as text when they hold a number, in their place: 12 gives "12", 2.5
// gives "2.5". Everything else is as stored.
Json export_csl_json(std::span<const Document> documents);

// `export_csl_json` as the text of a ".csl.json" file: indented by two blanks, well-formed UTF-8 (ill-formed
// bytes in code-made strings are written as U+FFFD).
std::string export_csl_json_text(std::span<const Document> documents);

// The BibTeX entries of `documents`, joined by "\n" (one empty line between entries; the text ends "}\n").
// Each entry is "@type{key,\n" + its field lines joined by ",\n" + "\n}\n", a field line being two blanks,
// the field name, " = {", the value and "}". The type comes from the CSL "type" (book, article, incollection,
// inproceedings, phdthesis, techreport; "misc" for any other); the fields, in this order and each only when
// it has a value: author, editor, title, year, journal (article) or booktitle, publisher, address, series,
// volume, number, pages, edition, doi, isbn, url, language, note. Every entry parses in BibTeX and biber and
// typesets in LaTeX with its text as it stands, whatever the metadata holds:
// - Values are TeX-escaped: "\" gives \textbackslash{}, "&" "%" "$" "#" "_" take a backslash, "~" and "^"
//   give \textasciitilde{} and \textasciicircum{}; braces that pair up within the value give \{ and \},
//   one without a partner \textbraceleft{} or \textbraceright{}, so the entry's braces always balance;
//   control characters other than tab, line feed and carriage return are left out.
// - "doi" and "url", which styles print verbatim as links, keep TeX's specials as they are and have braces,
//   backslashes and control characters percent-encoded instead.
// - In titles each word holding a capital letter is wrapped in braces.
// - Names are "Family, Given", a family or given name alone or a literal in braces, joined by " and "; a
//   family or given name holding a comma or the word "and" (in any case) is wrapped in braces, so that the
//   list keeps its length.
// Metadata that is not an object gives "@misc{anonnd,\n\n}\n". The text is well-formed UTF-8. LaTeX itself
// typesets only the scripts its input encoding knows (pdfLaTeX: Latin and a few more; XeLaTeX and LuaLaTeX:
// every script their fonts have).
std::string export_bibtex(std::span<const Document> documents);

}  // namespace tolm::format
