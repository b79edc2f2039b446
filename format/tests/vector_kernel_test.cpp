/*
 * Checks the vector kernels against slow decoders and loops written out here. Blobs start row by
 * row, interleave_block regroups every block_rows of them into a block, and the dot and norm
 * kernels run over those blocks. Results are compared by their bits with the plain sums, which
 * makes element conversion and summation order part of the contract: a faster kernel must round
 * exactly as the plain loop does. Kernel sets that kernel_available refuses are skipped, so a
 * passing run covers just the sets this processor has.
 */
#include "vector_kernel.h"

#include <algorithm>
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
  // Comparing bits tells +0 from −0, which == would treat as equal.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// binary16 to binary32 written out field by field.
float reference_half(std::uint16_t h) {
  // Bit 15 of the half moves up 16 places to bit 31, the sign of a binary32.
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  const std::uint32_t mantissa = h & 0x3ffu;
  // Exponent 31 means infinity or NaN. The 10 mantissa bits become the top bits of the 23, so a
  // zero mantissa stays infinity and a NaN keeps its payload.
  if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  if (exponent == 0) {
    // Zero and the subnormals have no implicit leading 1, so the magnitude is mantissa × 2^-24:
    // mantissa 1 gives 2^-24. The sign is applied by negation, which turns 0x8000 into −0.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  // The exponent bias goes from 15 to 127, hence the 112. For 0x3C00 the field 15 becomes 127,
  // which is 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

TEST(DecodeElement, EveryHalfIsExact) {
  // The counter is wider than 16 bits because a 16-bit one would wrap after 0xffff and the loop
  // would not end.
  for (std::uint32_t h = 0; h <= 0xffff; ++h) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(h & 0xff), static_cast<std::uint8_t>(h >> 8)};
    const double expected = reference_half(static_cast<std::uint16_t>(h));
    // NaNs are compared by their bits too, so sign and payload must come through the widening to
    // double as they do in the reference.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(decode_element(bytes, VectorDtype::F16)),
              std::bit_cast<std::uint64_t>(expected))
        << std::hex << h;
  }
}

TEST(DecodeElement, EveryByteIsItsQuotientBy127) {
  for (int b = -128; b <= 127; ++b) {
    // Going through int8_t gives the two's complement byte: −1 becomes 0xFF and −128 becomes 0x80.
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
  // Bytes are little-endian, so {0x00, 0x3C} is the half 0x3C00. The last row shows that −128 is
  // not clamped: it decodes to a value slightly below −1.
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
  // The half 0xFE01 has its sign set, all exponent bits set and a nonzero mantissa. A NaN equals
  // nothing, itself included, so it cannot be a row of the table; the sign is checked separately.
  const std::uint8_t half_nan[2] = {0x01, 0xFE};
  EXPECT_TRUE(std::isnan(decode_element(half_nan, VectorDtype::F16)));
  EXPECT_TRUE(std::signbit(decode_element(half_nan, VectorDtype::F16)));
}

// Random blobs of every dtype: any bit pattern for f16 and i8 (NaNs, infinities and subnormals among them),
// normal values with special ones mixed in for f32.
std::vector<std::uint8_t> random_blobs(std::mt19937& rng, VectorDtype dtype, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * vector_dtype_size(dtype));
  std::uniform_int_distribution<int> byte(0, 255);
  std::normal_distribution<float> normal(0.0f, 0.5f);
  const std::size_t width = vector_dtype_size(dtype);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = bytes.data() + i * width;
    if (dtype == VectorDtype::F32) {
      // The normal value is drawn even when a special one overwrites it, so the special values do
      // not shift the random sequence.
      float value = normal(rng);
      // The first special values fall on elements 5, 7 and 11, so a blob set of 12 or more
      // elements holds all three kinds.
      if (i % 97 == 5) value = std::numeric_limits<float>::denorm_min();
      if (i % 211 == 7) value = -0.0f;
      if (i % 4099 == 11) value = std::numeric_limits<float>::infinity();
      std::memcpy(p, &value, 4);
    } else {
      for (std::size_t b = 0; b < width; ++b) p[b] = static_cast<std::uint8_t>(byte(rng));
    }
  }
  return bytes;
}

// Element `i` of a blob, decoded field by field without the library.
double plain_element(const std::uint8_t* blob, std::size_t i, VectorDtype dtype) {
  switch (dtype) {
    case VectorDtype::F32: {
      float value;
      // Copying the bytes avoids reading a float through a byte pointer, which the aliasing rules
      // forbid.
      std::memcpy(&value, blob + i * 4, 4);
      return value;
    }
    // The low byte comes first: 0x00, 0x3C gives 0x3C00. The shift is done in int, so the high
    // byte is not cut off.
    case VectorDtype::F16: return reference_half(static_cast<std::uint16_t>(blob[i * 2] | blob[i * 2 + 1] << 8));
    case VectorDtype::I8: return static_cast<double>(static_cast<std::int8_t>(blob[i])) / 127.0;
  }
  return 0;
}

