#include "tolm/format/blob.h"

#include <gtest/gtest.h>

namespace tolm::format {
namespace {

TEST(BlobRef, PrefixIsExactAndKeyVerbatim) {
  EXPECT_EQ(blob_ref("p1.png"), "blob:p1.png");
  EXPECT_EQ(blob_ref(""), "blob:");
  struct Case {
    std::string_view text;
    std::optional<std::string_view> key;
  };
  const Case cases[] = {
      {"blob:p1.png", "p1.png"}, {"blob:", ""},          {"blob: a ", " a "}, {"blob:blob:x", "blob:x"},
      {"Blob:p1.png", std::nullopt}, {"blob", std::nullopt}, {"", std::nullopt},
      {"https://example.org/a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blob_ref_key(c.text), c.key);
  }
}

TEST(BlobJson, EntryAndDigestForms) {
  EXPECT_EQ(json_compact(to_json(BlobEntry{"k", "", "ab", 3})), R"({"key":"k","mime":"","sha256":"ab","bytes":3})");
  EXPECT_EQ(json_compact(to_json(BlobDigest{"k", "image/png", 0, "e3"})),
            R"({"key":"k","mime":"image/png","bytes":0,"sha256":"e3"})");
}

}  // namespace
}  // namespace tolm::format
