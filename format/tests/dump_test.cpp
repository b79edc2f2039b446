/*
 * Checks the dump, a JSON picture of a whole TOLM file, and the content hash computed from it.
 * Test databases are built from SQL as byte images, sometimes changed and written out again, then
 * opened and dumped. The dump must depend on what a file holds and not on how its rows are stored,
 * so the tests reorder rows, change single values and remove tables. Further tests cover the parts
 * that feed the dump, such as finding the tokenizer in a table's SQL and hashing vectors by space,
 * and the reading of older files in current form.
 */
#include "tolm/format/dump.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "sqlite.h"
#include "tolm/format/canon.h"
#include "tolm/format/digest.h"
#include "tolm/format/schema.h"
#include "tolm/format/signature.h"

namespace tolm::format {
namespace {

using test_support::current_document;
using test_support::database_from_sql;
using test_support::legacy_document;
using test_support::open_image;
using test_support::parsed;
using test_support::relaxed_current_document;

// A failed read is recorded as a test failure with its message, and an empty Dump is returned so
// that the caller still gets a value. The streamed error() is evaluated only when the expectation
// fails, so it is not touched on success.
Dump dump_of(const Reader& reader) {
  auto dump = read_dump(reader);
  EXPECT_TRUE(dump.has_value()) << dump.error().message();
  return dump ? *dump : Dump();
}

// A document with a row in every table.
constexpr std::string_view content_rows = R"sql(
  INSERT INTO tolm_meta VALUES ('tolm_version', '5.0'), ('generator', 'g'), ('profile', 'core semantic');
  INSERT INTO documents VALUES ('doc', 'book', '{"type":"book","title":"La muestra"}', 'h', NULL, 'application/pdf',
    2048, 3, NULL, 'c', 'u', 'La muestra', NULL, 1605, 'es', NULL);
  INSERT INTO units (id, document, ord, anchor, text, reader, confidence) VALUES
    ('u1', 'doc', 1, '{"type":"page","physical":1}', 'Canción', 'ocr', 0.75),
    ('u2', 'doc', 2, '{"type":"page","physical":2}', 'Río', 'ocr', 0.75),
    ('u3', 'doc', 3, '{"type":"page","physical":3}', 'Fin', 'ocr', 0.75);
  INSERT INTO sections (id, document, level, title, unit_from) VALUES ('s1', 'doc', 1, 'Uno', 'u1');
  INSERT INTO fragments (n, id, document, unit, ord, text, anchor) VALUES
    (1, 'f1', 'doc', 'u1', 1, 'Canción', '{}'), (2, 'f2', 'doc', 'u2', 2, 'Río', '{}');
  INSERT INTO figures VALUES ('g1', 'doc', 'u1', 'blob:img', 'Mapa', NULL, '{}');
  INSERT INTO spaces (id, provider, model, dims, dtype, normalized, modalities, created) VALUES
    ('space-3', 'test', 'm', 1, 'f32', 1, '["text"]', 'c');
  INSERT INTO vectors VALUES ('fragment', 'f1', 'space-3', 'doc', x'0000803f'), ('fragment', 'f2', 'space-3', 'doc', x'00000040'),
    ('unit', 'u1', 'space-3', 'doc', x'00004040'), ('unit', 'u2', 'space-3', 'doc', x'00008040');
  INSERT INTO blobs VALUES ('img', 'image/png', 'x', x'89504e47');
  INSERT INTO provenance VALUES ('doc', 'embed', NULL, 'm', '{"batch":4}', NULL, '2025-03-01T10:00:01Z'),
    ('doc', 'ocr', 'local', NULL, NULL, 40, '2025-03-01T10:00:00Z');
  INSERT INTO extensions VALUES ('x-sample', '1', 0);
)sql";

// The image is built anew on each call. Some of its rows are awkward on purpose: the later
// provenance entry is stored first, and the blob's stored digest is just 'x', so a dump that
// trusted storage order or that column would be caught.
Bytes sample_bytes() { return current_document(content_rows); }

// `image` changed by `sql` on a writable copy, then written out again.
Bytes rewritten(const Bytes& image, std::string_view sql) {
  // EXPECT is used throughout because ASSERT macros return without a value and do not compile in a
  // function that returns one. The input image is left as it was, so callers can derive several
  // variants from the same one.
  auto db = Connection::open_memory();
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->deserialize(image, false));
  auto done = db->exec(sql);
  EXPECT_TRUE(done.has_value()) << done.error().message();
  auto out = db->serialize();
  EXPECT_TRUE(out.has_value());
  // A failed serialize gives back empty bytes, after the expectation above has already marked the
  // test as failed.
  return out ? *out : Bytes{};
}