// The sums as written: one element after another, in double precision.
DotNorm plain_sums(const std::vector<double>& query, const std::uint8_t* blob, VectorDtype dtype) {
  DotNorm sums;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const double x = plain_element(blob, i, dtype);
    // The order of these additions is the reference. Adding in partial sums and joining them at
    // the end would round differently and fail the bit comparison.
    sums.dot += query[i] * x;
    sums.norm2 += x * x;
  }
  return sums;
}

// Names the kernel set in the trace, so that a failure inside the nested loops can be placed.
const char* set_name(KernelSet set) {
  switch (set) {
    case KernelSet::Portable: return "portable";
    case KernelSet::Avx2: return "avx2";
    case KernelSet::Avx512: return "avx512";
  }
  return "?";
}

// Every kernel this processor runs, every dtype, lengths that fill no register evenly: each row's dot and norm
// are the bits of the plain loop.
TEST(BlockKernels, MatchThePlainLoopBitForBit) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  // More than one block makes the kernels step from block to block, both in the input and in the
  // output.
  const std::size_t blocks = 3;
  for (KernelSet set : {KernelSet::Portable, KernelSet::Avx2, KernelSet::Avx512}) {
    if (!kernel_available(set)) continue;
    for (VectorDtype dtype : {VectorDtype::F32, VectorDtype::F16, VectorDtype::I8}) {
      // With 0 dimensions the blobs are empty, and a result is still expected for each row.
      for (std::size_t dims : {0u, 1u, 3u, 7u, 37u, 101u, 767u}) {
        SCOPED_TRACE(::testing::Message() << set_name(set) << ", " << vector_dtype_text(dtype) << ", dims " << dims);
        std::vector<double> query(dims);
        // Rounding through float leaves at most 24 significant bits, so the product with an f32 or
        // f16 element is exact in double and just the addition rounds. An i8 element is a rounded
        // quotient, so there the product rounds as well.
        for (double& q : query) q = static_cast<float>(normal(rng));
        const std::size_t width = vector_dtype_size(dtype);
        const std::vector<std::uint8_t> blobs = random_blobs(rng, dtype, blocks * block_rows * dims);
        std::vector<std::uint8_t> interleaved(blobs.size());
        for (std::size_t b = 0; b < blocks; ++b) {
          // Interleaving stays within a block, so source and destination share the offset. For f16
          // with 3 dimensions and 8 rows a block takes 8 × 3 × 2 = 48 bytes.
          const std::size_t offset = b * block_rows * dims * width;
          interleave_block(blobs.data() + offset, dims, width, interleaved.data() + offset);
        }

        // The kernels are given a number of blocks but write one double per row, so the outputs
        // need blocks × block_rows elements.
        std::vector<double> dots(blocks * block_rows);
        std::vector<double> norms(blocks * block_rows);
        blocks_dot(set, query, interleaved.data(), blocks, dtype, dots.data());
        blocks_norm(set, dims, interleaved.data(), blocks, dtype, norms.data());
        // i8 by integer scaling, over the same bytes with −128 made −127.
        std::vector<std::uint8_t> symmetric = blobs;
        std::vector<double> scaled_dots(blocks * block_rows);
        if (dtype == VectorDtype::I8) {
          // 0x80 is −128 and 0x81 is −127. The change is made on a copy, so the unscaled kernels
          // still meet −128 in `blobs`.
          std::replace(symmetric.begin(), symmetric.end(), std::uint8_t{0x80}, std::uint8_t{0x81});
          std::vector<std::uint8_t> symmetric_blocks(symmetric.size());
          for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t offset = b * block_rows * dims;
            interleave_block(symmetric.data() + offset, dims, 1, symmetric_blocks.data() + offset);
          }
          std::vector<double> scaled(dims);
          // Each query value came from a float, so it is either zero or at least 2^-149 in size,
          // far above the limit where scaling is refused.
          ASSERT_TRUE(scale_i8_query(query, scaled.data()));
          blocks_dot_i8_scaled(set, scaled, symmetric_blocks.data(), blocks, scaled_dots.data());
        }
        for (std::size_t j = 0; j < blocks * block_rows; ++j) {
          if (dtype == VectorDtype::I8) {
            // The expected sum is taken over the changed bytes, because −128 and −127 decode to
            // different values.
            const DotNorm plain = plain_sums(query, symmetric.data() + j * dims, dtype);
            ASSERT_TRUE(same_value(scaled_dots[j], plain.dot)) << "scaled, row " << j;
          }
          const DotNorm plain = plain_sums(query, blobs.data() + j * dims * width, dtype);
          ASSERT_TRUE(same_value(dots[j], plain.dot)) << "row " << j << ": " << dots[j] << " " << plain.dot;
          ASSERT_TRUE(same_value(norms[j], plain.norm2)) << "row " << j << ": " << norms[j] << " " << plain.norm2;
          // The single-row function reads the blobs in their row layout and must agree with the
          // block kernels to the last bit.
          const DotNorm row = row_dot_norm(query, blobs.data() + j * dims * width, dtype);
          ASSERT_TRUE(same_value(row.dot, plain.dot) && same_value(row.norm2, plain.norm2)) << "row " << j;
          // Dividing and multiplying by block_rows rounds j down to the first row of its block.
          // With 8 rows per block, row 10 is lane 2 of the block that starts at row 8.
          const DotNorm lane = lane_dot_norm(query, interleaved.data() + j / block_rows * block_rows * dims * width,
                                             j % block_rows, dtype);
          ASSERT_TRUE(same_value(lane.dot, plain.dot) && same_value(lane.norm2, plain.norm2)) << "row " << j;
        }
      }
    }
  }
}

