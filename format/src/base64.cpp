/*
 * Writes bytes as padded Base64 and reads it back strictly: the decoder accepts exactly the texts
 * the encoder can produce. Decoding first splits off the trailing "=" signs, then checks symbols,
 * length and padding, and only then gathers bits into bytes; a failure comes back as a message.
 */
#include "tolm/format/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

namespace tolm::format {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t no_symbol = 0xFF;

constexpr std::array<std::uint8_t, 256> symbol_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(no_symbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}();

std::string invalid_symbol(const char* what, std::string_view text, std::size_t offset) {
  return fmt::format("Invalid {} {}, offset {}.", what, static_cast<unsigned char>(text[offset]), offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text.push_back(alphabet[group >> 18]);
    text.push_back(alphabet[(group >> 12) & 0x3F]);
    text.push_back(alphabet[(group >> 6) & 0x3F]);
    text.push_back(alphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: the single byte 4D gives "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(alphabet[group >> 18]);
    text.push_back(alphabet[(group >> 12) & 0x3F]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
    text.push_back('=');
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;
  const std::size_t open = symbols % 4;  // symbols of the last, unfinished group

  // A "=" before the trailing run has no value in the table, so it is reported here with its
  // offset.
  for (std::size_t i = 0; i < symbols; ++i) {
    if (symbol_values[static_cast<unsigned char>(text[i])] == no_symbol) {
      return std::unexpected(invalid_symbol("symbol", text, i));
    }
  }
  if (padding > 0 && open < 2) return std::unexpected(invalid_symbol("symbol", text, symbols));
  // One symbol carries 6 bits, too few for a byte.
  if (open == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
  // Two open symbols need two "=", three need one, and a full group needs none.
  if (padding != (4 - open) % 4) return std::unexpected(std::string("Invalid padding"));

  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | symbol_values[static_cast<unsigned char>(text[i])];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      // Keeps just the bits not yet written, so `bits` stays small and holds only the left-over
      // bits after the loop.
      bits &= (1U << bit_count) - 1;
    }
  }
  // Left-over bits (4 after 2 symbols, 2 after 3) belong to no byte; a canonical text has them zero.
  if (bits != 0) return std::unexpected(invalid_symbol("last symbol", text, symbols - 1));
  return bytes;
}

}  // namespace tolm::format
