#include "tolm/format/export.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "csl_item.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Items and keys

// The metadata as an exported item: "tolm" removed, the last member moved into its place.
Json prepared_item(const Json& metadata) {
  if (!metadata.is_object()) return Json::object();
  auto tolm = metadata.find("tolm");
  if (tolm == metadata.end()) return metadata;
  auto last = std::prev(metadata.end());
  Json item = Json::object();
  for (auto member = metadata.begin(); member != metadata.end(); ++member) {
    if (member == tolm) {
      if (tolm != last) item[last.key()] = *last;
    } else if (member != last) {
      item[member.key()] = *member;
    }
  }
  return item;
}

std::vector<Json> prepared_items(std::span<const Document> documents) {
  std::vector<Json> items;
  items.reserve(documents.size());
  for (const Document& document : documents) items.push_back(prepared_item(document.metadata));
  return items;
}

// A non-empty string, or a number as its JSON text; nothing for anything else.
std::optional<std::string> name_text(const Json& value) {
  if (const std::string* text = json_to_string(value)) {
    if (text->empty()) return std::nullopt;
    return *text;
  }
  if (value.is_number()) return json_compact(value);
  return std::nullopt;
}

// Only the ASCII letters of the compatibility decomposition, lower-cased: "García" gives "garcia".
std::string fold_key_text(std::string_view text) {
  std::string folded;
  for (char c : nfkd(text)) {
    if (c >= 'A' && c <= 'Z') folded.push_back(static_cast<char>(c - 'A' + 'a'));
    else if (c >= 'a' && c <= 'z') folded.push_back(c);
  }
  return folded;
}

std::string key_name_part(const Json& item) {
  if (const Json& authors = json_member(item, "author");
      authors.is_array() && !authors.empty() && authors.front().is_object()) {
    for (std::string_view member : {"family", "literal", "given"}) {
      if (auto name = name_text(json_member(authors.front(), member))) {
        if (std::string folded = fold_key_text(*name); !folded.empty()) return folded;
        break;
      }
    }
  }
  std::string title = name_text(json_member(item, "title-short")).value_or("");
  if (title.empty()) title = name_text(json_member(item, "title")).value_or("");
  auto words = split_white_space(title);
  std::string folded = words.empty() ? std::string() : fold_key_text(words.front());
  return folded.empty() ? "anon" : folded;
}

// The year of the first "issued" date in decimal: integers as they are (unsigned ones beyond the signed
// range clamped), other finite numbers cut toward zero and clamped, strings of an optional "-" and digits
// that fit a signed 64-bit integer.
std::optional<std::string> year_text(const Json& item) {
  const Json* year = csl_year_part(item);
  if (!year) return std::nullopt;
  std::optional<std::int64_t> value;
  if (const std::string* text = json_to_string(*year)) {
    value = parse_signed_decimal(trim_white_space(*text), false);
  } else if (year->is_number_unsigned()) {
    value = clamp_to_i64(year->get_ref<const Json::number_unsigned_t&>());
  } else if (year->is_number_integer()) {
    value = year->get_ref<const Json::number_integer_t&>();
  } else if (year->is_number_float()) {
    value = truncate_to_i64(year->get_ref<const Json::number_float_t&>());
  }
  if (!value) return std::nullopt;
  return decimal_text(*value);
}

// The n-th (from 1) suffix of a repeated key in bijective base 26: a ... z, aa ... az, ba ...
std::string key_suffix(std::size_t n) {
  std::string suffix;
  while (n > 0) {
    --n;
    suffix.push_back(static_cast<char>('a' + n % 26));
    n /= 26;
  }
  std::ranges::reverse(suffix);
  return suffix;
}

std::vector<std::string> citation_keys(const std::vector<Json>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const Json& item : items) {
    keys.push_back(key_name_part(item) + year_text(item).value_or("nd"));
    ++counts[keys.back()];
  }
  std::map<std::string, std::size_t, std::less<>> seen;
  for (std::string& key : keys) {
    if (counts[key] > 1) key += key_suffix(++seen[key]);
  }
  return keys;
}

// ---------------------------------------------------------------------------------------------------------
// BibTeX

constexpr std::pair<std::string_view, std::string_view> entry_types[] = {
    {"book", "book"},
    {"article-journal", "article"},
    {"article-magazine", "article"},
    {"article-newspaper", "article"},
    {"chapter", "incollection"},
    {"paper-conference", "inproceedings"},
    {"thesis", "phdthesis"},
    {"report", "techreport"},
};

std::string_view entry_type(const Json& item) {
  if (const std::string* type = json_to_string(json_member(item, "type"))) {
    for (const auto& [csl, bibtex] : entry_types) {
      if (*type == csl) return bibtex;
    }
  }
  return "misc";
}

