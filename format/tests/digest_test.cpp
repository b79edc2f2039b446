/*
 * Checks the hex writer and SHA-256 against fixed digests, through both the one-call functions and
 * the incremental hasher. The hasher must give the same digest however its input is cut, and be
 * ready for new input after finishing or being moved.
 */
#include "tolm/format/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolm::format {
namespace {

TEST(Digest, HexLowerWritesTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff5c");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(Digest, KnownSha256Values) {
  struct Case {
    std::string name;
    std::string input;
    std::string hex;
  };
  // The 56-byte input needs a second 64-byte block, since padding adds at least nine bytes.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    EXPECT_EQ(hex_lower(sha256(c.input)), c.hex);
  }
}

TEST(Digest, PiecesHashAsTheirConcatenationAndFinishStartsOver) {
  std::vector<std::uint8_t> bytes;
  for (int round = 0; round < 5; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  }
  const std::string expected = "d414b085826eb06778483ba35564dc849e643359f69ed9747878ba6e54985bed";

  Sha256 hasher;
  std::size_t pos = 0;
  for (const std::size_t piece : {0, 1, 7, 64, 100, 0, 63, 2000}) {
    // The first seven pieces total 235 bytes, so the last is cut from 2000 to the remaining 1045
    // of 1280.
    const std::size_t n = std::min(piece, bytes.size() - pos);
    hasher.update(std::span(bytes).subspan(pos, n));
    pos += n;
  }
  ASSERT_EQ(pos, bytes.size());
  EXPECT_EQ(hasher.finish_hex(), expected);
  // Finishing again without new input gives the digest of nothing, so no earlier bytes remain.
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(""));

  Sha256 moved = std::move(hasher);
  moved.update(std::string_view("abc"));
  EXPECT_EQ(moved.finish_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace tolm::format
