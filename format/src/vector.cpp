/*
 * Converts float vectors to their stored bytes and maps dtypes and target kinds to and from their
 * names. `encode_vector` writes elements one after another, low byte first, with no header, so a
 * reader needs the dtype to find the element count. The name tables are indexed by enum value, so
 * their order must match the enums; `at` throws for a value outside them.
 */
#include "tolm/format/vector.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace tolm::format {
namespace {

struct DtypeInfo {
  std::string_view text;
  std::size_t size;
};

// Indexed by the dtype's value.
constexpr std::array<DtypeInfo, 3> dtypes{{{"f32", 4}, {"f16", 2}, {"i8", 1}}};

struct TargetNames {
  std::string_view current;
  std::string_view legacy;
};

// Indexed by the kind's value.
constexpr std::array<TargetNames, 3> targets{{{"fragment", "fragmento"}, {"unit", "unidad"}, {"figure", "figura"}}};

// IEEE 754 binary32 to binary16 bits, round to nearest, ties to even.
std::uint16_t half_bits(float value) {
  const auto x = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint32_t>((x >> 16) & 0x8000U);
  const std::uint32_t exponent = (x >> 23) & 0xFFU;
  const std::uint32_t mantissa = x & 0x7FFFFFU;
  if (exponent == 0xFF) {
    if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00U);
    // The 0x200 bit keeps the mantissa nonzero, so a NaN whose payload sits only in the 13 dropped
    // bits does not turn into infinity.
    return static_cast<std::uint16_t>(sign | 0x7E00U | (mantissa >> 13));
  }
  // Rebiases the exponent from 127 to 15: 1.0 has exponent 127, giving 15 and bits 0x3C00, while
  // 65536 gives 31 and becomes infinity.
  const int biased = static_cast<int>(exponent) - 127 + 15;
  if (biased >= 31) return static_cast<std::uint16_t>(sign | 0x7C00U);
  std::uint32_t half = 0;
  std::uint32_t rest = 0;
  std::uint32_t halfway = 0;
  if (biased <= 0) {
    // Below 2^-25 everything rounds to zero; otherwise a subnormal in units of 2^-24.
    if (biased < -10) return static_cast<std::uint16_t>(sign);
    const std::uint32_t full = mantissa | 0x800000U;
    // For 2^-24, `biased` is -9 and the shift 23, so 0x800000 becomes 1, the smallest subnormal.
    const auto shift = static_cast<std::uint32_t>(14 - biased);
    half = full >> shift;
    rest = full & ((1U << shift) - 1U);
    halfway = 1U << (shift - 1U);
  } else {
    half = (static_cast<std::uint32_t>(biased) << 10) | (mantissa >> 13);
    rest = mantissa & 0x1FFFU;
    halfway = 0x1000U;
  }
  // A carry out of the mantissa moves into the exponent, up to infinity, which is the right result.
  if (rest > halfway || (rest == halfway && (half & 1U) != 0)) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

// Scales by 127 and rounds halves away from zero: 0.5 gives 63.5, then 64, and -0.5 gives -64. NaN
// becomes 0. Clamping comes before the cast, which would be undefined for infinities and other
// values out of range; -128 is never produced.
std::int8_t i8_value(float value) {
  if (std::isnan(value)) return 0;
  const double x = static_cast<double>(value) * 127.0;
  const double rounded = std::copysign(std::floor(std::fabs(x) + 0.5), x);
  if (rounded >= 127.0) return 127;
  if (rounded <= -127.0) return -127;
  return static_cast<std::int8_t>(rounded);
}

}  // namespace

std::string_view vector_dtype_text(VectorDtype dtype) { return dtypes.at(static_cast<std::size_t>(dtype)).text; }

std::size_t vector_dtype_size(VectorDtype dtype) { return dtypes.at(static_cast<std::size_t>(dtype)).size; }

// Matches the exact, case-sensitive name; its table position is the enum value.
Result<VectorDtype> parse_vector_dtype(std::string_view text) {
  for (std::size_t i = 0; i < dtypes.size(); ++i) {
    if (dtypes[i].text == text) return static_cast<VectorDtype>(i);
  }
  return fail(FormatErrorKind::Vector, fmt::format("unknown dtype `{}`", text));
}

Bytes encode_vector(std::span<const float> values, VectorDtype dtype) {
  Bytes out;
  out.reserve(values.size() * vector_dtype_size(dtype));
  for (float value : values) {
    switch (dtype) {
      case VectorDtype::F32: {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
        break;
      }
      case VectorDtype::F16: {
        const std::uint16_t bits = half_bits(value);
        out.push_back(static_cast<std::uint8_t>(bits));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
        break;
      }
      case VectorDtype::I8: out.push_back(static_cast<std::uint8_t>(i8_value(value))); break;
    }
  }
  return out;
}

std::string_view target_kind_text(TargetKind kind) { return targets.at(static_cast<std::size_t>(kind)).current; }

// Turns a legacy name into the current one, "unidad" into "unit"; other text, known or not, comes
// back unchanged.
std::string current_target_name(std::string_view text) {
  for (const TargetNames& names : targets) {
    if (names.legacy == text) return std::string(names.current);
  }
  return std::string(text);
}

}  // namespace tolm::format
