// Built with -ffp-contract=off: a fused multiply-add would round q × x once less than the defined sums do.
#include "vector_kernel.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLM_VECTOR_KERNEL_X86 1
#include <immintrin.h>
#endif

namespace tolm::format::kernel {
namespace {

static_assert(std::endian::native == std::endian::little, "stored vectors are little-endian");

// b / 127 to the nearest double, without a division: b × hi is exact (hi has 45 significant bits and |b| has
// at most 8), and adding b × lo rounds the sum once. Checked against b / 127.0 for all 256 bytes in the tests.
constexpr double i8_scale_hi = 0x1.02040810204p-7;
constexpr double i8_scale_lo = 0x1.0204p-56;

inline double decode_f32(const std::uint8_t* p) {
  float value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Exact binary16 to binary32 without branches, and without subnormal floats on the way, so the result does
// not depend on flush-to-zero modes.
inline double decode_f16(const std::uint8_t* p) {
  std::uint16_t half;
  std::memcpy(&half, p, sizeof half);
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t magnitude = half & 0x7fffu;
  const std::uint32_t shifted = magnitude << 13;
  std::uint32_t normal = shifted + (112u << 23);                     // rebias the exponent from 15 to 127
  normal = magnitude >= 0x7c00u ? normal + (112u << 23) : normal;    // infinity and NaN: exponent 255
  // A subnormal m × 2^-24 as (1 + m / 1024) × 2^-14 − 2^-14, both terms normal and the difference exact.
  const float subnormal = std::bit_cast<float>(shifted + (113u << 23)) - std::bit_cast<float>(113u << 23);
  const std::uint32_t bits = magnitude < 0x0400u ? std::bit_cast<std::uint32_t>(subnormal) : normal;
  return std::bit_cast<float>(bits | sign);
}

inline double decode_i8(const std::uint8_t* p) {
  const double b = static_cast<std::int8_t>(*p);
  return b * i8_scale_hi + b * i8_scale_lo;
}

template <std::size_t Width, double (*Decode)(const std::uint8_t*)>
DotNorm row_with(std::span<const double> query, const std::uint8_t* blob) {
  DotNorm sums;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const double x = Decode(blob + i * Width);
    sums.dot += query[i] * x;
    sums.norm2 += x * x;
  }
  return sums;
}

// Plain loops over the eight lanes, which compilers turn into vector instructions where they can.
template <std::size_t Width, double (*Decode)(const std::uint8_t*)>
void blocks_with(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count, DotNorm* out) {
  const std::size_t block_bytes = query.size() * Width * block_rows;
  for (std::size_t b = 0; b < block_count; ++b) {
    const std::uint8_t* p = blocks + b * block_bytes;
    double dot[block_rows] = {};
    double norm2[block_rows] = {};
    for (std::size_t i = 0; i < query.size(); ++i) {
      const double q = query[i];
      for (std::size_t k = 0; k < block_rows; ++k) {
        const double x = Decode(p + (i * block_rows + k) * Width);
        dot[k] += q * x;
        norm2[k] += x * x;
      }
    }
    for (std::size_t k = 0; k < block_rows; ++k) out[b * block_rows + k] = {dot[k], norm2[k]};
  }
}

#ifdef TOLM_VECTOR_KERNEL_X86

#define TOLM_SIMD __attribute__((target("avx2,f16c")))

// Eight elements of a block row as two vectors of four doubles (lanes 0-3 and 4-7).
struct Pair {
  __m256d low;
  __m256d high;
};

TOLM_SIMD inline Pair widen(__m256 values) {
  return {_mm256_cvtps_pd(_mm256_castps256_ps128(values)), _mm256_cvtps_pd(_mm256_extractf128_ps(values, 1))};
}

TOLM_SIMD inline Pair load_f32(const std::uint8_t* p) {
  return widen(_mm256_loadu_ps(reinterpret_cast<const float*>(p)));
}

TOLM_SIMD inline Pair load_f16(const std::uint8_t* p) {
  return widen(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

TOLM_SIMD inline __m256d scale_i8(__m256d b) {
  return _mm256_add_pd(_mm256_mul_pd(b, _mm256_set1_pd(i8_scale_hi)), _mm256_mul_pd(b, _mm256_set1_pd(i8_scale_lo)));
}

TOLM_SIMD inline Pair load_i8(const std::uint8_t* p) {
  const __m256i ints = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return {scale_i8(_mm256_cvtepi32_pd(_mm256_castsi256_si128(ints))),
          scale_i8(_mm256_cvtepi32_pd(_mm256_extracti128_si256(ints, 1)))};
}

template <std::size_t Width, Pair (*Load)(const std::uint8_t*)>
TOLM_SIMD void simd_blocks_with(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                                DotNorm* out) {
  static_assert(block_rows == 8);
  const std::size_t block_bytes = query.size() * Width * block_rows;
  for (std::size_t b = 0; b < block_count; ++b) {
    const std::uint8_t* p = blocks + b * block_bytes;
    __m256d dot_low = _mm256_setzero_pd();
    __m256d dot_high = _mm256_setzero_pd();
    __m256d norm_low = _mm256_setzero_pd();
    __m256d norm_high = _mm256_setzero_pd();
    for (std::size_t i = 0; i < query.size(); ++i) {
      const __m256d q = _mm256_broadcast_sd(&query[i]);
      const Pair x = Load(p + i * block_rows * Width);
      dot_low = _mm256_add_pd(dot_low, _mm256_mul_pd(q, x.low));
      dot_high = _mm256_add_pd(dot_high, _mm256_mul_pd(q, x.high));
      norm_low = _mm256_add_pd(norm_low, _mm256_mul_pd(x.low, x.low));
      norm_high = _mm256_add_pd(norm_high, _mm256_mul_pd(x.high, x.high));
    }
    double dot[block_rows];
    double norm2[block_rows];
    _mm256_storeu_pd(dot, dot_low);
    _mm256_storeu_pd(dot + 4, dot_high);
    _mm256_storeu_pd(norm2, norm_low);
    _mm256_storeu_pd(norm2 + 4, norm_high);
    for (std::size_t k = 0; k < block_rows; ++k) out[b * block_rows + k] = {dot[k], norm2[k]};
  }
}

#endif  // TOLM_VECTOR_KERNEL_X86

template <std::size_t Width>
void copy_elements(const std::uint8_t* from, std::size_t from_step, std::uint8_t* to, std::size_t to_step,
                   std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::memcpy(to + i * to_step, from + i * from_step, Width);
}

void copy_strided(const std::uint8_t* from, std::size_t from_step, std::uint8_t* to, std::size_t to_step,
                  std::size_t count, std::size_t width) {
  switch (width) {
    case 4: copy_elements<4>(from, from_step, to, to_step, count); break;
    case 2: copy_elements<2>(from, from_step, to, to_step, count); break;
    default: copy_elements<1>(from, from_step, to, to_step, count); break;
  }
}

}  // namespace

double squared_norm(std::span<const double> values) {
  double sum = 0.0;
  for (double value : values) sum += value * value;
  return sum;
}

double decode_element(const std::uint8_t* p, VectorDtype dtype) {
  switch (dtype) {
    case VectorDtype::F32: return decode_f32(p);
    case VectorDtype::F16: return decode_f16(p);
    case VectorDtype::I8: return decode_i8(p);
  }
  return 0;
}

DotNorm row_dot_norm(std::span<const double> query, const std::uint8_t* blob, VectorDtype dtype) {
  switch (dtype) {
    case VectorDtype::F32: return row_with<4, decode_f32>(query, blob);
    case VectorDtype::F16: return row_with<2, decode_f16>(query, blob);
    case VectorDtype::I8: return row_with<1, decode_i8>(query, blob);
  }
  return {};
}

void blocks_dot_norm_portable(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                              VectorDtype dtype, DotNorm* out) {
  switch (dtype) {
    case VectorDtype::F32: blocks_with<4, decode_f32>(query, blocks, block_count, out); break;
    case VectorDtype::F16: blocks_with<2, decode_f16>(query, blocks, block_count, out); break;
    case VectorDtype::I8: blocks_with<1, decode_i8>(query, blocks, block_count, out); break;
  }
}

#ifdef TOLM_VECTOR_KERNEL_X86

bool simd_available() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c"); }

void blocks_dot_norm_simd(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                          VectorDtype dtype, DotNorm* out) {
  switch (dtype) {
    case VectorDtype::F32: simd_blocks_with<4, load_f32>(query, blocks, block_count, out); break;
    case VectorDtype::F16: simd_blocks_with<2, load_f16>(query, blocks, block_count, out); break;
    case VectorDtype::I8: simd_blocks_with<1, load_i8>(query, blocks, block_count, out); break;
  }
}

#else

bool simd_available() { return false; }

void blocks_dot_norm_simd(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                          VectorDtype dtype, DotNorm* out) {
  blocks_dot_norm_portable(query, blocks, block_count, dtype, out);
}

#endif

void blocks_dot_norm(std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                     VectorDtype dtype, DotNorm* out) {
  if (simd_available()) {
    blocks_dot_norm_simd(query, blocks, block_count, dtype, out);
  } else {
    blocks_dot_norm_portable(query, blocks, block_count, dtype, out);
  }
}

void interleave_block(const std::uint8_t* blobs, std::size_t dims, std::size_t width, std::uint8_t* block) {
  for (std::size_t k = 0; k < block_rows; ++k) {
    copy_strided(blobs + k * dims * width, width, block + k * width, block_rows * width, dims, width);
  }
}

void extract_from_block(const std::uint8_t* block, std::size_t dims, std::size_t width, std::size_t lane,
                        std::uint8_t* blob) {
  copy_strided(block + lane * width, block_rows * width, blob, width, dims, width);
}

}  // namespace tolm::format::kernel
