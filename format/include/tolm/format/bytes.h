#pragma once
// Byte buffers and their two text forms in the format: lowercase hexadecimal (digests) and standard Base64
// with padding (BLOB cells read as JSON, keys and signatures). Pure, thread-safe, never fail.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolm::format {

// An owned byte buffer: a whole database image, a blob, a digest.
using Bytes = std::vector<std::uint8_t>;

// Each byte as two lowercase hexadecimal digits, in order: {0x00, 0xAB} gives "00ab"; empty gives "".
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Standard Base64 (alphabet A-Z a-z 0-9 + /) with "=" padding and no line breaks: "foo" gives "Zm9v",
// "fo" gives "Zm8="; empty gives "".
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace tolm::format
