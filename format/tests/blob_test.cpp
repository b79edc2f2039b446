#include "tolm/format/blob.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blob_pieces.h"
#include "fixture.h"
#include "record_text.h"
#include "tolm/format/convert.h"
#include "tolm/format/digest.h"
#include "tolm/format/finish.h"
#include "tolm/format/testing/writer_process.h"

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

TEST(ReadBlob, BareKeysAndReferences) {
  Reader reader = open_image(test_support::relaxed_current_document(blob_rows));
  struct Case {
    std::string_view text;
    std::string_view read;      // read_blob of the text
    std::string_view resolved;  // resolve_blob_ref of the text
  };
  const Case cases[] = {
      {"p1", "p1|image/png|89504e47", "none"},  // a bare key is no reference
      {"blob:p1", "p1|image/png|89504e47", "p1|image/png|89504e47"},
      {"blob:", "|text/plain|00", "|text/plain|00"},  // the empty key
      {"blob:blob:x", "none", "x|a/x|78"},  // one prefix dropped by each: a key "blob:x" cannot be read
      {"Blob:p1", "none", "none"},                    // the prefix is case-sensitive
      {"blob", "none", "none"},
      {"", "|text/plain|00", "none"},
      {"P1", "none", "none"},
      {"blob:missing", "none", "none"},
      {"none", "none||", "none"},          // NULL mime reads empty, NULL data as no bytes
      {"text", "text|t|686f6c61", "none"},  // a text cell gives its bytes
      {"https://example.org/p1", "none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blob_text(read_blob(reader, c.text)), c.read);
    EXPECT_EQ(blob_text(resolve_blob_ref(reader, c.text)), c.resolved);
  }

  Reader without = open_image(test_support::current_document("DROP TABLE blobs;"));
  EXPECT_EQ(blob_text(read_blob(without, "p1")), "none");
  EXPECT_EQ(blob_text(resolve_blob_ref(without, "blob:p1")), "none");
  EXPECT_EQ(outcome_text(list_blobs(without)), "[]");
  EXPECT_EQ(outcome_text(dump_blobs(without)), "[]");
}

// "mime|total|hex of the bytes read", "none", or the error's display text.
std::string range_text(const Result<std::optional<BlobRange>>& range) {
  if (!range) return range.error().message();
  if (!*range) return "none";
  return fmt::format("{}|{}|{}", (*range)->mime, (*range)->total,
                     hex_lower(std::span(reinterpret_cast<const std::uint8_t*>((*range)->data.data()),
                                         (*range)->data.size())));
}

// The direct read (generation 5) and the whole-blob read (generation 4, a text cell) answer alike, read after
// read on one Reader.
TEST(ReadBlobRange, ChosenBytesOfEitherGeneration) {
  const ChooseRange all = [](std::uint64_t) { return std::nullopt; };
  const auto range = [](std::uint64_t first, std::uint64_t last) -> ChooseRange {
    return [=](std::uint64_t) { return ByteRange{first, last}; };
  };
  struct Case {
    std::string_view key;
    ChooseRange choose;
    std::string_view read;
  };
  const Case cases[] = {
      {"p1", all, "image/png|4|89504e47"},
      {"blob:p1", range(1, 2), "image/png|4|504e"},  // a reference reads the same blob
      {"p1", range(3, 3), "image/png|4|47"},
      {"p1", range(3, 4), "none"},                   // past the end
      {"p1", range(2, 1), "none"},                   // backwards
      {"missing", all, "none"},
      {"text", range(0, 1), "t|4|686f"},             // a text cell is read whole, then cut
      {"none", all, "|0|"},                          // NULL mime and data
      {"p1", range(0, 0), "image/png|4|89"},         // the same statement again, after a miss
  };
  Reader reader = open_image(test_support::relaxed_current_document(blob_rows));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(range_text(read_blob_range(reader, c.key, c.choose)), c.read);
  }
  Reader legacy = open_image(test_support::legacy_document("INSERT INTO blobs VALUES ('b', 'image/png', x'89504e47');"));
  EXPECT_EQ(range_text(read_blob_range(legacy, "blob:b", range(1, 3))), "image/png|4|504e47");
  Reader without = open_image(test_support::current_document("DROP TABLE blobs;"));
  EXPECT_EQ(range_text(read_blob_range(without, "p1", all)), "none");
  Reader bad_mime =
      open_image(test_support::relaxed_current_document("INSERT INTO blobs VALUES ('k', x'01', 's', x'00');"));
  EXPECT_EQ(range_text(read_blob_range(bad_mime, "k", all)), "SQLite error: column 1 (mime) holds a blob, expected text");
}

// The failure's text, or "read".
std::string failure_text(const Result<std::string>& read) { return read ? std::string("read") : read.error().message(); }