// One-dimensional vectors holding every half and every byte: each kernel decodes each of them exactly.
TEST(BlockKernels, DecodeEveryHalfAndEveryByte) {
  for (KernelSet set : {KernelSet::Portable, KernelSet::Avx2, KernelSet::Avx512}) {
    if (!kernel_available(set)) continue;
    for (VectorDtype dtype : {VectorDtype::F16, VectorDtype::I8}) {
      SCOPED_TRACE(::testing::Message() << set_name(set) << ", " << vector_dtype_text(dtype));
      const std::size_t width = vector_dtype_size(dtype);
      // One row per bit pattern: 65536 rows for f16 and 256 for i8.
      const std::size_t rows = std::size_t{1} << (8 * width);  // a multiple of block_rows
      std::vector<std::uint8_t> blobs(rows * width);
      for (std::size_t v = 0; v < rows; ++v) {
        // Row v holds the pattern v itself, low byte first, so the hex number in a failure message
        // is the pattern that was decoded wrongly.
        for (std::size_t b = 0; b < width; ++b) blobs[v * width + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      // With one dimension a block's interleaved form is its blobs in row order.
      const std::vector<double> query = {1.0};
      std::vector<double> dots(rows);
      std::vector<double> norms(rows);
      blocks_dot(set, query, blobs.data(), rows / block_rows, dtype, dots.data());
      blocks_norm(set, 1, blobs.data(), rows / block_rows, dtype, norms.data());
      // i8 by integer scaling: every byte but −128, which it is never given.
      std::vector<double> scaled_dots(rows);
      if (dtype == VectorDtype::I8) {
        double scaled[1];
        ASSERT_TRUE(scale_i8_query(query, scaled));
        blocks_dot_i8_scaled(set, scaled, blobs.data(), rows / block_rows, scaled_dots.data());
      }
      for (std::size_t v = 0; v < rows; ++v) {
        const double x = plain_element(blobs.data() + v * width, 0, dtype);
        // Sums start at +0, so −0 comes out as +0.
        ASSERT_TRUE(same_value(dots[v], 0.0 + x)) << std::hex << v;
        ASSERT_TRUE(same_value(norms[v], 0.0 + x * x)) << std::hex << v;
        // The blob does hold the byte 0x80, but its scaled result takes no part in the comparison.
        if (dtype == VectorDtype::I8 && v != 0x80) {
          ASSERT_TRUE(same_value(scaled_dots[v], 0.0 + x)) << std::hex << v;
        }
      }
    }
  }
}

TEST(ScaleI8Query, RefusesOnlyValuesThatWouldLoseBits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool scaled;
  };
  // Scaling multiplies by 2^-63, and the smallest normal double is 2^-1022. So 2^-959 lands
  // exactly on that limit and is accepted, while 2^-960 would land among the subnormals and is
  // refused, as is −1e-300. Zeros and infinity pass, since the scaling leaves them as they are.
  const Case cases[] = {
      {0.0, true},   {-0.0, true},       {1.0, true},   {std::numeric_limits<float>::denorm_min(), true},
      {inf, true},   {0x1p-959, true},   {0x1p-960, false}, {-1e-300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const double query[1] = {c.value};
    double scaled[1];
    ASSERT_EQ(scale_i8_query(query, scaled), c.scaled);
    if (c.scaled) {
      // The bit comparison also requires that −0 stays −0.
      EXPECT_TRUE(same_value(scaled[0], std::ldexp(c.value, -63)));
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
    // With 8 rows of 5 elements the largest case has 8 × 5 × 4 = 160 bytes, so the numbers do not
    // wrap and a misplaced byte cannot go unnoticed.
    for (std::size_t i = 0; i < blobs.size(); ++i) blobs[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> block(blobs.size());
    interleave_block(blobs.data(), dims, width, block.data());
    // Element 1 of vector 2 sits at element position 1 × 8 + 2.
    EXPECT_EQ(block[(1 * block_rows + 2) * width], blobs[(2 * dims + 1) * width]);
    for (std::size_t lane = 0; lane < block_rows; ++lane) {
      std::vector<std::uint8_t> blob(dims * width);
      // Taking a lane out must give back the row of the same number, byte for byte, which makes
      // this the inverse of interleave_block.
      extract_from_block(block.data(), dims, width, lane, blob.data());
      EXPECT_TRUE(std::equal(blob.begin(), blob.end(), blobs.begin() + static_cast<std::ptrdiff_t>(lane * dims * width)));
    }
  }
}

}  // namespace
}  // namespace tolm::format::kernel
