// Built with -ffp-contract=off: a fused multiply-add would round q × x once less than the defined sums do.
// The one fused multiply-add written out below rounds exactly as the separate operations it replaces.
#include "vector_kernel.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLM_VECTOR_KERNEL_X86 1
// GCC 12 takes the AVX-512 intrinsics' placeholder "undefined" operands for uninitialised variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace tolm::format::kernel {
namespace {

static_assert(std::endian::native == std::endian::little, "stored vectors are little-endian");

// b / 127 to the nearest double, without a division: b × hi is exact (hi has 45 significant bits and |b| has
// at most 8), so is b × lo (lo has 17), and adding them rounds the sum once. Checked against b / 127.0 for
// all 256 bytes in the tests. Because both products are exact, fma(b, hi, b × lo) gives the same double.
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

// (2^63 − 1) / 127, an integer: 1 + 2^7 + 2^14 + ... + 2^56. Only |b| ≤ 127 keeps b × it within 64 bits.
constexpr std::int64_t i8_scale_integer = 0x0102040810204081;

// b × (2^63 − 1) / 127 to the nearest double: (b / 127 rounded) × 2^63 for every b but −128. Multiplied
// modulo 2^64, as the vector instruction does, so that −128 gives a wrong value but never undefined behaviour.
inline double decode_i8_scaled(const std::uint8_t* p) {
  const auto b = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(*p)));
  return static_cast<double>(static_cast<std::int64_t>(b * static_cast<std::uint64_t>(i8_scale_integer)));
}

// `step`: bytes from one element of the vector to the next.
template <std::size_t Width, double (*Decode)(const std::uint8_t*)>
DotNorm row_with(std::span<const double> query, const std::uint8_t* blob, std::size_t step = Width) {
  DotNorm sums;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const double x = Decode(blob + i * step);
    sums.dot += query[i] * x;
    sums.norm2 += x * x;
  }
  return sums;
}

// What a block kernel sums per lane: q[i] × x[i] with a query, or x[i]² without one.
enum class Sum : std::uint8_t { Dot, Norm };

// Plain loops over the lanes, which compilers turn into vector instructions where they can.
template <Sum What, std::size_t Width, double (*Decode)(const std::uint8_t*)>
void portable_blocks(const double* query, std::size_t dims, const std::uint8_t* blocks, std::size_t block_count,
                     double* out) {
  const std::size_t block_bytes = dims * Width * block_rows;
  for (std::size_t b = 0; b < block_count; ++b) {
    const std::uint8_t* p = blocks + b * block_bytes;
    double sums[block_rows] = {};
    for (std::size_t i = 0; i < dims; ++i) {
      for (std::size_t k = 0; k < block_rows; ++k) {
        const double x = Decode(p + (i * block_rows + k) * Width);
        if constexpr (What == Sum::Dot) {
          sums[k] += query[i] * x;
        } else {
          sums[k] += x * x;
        }
      }
    }
    for (std::size_t k = 0; k < block_rows; ++k) out[b * block_rows + k] = sums[k];
  }
}

template <Sum What>
void portable_dispatch(const double* query, std::size_t dims, const std::uint8_t* blocks, std::size_t block_count,
                       VectorDtype dtype, double* out) {
  switch (dtype) {
    case VectorDtype::F32: portable_blocks<What, 4, decode_f32>(query, dims, blocks, block_count, out); break;
    case VectorDtype::F16: portable_blocks<What, 2, decode_f16>(query, dims, blocks, block_count, out); break;
    case VectorDtype::I8: portable_blocks<What, 1, decode_i8>(query, dims, blocks, block_count, out); break;
  }
}

#ifdef TOLM_VECTOR_KERNEL_X86

// A block's element row (block_rows = 16 values) is widened to doubles in registers and summed lane by lane:
// one accumulator per group of lanes, so each vector's sum stays a chain of additions in index order.
static_assert(block_rows == 16);

#define TOLM_AVX2 __attribute__((target("avx2,f16c,fma")))
#define TOLM_AVX512 __attribute__((target("avx512f,avx512dq,f16c,fma")))

