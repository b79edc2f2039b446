/*
 * Pins how a document record is read out of a TOLM database and how it is written as JSON. The
 * writing half fills a Document by hand and compares its compact JSON with exact text, so key
 * order and null handling count. The reading half feeds SQL rows through a fixture into an
 * in-memory image, opens a Reader on it, and compares the outcome as a single string, either the
 * document's JSON or the error message. Rows of the current schema and of the older Spanish-named
 * one must come out in the same 16-key shape.
 */
#include "tolm/format/document.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "record_text.h"

namespace tolm::format {
namespace {

using test_support::open_image;
using test_support::outcome_text;
using test_support::parsed;

// The optional fields are first left unset and must still appear as null, since a reader of the
// JSON relies on all 16 keys being there. A unit_count of -1 is written out as it stands, not
// turned into null. Metadata keeps its own key order, with "type" ahead of "title".
TEST(DocumentJson, EveryKeyInOrderAbsentAsNull) {
  Document document{.id = "doc",
                    .kind = "book",
                    .metadata = parsed(R"({"type":"book","title":"T"})"),
                    .source_sha256 = "ab",
                    .mime = "application/pdf",
                    .bytes = 10,
                    .unit_count = -1,
                    .created = "c",
                    .updated = "u"};
  EXPECT_EQ(json_compact(to_json(document)),
            R"({"id":"doc","kind":"book","metadata":{"type":"book","title":"T"},"source_sha256":"ab",)"
            R"("source_ref":null,"mime":"application/pdf","bytes":10,"unit_count":-1,"duration":null,"created":"c",)"
            R"("updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":null})");

  // Null metadata stays in the output as a null member; the key is not dropped.
  document.metadata = nullptr;
  document.source_ref = "blob:src";
  // JSON has no number for infinity, so a duration that is set but not finite must print as null,
  // just like one that is absent.
  document.duration = std::numeric_limits<double>::infinity();
  document.title = "T";
  document.authors = "A";
  document.year = 1605;
  document.language = "es";
  document.rights = parsed(R"(["cc-by"])");
  EXPECT_EQ(json_compact(to_json(document)),
            R"({"id":"doc","kind":"book","metadata":null,"source_sha256":"ab","source_ref":"blob:src",)"
            R"("mime":"application/pdf","bytes":10,"unit_count":-1,"duration":null,"created":"c","updated":"u",)"
            R"("title":"T","authors":"A","year":1605,"language":"es","rights":["cc-by"]})");
  // A whole-number duration keeps its fraction, "90.0" and not "90", so it still reads back as a
  // floating-point value.
  document.duration = 90.0;
  EXPECT_EQ(json_compact(to_json(document)["duration"]), "90.0");
}

// The text stops after VALUES so that each case can append its own tuples. Those list values by
// position, so a tuple must give 16 values in exactly this order; a changed column here means
// changing the tuples in both tests that use it.
constexpr std::string_view document_columns =
    "INSERT INTO documents (id, kind, metadata, source_sha256, source_ref, mime, bytes, unit_count, duration, created, "
    "updated, title, authors, year, language, rights) VALUES ";

// One table covers both good and bad rows. A bad value must end in an "invalid data" error that
// names the type found and the type expected, while a missing row and a missing table both end in
// the same "not found".
TEST(ReadDocument, CurrentGeneration) {
  struct Case {
    std::string_view name;
    // Owns its text because the rows are joined to the column list at run time; the other two
    // members only view string literals.
    std::string rows;
    std::string_view expected;
  };
  const std::string base = std::string(document_columns);
  // Conversions worth knowing: an integer 90 in duration becomes 90.0, but 10.5 in bytes is
  // refused instead of being cut to 10. Metadata that does not parse is kept as a plain string,
  // whereas rights holding '"cc-by"' or '[]' parses to a string or an empty array. In the two-row
  // case 'b' is inserted first and wins although 'a' sorts before it, and the NULL digest of 'a'
  // would give an error if it were decoded.
  const Case cases[] = {
      {"full row", base + R"(('doc', 'book', '{"type":"book"}', 'ab', 'blob:src', 'application/pdf', 10, 3, 90, 'c', 'u', 'T', 'A', 1605, 'es', '"cc-by"'))",
       R"({"id":"doc","kind":"book","metadata":{"type":"book"},"source_sha256":"ab","source_ref":"blob:src","mime":"application/pdf","bytes":10,"unit_count":3,"duration":90.0,"created":"c","updated":"u","title":"T","authors":"A","year":1605,"language":"es","rights":"cc-by"})"},
      {"optional fields null, metadata not JSON", base + "('doc', 'book', 'not json', 'ab', NULL, 'm', 0, 0, NULL, 'c', 'u', NULL, NULL, NULL, NULL, NULL)",
       R"({"id":"doc","kind":"book","metadata":"not json","source_sha256":"ab","source_ref":null,"mime":"m","bytes":0,"unit_count":0,"duration":null,"created":"c","updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":null})"},
      {"null metadata", base + "('doc', 'book', NULL, 'ab', NULL, 'm', 0, 0, 1.5, 'c', 'u', NULL, NULL, NULL, NULL, '[]')",
       R"({"id":"doc","kind":"book","metadata":null,"source_sha256":"ab","source_ref":null,"mime":"m","bytes":0,"unit_count":0,"duration":1.5,"created":"c","updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":[]})"},
      // The lowest rowid wins; the other rows are never decoded.
      {"two rows", base + "('b', 'book', '{}', 'ab', NULL, 'm', 1, 1, NULL, 'c', 'u', NULL, NULL, NULL, NULL, NULL), "
                          "('a', 'book', '{}', NULL, NULL, 'm', NULL, 1, NULL, NULL, 'u', NULL, NULL, NULL, NULL, NULL)",
       R"({"id":"b","kind":"book","metadata":{},"source_sha256":"ab","source_ref":null,"mime":"m","bytes":1,"unit_count":1,"duration":null,"created":"c","updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":null})"},
      {"empty table", "", "not found: the file has no document row"},
      {"no table", "DROP TABLE documents;", "not found: the file has no document row"},
      {"null bytes", base + "('doc', 'book', '{}', 'ab', NULL, 'm', NULL, 0, NULL, 'c', 'u', NULL, NULL, NULL, NULL, NULL)",
       "invalid data: bad document row: invalid type: null, expected i64"},
      {"null digest", base + "('doc', 'book', '{}', NULL, NULL, 'm', 0, 0, NULL, 'c', 'u', NULL, NULL, NULL, NULL, NULL)",
       "invalid data: bad document row: invalid type: null, expected a string"},
      {"null created", base + "('doc', 'book', '{}', 'ab', NULL, 'm', 0, 0, NULL, NULL, 'u', NULL, NULL, NULL, NULL, NULL)",
       "invalid data: bad document row: invalid type: null, expected a string"},
      {"fractional bytes", base + "('doc', 'book', '{}', 'ab', NULL, 'm', 10.5, 0, NULL, 'c', 'u', NULL, NULL, NULL, NULL, NULL)",
       "invalid data: bad document row: invalid type: floating point `10.5`, expected i64"},
      {"text year", base + "('doc', 'book', '{}', 'ab', NULL, 'm', 0, 0, NULL, 'c', 'u', NULL, NULL, 'c. 1600', NULL, NULL)",
       R"(invalid data: bad document row: invalid type: string "c. 1600", expected i64)"},
      {"text duration", base + "('doc', 'book', '{}', 'ab', NULL, 'm', 0, 0, 'long', 'c', 'u', NULL, NULL, NULL, NULL, NULL)",
       R"(invalid data: bad document row: invalid type: string "long", expected f64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows hold NULL or text where a string or a number is wanted. The fixture has to let
    // them in, so that the reader's own type check is what reports them.
    Reader reader = open_image(test_support::relaxed_current_document(c.rows));
    // outcome_text folds success and failure into one string, which lets the same comparison serve
    // cases of either kind.
    EXPECT_EQ(outcome_text(read_document(reader)), c.expected);
  }
}

// The untyped row keeps values that read_document refuses: NULL bytes come out as null and the
// text year as "x", with no error for either.
TEST(ReadDocument, RowBeforeTyping) {
  Reader reader = open_image(test_support::relaxed_current_document(
      std::string(document_columns) +
      "('doc', 'book', '{\"type\":\"book\"}', 'ab', NULL, 'm', NULL, 3, NULL, 'c', 'u', NULL, NULL, 'x', NULL, NULL)"));
  // The row carries all 16 keys in field order, whether or not it decodes.
  EXPECT_EQ(outcome_text(read_document_row(reader)),
            R"({"id":"doc","kind":"book","metadata":{"type":"book"},"source_sha256":"ab","source_ref":null,"mime":"m","bytes":null,"unit_count":3,"duration":null,"created":"c","updated":"u","title":null,"authors":null,"year":"x","language":null,"rights":null})");
  // With no document row the untyped read succeeds with "none"; it is read_document that reports
  // the same state as a "not found" error.
  Reader empty = open_image(test_support::current_document());
  EXPECT_EQ(outcome_text(read_document_row(empty)), "none");
}

// Rows of the older schema must come out under the current names and values, not just the current
// column names. The kind 'pdf_escaneado' becomes "scanned_pdf" and 'hoja' becomes "sheet", and the
// "titulo" key inside the metadata becomes "title".
TEST(ReadDocument, GenerationFour) {
  struct Case {
    std::string_view name;
    std::string_view rows;
    std::string_view expected;
  };
  // The source column has three outcomes: 'orig.pdf' matches a blob key and gains the "blob:"
  // prefix, an address that matches no blob passes through unchanged, and an empty string becomes
  // null. Empty metadata still gains a type, "dataset" for the sheet and "book" for a NULL kind,
  // along with an empty title. A NULL kind itself reads as an empty string.
  const Case cases[] = {
      {"kinds and blob references mapped",
       R"(INSERT INTO blobs VALUES ('orig.pdf', 'application/pdf', x'00');
          INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado, titulo, anio)
          VALUES ('doc', 'pdf_escaneado', '{"titulo":"El Quijote"}', 'ab', 'orig.pdf', 'application/pdf', 10, 3, 'c', 'u', 'El Quijote', 1605);)",
       R"({"id":"doc","kind":"scanned_pdf","metadata":{"type":"book","title":"El Quijote"},"source_sha256":"ab","source_ref":"blob:orig.pdf","mime":"application/pdf","bytes":10,"unit_count":3,"duration":null,"created":"c","updated":"u","title":"El Quijote","authors":null,"year":1605,"language":null,"rights":null})"},
      {"null kind, empty source",
       R"(INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado)
          VALUES ('doc', NULL, '{}', 'ab', '', 'm', 0, 0, 'c', 'u');)",
       R"({"id":"doc","kind":"","metadata":{"type":"book","title":""},"source_sha256":"ab","source_ref":null,"mime":"m","bytes":0,"unit_count":0,"duration":null,"created":"c","updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":null})"},
      {"source that names no blob",
       R"(INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado)
          VALUES ('doc', 'hoja', '{}', 'ab', 'https://example.org/a.ods', 'm', 0, 0, 'c', 'u');)",
       R"({"id":"doc","kind":"sheet","metadata":{"type":"dataset","title":""},"source_sha256":"ab","source_ref":"https://example.org/a.ods","mime":"m","bytes":0,"unit_count":0,"duration":null,"created":"c","updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":null})"},
      {"empty table", "", "not found: the file has no document row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows go into the older schema here, so the reader has to recognise the generation from
    // the file itself; the call to read_document is the same as for a current file.
    Reader reader = open_image(test_support::legacy_document(c.rows));
    EXPECT_EQ(outcome_text(read_document(reader)), c.expected);
  }
}

}  // namespace
}  // namespace tolm::format
