#pragma once
// Canonical JSON: the byte string over which a document's content hash is taken, so every rule here is part
// of the file format. The text follows RFC 8785 (JSON Canonicalization Scheme) — no insignificant white
// space, object members sorted by the UTF-16 code units of their keys, strings escaped as ECMAScript's
// JSON.stringify escapes them, numbers written as ECMAScript's Number-to-String writes them — except that:
//   1. every double is first rounded to six digits after the decimal point;
//   2. integers held as 64-bit integers are written exactly, with all their digits, also beyond 2^53;
//   3. a non-finite double is written as null instead of being refused.
// nlohmann's dump() is not canonical ("1e+16", "3.0", "1e-07") and must not be used for this text.
//
// All functions are pure, cannot fail and are thread-safe. Texts are UTF-8; ill-formed UTF-8 inside a string
// or key is read as U+FFFD.

#include <compare>
#include <string>
#include <string_view>

#include "tolm/format/json.h"

namespace tolm::format {

// Appends the canonical text of `value` to `out`. Member order is computed from the keys, so the text does
// not depend on insertion order and `canonicalize` need not be applied first.
void write_canonical_json(const Json& value, std::string& out);

// The canonical text of `value` as a new string.
std::string canonical_json(const Json& value);

// A deep copy normalised like the canonical text: NaN and infinities become null; other doubles are rounded
// to six fraction digits (a zero becomes positive zero) and become integers when they are integral and of
// magnitude below 2^53 (unsigned kind when >= 0, signed otherwise), so another JSON writer writes them as
// integers; integers, strings, booleans and null are copied; objects are rebuilt with their members inserted
// in `compare_utf16` order at every depth. The input is not changed.
Json canonicalize(const Json& value);

// ECMAScript Number-to-String of `x`, without rounding: the shortest round-trip digits, in fixed notation
// for exponents from -6 to 21 and otherwise as "1e+21", "1.5e+300", "1e-7"; "0" for either zero; "null" for
// NaN and the infinities. Written with std::to_chars, so the process locale has no effect.
std::string format_number(double x);

// The canonical text of one number of any of the three kinds: integers with all their digits, doubles rounded
// to six fraction digits and then written by `format_number` ("0.3" for 0.1 + 0.2, "0" for 1e-7).
// A value that is no number gives "null".
std::string write_json_number(const Json& number);

// Appends `text` quoted and escaped: \" \\ \b \t \n \f \r, other characters below U+0020 as \u00XX in lower-
// case hexadecimal, every other character (the solidus, U+007F, U+2028 and all non-ASCII) unescaped.
void write_json_string(std::string_view text, std::string& out);

// Compares two texts by their UTF-16 code units, as unsigned numbers, element by element; a prefix comes
// first. The key order of canonical objects: U+20AC < U+1F600 < U+FB01 (surrogates sort below U+E000).
std::strong_ordering compare_utf16(std::string_view a, std::string_view b);

// Appends one byte to a growable byte buffer.
inline void push_byte(std::string& out, char byte) { out.push_back(byte); }

// `value` written in fixed notation with exactly `digits` (0 to 17) digits after the decimal point, correctly
// rounded from its exact binary value (ties to even), and read back as the nearest double. A non-finite value
// is returned unchanged; the sign of a zero result is kept (callers that want positive zero replace it).
double round_fraction_digits(double value, int digits);

}  // namespace tolm::format