// --- AVX2: four vectors of four doubles per element row.

struct Quad {
  __m256d lane[4];
};

TOLM_AVX2 inline Quad avx2_f32(const std::uint8_t* p) {
  const auto* f = reinterpret_cast<const float*>(p);
  return {{_mm256_cvtps_pd(_mm_loadu_ps(f)), _mm256_cvtps_pd(_mm_loadu_ps(f + 4)),
           _mm256_cvtps_pd(_mm_loadu_ps(f + 8)), _mm256_cvtps_pd(_mm_loadu_ps(f + 12))}};
}

TOLM_AVX2 inline Quad avx2_f16(const std::uint8_t* p) {
  const __m256 low = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256 high = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  return {{_mm256_cvtps_pd(_mm256_castps256_ps128(low)), _mm256_cvtps_pd(_mm256_extractf128_ps(low, 1)),
           _mm256_cvtps_pd(_mm256_castps256_ps128(high)), _mm256_cvtps_pd(_mm256_extractf128_ps(high, 1))}};
}

TOLM_AVX2 inline __m256d avx2_i8_four(__m128i bytes) {
  const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(bytes));
  return _mm256_fmadd_pd(b, _mm256_set1_pd(i8_scale_hi), _mm256_mul_pd(b, _mm256_set1_pd(i8_scale_lo)));
}

TOLM_AVX2 inline Quad avx2_i8(const std::uint8_t* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {{avx2_i8_four(bytes), avx2_i8_four(_mm_srli_si128(bytes, 4)), avx2_i8_four(_mm_srli_si128(bytes, 8)),
           avx2_i8_four(_mm_srli_si128(bytes, 12))}};
}

template <Sum What, std::size_t Width, Quad (*Load)(const std::uint8_t*)>
TOLM_AVX2 void avx2_blocks(const double* query, std::size_t dims, const std::uint8_t* blocks,
                           std::size_t block_count, double* out) {
  const std::size_t block_bytes = dims * Width * block_rows;
  for (std::size_t b = 0; b < block_count; ++b) {
    const std::uint8_t* p = blocks + b * block_bytes;
    __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (std::size_t i = 0; i < dims; ++i) {
      const Quad x = Load(p + i * block_rows * Width);
      if constexpr (What == Sum::Dot) {
        const __m256d q = _mm256_broadcast_sd(query + i);
        for (int k = 0; k < 4; ++k) sums[k] = _mm256_add_pd(sums[k], _mm256_mul_pd(q, x.lane[k]));
      } else {
        for (int k = 0; k < 4; ++k) sums[k] = _mm256_add_pd(sums[k], _mm256_mul_pd(x.lane[k], x.lane[k]));
      }
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_pd(out + b * block_rows + k * 4, sums[k]);
  }
}

template <Sum What>
TOLM_AVX2 void avx2_dispatch(const double* query, std::size_t dims, const std::uint8_t* blocks,
                             std::size_t block_count, VectorDtype dtype, double* out) {
  switch (dtype) {
    case VectorDtype::F32: avx2_blocks<What, 4, avx2_f32>(query, dims, blocks, block_count, out); break;
    case VectorDtype::F16: avx2_blocks<What, 2, avx2_f16>(query, dims, blocks, block_count, out); break;
    case VectorDtype::I8: avx2_blocks<What, 1, avx2_i8>(query, dims, blocks, block_count, out); break;
  }
}

// --- AVX-512: two vectors of eight doubles per element row.

struct Pair {
  __m512d low;
  __m512d high;
};

TOLM_AVX512 inline Pair avx512_f32(const std::uint8_t* p) {
  const auto* f = reinterpret_cast<const float*>(p);
  return {_mm512_cvtps_pd(_mm256_loadu_ps(f)), _mm512_cvtps_pd(_mm256_loadu_ps(f + 8))};
}

TOLM_AVX512 inline Pair avx512_f16(const std::uint8_t* p) {
  return {_mm512_cvtps_pd(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))),
          _mm512_cvtps_pd(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))))};
}

