/*
 * Builds short in-text citations such as "(Walden, 1854, p. 12)" from CSL metadata and JSON
 * anchors that mark a place in a source. short_citation joins an author part, a year part and,
 * when the anchor gives one, a locator; cite_locator picks the locator's form by the anchor's
 * "type". Words that depend on the language come from constant tables, and nothing here keeps
 * state between calls. Missing data does not raise an error: each part falls back to other
 * members, to words such as "n.d.", or to no text.
 */
#include "tolm/format/cite.h"

#include <cmath>
#include <limits>
#include <vector>

#include "csl_item.h"
#include "tolm/format/anchor.h"
#include "tolm/format/canon.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

// The words of a citation that depend on the language.
struct CitationWords {
  std::string_view and_word;
  std::string_view no_date;
  std::string_view before_year_one;  // after the negated year
  std::string_view no_page;
  std::string_view slide;
  std::string_view row;
  std::string_view rows;
  std::string_view paragraph;
};

// The initialisers are positional and all fields have the same type, so reordering the fields of
// CitationWords without reordering both tables still compiles but prints the wrong words.
constexpr CitationWords english_words{"and", "n.d.", " BC", "n. pag.", "slide", "row", "rows", "para."};
constexpr CitationWords spanish_words{"y", "s. f.", " a. C.", "s. p.", "diap.", "fila", "filas", "párr."};

// The reference is to a constant that lives as long as the program, so callers may keep it. Any
// language other than Spanish gets the English words.
const CitationWords& words_of(CitationLanguage language) {
  return language == CitationLanguage::Spanish ? spanish_words : english_words;
}

// 2^64 as a double: the first double that no longer fits an unsigned 64-bit integer.
constexpr double first_past_u64 = 18446744073709551616.0;

const std::string* text_member(const Json& object, std::string_view key) {
  return json_to_string(json_member(object, key));
}

// A member that is there and not null.
bool has_value(const Json& object, std::string_view key) { return !json_member(object, key).is_null(); }

// The member text of slide, paragraph, row and verse numbers: integers in decimal, other numbers in the
// ECMAScript form (also unsigned values beyond the signed range, as doubles), strings as they are, anything
// else empty.
std::string member_text(const Json& value) {
  // The unsigned test has to come before the integer one: nlohmann's is_number_integer is also
  // true for unsigned values, and reading a large one as signed would turn it negative.
  if (value.is_number_unsigned()) {
    auto number = value.get_ref<const Json::number_unsigned_t&>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return format_number(static_cast<double>(number));
    }
    return decimal_text(number);
  }
  if (value.is_number_integer()) return decimal_text(std::int64_t{value.get_ref<const Json::number_integer_t&>()});
  if (value.is_number_float()) return format_number(value.get_ref<const Json::number_float_t&>());
  if (const std::string* text = json_to_string(value)) return *text;
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Author part

std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
  const std::string* text = text_member(object, key);
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// Tries "literal", then "family" (with its particle in front: "von" and "Berg" give "von Berg"),
// then "given". An empty string counts as absent, so it falls through to the next choice.
std::optional<std::string> author_display_name(const Json& author) {
  if (!author.is_object()) return std::nullopt;
  if (auto literal = non_empty_string(author, "literal")) return literal;
  if (auto family = non_empty_string(author, "family")) {
    if (auto particle = non_empty_string(author, "non-dropping-particle")) return *particle + " " + *family;
    return family;
  }
  return non_empty_string(author, "given");
}

bool is_small_i(char32_t cp) { return cp == U'i' || cp == U'\u00ED'; }

bool is_vowel(char32_t cp) {
  return std::u32string_view(U"aeiou\u00E1\u00E9\u00ED\u00F3\u00FA\u00FC").find(cp) != std::u32string_view::npos;
}

// Spanish writes "e" instead of "y" before a word that begins with an i sound ("i", "hi"), unless that i
// starts a diphthong ("Hierro", "Ioannidis" keep "y").
bool takes_e(std::string_view name) {
  // Lower-casing lets capital initials match, and decoding to code points makes an accented letter
  // one element, so the index arithmetic below is by letter and not by byte.
  std::u32string cps = utf8_to_code_points(lower_full(name));
  std::size_t i = 0;
  if (!cps.empty() && is_small_i(cps[0])) {
    i = 0;
  } else if (cps.size() >= 2 && cps[0] == U'h' && is_small_i(cps[1])) {
    i = 1;
  } else {
    return false;
  }
  // Only the letter right after the i sound decides. "Iglesias" has g there and takes "e";
  // "Hierro" has e there and keeps "y"; a name that ends at the i has no diphthong and takes "e".
  return i + 1 >= cps.size() || !is_vowel(cps[i + 1]);
}

