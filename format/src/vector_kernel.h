#pragma once
// Scoring kernels over stored vector blobs (internal to the library).
//
// Every kernel computes, per stored vector x against the query q, dot = Σ q[i] × x[i] and norm2 = Σ x[i]²,
// both starting at 0.0 and accumulated in double precision in index order, with x[i] decoded exactly: f32
// and f16 widened to double, an i8 byte b as the double nearest to b / 127. No kernel reorders a sum, so all
// of them give the same bits for the same row (NaN payloads aside).
//
// Blocks hold `block_rows` vectors interleaved: element i of the block's vector k is stored at element
// position i × block_rows + k. Scoring eight vectors side by side keeps each sum in order while using the
// processor's vector registers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tolm/format/vector.h"

namespace tolm::format::kernel {

inline constexpr std::size_t block_rows = 8;

struct DotNorm {
  double dot = 0;
  double norm2 = 0;
};

// Σ values[i]², in index order.
double squared_norm(std::span<const double> values);

// One stored element at `p` as a double.
double decode_element(const std::uint8_t* p, VectorDtype dtype);

// dot and norm2 of one blob of query.size() elements at `blob`.
DotNorm row_dot_norm(std::span<const double> query, const std::uint8_t* blob, VectorDtype dtype);

// dot and norm2 of the vectors of `block_count` consecutive blocks of query.size() elements each, into
// out[0 .. block_count × block_rows), in row order. Uses the fastest kernel the processor runs.
void blocks_dot_norm(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                     VectorDtype dtype, DotNorm* out);

// The same in plain C++ (what the compiler makes of it), and with x86-64 AVX2/F16C instructions where the
// processor has them (`simd_available`); both exist for tests that compare them.
void blocks_dot_norm_portable(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                              VectorDtype dtype, DotNorm* out);
bool simd_available();
void blocks_dot_norm_simd(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                          VectorDtype dtype, DotNorm* out);

// Writes the `block_rows` blobs at `blobs` (one after another, `dims` elements of `width` bytes each) into
// `block` in interleaved order, and back.
void interleave_block(const std::uint8_t* blobs, std::size_t dims, std::size_t width, std::uint8_t* block);
void extract_from_block(const std::uint8_t* block, std::size_t dims, std::size_t width, std::size_t lane,
                        std::uint8_t* blob);

}  // namespace tolm::format::kernel