TOLM_AVX512 inline __m512d avx512_i8_eight(const std::uint8_t* p) {
  const __m512d b = _mm512_cvtepi64_pd(_mm512_cvtepi8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  return _mm512_fmadd_pd(b, _mm512_set1_pd(i8_scale_hi), _mm512_mul_pd(b, _mm512_set1_pd(i8_scale_lo)));
}

TOLM_AVX512 inline Pair avx512_i8(const std::uint8_t* p) { return {avx512_i8_eight(p), avx512_i8_eight(p + 8)}; }

TOLM_AVX512 inline __m512d avx512_i8_scaled_eight(const std::uint8_t* p) {
  const __m512i b = _mm512_cvtepi8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm512_cvtepi64_pd(_mm512_mullo_epi64(b, _mm512_set1_epi64(i8_scale_integer)));
}

TOLM_AVX512 inline Pair avx512_i8_scaled(const std::uint8_t* p) {
  return {avx512_i8_scaled_eight(p), avx512_i8_scaled_eight(p + 8)};
}

template <Sum What, std::size_t Width, Pair (*Load)(const std::uint8_t*)>
TOLM_AVX512 void avx512_blocks(const double* query, std::size_t dims, const std::uint8_t* blocks,
                               std::size_t block_count, double* out) {
  const std::size_t block_bytes = dims * Width * block_rows;
  for (std::size_t b = 0; b < block_count; ++b) {
    const std::uint8_t* p = blocks + b * block_bytes;
    __m512d low = _mm512_setzero_pd();
    __m512d high = _mm512_setzero_pd();
    for (std::size_t i = 0; i < dims; ++i) {
      const Pair x = Load(p + i * block_rows * Width);
      if constexpr (What == Sum::Dot) {
        const __m512d q = _mm512_set1_pd(query[i]);
        low = _mm512_add_pd(low, _mm512_mul_pd(q, x.low));
        high = _mm512_add_pd(high, _mm512_mul_pd(q, x.high));
      } else {
        low = _mm512_add_pd(low, _mm512_mul_pd(x.low, x.low));
        high = _mm512_add_pd(high, _mm512_mul_pd(x.high, x.high));
      }
    }
    _mm512_storeu_pd(out + b * block_rows, low);
    _mm512_storeu_pd(out + b * block_rows + 8, high);
  }
}

template <Sum What>
TOLM_AVX512 void avx512_dispatch(const double* query, std::size_t dims, const std::uint8_t* blocks,
                                 std::size_t block_count, VectorDtype dtype, double* out) {
  switch (dtype) {
    case VectorDtype::F32: avx512_blocks<What, 4, avx512_f32>(query, dims, blocks, block_count, out); break;
    case VectorDtype::F16: avx512_blocks<What, 2, avx512_f16>(query, dims, blocks, block_count, out); break;
    case VectorDtype::I8: avx512_blocks<What, 1, avx512_i8>(query, dims, blocks, block_count, out); break;
  }
}

#endif  // TOLM_VECTOR_KERNEL_X86

template <Sum What>
void blocks_with(KernelSet set, const double* query, std::size_t dims, const std::uint8_t* blocks,
                 std::size_t block_count, VectorDtype dtype, double* out) {
#ifdef TOLM_VECTOR_KERNEL_X86
  if (set == KernelSet::Avx512 && kernel_available(set)) {
    avx512_dispatch<What>(query, dims, blocks, block_count, dtype, out);
    return;
  }
  if (set == KernelSet::Avx2 && kernel_available(set)) {
    avx2_dispatch<What>(query, dims, blocks, block_count, dtype, out);
    return;
  }
#else
  (void)set;
#endif
  portable_dispatch<What>(query, dims, blocks, block_count, dtype, out);
}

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

// Element row by element row, so the block is written in order: block_rows reads from as many streams, then
// one run of block_rows × Width bytes.
template <std::size_t Width>
void interleave_rows(const std::uint8_t* blobs, std::size_t dims, std::uint8_t* block) {
  const std::size_t stride = dims * Width;
  for (std::size_t i = 0; i < dims; ++i) {
    std::uint8_t* to = block + i * block_rows * Width;
    const std::uint8_t* from = blobs + i * Width;
    for (std::size_t k = 0; k < block_rows; ++k) std::memcpy(to + k * Width, from + k * stride, Width);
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

DotNorm lane_dot_norm(std::span<const double> query, const std::uint8_t* block, std::size_t lane, VectorDtype dtype) {
  switch (dtype) {
    case VectorDtype::F32: return row_with<4, decode_f32>(query, block + lane * 4, block_rows * 4);
    case VectorDtype::F16: return row_with<2, decode_f16>(query, block + lane * 2, block_rows * 2);
    case VectorDtype::I8: return row_with<1, decode_i8>(query, block + lane, block_rows);
  }
  return {};
}

bool kernel_available(KernelSet set) {
  switch (set) {
    case KernelSet::Portable: return true;
#ifdef TOLM_VECTOR_KERNEL_X86
    case KernelSet::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
    case KernelSet::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
#else
    case KernelSet::Avx2:
    case KernelSet::Avx512: return false;
#endif
  }
  return false;
}

KernelSet best_kernel_set() {
  if (kernel_available(KernelSet::Avx512)) return KernelSet::Avx512;
  if (kernel_available(KernelSet::Avx2)) return KernelSet::Avx2;
  return KernelSet::Portable;
}

void blocks_dot(KernelSet set, std::span<const double> query, const std::uint8_t* blocks, std::size_t block_count,
                VectorDtype dtype, double* dots) {
  blocks_with<Sum::Dot>(set, query.data(), query.size(), blocks, block_count, dtype, dots);
}

bool i8_scaling_pays(KernelSet set) {
#ifdef TOLM_VECTOR_KERNEL_X86
  return set == KernelSet::Avx512 && kernel_available(set);
#else
  (void)set;
  return false;
#endif
}

bool scale_i8_query(std::span<const double> query, double* scaled) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    const double q = query[i];
    if (q != 0.0 && std::fabs(q) < 0x1p-959) return false;
    scaled[i] = q * 0x1p-63;
  }
  return true;
}

void blocks_dot_i8_scaled(KernelSet set, std::span<const double> scaled_query, const std::uint8_t* blocks,
                          std::size_t block_count, double* dots) {
#ifdef TOLM_VECTOR_KERNEL_X86
  if (set == KernelSet::Avx512 && kernel_available(set)) {
    avx512_blocks<Sum::Dot, 1, avx512_i8_scaled>(scaled_query.data(), scaled_query.size(), blocks, block_count,
                                                 dots);
    return;
  }
#else
  (void)set;
#endif
  portable_blocks<Sum::Dot, 1, decode_i8_scaled>(scaled_query.data(), scaled_query.size(), blocks, block_count, dots);
}

void blocks_norm(KernelSet set, std::size_t dims, const std::uint8_t* blocks, std::size_t block_count,
                 VectorDtype dtype, double* norms) {
  blocks_with<Sum::Norm>(set, nullptr, dims, blocks, block_count, dtype, norms);
}

void interleave_block(const std::uint8_t* blobs, std::size_t dims, std::size_t width, std::uint8_t* block) {
  // A block of f32 outgrows the processor's first cache, so it is written in order; narrower blocks stay
  // there and are written blob by blob, with wider copies.
  if (width == 4) {
    interleave_rows<4>(blobs, dims, block);
    return;
  }
  for (std::size_t k = 0; k < block_rows; ++k) {
    copy_strided(blobs + k * dims * width, width, block + k * width, block_rows * width, dims, width);
  }
}

void extract_from_block(const std::uint8_t* block, std::size_t dims, std::size_t width, std::size_t lane,
                        std::uint8_t* blob) {
  copy_strided(block + lane * width, block_rows * width, blob, width, dims, width);
}

}  // namespace tolm::format::kernel

#ifdef TOLM_VECTOR_KERNEL_X86
#pragma GCC diagnostic pop
#endif