// Only authors that yield a name are counted, so three entries of which one is nameless are cited
// as two. With no names at all the title stands in for the author.
std::string author_part(const Json& metadata, CitationLanguage language) {
  std::vector<std::string> names;
  if (const Json& authors = json_member(metadata, "author"); authors.is_array()) {
    for (const Json& author : authors) {
      if (auto name = author_display_name(author)) names.push_back(std::move(*name));
    }
  }
  if (names.size() == 1) return names[0];
  if (names.size() == 2) {
    std::string_view conjunction = words_of(language).and_word;
    // The second name is the one tested, because it is the word that follows the conjunction.
    if (language == CitationLanguage::Spanish && takes_e(names[1])) conjunction = "e";
    return names[0] + " " + std::string(conjunction) + " " + names[1];
  }
  if (names.size() > 2) return names[0] + " et al.";

  if (auto short_title = non_empty_string(metadata, "title-short")) return *short_title;
  if (const std::string* title = text_member(metadata, "title")) {
    std::string_view main = *title;
    // Keeps the title up to its first colon, so "Walden: or, Life in the Woods" becomes "Walden".
    // Without a colon find gives npos and substr keeps the whole title.
    main = main.substr(0, main.find(':'));
    return std::string(trim_white_space(main));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Year part

std::optional<std::int64_t> citation_year(const Json& metadata) {
  const Json* year = csl_year_part(metadata);
  if (!year) return std::nullopt;
  if (const std::string* text = json_to_string(*year)) return parse_signed_decimal(trim_white_space(*text), true);
  // Tested before the signed case for the same reason as in member_text; values too large for a
  // signed year are clamped.
  if (year->is_number_unsigned()) return clamp_to_i64(year->get_ref<const Json::number_unsigned_t&>());
  if (year->is_number_integer()) return year->get_ref<const Json::number_integer_t&>();
  if (year->is_number_float()) return truncate_to_i64(year->get_ref<const Json::number_float_t&>());
  return std::nullopt;
}

std::string year_part(const Json& metadata, CitationLanguage language) {
  const CitationWords& words = words_of(language);
  std::optional<std::int64_t> year = citation_year(metadata);
  if (!year) return std::string(words.no_date);
  if (*year >= 1) return decimal_text(*year);
  // The magnitude in unsigned arithmetic: negating the most negative year would overflow.
  std::uint64_t magnitude = *year == 0 ? 0 : static_cast<std::uint64_t>(-(*year + 1)) + 1;
  // For year -44 the steps above give -(-44 + 1) = 43, then 43 + 1 = 44, printed as "44 BC" in
  // English.
  return decimal_text(magnitude) + std::string(words.before_year_one);
}

// ---------------------------------------------------------------------------------------------------------
// Locator part

struct PageWords {
  std::string_view singular;
  std::string_view plural;
  friend bool operator==(const PageWords&, const PageWords&) = default;
};

// Foliation is looked at only on anchors of type "page"; a section or web anchor that carries a
// printed page gets "p." or "pp.".
PageWords page_words(const Json& anchor) {
  if (const std::string* type = text_member(anchor, "type"); type && *type == "page") {
    if (const std::string* foliation = text_member(anchor, "foliation")) {
      if (*foliation == "leaf") return {"fol.", "fols."};
      if (*foliation == "column") return {"col.", "cols."};
    }
  }
  return {"p.", "pp."};
}

// An inferred page number is set in square brackets, "[12]", to tell it from one read off the
// page.
std::string page_label(const Json& anchor) {
  std::string label = anchor_text_value(json_find(anchor, "printed")).value_or("");
  const std::string* source = text_member(anchor, "source");
  if (source && *source == "inferred") return "[" + label + "]";
  return label;
}

// Gathers the ends that have a printed number, then writes one label or a range. The end anchor
// counts only when its type equals the start's, and it can stand alone when the start has no
// printed number.
std::string page_locator(const Json& anchor, const Json& end_anchor, const CitationWords& words) {
  std::vector<const Json*> kept;
  if (has_value(anchor, "printed")) kept.push_back(&anchor);
  const Json* end_type = json_find(end_anchor, "type");
  if (end_type && json_equal(*end_type, json_member(anchor, "type")) && has_value(end_anchor, "printed")) {
    kept.push_back(&end_anchor);
  }
  if (kept.empty()) return std::string(words.no_page);

  const Json& first = *kept[0];
  PageWords first_words = page_words(first);
  // Both ends on the same printed page collapse to the singular form, labelled from the first.
  if (kept.size() == 1 || json_equal(json_member(first, "printed"), json_member(*kept[1], "printed"))) {
    return std::string(first_words.singular) + " " + page_label(first);
  }
  const Json& second = *kept[1];
  PageWords second_words = page_words(second);
  // A shared plural works only when both ends are counted alike: "fols. 3-5", but "fol. 3-p. 10"
  // for a leaf and a page.
  if (first_words == second_words) {
    return std::string(first_words.plural) + " " + page_label(first) + "-" + page_label(second);
  }
  return std::string(first_words.singular) + " " + page_label(first) + "-" + std::string(second_words.singular) +
         " " + page_label(second);
}

// A printed page wins over the section path. Otherwise the last path element and the paragraph are
// joined, as in "§ Methods, para. 4"; with neither there is no locator.
std::optional<std::string> section_locator(const Json& anchor, const Json& end_anchor, const CitationWords& words) {
  if (has_value(anchor, "printed")) return page_locator(anchor, end_anchor, words);
  std::string text;
  if (const Json& path = json_member(anchor, "path"); path.is_array() && !path.empty()) {
    const std::string* last = json_to_string(path.back());
    text = "§ " + (last ? *last : std::string());
  }
  if (has_value(anchor, "paragraph")) {
    if (!text.empty()) text += ", ";
    text += std::string(words.paragraph) + " " + member_text(json_member(anchor, "paragraph"));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Whole seconds of a time value, rounded down: 0 for negative, zero and non-finite values, at most 2^64 - 1.
std::uint64_t whole_seconds(double seconds) {
  // These bounds are tested before the cast because converting a non-finite or out-of-range double
  // to an integer is undefined behaviour.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  if (seconds >= first_past_u64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

std::string two_digits(std::uint64_t value) { return (value < 10 ? "0" : "") + decimal_text(value); }

// "1:05" below an hour, "1:02:05" from an hour on.
std::string clock_text(double seconds) {
  std::uint64_t s = whole_seconds(seconds);
  // For 3725 seconds: 3725 / 3600 = 1 hour, the remaining 125 / 60 = 2 minutes, and 3725 % 60 = 5
  // seconds, giving "1:02:05".
  std::uint64_t hours = s / 3600;
  std::uint64_t minutes = (s % 3600) / 60;
  std::uint64_t rest = s % 60;
  if (s >= 3600) return decimal_text(hours) + ":" + two_digits(minutes) + ":" + two_digits(rest);
  return decimal_text(minutes) + ":" + two_digits(rest);
}

std::string time_locator(const Json& anchor, const Json& end_anchor) {
  std::string text = clock_text(anchor_number_value(json_find(anchor, "t0")).value_or(0));
  const std::string* end_type = text_member(end_anchor, "type");
  if (end_type && *end_type == "time") {
    // A range ends where the end anchor ends, at "t1"; an end anchor without one contributes its
    // start, "t0".
    std::optional<double> end = anchor_number_value(json_find(end_anchor, "t1"));
    if (!end) end = anchor_number_value(json_find(end_anchor, "t0"));
    text += "-" + clock_text(end.value_or(0));
  }
  return text;
}

// The row range comes from this one anchor, not from an end anchor. Rows are compared as text, so
// 3 and "3" are the same row.
std::string sheet_locator(const Json& anchor, const CitationWords& words) {
  const std::string* sheet = text_member(anchor, "sheet");
  std::string text = (sheet ? *sheet : std::string()) + ", ";
  std::string from = member_text(json_member(anchor, "row_from"));
  std::string to = member_text(json_member(anchor, "row_to"));
  if (from == to) return text + std::string(words.row) + " " + from;
  return text + std::string(words.rows) + " " + from + "-" + to;
}

std::string verse_locator(const Json& anchor) {
  std::string from = member_text(json_member(anchor, "line_from"));
  if (has_value(anchor, "line_to")) {
    std::string to = member_text(json_member(anchor, "line_to"));
    if (to != from) return "vv. " + from + "-" + to;
  }
  return "v. " + from;
}

}  // namespace

// Only the part before the first "-" or "_" counts, in any letter case: "es-MX" and "ES_419" are
// Spanish, while "est" and an empty tag give English.
CitationLanguage citation_language(std::string_view tag) {
  std::string_view head = tag.substr(0, tag.find_first_of("-_"));
  return ascii_iequal(head, "es") ? CitationLanguage::Spanish : CitationLanguage::English;
}

// Only page, section, web and time locators use end_anchor. An absent or unknown type gives
// nullopt, which short_citation takes as no locator.
std::optional<std::string> cite_locator(const Json& anchor, const Json& end_anchor, CitationLanguage language) {
  const CitationWords& words = words_of(language);
  const std::string* type = text_member(anchor, "type");
  if (!type) return std::nullopt;
  if (*type == "page") return page_locator(anchor, end_anchor, words);
  if (*type == "section" || *type == "web") return section_locator(anchor, end_anchor, words);
  if (*type == "time") return time_locator(anchor, end_anchor);
  if (*type == "slide") return std::string(words.slide) + " " + member_text(json_member(anchor, "n"));
  if (*type == "sheet") return sheet_locator(anchor, words);
  if (*type == "verse") return verse_locator(anchor);
  if (*type == "canonical") {
    const std::string* ref = text_member(anchor, "ref");
    return ref ? *ref : std::string();
  }
  return std::nullopt;
}

std::string short_citation(const Json& metadata, const Json& anchor, const Json& end_anchor,
                           CitationLanguage language) {
  std::string text = "(" + author_part(metadata, language) + ", " + year_part(metadata, language);
  // The comma is added together with the locator, so a citation without one closes right after the
  // year: "(Walden, 1854)".
  if (auto locator = cite_locator(anchor, end_anchor, language)) text += ", " + *locator;
  return text + ")";
}

}  // namespace tolm::format
