/*
 * Checks the JSON text of figures and provenance records, and the rows that the readers return for
 * them from a current document and from a generation-four one. The first two tests build a record
 * by hand and compare its compact JSON before and after the optional fields are set. The reading
 * tests run SQL on a document, open it as a Reader and compare the outcome as text, which is
 * either the JSON of the rows or the error message, so cases that succeed and cases that fail can
 * share one table.
 */
#include "tolm/format/figure.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "record_text.h"

namespace tolm::format {
namespace {

using test_support::open_image;
using test_support::outcome_text;
using test_support::parsed;

TEST(FigureJson, EveryKeyInOrderAbsentAsNull) {
  Figure figure{.id = "g1", .document = "doc", .unit = "u1", .image = "blob:g1.png"};
  EXPECT_EQ(json_compact(to_json(figure)),
            R"({"id":"g1","document":"doc","unit":"u1","image":"blob:g1.png","caption":null,"description":null,)"
            R"("anchor":null})");
  figure.caption = "c";
  figure.description = "d";
  // The anchor is held as a JSON value, so it must come out as a nested object and not as a quoted
  // string.
  figure.anchor = parsed(R"({"type":"region"})");
  EXPECT_EQ(json_compact(to_json(figure)),
            R"({"id":"g1","document":"doc","unit":"u1","image":"blob:g1.png","caption":"c","description":"d",)"
            R"("anchor":{"type":"region"}})");
}

TEST(ProvenanceJson, EveryKeyInOrderAbsentAsNull) {
  Provenance provenance{.document = "doc", .stage = "ocr", .at = "t"};
  EXPECT_EQ(json_compact(to_json(provenance)),
            R"({"document":"doc","stage":"ocr","provider":null,"model":null,"detail":null,"ms":null,"at":"t"})");
  provenance.provider = "p";
  provenance.model = "m";
  provenance.detail = parsed(R"({"pages":3})");
  // Zero is a present value: it must print as 0, where the unset field above printed null. Testing
  // the number itself instead of its presence would lose it.
  provenance.ms = 0;
  EXPECT_EQ(json_compact(to_json(provenance)),
            R"({"document":"doc","stage":"ocr","provider":"p","model":"m","detail":{"pages":3},"ms":0,"at":"t"})");
}

TEST(ReadFigures, CurrentGeneration) {
  // Each case gives a name, the SQL to run on the document and the expected outcome. Inserting g2
  // before g1 shows that the order comes from the read and not from insertion. One bad row fails
  // the whole read instead of being skipped, while a dropped table reads as an empty list.
  const test_support::ReadCase cases[] = {
      {"no rows", "", "[]"},
      {"order, nulls and anchors",
       R"(INSERT INTO figures VALUES ('g2', 'd', 'u1', 'blob:g2', NULL, NULL, NULL),
                                    ('g1', 'd', 'u1', 'https://e/g1.png', 'c', 'd', '{"type":"region"}');)",
       R"([{"id":"g1","document":"d","unit":"u1","image":"https://e/g1.png","caption":"c","description":"d","anchor":{"type":"region"}},)"
       R"({"id":"g2","document":"d","unit":"u1","image":"blob:g2","caption":null,"description":null,"anchor":null}])"},
      {"null image", "INSERT INTO figures VALUES ('g1', 'd', 'u1', NULL, NULL, NULL, '{}');",
       "invalid data: bad figure row: invalid type: null, expected a string"},
      {"null unit", "INSERT INTO figures VALUES ('g1', 'd', NULL, 'i', NULL, NULL, '{}');",
       "invalid data: bad figure row: invalid type: null, expected a string"},
      {"no table", "DROP TABLE figures;", "[]"},
  };
  test_support::expect_reads(cases, test_support::relaxed_current_document, [](const Reader& reader) {
    // Both calls run for every case, so a bare row count would not do: the null image case has one
    // row, yet the count must give the row's error and not 1.
    auto read = read_figures(reader);
    // The count is the read's size, or fails with the read's own failure.
    EXPECT_EQ(outcome_text(count_figures(reader)), read ? std::to_string(read->size()) : read.error().message());
    return outcome_text(read);
  });
}

TEST(ReadProvenance, CurrentGeneration) {
  // The layout row is inserted second but comes first because its time is a day earlier; the three
  // rows that share a time then follow as embed without provider, embed with p, ocr. An ordinary
  // SQLite column can hold a value of another type, so 'slow' and 1.5 reach the reader, which must
  // refuse them and not round or convert.
  const test_support::ReadCase cases[] = {
      // By at, then stage, then provider with null first.
      {"order",
       R"(INSERT INTO provenance VALUES ('d', 'ocr', 'p', 'm', '{"pages":3}', 120, '2024-01-02T00:00:00Z'),
                                       ('d', 'layout', 'p', NULL, NULL, NULL, '2024-01-01T00:00:00Z'),
                                       ('d', 'embed', 'p', NULL, NULL, 5, '2024-01-02T00:00:00Z'),
                                       ('d', 'embed', NULL, NULL, NULL, 9, '2024-01-02T00:00:00Z');)",
       R"([{"document":"d","stage":"layout","provider":"p","model":null,"detail":null,"ms":null,"at":"2024-01-01T00:00:00Z"},)"
       R"({"document":"d","stage":"embed","provider":null,"model":null,"detail":null,"ms":9,"at":"2024-01-02T00:00:00Z"},)"
       R"({"document":"d","stage":"embed","provider":"p","model":null,"detail":null,"ms":5,"at":"2024-01-02T00:00:00Z"},)"
       R"({"document":"d","stage":"ocr","provider":"p","model":"m","detail":{"pages":3},"ms":120,"at":"2024-01-02T00:00:00Z"}])"},
      {"null stage", "INSERT INTO provenance VALUES ('d', NULL, NULL, NULL, NULL, NULL, 't');",
       "invalid data: bad provenance row: invalid type: null, expected a string"},
      {"null at", "INSERT INTO provenance VALUES ('d', 'ocr', NULL, NULL, NULL, NULL, NULL);",
       "invalid data: bad provenance row: invalid type: null, expected a string"},
      {"text ms", "INSERT INTO provenance VALUES ('d', 'ocr', NULL, NULL, NULL, 'slow', 't');",
       R"(invalid data: bad provenance row: invalid type: string "slow", expected i64)"},
      {"fractional ms", "INSERT INTO provenance VALUES ('d', 'ocr', NULL, NULL, NULL, 1.5, 't');",
       "invalid data: bad provenance row: invalid type: floating point `1.5`, expected i64"},
      {"no table", "DROP TABLE provenance;", "[]"},
  };
  test_support::expect_reads(cases, test_support::relaxed_current_document,
                             [](const Reader& reader) { return outcome_text(read_provenance(reader)); });
}

