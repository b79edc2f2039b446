#pragma once
// Unicode text helpers of the format library, in one place: UTF-8 decoding and counting, normalisation
// (NFC, NFD, NFKD), full lower-casing, general categories and the White_Space property. The Unicode data
// are ICU's.
//
// Texts are UTF-8 in std::string / std::string_view. Every function accepts ill-formed UTF-8 and reads each
// maximal ill-formed subsequence as one U+FFFD (the Unicode "substitution of maximal subparts" practice),
// so no function fails. All functions are pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::format {

inline constexpr char32_t replacement_character = U'\uFFFD';

// ---------------------------------------------------------------------------------------------------------
// UTF-8

// Decodes the code point that starts at byte `pos` of `text` and moves `pos` past it. An ill-formed
// sequence gives U+FFFD and moves `pos` past its maximal ill-formed subpart (at least one byte).
// Precondition: pos < text.size().
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 bytes of `cp`; a surrogate or a value above U+10FFFF is appended as U+FFFD.
void utf8_append(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8.
bool utf8_valid(std::string_view text);

// `text` with each maximal ill-formed subpart replaced by U+FFFD (unchanged when well-formed).
std::string utf8_sanitize(std::string_view text);

// Number of code points (Unicode scalar values) of `text`; each ill-formed subpart counts as one.
// Counts the text as it is: callers that count after normalisation call `nfc` first.
std::size_t code_point_count(std::string_view text);

// The code points of `text`, and back.
std::u32string utf8_to_code_points(std::string_view text);
std::string code_points_to_utf8(std::u32string_view code_points);

// ---------------------------------------------------------------------------------------------------------
// Normalisation and case

// Unicode normalisation forms C (canonical composition), D (canonical decomposition, Hangul syllables into
// jamo) and KD (compatibility decomposition: "ﬁ" gives "fi", "é" gives "e" and U+0301).
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkd(std::string_view text);

// The full Unicode lowercase mapping, independent of any language: one code point may become several
// ("İ" gives "i" followed by U+0307), and a capital sigma at the end of a word becomes the final small
// sigma "ς" ("ΟΔΟΣ" gives "οδος" with a final "ς").
std::string lower_full(std::string_view text);

// ASCII-only case helpers: letters A to Z lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------------------
// Character properties

// The Unicode general category, with its two-letter name.
enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo,  // letters
  Mn, Mc, Me,          // marks
  Nd, Nl, No,          // numbers
  Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
  Sm, Sc, Sk, So,      // symbols
  Zs, Zl, Zp,          // separators
  Cc, Cf, Cs, Co, Cn,  // other (Cn: unassigned, also for values outside the code space)
};

GeneralCategory general_category(char32_t cp);

// The two-letter name, e.g. "Lu".
std::string_view general_category_name(GeneralCategory category);

// Category groups: L* (Lu Ll Lt Lm Lo), M* (Mn Mc Me), N* (Nd Nl No).
bool is_letter(GeneralCategory category);
bool is_mark(GeneralCategory category);
bool is_number(GeneralCategory category);

// The Unicode White_Space property (space, tab, line feed, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 and the other ASCII controls 0x0B to 0x0D). U+200B and U+FEFF
// are not white space.
bool is_white_space(char32_t cp);

// The pieces of `text` between runs of White_Space characters, in order, empty pieces dropped ("a  b"
// gives "a" and "b"; white space only gives none). The views point into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` without leading and trailing White_Space characters; a view into `text`.
std::string_view trim_white_space(std::string_view text);

}  // namespace tolm::format
