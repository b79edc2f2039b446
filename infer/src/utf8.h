#pragma once
// UTF-8 checks and lossy conversion of the byte strings that llama.cpp hands us (log lines, metadata
// values, token pieces), which may hold invalid or cut-off sequences.

#include <cstddef>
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

}  // namespace tolm::infer
