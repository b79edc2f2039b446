/*
 * Walks, checks, repairs, normalises, lower-cases and classifies UTF-8 text. The walking functions
 * are built on `utf8_next`, which takes one step of the utf8 library at a time, so counting and
 * decoding split a text at the same places. Normalisation and full lower-casing go through ICU and
 * first pass their input through `well_formed`, which repairs ill-formed bytes. The ASCII
 * functions look at single bytes and need neither library. No state is shared between calls.
 */
#include "tolm/format/text.h"

#include <array>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include "tolm/utf8/utf8.h"

namespace tolm::format {
namespace {

// ICU's UTF-8 entry points are given well-formed text only.
std::string_view well_formed(std::string_view text, std::string& storage) {
  // Valid text comes back as the caller's own view, without a copy. Otherwise the view points into
  // `storage`, so the caller has to keep `storage` alive and unchanged for as long as it uses the
  // result.
  if (utf8_valid(text)) return text;
  storage = utf8_sanitize(text);
  return storage;
}

icu::StringPiece piece(std::string_view text) {
  return {text.data(), static_cast<std::int32_t>(text.size())};
}

using NormalizerGetter = const icu::Normalizer2* (*)(UErrorCode&);

// The shared body of `nfc`, `nfd` and `nfkd`, which differ only in the ICU getter they pass. On
// any ICU failure the caller gets the well-formed input back unnormalised, not a partly written
// `out`.
std::string normalize(std::string_view text, NormalizerGetter getter) {
  std::string storage;
  std::string_view input = well_formed(text, storage);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = getter(status);
  std::string out;
  if (U_SUCCESS(status)) {
    // The input size is only a first reservation; the string still grows when the result is
    // longer, as decomposed text often is.
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(input.size()));
    normalizer->normalizeUTF8(0, piece(input), sink, nullptr, status);
  }
  // The normalisation data are built into ICU: a failure here is a broken installation.
  if (U_FAILURE(status)) return std::string(input);
  return out;
}

}  // namespace

// Moves `pos` past the step it decodes, so repeated calls walk the text. `pos` must not exceed the
// size, or `substr` throws; the loops here call it only while `pos` is below the size.
char32_t utf8_next(std::string_view text, std::size_t& pos) {
  const utf8::Step step = utf8::step(text.substr(pos));
  pos += step.length;
  return step.code_point;
}

void utf8_append(std::string& out, char32_t cp) { utf8::append(out, cp); }

bool utf8_valid(std::string_view text) { return utf8::valid(text); }

std::string utf8_sanitize(std::string_view text) { return utf8::lossy(text); }

// Counts steps of `utf8_next`, not bytes: the three bytes of "añ" give 2. Ill-formed input is not
// refused; it counts as many as the steps it takes.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8_next(text, pos);
    ++count;
  }
  return count;
}

std::u32string utf8_to_code_points(std::string_view text) {
  std::u32string out;
  // A step consumes at least one byte, so the byte count is an upper bound and the loop never has
  // to reallocate.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8_next(text, pos));
  return out;
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string out;
  // Exact for ASCII only; other code points take two to four bytes, and the string grows as
  // needed.
  out.reserve(code_points.size());
  for (char32_t cp : code_points) utf8_append(out, cp);
  return out;
}

std::string nfc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }
std::string nfd(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFDInstance); }
std::string nfkd(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFKDInstance); }

// Lower-cases whole text rather than single code points, since the mapping may depend on
// neighbours and may change the length: U+0130 takes two bytes and becomes "i" with a combining
// dot, three bytes.
std::string lower_full(std::string_view text) {
  std::string storage;
  std::string_view input = well_formed(text, storage);
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(input.size()));
  // The root locale ("") gives the language-independent mapping, final sigma included.
  icu::CaseMap::utf8ToLower("", 0, piece(input), sink, nullptr, status);
  // As in `normalize`, a failure gives the repaired input instead of incomplete output.
  if (U_FAILURE(status)) return std::string(input);
  return out;
}

// Touches only the bytes 'A' to 'Z'. The bytes of a multi-byte UTF-8 sequence lie outside that
// range, so other letters pass through unchanged and the length stays the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so texts of different sizes cannot match. Non-ASCII bytes must
  // be identical: "É" and "é" are different here.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

GeneralCategory general_category(char32_t cp) {
  // Tested before the cast to ICU's signed type, in which a large value could turn negative.
  // Anything beyond the last code point counts as unassigned.
  if (cp > 0x10FFFF) return GeneralCategory::Cn;
  switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(cp)))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    // Takes in ICU's unassigned category, as well as any value without a case above.
    default: return GeneralCategory::Cn;
  }
}

std::string_view general_category_name(GeneralCategory category) {
  // Indexed by the enumerator's value, so this order must follow the declaration of
  // `GeneralCategory`. A value past the last entry makes `at` throw.
  static constexpr std::array<std::string_view, 30> names{
      "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
      "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
  return names.at(static_cast<std::size_t>(category));
}

bool is_letter(GeneralCategory category) {
  // The range tests here and in the next two functions rely on the order of the enumerators: Lu,
  // Ll, Lt, Lm and Lo must stay adjacent, as must the marks and the numbers.
  return category >= GeneralCategory::Lu && category <= GeneralCategory::Lo;
}
bool is_mark(GeneralCategory category) {
  return category >= GeneralCategory::Mn && category <= GeneralCategory::Me;
}
bool is_number(GeneralCategory category) {
  return category >= GeneralCategory::Nd && category <= GeneralCategory::No;
}

bool is_white_space(char32_t cp) { return utf8::is_white_space(cp); }

std::vector<std::string_view> split_white_space(std::string_view text) { return utf8::split_white_space(text); }

std::string_view trim_white_space(std::string_view text) { return utf8::trim_white_space(text); }

}  // namespace tolm::format
