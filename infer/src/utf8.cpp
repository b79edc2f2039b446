/*
 * Reads and writes UTF-8 at two levels. The step decoder classifies the front of a byte string as
 * valid, invalid or cut short, and the check and lossy conversion drive it by removing the
 * reported length until nothing is left. The functions in the inner namespace work on positions
 * instead: one strict decoder returns a code point or none, and validation, trimming and word
 * splitting are built on it. Nothing here keeps state, and the views returned point into the
 * caller's text.
 */
#include "utf8.h"

#include <cstdint>

namespace tolm::infer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Both ends are inclusive.
struct Range {
  std::uint8_t low;
  std::uint8_t high;
};

}  // namespace

Utf8Step utf8_step(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes.front());
  if (lead < 0x80) return {Utf8Step::Kind::Valid, 1};

  // The ranges of the second byte depend on the lead byte (they exclude overlong forms, surrogates and
  // values above U+10FFFF); every later byte is 80..BF.
  std::size_t need = 0;
  Range second{0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    // Example: E0 80 80 would spell U+0000 in three bytes; 80 is below A0, so the step ends as
    // Invalid with length 1.
    if (lead == 0xE0) second = {0xA0, 0xBF};
    if (lead == 0xED) second = {0x80, 0x9F};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) second = {0x90, 0xBF};
    if (lead == 0xF4) second = {0x80, 0x8F};
  } else {
    return {Utf8Step::Kind::Invalid, 1};
  }

  for (std::size_t i = 1; i < need; ++i) {
    // Reached after the bytes present have passed their ranges, so E2 82 at the end of the string
    // gives Incomplete with length 2.
    if (i >= bytes.size()) return {Utf8Step::Kind::Incomplete, bytes.size()};
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const Range r = i == 1 ? second : Range{0x80, 0xBF};
    // The offending byte is left out of the length because it may start a character itself: E2 82
    // 28 gives length 2, and 28 is read as "(" in the next step.
    if (b < r.low || b > r.high) return {Utf8Step::Kind::Invalid, i};
  }
  return {Utf8Step::Kind::Valid, need};
}

bool utf8_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.kind != Utf8Step::Kind::Valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.kind == Utf8Step::Kind::Valid) {
      text.append(bytes.substr(0, step.length));
    } else {
      // Incomplete also lands here; its length is all that remains, so the loop then ends. One bad
      // byte becomes three, so the text may outgrow the reserved size.
      text.append(kReplacement);
    }
    bytes.remove_prefix(step.length);
  }
  return text;
}

}  // namespace tolm::infer


namespace tolm::infer::utf8 {

std::optional<Decoded> decode(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  // The lead byte gives the length, its payload bits and the smallest value that needs that
  // length. C3 A9 starts with c = 3 and ends as (3 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, length};
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode(text, pos);
    if (!d) return false;
    pos += d->length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

// Length of the white space that begins at `pos`, 0 when none does.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const auto d = decode(text, pos);
  return d && is_white_space(d->code_point) ? d->length : 0;
}

// Length of the white space that ends at `end`, 0 when none does.
std::size_t space_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // The character must reach exactly to `end`; a shorter one would leave stray continuation bytes
  // behind it, which are not white space.
  return space_at(text, start) == end - start ? end - start : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = space_before(text, text.size());
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::optional<std::string_view> second_word(std::string_view text) {
  std::size_t pos = 0;
  int word = 0;
  while (pos < text.size()) {
    while (pos < text.size() && space_at(text, pos) > 0) pos += space_at(text, pos);
    if (pos == text.size()) break;
    const std::size_t start = pos;
    while (pos < text.size() && space_at(text, pos) == 0) {
      const auto d = decode(text, pos);
      // A byte that does not decode counts as one byte of the word, so the scan still moves
      // forward.
      pos += d ? d->length : 1;
    }
    if (++word == 2) return text.substr(start, pos - start);
  }
  return std::nullopt;
}

// Picks the shortest form: U+20AC gives E2 82 AC. The value is not checked, so the caller must
// pass a code point up to U+10FFFF that is no surrogate.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace tolm::infer::utf8
