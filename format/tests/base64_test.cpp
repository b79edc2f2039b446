/*
 * Checks that base64_encode and base64_decode are inverses and that decoding is strict. Known
 * pairs fix the alphabet and padding, prefixes of a 256-byte sequence cover the lengths, and a
 * table of bad texts fixes which error message wins when several faults are present.
 */
#include "tolm/format/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolm::format {
namespace {

// Where char is signed, "\xff" holds -1; the conversion to uint8_t brings it back to 255.
std::vector<std::uint8_t> plain_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // Lengths 0 to 6 meet each remainder modulo 3, hence two, one or no padding signs. The last two
  // rows reach symbols 62 and 63: ff ee splits into 63, 62, 56, which is "/+4" plus one '='.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff", "/w=="},
      {"\xff\xee", "/+4="},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(plain_bytes(plain)), encoded);
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, plain_bytes(plain));
  }
}

TEST(Base64, EveryByteValueAtEveryLengthRoundTrips) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(255 - b));
  for (std::size_t length = 0; length <= all.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string text = base64_encode(bytes);
    // Each started group of three bytes takes four symbols: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    const auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, StrictDecodingNamesTheFirstFault) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Faults rank as bad symbol, impossible length, wrong padding, then leftover bits. Symbols are
  // reported as unsigned byte values with offsets from 0. A '=' counts as padding just at the very
  // end after two or three symbols of a group; elsewhere it is a bad symbol. In "Zh==" the h is
  // 33, binary 100001, whose low four bits belong to no byte and must be zero, as in "Zg==" where
  // g is 32.
  const Case cases[] = {
      {"inner space", "Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"leading space is not trimmed", " Zg==", "Invalid symbol 32, offset 0."},
      {"trailing newline makes the padding inner", "Zg==\n", "Invalid symbol 61, offset 2."},
      {"URL-safe alphabet", "Zm-v", "Invalid symbol 45, offset 2."},
      {"non-ASCII byte", "Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      {"padding inside", "Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"bad symbol before bad length", "Z!m9v", "Invalid symbol 33, offset 1."},
      {"padding after one symbol", "A===", "Invalid symbol 61, offset 1."},
      {"padding after a full group", "Zm9v=", "Invalid symbol 61, offset 4."},
      {"padding only", "==", "Invalid symbol 61, offset 0."},
      {"one symbol", "Z", "Invalid input length: 1"},
      {"five symbols", "Zm9vY", "Invalid input length: 5"},
      {"two symbols unpadded", "Zg", "Invalid padding"},
      {"two symbols half padded", "Zg=", "Invalid padding"},
      {"three symbols unpadded", "Zm8", "Invalid padding"},
      {"three symbols overpadded", "Zm8==", "Invalid padding"},
      {"two symbols overpadded", "Zg===", "Invalid padding"},
      {"padding checked before trailing bits", "Zh", "Invalid padding"},
      {"trailing bits after two symbols", "Zh==", "Invalid last symbol 104, offset 1."},
      {"trailing bits after three symbols", "Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = base64_decode(c.text);
    // Has to stop the test here, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.message);
  }
}

}  // namespace
}  // namespace tolm::format
