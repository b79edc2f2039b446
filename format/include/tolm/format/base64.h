#pragma once
// Standard Base64 (RFC 4648: the alphabet A-Z a-z 0-9 + / with "=" padding), the text form of keys and
// signatures. Encoding always pads; decoding is strict, so every byte string has exactly one accepted text.
//
// Functions are pure and thread-safe.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::format {

// The padded Base64 text of `bytes`: 4 characters per started group of 3 bytes.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes padded Base64. Nothing is trimmed: white space is an invalid symbol (callers trim first).
// The text splits into its symbols and the run of "=" that ends it. The checks, in this order, with
// their failure messages:
//   1. "Invalid symbol {byte}, offset {offset}." for the first byte, from the start, that is outside the
//      alphabet (a "=" followed by a symbol included); or, when the final "=" run begins after a number
//      of symbols that is 0 or 1 modulo 4 (no group is open that padding could close), for its first "=".
//      The byte is written as its decimal value ("=" is 61), the offset counts from 0.
//   2. "Invalid input length: {n}" when there is no padding and the number n of symbols is 1 modulo 4.
//   3. "Invalid padding" when the padding is missing or longer than the open group needs ("AA", "AAA=="
//      both fail: a group of 2 symbols takes "==", one of 3 takes "=").
//   4. "Invalid last symbol {byte}, offset {offset}." when the last symbol carries bits that no encoder
//      writes (the low 4 bits after 2 symbols, the low 2 bits after 3).
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tolm::format