// Fields whose value is the escaped field text, in entry order after the container title.
constexpr std::pair<std::string_view, std::string_view> plain_fields[] = {
    {"publisher", "publisher"}, {"address", "publisher-place"}, {"series", "collection-title"},
    {"volume", "volume"},       {"number", "issue"},            {"pages", "page"},
    {"edition", "edition"},     {"doi", "DOI"},                 {"isbn", "ISBN"},
    {"url", "URL"},             {"language", "language"},       {"note", "note"},
};

// A CSL value as field text: nothing for null, "" and []; strings as they are; anything else compact JSON.
std::optional<std::string> field_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (const std::string* text = json_to_string(value)) {
    if (text->empty()) return std::nullopt;
    return *text;
  }
  if (value.is_array() && value.empty()) return std::nullopt;
  return json_compact(value);
}

// A field's text as TeX: every character that TeX or BibTeX gives a meaning to is written as a command, so
// that the entry parses in BibTeX and biber and typesets with its text as it stands:
// - "\" gives \textbackslash{}; "&", "%", "$", "#" and "_" are preceded by a backslash; "~" gives
//   \textasciitilde{} and "^" \textasciicircum{}.
// - Braces that pair up within the field give \{ and \}. BibTeX counts braces whatever stands before them,
//   so a brace without a partner, which would end the field early or swallow the entries after it, gives
//   \textbraceleft{} or \textbraceright{} instead.
// - Control characters other than tab, line feed and carriage return, which TeX refuses, are left out.
class TexText {
 public:
  explicit TexText(std::string_view text) : text_(text), paired_(text.size(), false) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '{') {
        open.push_back(i);
      } else if (text[i] == '}' && !open.empty()) {
        paired_[open.back()] = true;
        paired_[i] = true;
        open.pop_back();
      }
    }
  }

  // The TeX form of the bytes [begin, end) of the text.
  std::string escaped(std::size_t begin, std::size_t end) const {
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const char c = text_[i];
      switch (c) {
        case '\\': out += "\\textbackslash{}"; break;
        case '{': out += paired_[i] ? "\\{" : "\\textbraceleft{}"; break;
        case '}': out += paired_[i] ? "\\}" : "\\textbraceright{}"; break;
        case '&': case '%': case '$': case '#': case '_':
          out.push_back('\\');
          out.push_back(c);
          break;
        case '~': out += "\\textasciitilde{}"; break;
        case '^': out += "\\textasciicircum{}"; break;
        default:
          if (!is_refused_control(c)) out.push_back(c);
      }
    }
    return out;
  }
  std::string escaped() const { return escaped(0, text_.size()); }

 private:
  static bool is_refused_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
  }

  std::string_view text_;
  std::vector<bool> paired_;
};

std::string tex_escaped(std::string_view text) { return TexText(text).escaped(); }

// The text of a field that reference styles print as a link, verbatim ("url", "doi"): TeX's specials stay
// as they are, since an escape would be printed as it stands; braces, backslashes and control characters,
// which could unbalance the entry or stop TeX, are percent-encoded as in a URL.
std::string link_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '{' || c == '}' || c == '\\' || byte < 0x20 || byte == 0x7F) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The resolver address of a DOI, as link text: "%", "#" and "?", which a DOI may hold but would end or
// change the address's path, are percent-encoded, and the rest is written as `link_text` writes it.
std::string doi_address(std::string_view doi) {
  std::string path;
  path.reserve(doi.size());
  for (char c : doi) {
    if (c == '%' || c == '#' || c == '?') path += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else path.push_back(c);
  }
  return "https://doi.org/" + link_text(path);
}

// Escaped, with every word that holds an uppercase letter (category Lu) in braces, so BibTeX styles keep
// its case; the white space between words is kept as it is.
std::string protected_title(std::string_view text) {
  const TexText tex(text);
  std::string out;
  std::size_t word_start = 0;
  bool capital = false;
  auto end_word = [&](std::size_t end) {
    if (end == word_start) return;
    std::string word = tex.escaped(word_start, end);
    out += capital ? "{" + word + "}" : word;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t here = pos;
    char32_t cp = utf8_next(text, pos);
    if (is_white_space(cp)) {
      end_word(here);
      out.append(text.substr(here, pos - here));
      word_start = pos;
      capital = false;
    } else if (general_category(cp) == GeneralCategory::Lu) {
      capital = true;
    }
  }
  end_word(text.size());
  return out;
}

// True when BibTeX would split a name part: it holds a comma, or a word "and" in any letter case, which
// separates the names of a list.
bool splits_name(std::string_view part) {
  if (part.find(',') != std::string_view::npos) return true;
  for (std::string_view word : split_white_space(part)) {
    if (word.size() == 3 && (word[0] | 0x20) == 'a' && (word[1] | 0x20) == 'n' && (word[2] | 0x20) == 'd') {
      return true;
    }
  }
  return false;
}

