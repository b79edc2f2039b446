#pragma once
// SHA-256 digests and the hexadecimal text the format writes them in (content hashes, vector group and
// blob digests).
//
// Functions are pure and thread-safe; a `Sha256` object is used by one thread at a time. Nothing here
// fails except for memory exhaustion (std::bad_alloc).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolm::format {

inline constexpr std::size_t sha256_size = 32;
using Sha256Digest = std::array<std::uint8_t, sha256_size>;

// Each byte as two lowercase hexadecimal digits, most significant first: {0x0f, 0xa0} gives "0fa0".
std::string hex_lower(std::span<const std::uint8_t> bytes);

// An incremental SHA-256: feed bytes in any number of pieces, then take the digest of their
// concatenation. Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest of everything fed since construction or the previous `finish`; the object then starts
  // over, empty.
  Sha256Digest finish();

  // `hex_lower` of `finish()`: 64 lowercase hexadecimal digits.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The SHA-256 of `bytes`, and its 64-digit lowercase hexadecimal text.
Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace tolm::format
