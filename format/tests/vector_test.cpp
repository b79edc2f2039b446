/*
 * Checks the names and sizes of the vector element types, the mapping of Spanish target names to
 * the current ones, and the encoding of floats into each element type. The encoding cases state
 * exact little-endian bytes, so rounding, overflow and NaN handling for f16 and i8 are fixed to
 * the bit.
 */
#include "tolm/format/vector.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tolm::format {
namespace {

TEST(VectorDtype, TextsAndSizes) {
  struct Case {
    VectorDtype dtype;
    std::string_view text;
    std::size_t size;
  };
  const Case cases[] = {{VectorDtype::F32, "f32", 4}, {VectorDtype::F16, "f16", 2}, {VectorDtype::I8, "i8", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vector_dtype_text(c.dtype), c.text);
    EXPECT_EQ(vector_dtype_size(c.dtype), c.size);
    EXPECT_EQ(parse_vector_dtype(c.text), c.dtype);
  }
  // Matching is exact, with no change of case and no trimming, and the message repeats the text as
  // it was given.
  for (std::string_view unknown : {"F32", "f64", "", "i8 "}) {
    SCOPED_TRACE(unknown);
    auto parsed = parse_vector_dtype(unknown);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "vector error: unknown dtype `" + std::string(unknown) + "`");
  }
}

TEST(TargetKind, CurrentNames) {
  EXPECT_EQ(target_kind_text(TargetKind::Fragment), "fragment");
  EXPECT_EQ(target_kind_text(TargetKind::Unit), "unit");
  EXPECT_EQ(target_kind_text(TargetKind::Figure), "figure");
  struct Case {
    std::string_view text;
    std::string_view current;
  };
  // Names outside the mapping come back unchanged, the empty one included. Matching is exact here
  // too, so `Unidad` and `unidad ` are not translated.
  const Case cases[] = {{"unidad", "unit"}, {"fragmento", "fragment"}, {"figura", "figure"}, {"unit", "unit"},
                        {"Unidad", "Unidad"}, {"unidad ", "unidad "}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(current_target_name(c.text), c.current);
  }
}

TEST(EncodeVector, ElementsInEachDtype) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string_view name;
    VectorDtype dtype;
    std::vector<float> values;
    Bytes expected;
  };
  // Halves near 65504 are 32 apart, so 65520 is the halfway point and goes to infinity, while
  // 65519 goes back to 65504. Just below 2^-14 the rounded mantissa carries into the exponent and
  // gives 0x0400, the smallest normal half. For i8 the value is multiplied by 127: 0.5 gives 63.5,
  // which rounds to 64 or 0x40. Clamping stops at −127, so −2 gives 0x81 and not 0x80.
  const Case cases[] = {
      {"f32 one", VectorDtype::F32, {1.0F}, {0x00, 0x00, 0x80, 0x3F}},
      {"f32 keeps negative zero", VectorDtype::F32, {-0.0F, -2.0F}, {0, 0, 0, 0x80, 0, 0, 0, 0xC0}},
      {"f16 one and minus two", VectorDtype::F16, {1.0F, -2.0F}, {0x00, 0x3C, 0x00, 0xC0}},
      {"f16 largest finite", VectorDtype::F16, {65504.0F}, {0xFF, 0x7B}},
      {"f16 rounds up to infinity", VectorDtype::F16, {65520.0F, -70000.0F}, {0x00, 0x7C, 0x00, 0xFC}},
      {"f16 below the range stays finite", VectorDtype::F16, {65519.0F}, {0xFF, 0x7B}},
      {"f16 infinities and NaN", VectorDtype::F16, {inf, -inf, nan}, {0x00, 0x7C, 0x00, 0xFC, 0x00, 0x7E}},
      // 1 + 2^-11 lies halfway between 1 and the next half; ties go to the even mantissa.
      {"f16 ties to even", VectorDtype::F16, {1.00048828125F, 1.00146484375F}, {0x00, 0x3C, 0x02, 0x3C}},
      {"f16 smallest subnormal", VectorDtype::F16, {std::ldexp(1.0F, -24)}, {0x01, 0x00}},
      {"f16 half the smallest subnormal ties to zero", VectorDtype::F16, {std::ldexp(1.0F, -25)}, {0x00, 0x00}},
      {"f16 just above half rounds up", VectorDtype::F16, {std::ldexp(1.5F, -25)}, {0x01, 0x00}},
      {"f16 underflow keeps the sign", VectorDtype::F16, {-std::ldexp(1.0F, -30)}, {0x00, 0x80}},
      {"f16 subnormal rounds into the normals", VectorDtype::F16, {std::ldexp(1.0F, -14) * 0.99999F}, {0x00, 0x04}},
      {"i8 one and minus two", VectorDtype::I8, {1.0F, -2.0F}, {0x7F, 0x81}},
      {"i8 rounds half away from zero", VectorDtype::I8, {0.5F, -0.5F}, {0x40, 0xC0}},
      {"i8 clamps and NaN", VectorDtype::I8, {2.0F, inf, -inf, nan}, {0x7F, 0x7F, 0x81, 0x00}},
      {"empty", VectorDtype::F32, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole byte strings are compared, so the length counts as well: no values must give no bytes.
    EXPECT_EQ(encode_vector(c.values, c.dtype), c.expected);
  }
}

}  // namespace
}  // namespace tolm::format
