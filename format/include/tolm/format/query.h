#pragma once
// Search queries: the line a user types, parsed into the terms or quoted phrases that a search looks for.
//
// A word character is one of general category L* (Lu Ll Lt Lm Lo), M* (Mn Mc Me) or N* (Nd Nl No); every
// other character (white space, punctuation including the apostrophe, the hyphen and the underscore,
// symbols, controls, unassigned code points) separates words.
//
// Four characters open a quoted phrase, each closed only by the characters of its row:
//   U+0022 "  closed by U+0022
//   U+00AB «  closed by U+00BB »
//   U+201C “  closed by U+201D ”
//   U+201E „  closed by U+201C “ or U+201D ”, whichever comes first
//
// Pure text processing: no function fails, all are thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::format {

struct Query {
  // The terms or phrases, in order of first appearance, without duplicates under `fold_key`; each as it
  // stands in the NFC form of the query. A phrase is its words joined by single spaces (U+0020).
  std::vector<std::string> items;
  // True when `items` are quoted phrases (every one must occur); false when they are terms (any may).
  bool phrase_query = false;
  // True when the NFC form of the whole query (quoted parts and discarded text included) holds a character
  // of a script written without spaces: U+2E80-2FDF, 3040-30FF, 3100-312F, 3130-318F, 31A0-31FF, 3400-4DBF,
  // 4E00-9FFF, A960-A97F, AC00-D7AF, F900-FAFF, FF66-FF9F, 20000-3FFFF.
  bool has_cjk = false;

  friend bool operator==(const Query&, const Query&) = default;
};

// Parses a query:
//   1. the text is normalised to NFC;
//   2. each opening quote that has a closing character later in the text takes the words of the text between
//      them as one phrase (nothing when there is no word); an opening quote without a closing character
//      reads as a space, and the text after it as ordinary text;
//   3. when there is at least one phrase, the phrases are the items (`phrase_query` true) and the text
//      outside quotes is ignored; otherwise the items are the words of the text outside quotes;
//   4. an item whose `fold_key` equals that of an earlier item is dropped.
// "Café cafe CAFÉ" gives the one term "Café"; "\"to be\" or" gives the one phrase "to be"; "l'école" gives
// the terms "l" and "école"; "«sans fin" gives the terms "sans" and "fin".
Query parse_query(std::string_view text);

// The maximal runs of word characters of `text`, in order; never an empty one. The text is not normalised.
std::vector<std::string> word_tokens(std::string_view text);

// The form under which two items count as duplicates: canonical decomposition (NFD, Hangul syllables into
// jamo), every nonspacing mark (Mn) dropped, then the full Unicode lowercase mapping. "Café", "cafe" and
// "CAFÉ" share one key. Items themselves are never folded.
std::string fold_key(std::string_view text);

// The FTS5 MATCH text of a query: each item in double quotes with its double quotes doubled, joined by
// " AND " for phrases and by " OR " for terms (`"a" OR "b"`); none when the query has no items.
std::optional<std::string> match_expression(const Query& query);

}  // namespace tolm::format
