#pragma once
// Scoring kernels over stored vector blobs (internal to the library).
//
// Every kernel computes, per stored vector x against the query q, dot = Σ q[i] × x[i] and norm2 = Σ x[i]²,
// both starting at 0.0 and accumulated in double precision in index order, with x[i] decoded exactly: f32
// and f16 widened to double, an i8 byte b as the double nearest to b / 127. No kernel reorders a sum, so all
// of them give the same bits for the same row (NaN payloads aside).
//
// Blocks hold `block_rows` vectors interleaved: element i of the block's vector k is stored at element
// position i × block_rows + k. Scoring the vectors of a block side by side, one per vector lane, keeps each
// sum in order while the processor's vector registers work on all of them at once.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tolm/format/vector.h"

namespace tolm::format::kernel {

inline constexpr std::size_t block_rows = 16;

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

// The instruction sets a kernel may be built for. `Portable` is plain C++ and runs everywhere; the others
// run where `kernel_available` finds the processor's support at run time.
enum class KernelSet : std::uint8_t {
  Portable,
  Avx2,    // x86-64 AVX2, F16C and FMA
  Avx512,  // x86-64 AVX-512 F and DQ
};

bool kernel_available(KernelSet set);

// The fastest set this processor runs.
KernelSet best_kernel_set();

// The dot product of every vector of `block_count` consecutive blocks of query.size() elements with the
// query, into dots[0 .. block_count × block_rows), in row order.
void blocks_dot(KernelSet set, std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                VectorDtype dtype, double* dots);

// i8 by integer scaling, where the processor multiplies 64-bit integers in vector registers: a byte b other
// than −128 times (2^63 − 1) / 127 is an integer whose nearest double is exactly (b / 127 rounded) × 2^63
// (checked for every byte in the tests), and its product with a query value q × 2^-63 is the product
// q × (b / 127 rounded) to the bit: the same real number, rounded once. One integer multiplication and one
// conversion thus replace the general path's two floating-point operations per element, with the same sums.

// Whether `blocks_dot_i8_scaled` is faster than `blocks_dot` with this set.
bool i8_scaling_pays(KernelSet set);

// scaled[i] = query[i] × 2^-63 for every i; false when a value would lose bits (a nonzero magnitude below
// 2^-959), and then `scaled` must not be used.
bool scale_i8_query(std::span<const double> query, double* scaled);

// `blocks_dot` of i8 blocks that hold no byte −128 (which the encoder never writes), given the query scaled by
// `scale_i8_query`: the same dot products, to the bit.
void blocks_dot_i8_scaled(KernelSet set, std::span<const double> scaled_query, const std::uint8_t* blocks,
                          std::size_t block_count, double* dots);

// The squared norm of every vector of `block_count` consecutive blocks of `dims` elements, into
// norms[0 .. block_count × block_rows), in row order.
void blocks_norm(KernelSet set, std::size_t dims, const std::uint8_t* blocks, std::size_t block_count,
                 VectorDtype dtype, double* norms);

// dot and norm2 of the vector in lane `lane` of the block at `block` of query.size() elements.
DotNorm lane_dot_norm(std::span<const double> query, const std::uint8_t* block, std::size_t lane, VectorDtype dtype);

// Writes the `block_rows` blobs at `blobs` (one after another, `dims` elements of `width` bytes each) into
// `block` in interleaved order, and back.
void interleave_block(const std::uint8_t* blobs, std::size_t dims, std::size_t width, std::uint8_t* block);
void extract_from_block(const std::uint8_t* block, std::size_t dims, std::size_t width, std::size_t lane,
                        std::uint8_t* blob);

}  // namespace tolm::format::kernel