// A blob kept open reads any of its bytes, piece after piece in either direction, as the whole blob has them:
// read straight from the file's pages (generation 5 and 4) or held whole (a table without row numbers, a text
// cell).
TEST(OpenBlob, ReadsPiecesAsTheWholeBlob) {
  const std::int64_t piece = blob_piece_bytes;
  const std::string rows = fmt::format(
      "INSERT INTO blobs VALUES ('b', 'video/mp4', '', randomblob({})), ('t', 'text/plain', '', 'hola');",
      2 * piece + 12345);
  const std::pair<std::string_view, Bytes> files[] = {
      {"rowid", test_support::relaxed_current_document(rows)},
      {"without rowid", test_support::relaxed_current_document(
                            "DROP TABLE blobs; CREATE TABLE blobs (key TEXT PRIMARY KEY, mime TEXT NOT NULL, sha256 "
                            "TEXT NOT NULL, data BLOB NOT NULL) WITHOUT ROWID;" + rows)},
      {"generation 4", test_support::legacy_document(fmt::format(
                           "INSERT INTO blobs VALUES ('b', 'video/mp4', randomblob({})), ('t', 'text/plain', 'hola');",
                           2 * piece + 12345))},
  };
  for (const auto& [name, image] : files) {
    SCOPED_TRACE(name);
    Reader reader = open_image(image);
    auto whole = read_blob(reader, "b");
    ASSERT_TRUE(whole && *whole);
    const std::string expected((*whole)->data.begin(), (*whole)->data.end());
    auto blob = open_blob(reader, "blob:b");
    ASSERT_TRUE(blob && *blob) << (blob ? "none" : blob.error().message());
    EXPECT_EQ((*blob)->mime(), "video/mp4");
    ASSERT_EQ((*blob)->total(), expected.size());
    // Forward piece by piece, as an answer streams it, then backwards, then nothing and past the end.
    std::string read;
    for (std::uint64_t at = 0; at < expected.size(); at += blob_piece_bytes) {
      auto bytes = (*blob)->read(at, std::min<std::size_t>(blob_piece_bytes, expected.size() - at));
      ASSERT_TRUE(bytes) << bytes.error().message();
      read += *bytes;
    }
    EXPECT_TRUE(read == expected);
    auto back = (*blob)->read(100, 1000);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == expected.substr(100, 1000));
    EXPECT_EQ((*blob)->read(expected.size(), 0), Result<std::string>(""));
    EXPECT_EQ(failure_text((*blob)->read(expected.size() - 1, 2)),
              fmt::format("SQLite error: bytes {} to {} lie outside blob `b` of {} bytes", expected.size() - 1,
                          expected.size() + 1, expected.size()));

    auto text = open_blob(reader, "t");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ((*text)->read(1, 2), Result<std::string>("ol"));
    auto missing = open_blob(reader, "missing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
  }
  Reader without = open_image(test_support::current_document("DROP TABLE blobs;"));
  auto none = open_blob(without, "b");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// While a blob is open its file is as it was: another program's write is refused until the blob is dropped.
// Should the file change all the same (the process's lock lost: closing any descriptor of the file drops
// every lock the process holds on it), the next piece fails rather than mix two states of the file.
TEST(OpenBlob, KeepsTheFileAsItWasOrFails) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir.file("blob.tolm");
  const std::int64_t size = 3 * blob_piece_bytes;
  test_support::write_file(path, test_support::relaxed_current_document(
                                     fmt::format("INSERT INTO blobs VALUES ('b', 'm', '', randomblob({}));", size)));
  auto reader = open_path(path);
  ASSERT_TRUE(reader) << reader.error().message();
  testing::WriterProcess writer(path);
  const std::string rewrite = fmt::format("UPDATE blobs SET data = randomblob({}) WHERE key = 'b'", size);
  const auto whole = [&] {
    auto blob = read_blob(*reader, "b");
    return blob && *blob ? std::string((*blob)->data.begin(), (*blob)->data.end()) : std::string();
  };

  const std::string before = whole();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(size));
  {
    auto blob = open_blob(*reader, "b");
    ASSERT_TRUE(blob && *blob);
    std::string read = *(*blob)->read(0, blob_piece_bytes);
    EXPECT_FALSE(writer.write(rewrite));
    for (std::uint64_t at = blob_piece_bytes; at < before.size(); at += blob_piece_bytes) {
      auto bytes = (*blob)->read(at, blob_piece_bytes);
      ASSERT_TRUE(bytes) << bytes.error().message();
      read += *bytes;
    }
    EXPECT_TRUE(read == before);
  }
  ASSERT_TRUE(writer.write(rewrite));
  const std::string after = whole();
  ASSERT_EQ(after.size(), before.size());
  ASSERT_NE(after, before);

  auto blob = open_blob(*reader, "b");
  ASSERT_TRUE(blob && *blob);
  (*blob)->watch();
  auto first = (*blob)->read(0, blob_piece_bytes);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == after.substr(0, blob_piece_bytes));
  ::close(::open(path.c_str(), O_RDONLY));  // the lock is lost
  ASSERT_TRUE(writer.write(rewrite));
  EXPECT_EQ(failure_text((*blob)->read(blob_piece_bytes, blob_piece_bytes)), "SQLite error: blob `b` changed while read");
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
  const test_support::ReadCase cases[] = {
      {"null key", "INSERT INTO blobs VALUES (NULL, 'm', 's', x'00');",
       "SQLite error: column 0 (key) holds null, expected text"},
      {"blob key", "INSERT INTO blobs VALUES (x'01', 'm', 's', x'00');",
       "SQLite error: column 0 (key) holds a blob, expected text"},
      {"blob mime", "INSERT INTO blobs VALUES ('k', x'01', 's', x'00');",
       "SQLite error: column 1 (mime) holds a blob, expected text"},
  };
  test_support::expect_reads(cases, test_support::relaxed_current_document,
                             [](const Reader& reader) { return outcome_text(list_blobs(reader)); });
  test_support::expect_reads(cases, test_support::relaxed_current_document,
                             [](const Reader& reader) { return outcome_text(dump_blobs(reader)); });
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


