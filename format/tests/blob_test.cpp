#include "tolm/format/blob.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "record_text.h"
#include "tolm/format/digest.h"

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

using test_support::open_image;
using test_support::outcome_text;

// "key|mime|hex of the data", "none", or the error's display text.
std::string blob_text(const Result<std::optional<Blob>>& blob) {
  if (!blob) return blob.error().message();
  if (!*blob) return "none";
  return (*blob)->key + "|" + (*blob)->mime + "|" + hex_lower((*blob)->data);
}

constexpr std::string_view blob_rows = R"sql(
INSERT INTO blobs VALUES ('p1', 'image/png', 'stale', x'89504e47'), ('', 'text/plain', 'e', x'00'),
  ('x', 'a/x', 's', x'78'), ('none', NULL, NULL, NULL), ('text', 't', 's', 'hola');
)sql";

TEST(ResolveBlobRef, References) {
  Reader reader = open_image(test_support::relaxed_current_document(blob_rows));
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"blob:p1", "p1|image/png|89504e47"},
      {"blob:", "|text/plain|00"},            // the empty key
      {"blob:blob:x", "x|a/x|78"},           // read_blob drops one more prefix
      {"Blob:p1", "none"},                   // the prefix is case-sensitive
      {"blob", "none"},
      {"", "none"},
      {"p1", "none"},                        // a bare key is no reference
      {"blob:P1", "none"},
      {"blob:missing", "none"},
      {"https://example.org/p1", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blob_text(resolve_blob_ref(reader, c.text)), c.expected);
  }
}

TEST(ReadBlob, KeysCellsAndMissingTable) {
  Reader reader = open_image(test_support::relaxed_current_document(blob_rows));
  struct Case {
    std::string_view key;
    std::string_view expected;
  };
  const Case cases[] = {
      {"p1", "p1|image/png|89504e47"},
      {"blob:p1", "p1|image/png|89504e47"},
      {"none", "none||"},        // NULL mime reads empty, NULL data as no bytes
      {"text", "text|t|686f6c61"},  // a text cell gives its bytes
      {"P1", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(blob_text(read_blob(reader, c.key)), c.expected);
  }

  Reader without = open_image(test_support::current_document("DROP TABLE blobs;"));
  EXPECT_EQ(blob_text(read_blob(without, "p1")), "none");
  EXPECT_EQ(blob_text(resolve_blob_ref(without, "blob:p1")), "none");
  EXPECT_EQ(outcome_text(list_blobs(without)), "[]");
  EXPECT_EQ(outcome_text(dump_blobs(without)), "[]");
}

TEST(ListBlobs, StoredFactsAndDigests) {
  Reader reader = open_image(test_support::relaxed_current_document(blob_rows));
  // The stored digest comes back unchecked ("stale"); the size is SQLite's length().
  EXPECT_EQ(outcome_text(list_blobs(reader)),
            R"([{"key":"","mime":"text/plain","sha256":"e","bytes":1},{"key":"none","mime":"","sha256":"","bytes":0},)"
            R"({"key":"p1","mime":"image/png","sha256":"stale","bytes":4},{"key":"text","mime":"t","sha256":"s","bytes":4},)"
            R"({"key":"x","mime":"a/x","sha256":"s","bytes":1}])");
  EXPECT_EQ(outcome_text(dump_blobs(reader)),
            fmt::format(R"([{{"key":"","mime":"text/plain","bytes":1,"sha256":"{}"}},)"
                        R"({{"key":"none","mime":"","bytes":0,"sha256":"{}"}},)"
                        R"({{"key":"p1","mime":"image/png","bytes":4,"sha256":"{}"}},)"
                        R"({{"key":"text","mime":"t","bytes":4,"sha256":"{}"}},)"
                        R"({{"key":"x","mime":"a/x","bytes":1,"sha256":"{}"}}])",
                        sha256_hex(std::string_view("\0", 1)), sha256_hex(""), sha256_hex("\x89PNG"),
                        sha256_hex("hola"), sha256_hex("x")));
}

TEST(ListBlobs, CellsOfTheWrongClassFail) {
  struct Case {
    std::string_view name;
    std::string_view rows;
    std::string_view expected;
  };
  const Case cases[] = {
      {"null key", "INSERT INTO blobs VALUES (NULL, 'm', 's', x'00');",
       "SQLite error: column 0 (key) holds null, expected text"},
      {"blob key", "INSERT INTO blobs VALUES (x'01', 'm', 's', x'00');",
       "SQLite error: column 0 (key) holds a blob, expected text"},
      {"blob mime", "INSERT INTO blobs VALUES ('k', x'01', 's', x'00');",
       "SQLite error: column 1 (mime) holds a blob, expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader = open_image(test_support::relaxed_current_document(c.rows));
    EXPECT_EQ(outcome_text(list_blobs(reader)), c.expected);
    EXPECT_EQ(outcome_text(dump_blobs(reader)), c.expected);
  }
  Reader reader = open_image(test_support::relaxed_current_document(
      "INSERT INTO blobs VALUES ('k', 'm', x'01', x'00');"));
  EXPECT_EQ(outcome_text(list_blobs(reader)), "SQLite error: column 2 (sha256) holds a blob, expected text");
  EXPECT_EQ(blob_text(read_blob(reader, "k")), "k|m|00");
}

TEST(ListBlobs, GenerationFourComputesDigests) {
  Reader reader = open_image(test_support::legacy_document(
      "INSERT INTO blobs VALUES ('b', 'image/png', x'89504e47'), ('a', NULL, 'hola');"));
  EXPECT_EQ(outcome_text(list_blobs(reader)),
            fmt::format(R"([{{"key":"a","mime":"","sha256":"{}","bytes":4}},{{"key":"b","mime":"image/png","sha256":"{}","bytes":4}}])",
                        sha256_hex("hola"), sha256_hex("\x89PNG")));
  EXPECT_EQ(blob_text(resolve_blob_ref(reader, "blob:b")), "b|image/png|89504e47");
}

}  // namespace
}  // namespace tolm::format
