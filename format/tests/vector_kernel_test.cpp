#include "vector_kernel.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tolm::format::kernel {
namespace {

// Same bits, or both NaN: NaN payloads may differ between instruction sequences.
bool same_value(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// binary16 to binary32 written out field by field.
float reference_half(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  const std::uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  if (exponent == 0) {
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

TEST(DecodeElement, EveryHalfIsExact) {
  for (std::uint32_t h = 0; h <= 0xffff; ++h) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(h & 0xff), static_cast<std::uint8_t>(h >> 8)};
    const double expected = reference_half(static_cast<std::uint16_t>(h));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(decode_element(bytes, VectorDtype::F16)),
              std::bit_cast<std::uint64_t>(expected))
        << std::hex << h;
  }
}

TEST(DecodeElement, EveryByteIsItsQuotientBy127) {
  for (int b = -128; b <= 127; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(static_cast<std::int8_t>(b));
    ASSERT_EQ(decode_element(&byte, VectorDtype::I8), static_cast<double>(b) / 127.0) << b;
  }
}

TEST(DecodeElement, Table) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    VectorDtype dtype;
    double value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, VectorDtype::F32, 1.0},
      {{0x00, 0x00, 0x00, 0xC0}, VectorDtype::F32, -2.0},
      {{0x00, 0x3C}, VectorDtype::F16, 1.0},
      {{0x00, 0xC0}, VectorDtype::F16, -2.0},
      {{0xFF, 0x7B}, VectorDtype::F16, 65504.0},
      {{0x01, 0x00}, VectorDtype::F16, std::ldexp(1.0, -24)},
      {{0x00, 0x7C}, VectorDtype::F16, std::numeric_limits<double>::infinity()},
      {{0x7F}, VectorDtype::I8, 1.0},
      {{0x81}, VectorDtype::I8, -1.0},
      {{0x80}, VectorDtype::I8, -128.0 / 127.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(decode_element(c.bytes.data(), c.dtype), c.value);
  }
  const std::uint8_t half_nan[2] = {0x01, 0xFE};
  EXPECT_TRUE(std::isnan(decode_element(half_nan, VectorDtype::F16)));
  EXPECT_TRUE(std::signbit(decode_element(half_nan, VectorDtype::F16)));
}

// Random blobs of every dtype, with special values mixed in for the float kinds.
std::vector<std::uint8_t> random_blobs(std::mt19937& rng, VectorDtype dtype, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * vector_dtype_size(dtype));
  std::uniform_int_distribution<int> byte(0, 255);
  std::normal_distribution<float> normal(0.0f, 0.5f);
  const std::size_t width = vector_dtype_size(dtype);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = bytes.data() + i * width;
    if (dtype == VectorDtype::F32) {
      float value = normal(rng);
      if (i % 97 == 5) value = std::numeric_limits<float>::denorm_min();
      if (i % 211 == 7) value = -0.0f;
      std::memcpy(p, &value, 4);
    } else {
      for (std::size_t b = 0; b < width; ++b) p[b] = static_cast<std::uint8_t>(byte(rng));
    }
  }
  return bytes;
}

TEST(BlocksDotNorm, EveryKernelSumsEachRowInOrder) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (VectorDtype dtype : {VectorDtype::F32, VectorDtype::F16, VectorDtype::I8}) {
    for (std::size_t dims : {0u, 1u, 3u, 37u, 768u}) {
      SCOPED_TRACE(testing::Message() << "dtype " << static_cast<int>(dtype) << ", dims " << dims);
      std::vector<double> query(dims);
      for (double& q : query) q = static_cast<float>(normal(rng));
      const std::size_t width = vector_dtype_size(dtype);
      const std::size_t blocks = 3;
      const std::vector<std::uint8_t> blobs = random_blobs(rng, dtype, blocks * block_rows * dims);

      std::vector<std::uint8_t> interleaved(blobs.size());
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t offset = b * block_rows * dims * width;
        interleave_block(blobs.data() + offset, dims, width, interleaved.data() + offset);
      }

      std::vector<DotNorm> portable(blocks * block_rows);
      blocks_dot_norm_portable(query, interleaved.data(), blocks, dtype, portable.data());
      std::vector<DotNorm> simd(blocks * block_rows);
      if (simd_available()) blocks_dot_norm_simd(query, interleaved.data(), blocks, dtype, simd.data());

      for (std::size_t j = 0; j < blocks * block_rows; ++j) {
        const DotNorm row = row_dot_norm(query, blobs.data() + j * dims * width, dtype);
        ASSERT_TRUE(same_value(portable[j].dot, row.dot) && same_value(portable[j].norm2, row.norm2)) << j;
        if (simd_available()) {
          ASSERT_TRUE(same_value(simd[j].dot, row.dot) && same_value(simd[j].norm2, row.norm2)) << j;
        }
      }
    }
  }
}

TEST(RowDotNorm, AccumulatesInIndexOrder) {
  // In index order 1e16 + 1 - 1e16 is 0 (the 1 is lost); any other order of the three terms gives 1 or 0.
  const double query[3] = {1e16, 1.0, -1e16};
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  std::uint8_t blob[12];
  std::memcpy(blob, ones, sizeof blob);
  EXPECT_EQ(row_dot_norm(query, blob, VectorDtype::F32).dot, 0.0);
  EXPECT_EQ(row_dot_norm(query, blob, VectorDtype::F32).norm2, 3.0);
}

TEST(InterleaveBlock, RoundTrips) {
  const std::size_t dims = 5;
  for (std::size_t width : {1u, 2u, 4u}) {
    std::vector<std::uint8_t> blobs(block_rows * dims * width);
    for (std::size_t i = 0; i < blobs.size(); ++i) blobs[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> block(blobs.size());
    interleave_block(blobs.data(), dims, width, block.data());
    // Element 1 of vector 2 sits at element position 1 × 8 + 2.
    EXPECT_EQ(block[(1 * block_rows + 2) * width], blobs[(2 * dims + 1) * width]);
    for (std::size_t lane = 0; lane < block_rows; ++lane) {
      std::vector<std::uint8_t> blob(dims * width);
      extract_from_block(block.data(), dims, width, lane, blob.data());
      EXPECT_TRUE(std::equal(blob.begin(), blob.end(), blobs.begin() + static_cast<std::ptrdiff_t>(lane * dims * width)));
    }
  }
}

}  // namespace
}  // namespace tolm::format::kernel