// Blobs of every size around the piece size, hashed piece by piece straight from the file's pages: each
// digest is the digest of the whole blob, in a file whose blobs can be read by row number and in one whose
// cannot (WITHOUT ROWID), of either generation; and a copy made by conversion holds the same bytes.
TEST(DumpBlobs, PiecesHashAsTheWholeBlob) {
  const std::int64_t piece = blob_piece_bytes;
  std::string rows;
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{1}, piece - 1, piece, piece + 1, 2 * piece + 12345}) {
    rows += fmt::format("INSERT INTO blobs VALUES ('b{}', 'm', '', randomblob({}));", size, size);
  }
  std::string legacy_rows = rows;
  for (std::size_t at; (at = legacy_rows.find("'m', '', ")) != std::string::npos;) legacy_rows.replace(at, 9, "'m', ");
  legacy_rows += "INSERT INTO documentos (id, tipo, metadatos, huella, mime, bytes, unidades, creado, actualizado) "
                 "VALUES ('d', 'documento', '{}', 'h', 'text/plain', 1, 0, 'c', 'u');";
  rows += "INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated) "
          "VALUES ('d', 'book', '{}', 'h', 'm', 1, 0, 'c', 'u');";
  const std::string without_rowid =
      "DROP TABLE blobs; CREATE TABLE blobs (key TEXT PRIMARY KEY, mime TEXT NOT NULL, sha256 TEXT NOT NULL, "
      "data BLOB NOT NULL) WITHOUT ROWID;" + rows;
  const std::pair<std::string_view, Bytes> files[] = {
      {"rowid", test_support::relaxed_current_document(rows)},
      {"without rowid", test_support::relaxed_current_document(without_rowid)},
      {"generation 4", test_support::legacy_document(legacy_rows)},
  };
  for (const auto& [name, image] : files) {
    SCOPED_TRACE(name);
    Reader reader = open_image(image);
    auto digests = dump_blobs(reader);
    ASSERT_TRUE(digests) << digests.error().message();
    ASSERT_EQ(digests->size(), 6u);
    auto copy = convert_to_current(reader);
    ASSERT_TRUE(copy) << copy.error().message();
    auto copied_bytes = finish(*copy);
    ASSERT_TRUE(copied_bytes) << copied_bytes.error().message();
    Reader copied = open_image(*copied_bytes);
    for (const BlobDigest& digest : *digests) {
      SCOPED_TRACE(digest.key);
      auto whole = read_blob(reader, digest.key);
      ASSERT_TRUE(whole && *whole);
      EXPECT_EQ(digest.bytes, static_cast<std::int64_t>((*whole)->data.size()));
      const Bytes& data = (*whole)->data;
      EXPECT_EQ(digest.sha256, sha256_hex({reinterpret_cast<const char*>(data.data()), data.size()}));
      auto again = read_blob(copied, digest.key);
      ASSERT_TRUE(again && *again);
      EXPECT_EQ((*again)->data, (*whole)->data);
    }
    auto listed = list_blobs(copied);
    ASSERT_TRUE(listed);
    for (std::size_t i = 0; i < listed->size(); ++i) EXPECT_EQ((*listed)[i].sha256, (*digests)[i].sha256);
  }
}

// A blob larger than the Reader's length limit cannot be hashed, as it cannot be read.
TEST(DumpBlobs, BlobPastTheLengthLimitFails) {
  OpenLimits limits = default_open_limits();
  limits.max_sqlite_length = 1 << 20;
  auto reader = open_bytes(
      test_support::relaxed_current_document("INSERT INTO blobs VALUES ('k', 'm', '', zeroblob(1048577));"), limits);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(outcome_text(dump_blobs(*reader)), "SQLite error: string or blob too big");
}

}  // namespace
}  // namespace tolm::format
