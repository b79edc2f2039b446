#pragma once
// Small UTF-8 helpers shared by the catalogue reader and the model manager.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::infer::utf8 {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes taken, 1 to 4
};

// Decodes the code point that starts at `pos` (pos < text.size()). None for a malformed, overlong or
// surrogate sequence, or one above U+10FFFF.
std::optional<Decoded> decode(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// The Unicode White_Space property (tabs, line ends, spaces, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// `text` without leading and trailing white space; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The second piece of `text` split at runs of white space, or none; `text` must be valid UTF-8.
std::optional<std::string_view> second_word(std::string_view text);

void append(std::string& out, char32_t c);

}  // namespace tolm::infer::utf8