// Names come in the order the object yields them, so comparing the result with a list checks the
// order as well as the set.
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// The rewrite copies rows to temporary tables and inserts them again in reverse. Foreign keys are
// switched off first, since emptying units with enforcement on could be refused or could affect
// rows that refer to them. The new page size takes effect only when VACUUM rebuilds the database,
// so the order of those last two statements matters.
TEST(ReadDump, StorageOrderDoesNotShowButContentDoes) {
  const Bytes original = sample_bytes();
  const Dump dump = dump_of(open_image(original));
  // The same rows written back in reverse order, on pages of another size.
  const Bytes reordered = rewritten(original, R"sql(
    PRAGMA foreign_keys = OFF;
    CREATE TEMP TABLE u AS SELECT * FROM units; DELETE FROM units; INSERT INTO units SELECT * FROM u ORDER BY ord DESC;
    CREATE TEMP TABLE p AS SELECT * FROM provenance; DELETE FROM provenance;
    INSERT INTO provenance SELECT * FROM p ORDER BY stage DESC;
    CREATE TEMP TABLE v AS SELECT * FROM vectors; DELETE FROM vectors; INSERT INTO vectors SELECT * FROM v ORDER BY id DESC;
    CREATE TEMP TABLE m AS SELECT * FROM tolm_meta; DELETE FROM tolm_meta; INSERT INTO tolm_meta SELECT * FROM m ORDER BY key DESC;
    PRAGMA page_size = 8192; VACUUM;)sql");
  // Guards the test itself: if the rewrite had left the bytes the same, the equal dumps below
  // would prove nothing.
  ASSERT_NE(reordered, original);
  const Dump again = dump_of(open_image(reordered));
  // Comparing the canonical text as well as the hash shows where two dumps differ when this
  // breaks; a hash alone would only say that they do.
  EXPECT_EQ(canonical_json(again), canonical_json(dump));
  EXPECT_EQ(compute_content_sha256(again), compute_content_sha256(dump));

  struct Change {
    std::string_view name;
    std::string_view sql;
  };
  // Each entry alters one value that must reach the hash. The blob case leaves the stored digest
  // column alone and changes only the data, so the hash has to follow the data. The vector case
  // replaces the first 4 bytes, which for this one-dimension f32 vector is all of it.
  const Change changes[] = {
      {"a unit's text", "UPDATE units SET text = 'otro' WHERE id = 'u2'"},
      {"a vector's bytes", "UPDATE vectors SET data = x'00000000' || substr(data, 5) WHERE id = 'f1'"},
      {"a blob's data", "UPDATE blobs SET data = x'00'"},
      {"a meta entry", "UPDATE tolm_meta SET value = 'x' WHERE key = 'generator'"},
      {"a provenance row", "UPDATE provenance SET ms = 41 WHERE stage = 'ocr'"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Each change starts again from the original image, so the changes do not add up and each must
    // move the hash on its own.
    EXPECT_NE(compute_content_sha256(dump_of(open_image(rewritten(original, change.sql)))),
              compute_content_sha256(dump));
  }
  // The seal's entries are in the dump but not in the hash.
  const Dump sealed = dump_of(open_image(rewritten(
      original, "INSERT INTO tolm_meta VALUES ('content_sha256', 'h'), ('signature', 's'), ('signer', 'k')")));
  // Shows that the seal's entries really reached the dump before the hash is compared; otherwise
  // the equality below could hold just because they were lost. They have to stay out of the hash
  // because a digest stored in the file cannot cover its own value.
  EXPECT_EQ(sealed["meta"]["signer"], "k");
  EXPECT_EQ(compute_content_sha256(sealed), compute_content_sha256(dump));
}

// Describes the shape of a dump for a current file: which members it has, which columns are left
// out, and where content is replaced by a digest.
TEST(ReadDump, MembersAndRowsOfACurrentFile) {
  const Dump dump = dump_of(open_image(sample_bytes()));
  // The list is exact, so it also shows that a current file has no "legacy" member at all, not one
  // set to false.
  EXPECT_EQ(member_names(dump),
            (std::vector<std::string>{"blobs", "document", "extensions", "figures", "fragments", "fts", "meta",
                                      "provenance", "sections", "spaces", "tolm_version", "units", "vectors"}));
  EXPECT_EQ(dump["tolm_version"], "5.0");
  EXPECT_EQ(dump["meta"]["generator"], "g");
  EXPECT_EQ(json_compact(dump["fts"]), R"({"tokenizer":"unicode61 remove_diacritics 2","trigram":false})");
  EXPECT_EQ(dump["document"]["id"], "doc");
  ASSERT_EQ(dump["units"].size(), 3U);
  EXPECT_EQ(json_find(dump["units"][0], "document"), nullptr);
  // The insert names only seven unit columns, one of them document, yet 15 members come out.
  // Columns left unset are therefore kept in the dump, and only document is dropped.
  EXPECT_EQ(member_names(dump["units"][0]).size(), 15U);
  EXPECT_EQ(dump["units"][0]["confidence"], parsed("0.75"));
  EXPECT_EQ(dump["units"][0]["id"], "u1");
  EXPECT_EQ(dump["spaces"][0]["id"], "space-3");
  EXPECT_NE(json_find(dump["spaces"][0], "created"), nullptr);
  // Vector data is not copied into the dump; each space is reduced to a row count and one digest.
  EXPECT_EQ(member_names(dump["vectors"]["space-3"]), (std::vector<std::string>{"count", "sha256"}));
  EXPECT_EQ(dump["vectors"]["space-3"]["count"], 4);
  // The digest covers the data of all four rows joined in order of target and then id: f1, f2, u1,
  // u2, 4 bytes each, 16 in total. The length is given because the bytes contain zeros, and a view
  // made from the bare literal would end at the first one.
  EXPECT_EQ(dump["vectors"]["space-3"]["sha256"],
            sha256_hex(std::string_view("\x00\x00\x80\x3f\x00\x00\x00\x40\x00\x00\x40\x40\x00\x00\x80\x40", 16)));
  EXPECT_EQ(member_names(dump["blobs"][0]), (std::vector<std::string>{"bytes", "key", "mime", "sha256"}));
  // The digest is computed from the blob's data, since the sha256 column of this row holds 'x'.
  // The escape in the literal ends at 89 because P is not a hex digit.
  EXPECT_EQ(dump["blobs"][0]["sha256"], sha256_hex("\x89PNG"));
  EXPECT_EQ(dump["extensions"][0]["name"], "x-sample");
  EXPECT_EQ(dump["provenance"][0]["stage"], "ocr");  // "at" 10:00:00 before 10:00:01
  EXPECT_EQ(json_find(dump["provenance"][0], "document"), nullptr);
}

TEST(ReadDump, FullTextFacts) {
  struct Case {
    std::string_view name;
    Bytes image;
    std::string_view fts;
  };
  // Three states must stay apart: no table gives a null tokenizer, a table without the option
  // gives "unicode61", which is the FTS5 default, and a written option is reported in full. Adding
  // the trigram table flips its own flag and leaves the tokenizer as it was.
  const Case cases[] = {
      {"no full-text table", current_document("DROP TABLE fragments_fts;"), R"({"tokenizer":null,"trigram":false})"},
      {"no tokenize option",
       current_document("DROP TABLE fragments_fts; CREATE VIRTUAL TABLE fragments_fts USING fts5(text);"),
       R"({"tokenizer":"unicode61","trigram":false})"},
      {"trigram table", current_document(trigram_table_sql), R"({"tokenizer":"unicode61 remove_diacritics 2","trigram":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_compact(dump_of(open_image(c.image))["fts"]), c.fts);
  }
}

TEST(FtsTokenizer, FirstWellFormedOption) {
  struct Case {
    std::string_view sql;
    // An empty optional means that no usable option was found, which differs from an option that
    // is present but blank: tokenize='   ' gives an empty string.
    std::optional<std::string> tokenizer;
  };
  // The name matches in either case, with or without spaces around the equals sign, and
  // "tokenizer" is not taken for it. Values may be quoted either way or bare, a doubled quote
  // stands for one, and runs of white space shrink to a single space. An unclosed quote does not
  // end the search: in 'open, tokenize=ascii the scan goes on and finds "ascii".
  const Case cases[] = {
      {"CREATE VIRTUAL TABLE t USING fts5(a, tokenize='unicode61 remove_diacritics 2')", "unicode61 remove_diacritics 2"},
      {R"(fts5(a, TOKENIZE = "porter ascii"))", "porter ascii"},
      {"fts5(a, tokenize='a''b')", "a'b"},
      {"fts5(a, tokenize = trigram)", "trigram"},
      {"fts5(a, tokenize='  spaced\t words ')", "spaced words"},
      {"fts5(a, tokenize='   ')", ""},
      {"fts5(a, tokenizer='x', tokenize='y')", "y"},
      {"fts5(a, tokenize='unterminated", std::nullopt},
      {"fts5(a, tokenize='open, tokenize=ascii)", "ascii"},
      {"fts5(a, tokenize=)", std::nullopt},
      {"fts5(a, tokenize", std::nullopt},
      {"fts5(a, b)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(fts_tokenizer(c.sql), c.tokenizer);
  }
}

// Rows with a NULL space are gathered under the empty key. Of the three there, only the text 'ab'
// adds bytes to the digest; the integer 7 and the NULL add none but still count, giving a count of
// 3.
TEST(VectorDigests, GroupsBySpaceInTargetAndIdOrder) {
  const Reader reader = open_image(relaxed_current_document(
      "INSERT INTO vectors (target, id, space, document, data) VALUES "
      "('unit', 'u2', 's', 'd', x'0102'), ('fragment', 'f1', 's', 'd', x'0304'), "
      "('unit', 'u1', NULL, 'd', 'ab'), ('figure', 'g', NULL, 'd', 7), ('figure', NULL, NULL, 'd', NULL)"));
  auto digests = vector_digests(reader);
  ASSERT_TRUE(digests.has_value()) << digests.error().message();
  // The unit row was inserted first, but "fragment" sorts before "unit", so 0304 comes ahead of
  // 0102 in the hashed bytes.
  const std::string fragment_first = sha256_hex(std::string_view("\x03\x04\x01\x02", 4));
  // In the fmt pattern a doubled brace prints one brace, and the two single pairs take the digests
  // in order, first for the empty key and then for "s".
  EXPECT_EQ(json_compact(*digests),
            fmt::format(R"({{"":{{"count":3,"sha256":"{}"}},"s":{{"count":2,"sha256":"{}"}}}})", sha256_hex("ab"),
                        fragment_first));

  // A file without the vectors table gives an empty object, not an error.
  EXPECT_EQ(json_compact(*vector_digests(open_image(current_document("DROP TABLE vectors;")))), "{}");
  // A NULL space is accepted but a blob in that column is not: the read fails as a Sqlite error
  // instead of forming a key from raw bytes.
  auto wrong = vector_digests(open_image(relaxed_current_document(
      "INSERT INTO vectors (target, id, space, document, data) VALUES ('unit', 'u1', x'05', 'd', x'00')")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), FormatErrorKind::Sqlite);
}

// Lacking rows and tables must not make the dump fail. A single value that is missing reads as
// null, while a missing table of rows reads as an empty array, so that callers can still loop over
// it.
TEST(ReadDump, RowsAndTablesAFileLacks) {
  const Reader reader = open_image(relaxed_current_document(R"sql(
    DROP TABLE extensions;
    INSERT INTO blobs VALUES ('k', 'image/png', 'wrong', x'00');
    INSERT INTO provenance (document, stage, at) VALUES ('d', 'b', '2'), ('d', 'a', '2'), ('d', 'z', '1');
  )sql"));
  const Dump dump = dump_of(reader);
  EXPECT_TRUE(dump["document"].is_null());
  EXPECT_TRUE(dump["tolm_version"].is_null());
  EXPECT_EQ(dump["extensions"], Json::array());
  // The stored digest 'wrong' is ignored and the data is hashed. The length of 1 is needed because
  // "\0" taken as a C string would be empty.
  EXPECT_EQ(dump["blobs"][0]["sha256"], sha256_hex(std::string_view("\0", 1)));
  std::vector<std::string> stages;
  for (const Json& row : dump["provenance"]) stages.push_back(row["stage"]);
  // Order is by time and then by stage: 'z' at '1' comes first, and the tie at '2' puts 'a' before
  // 'b' although 'b' was inserted first.
  EXPECT_EQ(stages, (std::vector<std::string>{"z", "a", "b"}));
}

// An older file must be dumped under the current names, with its values translated too, so that
// code using a dump needs no second set of names.
TEST(ReadDump, LegacyFileReadsInCurrentForm) {
  const Reader reader = open_image(legacy_document(R"sql(
    INSERT INTO tolm VALUES ('tolm_version', '4.2'), ('generador', 'viejo');
    INSERT INTO documentos (id, tipo, metadatos, huella, mime, bytes, unidades, creado, actualizado)
      VALUES ('d', 'pdf_escaneado', '{"titulo":"T"}', 'h', 'application/pdf', 1, 1, 'c', 'u');
    INSERT INTO espacios (id, proveedor, modelo, dims, normalizado, modalidades) VALUES ('s', 'p', 'm', 1, 1, '["texto"]');
    INSERT INTO vectores VALUES ('unidad', 'u1', 's', 'd', x'01'), ('fragmento', 'f1', 's', 'd', x'02');
  )sql"));
  const Dump dump = dump_of(reader);
  const auto names = member_names(dump);
  // The members are those of a current file plus "legacy", which marks where the data came from.
  EXPECT_EQ(names, (std::vector<std::string>{"blobs", "document", "extensions", "figures", "fragments", "fts", "legacy",
                                             "meta", "provenance", "sections", "spaces", "tolm_version", "units",
                                             "vectors"}));
  EXPECT_EQ(dump["legacy"], true);
  // The version is passed on as stored and is not raised to the current one, although the rest of
  // the dump takes the current form.
  EXPECT_EQ(dump["tolm_version"], "4.2");
  EXPECT_EQ(dump["meta"]["generator"], "viejo");
  EXPECT_EQ(dump["fts"]["tokenizer"], "unicode61");
  EXPECT_EQ(dump["document"]["kind"], "scanned_pdf");
  // The insert gives no dtype, yet the space must come out as "f32", the form that a current row
  // states outright.
  EXPECT_EQ(dump["spaces"][0]["dtype"], "f32");
  // Translation reaches inside the JSON list: the stored "texto" becomes "text".
  EXPECT_EQ(dump["spaces"][0]["modalities"], parsed(R"(["text"])"));
  // "fragment" sorts before "unit" once the targets have their current names.
  EXPECT_EQ(dump["vectors"]["s"]["sha256"], sha256_hex(std::string_view("\x02\x01", 2)));
}

}  // namespace
}  // namespace tolm::format
