#pragma once
// The order of search scores (internal to the library).

#include <bit>
#include <cmath>
#include <cstdint>

namespace tolm::format {

// A key whose unsigned order is the IEEE 754 total order of `score`: −NaN < −∞ < ... < −0 < +0 < ... < +∞ <
// +NaN. Comparing keys gives a strict weak order for every input, NaN included, which `<` on doubles does not.
inline std::uint64_t total_order_key(double score) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(score);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The key vector search ranks by, largest first: the total order of `score`, except that every NaN takes the
// smallest key, below −∞, so that no NaN ranks above a number. No other score has key 0 (only the NaN of all
// one bits would).
inline std::uint64_t rank_order_key(double score) { return std::isnan(score) ? 0 : total_order_key(score); }

}  // namespace tolm::format
