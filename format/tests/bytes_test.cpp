/*
 * Byte strings are turned into lowercase hex and padded Base64 here and compared with literal
 * text, the empty input included.
 */
#include "tolm/format/bytes.h"

#include <string>

#include <gtest/gtest.h>

namespace tolm::format {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Bytes, HexIsLowercaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_lower(Bytes{}), "");
  EXPECT_EQ(hex_lower(Bytes{0x00, 0x0F, 0xAB, 0xFF}), "000fabff");
}

TEST(Bytes, Base64PadsToWholeGroups) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(base64_encode(bytes_of(c.input)), c.expected);
  }
  // Both characters beyond the letters and digits, and no line break in long output.
  EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
  // 300 bytes make 100 groups of three, so 400 characters come out, well past the 76 after which a
  // MIME encoder breaks the line.
  EXPECT_EQ(base64_encode(Bytes(300, 0)).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tolm::format