TEST(ReadFigures, GenerationFour) {
  // The older tables and the keys inside their anchors have other names, and reading translates
  // both: {"tipo":"pagina","fisica":1} becomes {"type":"page","physical":1}. The blob row has to
  // be there for g2, whose image is matched against the stored keys.
  Reader reader = open_image(test_support::legacy_document(R"sql(
    INSERT INTO blobs VALUES ('g2.png', 'image/png', x'89');
    INSERT INTO figuras VALUES ('g1', 'd', 'u1', '', 'pie', NULL, '{"tipo":"pagina","fisica":1}'),
                               ('g2', 'd', 'u1', 'g2.png', NULL, 'desc', NULL);
    INSERT INTO procedencia VALUES ('d', 'ocr', 'prov', '{"a":1}', 5, 't');
  )sql"));
  // A figure's empty image stays empty; an image naming a stored blob becomes its reference.
  EXPECT_EQ(outcome_text(read_figures(reader)),
            R"([{"id":"g1","document":"d","unit":"u1","image":"","caption":"pie","description":null,"anchor":{"type":"page","physical":1}},)"
            R"({"id":"g2","document":"d","unit":"u1","image":"blob:g2.png","caption":null,"description":"desc","anchor":null}])");
  EXPECT_EQ(outcome_text(count_figures(reader)), "2");
  // The older provenance row has six values and none for a model, so that field reads as null; the
  // detail object passes through unchanged.
  EXPECT_EQ(outcome_text(read_provenance(reader)),
            R"([{"document":"d","stage":"ocr","provider":"prov","model":null,"detail":{"a":1},"ms":5,"at":"t"}])");
}

}  // namespace
}  // namespace tolm::format
