#pragma once
// UTF-8 helpers of the inference library: strict decoding for the catalogue reader and the model manager,
// and checks with lossy conversion for the byte strings that llama.cpp hands us (log lines, metadata
// values, token pieces), which may hold invalid or cut-off sequences.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::infer {


// One step of decoding at the front of a byte string.
struct Utf8Step {
  enum class Kind {
    Valid,       // `length` bytes form one well-formed character
    Invalid,     // `length` bytes (at least 1) are the longest ill-formed start to replace by one U+FFFD
    Incomplete,  // all `length` bytes left are a well-formed start cut short by the end of the string
  };
  Kind kind;
  std::size_t length;
};

// Decodes the first character of `bytes`, which must not be empty. Ill-formed input is split in the
// maximal subparts of the Unicode standard, so that a replacement counts one U+FFFD per subpart.
Utf8Step utf8_step(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 as a whole.
bool utf8_valid(std::string_view bytes);

// `bytes` as text: every invalid or incomplete sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);


namespace utf8 {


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

}  // namespace utf8

}  // namespace tolm::infer
