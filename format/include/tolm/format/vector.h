#pragma once
// Stored vectors: the element types of a space's vector blobs and the kinds of record a vector belongs to,
// with their texts in the `spaces.dtype` and `vectors.target` columns. Pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"

namespace tolm::format {

// The element type of a space's vectors. A blob holds dims elements back to back, with no header or padding.
enum class VectorDtype : std::uint8_t {
  F32,  // "f32": IEEE 754 binary32, little-endian, 4 bytes
  F16,  // "f16": IEEE 754 binary16, little-endian, 2 bytes
  I8,   // "i8": signed byte, value = byte / 127, 1 byte
};

// The text stored in the `dtype` column: "f32", "f16" or "i8".
std::string_view vector_dtype_text(VectorDtype dtype);

// Bytes per element: 4, 2 or 1.
std::size_t vector_dtype_size(VectorDtype dtype);

// The dtype a `dtype` text names, matched exactly (case-sensitive); any other text fails with `Vector`
// "unknown dtype `{text}`".
Result<VectorDtype> parse_vector_dtype(std::string_view text);

// The blob of `values` in `dtype`, element by element in order; an empty list gives an empty blob. Never
// fails.
//   f32: each value's own four bytes, little-endian; every bit pattern kept (negative zero, NaN payloads).
//   f16: binary32 to binary16, round to nearest, ties to even: magnitudes of 65520 and above become infinity,
//        a NaN stays a NaN (quiet bit set, top ten mantissa bits kept), results too small for the smallest
//        subnormal become zero of the same sign. Two bytes, little-endian.
//   i8:  the value times 127 (in double precision), rounded half away from zero and clamped to -127..127;
//        NaN gives 0, so the byte -128 is never written.
// Encoding 1.0 gives 00 00 80 3F, 00 3C and 7F.
Bytes encode_vector(std::span<const float> values, VectorDtype dtype);

// What a vector belongs to, in this fixed order.
enum class TargetKind : std::uint8_t { Fragment, Unit, Figure };

// The text written to the `target` column: "fragment", "unit" or "figure".
std::string_view target_kind_text(TargetKind kind);

// A target text in its current form: the generation-4 names "unidad", "fragmento" and "figura" give "unit",
// "fragment" and "figure"; any other text is returned unchanged (the comparison is exact, byte for byte).
std::string current_target_name(std::string_view text);

}  // namespace tolm::format
