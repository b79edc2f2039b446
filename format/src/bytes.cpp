/*
 * Turns raw bytes into text, as lowercase hex or as padded base64, in one pass over the input;
 * empty input gives an empty string.
 */
#include "tolm/format/bytes.h"

namespace tolm::format {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += alphabet[(group >> 18) & 0x3F];
    text += alphabet[(group >> 12) & 0x3F];
    text += alphabet[(group >> 6) & 0x3F];
    text += alphabet[group & 0x3F];
  }
  // The last one or two bytes are padded with zero bits: the single byte 0x4D gives indexes 19 and
  // 16, so "TQ==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text += alphabet[(group >> 18) & 0x3F];
    text += alphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

}  // namespace tolm::format