// An escaped name part, in braces when BibTeX would otherwise split it.
std::string name_part(std::string_view part) {
  std::string escaped = tex_escaped(part);
  return splits_name(part) ? "{" + escaped + "}" : escaped;
}

std::optional<std::string> name_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::string list;
  for (const Json& person : value) {
    if (!person.is_object()) continue;
    std::string name;
    if (auto literal = name_text(json_member(person, "literal"))) {
      name = "{" + tex_escaped(*literal) + "}";
    } else {
      std::string family = name_text(json_member(person, "family")).value_or("");
      if (!family.empty()) {
        if (auto particle = name_text(json_member(person, "non-dropping-particle"))) family = *particle + " " + family;
      }
      std::string given = name_text(json_member(person, "given")).value_or("");
      if (!family.empty() && !given.empty()) name = name_part(family) + ", " + name_part(given);
      else if (!family.empty()) name = "{" + tex_escaped(family) + "}";
      else if (!given.empty()) name = "{" + tex_escaped(given) + "}";
      else continue;
    }
    if (!list.empty()) list += " and ";
    list += name;
  }
  if (list.empty()) return std::nullopt;
  return list;
}

std::string bibtex_entry(const Json& item, std::string_view key) {
  std::string_view type = entry_type(item);
  std::vector<std::string> lines;
  auto add = [&](std::string_view field, const std::optional<std::string>& value) {
    if (value) lines.push_back("  " + std::string(field) + " = {" + *value + "}");
  };
  auto titled = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return protected_title(*text);
  };

  add("author", name_list(json_member(item, "author")));
  add("editor", name_list(json_member(item, "editor")));
  add("title", titled(field_text(json_member(item, "title"))));
  add("year", year_text(item));
  add(type == "article" ? "journal" : "booktitle", titled(field_text(json_member(item, "container-title"))));
  // A "%" in a DOI stops pdflatex under styles that pass the DOI to \href (plainurl.bst), and an escaped one
  // is printed with its backslash by them and by biblatex, which reads the field verbatim. Such a DOI is
  // written as its resolver address in "url", which both print exactly; an entry with a URL of its own keeps
  // that URL and leaves the DOI out, since no other standard field prints a link exactly in both.
  std::optional<std::string> url = field_text(json_member(item, "URL"));
  if (url) url = link_text(*url);
  std::optional<std::string> doi = field_text(json_member(item, "DOI"));
  if (doi && link_text(*doi).find('%') != std::string::npos) {
    if (!url) url = doi_address(*doi);
    doi.reset();
  } else if (doi) {
    doi = link_text(*doi);
  }
  for (const auto& [field, member] : plain_fields) {
    if (field == "doi") add(field, doi);
    else if (field == "url") add(field, url);
    else if (std::optional<std::string> text = field_text(json_member(item, member))) add(field, tex_escaped(*text));
  }

  std::string entry = "@" + std::string(type) + "{" + std::string(key) + ",\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) entry += ",\n";
    entry += lines[i];
  }
  return entry + "\n}\n";
}

// ---------------------------------------------------------------------------------------------------------
// CSL-JSON

// The CSL variables that may hold a number or a text. Citation processors read some of them as text only
// (citeproc-js throws on a numeric "volume"), so the export writes them all as text.
constexpr std::string_view number_variables[] = {
    "chapter-number", "citation-number", "collection-number", "edition", "first-reference-note-number",
    "issue", "locator", "number", "number-of-pages", "number-of-volumes", "page", "page-first", "part",
    "part-number", "printing", "printing-number", "section", "supplement", "supplement-number", "version",
    "volume",
};

// Each number variable of the item that holds a finite number now holds its JSON text ("12", "2.5"),
// in the same position.
void write_numbers_as_text(Json& item) {
  for (std::string_view variable : number_variables) {
    auto member = item.find(variable);
    if (member == item.end() || !member->is_number()) continue;
    if (auto value = json_to_double(*member); !value || !std::isfinite(*value)) continue;
    *member = json_compact(*member);
  }
}

}  // namespace

Json export_csl_json(std::span<const Document> documents) {
  std::vector<Json> items = prepared_items(documents);
  std::vector<std::string> keys = citation_keys(items);
  Json array = Json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    write_numbers_as_text(items[i]);
    items[i]["id"] = keys[i];
    array.push_back(std::move(items[i]));
  }
  return array;
}

std::string export_csl_json_text(std::span<const Document> documents) {
  return json_indented(export_csl_json(documents), 2);
}

std::string export_bibtex(std::span<const Document> documents) {
  std::vector<Json> items = prepared_items(documents);
  std::vector<std::string> keys = citation_keys(items);
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += "\n";
    text += bibtex_entry(items[i], keys[i]);
  }
  // Metadata made by code may hold ill-formed UTF-8; the reference file must not.
  return utf8_sanitize(text);
}

}  // namespace tolm::format
