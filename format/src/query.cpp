/*
 * Turns the text of a search into an FTS match expression, and supplies the word splitting and key
 * folding used on the way. parse_query composes the text, separates quoted phrases from loose
 * words and drops repeats; match_expression then quotes each remaining item and joins them. A word
 * is a run of letters, marks and numbers in both parse_query and word_tokens, so punctuation only
 * separates.
 */
#include "tolm/format/query.h"

#include <unordered_set>

#include "tolm/format/text.h"

namespace tolm::format {
namespace {

bool is_word_character(char32_t cp) {
  GeneralCategory category = general_category(cp);
  return is_letter(category) || is_mark(category) || is_number(category);
}

bool is_cjk(char32_t cp) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range ranges[] = {
      {0x2E80, 0x2FDF}, {0x3040, 0x30FF}, {0x3100, 0x312F}, {0x3130, 0x318F},
      {0x31A0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA960, 0xA97F},
      {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0xFF66, 0xFF9F}, {0x20000, 0x3FFFF},
  };
  for (const Range& range : ranges) {
    if (cp >= range.first && cp <= range.last) return true;
  }
  return false;
}

// Whether `cp` closes a phrase opened by `open`; false for every `open` that is no opening quote.
bool closes(char32_t open, char32_t cp) {
  switch (open) {
    case U'"': return cp == U'"';
    case U'\u00AB': return cp == U'\u00BB';
    case U'\u201C': return cp == U'\u201D';
    // The low opening quote takes two closers. U+201C is one of them here although it opens a
    // phrase elsewhere, so the answer depends on which quote opened.
    case U'\u201E': return cp == U'\u201C' || cp == U'\u201D';
    default: return false;
  }
}

bool opens(char32_t cp) { return cp == U'"' || cp == U'\u00AB' || cp == U'\u201C' || cp == U'\u201E'; }

std::vector<std::string> code_point_words(std::u32string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_character(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_word_character(text[end])) ++end;
    words.push_back(code_points_to_utf8(text.substr(i, end - i)));
    i = end;
  }
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return joined;
}

}  // namespace

std::vector<std::string> word_tokens(std::string_view text) { return code_point_words(utf8_to_code_points(text)); }

// Decomposing first splits an accented letter into its base and a nonspacing mark, which can then
// be dropped: "É" becomes "E" plus a mark, and ends as "e".
std::string fold_key(std::string_view text) {
  std::u32string kept;
  for (char32_t cp : utf8_to_code_points(nfd(text))) {
    if (general_category(cp) != GeneralCategory::Mn) kept.push_back(cp);
  }
  return lower_full(code_points_to_utf8(kept));
}

Query parse_query(std::string_view text) {
  const std::u32string cps = utf8_to_code_points(nfc(text));
  Query query;
  for (char32_t cp : cps) query.has_cjk = query.has_cjk || is_cjk(cp);

  std::vector<std::string> phrases;
  std::u32string rest;
  std::size_t i = 0;
  while (i < cps.size()) {
    char32_t cp = cps[i];
    if (!opens(cp)) {
      rest.push_back(cp);
      ++i;
      continue;
    }
    std::size_t close = i + 1;
    while (close < cps.size() && !closes(cp, cps[close])) ++close;
    if (close == cps.size()) {
      // An unpaired quote reads as a space; what follows it is ordinary text.
      rest.push_back(U' ');
      ++i;
      continue;
    }
    std::u32string_view content(cps.data() + i + 1, close - i - 1);
    std::vector<std::string> words = code_point_words(content);
    if (!words.empty()) phrases.push_back(join_words(words));
    i = close + 1;
  }

  std::vector<std::string> candidates;
  // One phrase with a word in it is enough to discard the loose words: `"red car" blue` gives the
  // single item `red car`. Quotes around no word add no phrase, so `"" blue` still searches for
  // `blue`.
  if (!phrases.empty()) {
    candidates = std::move(phrases);
    query.phrase_query = true;
  } else {
    candidates = code_point_words(rest);
  }

  std::unordered_set<std::string> seen;
  // Of candidates with one folded key the first spelling stays, in the order typed: `Café cafe`
  // gives only `Café`.
  for (std::string& candidate : candidates) {
    if (seen.insert(fold_key(candidate)).second) query.items.push_back(std::move(candidate));
  }
  return query;
}

// Null means there is nothing to search for, since an empty string is no valid FTS5 expression.
// Quoting makes words such as OR plain text; a quote inside an item is doubled, as FTS5 strings
// require.
std::optional<std::string> match_expression(const Query& query) {
  if (query.items.empty()) return std::nullopt;
  const std::string_view separator = query.phrase_query ? " AND " : " OR ";
  std::string expression;
  for (const std::string& item : query.items) {
    if (!expression.empty()) expression += separator;
    expression.push_back('"');
    for (char c : item) {
      if (c == '"') expression.push_back('"');
      expression.push_back(c);
    }
    expression.push_back('"');
  }
  return expression;
}

}  // namespace tolm::format
