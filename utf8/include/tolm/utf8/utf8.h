#pragma once
// UTF-8 decoding, validation, repair and Unicode white space, in one place for the format and inference
// libraries (a header-only target with no dependency, so that neither library needs the other).
//
// Ill-formed input is read in the maximal subparts of the Unicode standard ("substitution of maximal
// subparts"): each becomes one U+FFFD. White space is the Unicode White_Space property; the property has not
// changed since Unicode 6.3, and the format library's tests compare this table with ICU's over every code
// point. All functions are pure and thread-safe.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::utf8 {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One step of decoding at the front of a byte string.
struct Step {
  enum class Kind : std::uint8_t {
    Valid,       // `length` bytes form the character `code_point`
    Invalid,     // `length` bytes (at least 1) are the longest ill-formed start, read as one U+FFFD
    Incomplete,  // all `length` bytes left are a well-formed start cut short by the end of the string
  };
  Kind kind;
  std::size_t length;
  char32_t code_point;  // U+FFFD unless Valid
};

namespace detail {

// The length of a sequence by its lead byte (0: the byte starts none) and the range of its second byte
// (Unicode Table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF); later bytes are 80..BF.
struct Lead {
  int length;
  unsigned char low;
  unsigned char high;
};

constexpr Lead lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace detail

// Decodes the first character of `bytes`, which must not be empty.
constexpr Step step(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {Step::Kind::Valid, 1, b0};
  const detail::Lead l = detail::lead(b0);
  if (l.length == 0) return {Step::Kind::Invalid, 1, replacement_character};
  char32_t cp = b0 & (l.length == 2 ? 0x1F : l.length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < static_cast<std::size_t>(l.length); ++i) {
    if (i >= bytes.size()) return {Step::Kind::Incomplete, bytes.size(), replacement_character};
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < (i == 1 ? l.low : 0x80) || b > (i == 1 ? l.high : 0xBF)) {
      return {Step::Kind::Invalid, i, replacement_character};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Step::Kind::Valid, static_cast<std::size_t>(l.length), cp};
}

// Whether `bytes` is well-formed UTF-8 as a whole. Runs of ASCII, the bulk of most texts, are checked 32 and
// then eight bytes at a time.
inline bool valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    std::uint64_t words[4];
    if (end - p >= static_cast<std::ptrdiff_t>(sizeof words)) {
      std::memcpy(words, p, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & high_bits) == 0) {
        p += sizeof words;
        continue;
      }
    }
    std::uint64_t word;
    if (end - p >= static_cast<std::ptrdiff_t>(sizeof word)) {
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t high = word & high_bits;
      if (high == 0) {
        p += sizeof word;
        continue;
      }
      // Straight to the first byte that is not ASCII.
      if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(high) / 8;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const detail::Lead l = detail::lead(*p);
    if (l.length == 0 || end - p < l.length) return false;
    if (p[1] < l.low || p[1] > l.high) return false;
    for (int k = 2; k < l.length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += l.length;
  }
  return true;
}

// Appends the UTF-8 bytes of `cp`; a surrogate or a value above U+10FFFF is appended as U+FFFD.
inline void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_character;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `bytes` as text: each maximal ill-formed subpart (a sequence cut by the end included) becomes one U+FFFD.
inline std::string lossy(std::string_view bytes) {
  if (valid(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const Step s = step(bytes);
    if (s.kind == Step::Kind::Valid) {
      text.append(bytes.substr(0, s.length));
    } else {
      append(text, replacement_character);
    }
    bytes.remove_prefix(s.length);
  }
  return text;
}

// The Unicode White_Space property: tab, line feed, 0x0B to 0x0D, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. U+200B and U+FEFF are not white space.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The pieces of `text` between runs of white space, in order, empty pieces dropped ("a  b" gives "a" and
// "b"; white space only gives none). The views point into `text`; an ill-formed subpart is no white space.
inline std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;  // start of the current piece
  for (std::size_t pos = 0; pos < text.size();) {
    const Step s = step(text.substr(pos));
    if (is_white_space(s.code_point)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += s.length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// `text` without leading and trailing white space; a view into `text`.
inline std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte that is not white space
  bool seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Step s = step(text.substr(pos));
    if (!is_white_space(s.code_point)) {
      if (!seen) begin = pos;
      seen = true;
      end = pos + s.length;
    }
    pos += s.length;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace tolm::utf8
