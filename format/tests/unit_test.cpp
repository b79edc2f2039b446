/*
 * Checks how units are written as JSON and read from document databases of two generations, the
 * current one and the older generation 4. Most tests build an image from SQL, open it and compare
 * a short string: the ids in reading order, the unit's id, or the error's text. That lets a table
 * mix successes and failures. Reading by position has its own tests because the two generations
 * find a position differently.
 */
#include "tolm/format/unit.h"

#include <cmath>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "record_text.h"

namespace tolm::format {
namespace {

using test_support::open_image;
using test_support::outcome_text;
using test_support::parsed;

// The first unit sets only a few members, so the expected text also pins the defaults: a
// confidence of 1.0, and null for whatever is absent. The key order is part of the comparison, as
// the JSON is compared as a string.
TEST(UnitJson, EveryKeyInOrderAbsentAsNull) {
  Unit unit{.id = "u1", .document = "doc", .ord = 1, .anchor = parsed(R"({"type":"page","physical":1})"),
            .text = "uno", .reader = "ocr"};
  EXPECT_EQ(json_compact(to_json(unit)),
            R"({"id":"u1","document":"doc","ord":1,"anchor":{"type":"page","physical":1},"text":"uno",)"
            R"("notes":null,"header":null,"footer":null,"image":null,"thumbnail":null,"reader":"ocr",)"
            R"("confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null})");

  unit.anchor = nullptr;
  unit.notes = parsed("[1,2]");
  unit.header = "h";
  unit.footer = "f";
  unit.image = "blob:p1.png";
  unit.thumbnail = "https://example.org/t.png";
  // JSON has no NaN, so it is written as null. The whole number given to t1 still comes out as
  // 3.0, because the time is a floating-point value.
  unit.confidence = NAN;
  unit.printed = "iv";
  unit.t0 = 1.5;
  unit.t1 = 3;
  unit.words = parsed(R"({"w":[]})");
  EXPECT_EQ(json_compact(to_json(unit)),
            R"({"id":"u1","document":"doc","ord":1,"anchor":null,"text":"uno","notes":[1,2],"header":"h",)"
            R"("footer":"f","image":"blob:p1.png","thumbnail":"https://example.org/t.png","reader":"ocr",)"
            R"("confidence":null,"printed":"iv","t0":1.5,"t1":3.0,"words":{"w":[]}})");
}

// The ids of a read's units in order, or the error's display text.
std::string unit_ids(const Result<std::vector<Unit>>& units) {
  // A failed read gives its message in place of the ids, so one expected string serves both
  // outcomes. No units give the empty string.
  if (!units) return units.error().message();
  std::string ids;
  for (const Unit& unit : *units) ids += (ids.empty() ? "" : ",") + unit.id;
  return ids;
}

std::string unit_id(const Result<std::optional<Unit>>& unit) {
  // Three outcomes stay apart: a failure, nothing at the position, and a unit.
  if (!unit) return unit.error().message();
  return *unit ? (*unit)->id : "none";
}

TEST(ReadUnits, CurrentGeneration) {
  // Units with the same ord are ordered by id as text, which puts u10 before u2. A missing table
  // reads as no units, while a missing reader column fails like a NULL cell. 1e19 is above the
  // largest 64-bit integer, about 9.22e18, so SQLite keeps it as a floating-point number and the
  // read refuses it. 9e999 overflows to infinity, which counts as null: accepted for t0, refused
  // for confidence, which must be present.
  const test_support::ReadCase cases[] = {
      {"reading order", "INSERT INTO units (id, document, ord, anchor, reader) VALUES "
                        "('c', 'd', 3, '{}', 'r'), ('a', 'd', 1, '{}', 'r'), ('b', 'd', 2, '{}', 'r')",
       "a,b,c"},
      {"equal ord by id", "INSERT INTO units (id, document, ord, anchor, reader) VALUES "
                          "('u2', 'd', 1, '{}', 'r'), ('u10', 'd', 1, '{}', 'r'), ('u1', 'd', 0, '{}', 'r')",
       "u1,u10,u2"},
      {"no table", "DROP TABLE units;", ""},
      {"null reader", "INSERT INTO units (id, document, ord, anchor, reader) VALUES ('a', 'd', 1, '{}', 'r'), "
                      "('b', 'd', 2, '{}', NULL)",
       "invalid data: bad unit row: invalid type: null, expected a string"},
      {"null confidence", "INSERT INTO units (id, document, ord, anchor, reader, confidence) VALUES "
                          "('a', 'd', 1, '{}', 'r', NULL)",
       "invalid data: bad unit row: invalid type: null, expected f64"},
      {"null text", "INSERT INTO units (id, document, ord, anchor, reader, text) VALUES ('a', 'd', 1, '{}', 'r', NULL)",
       "invalid data: bad unit row: invalid type: null, expected a string"},
      {"fractional ord", "INSERT INTO units (id, document, ord, anchor, reader) VALUES ('a', 'd', 1.5, '{}', 'r')",
       "invalid data: bad unit row: invalid type: floating point `1.5`, expected i64"},
      {"ord beyond 64 bits", "INSERT INTO units (id, document, ord, anchor, reader) VALUES ('a', 'd', 1e19, '{}', 'r')",
       "invalid data: bad unit row: invalid type: floating point `1e+19`, expected i64"},
      {"text t0", "INSERT INTO units (id, document, ord, anchor, reader, t0) VALUES ('a', 'd', 1, '{}', 'r', 'x')",
       R"(invalid data: bad unit row: invalid type: string "x", expected f64)"},
      {"no reader column", "INSERT INTO units (id, document, ord, anchor, reader) VALUES ('a', 'd', 1, '{}', 'r');"
                           "ALTER TABLE units DROP COLUMN reader;",
       "invalid data: bad unit row: invalid type: null, expected a string"},
      // Cells of every storage class where their field takes them: a BLOB is a text, an integer a number, an
      // infinite time an absent one; any value goes in a JSON column.
      {"kinds that decode", "INSERT INTO units (id, document, ord, anchor, reader, text, confidence, t0, notes) "
                            "VALUES ('a', 'd', 1, 5, x'00ff', 'texto', 1, 9e999, x'01'), "
                            "('b', 'd', 2, 'no json', 'r', x'', 0.5, -9e999, 2.5)",
       "a,b"},
      {"infinite confidence", "INSERT INTO units (id, document, ord, anchor, reader, confidence) VALUES "
                              "('a', 'd', 1, '{}', 'r', 9e999)",
       "invalid data: bad unit row: invalid type: null, expected f64"},
      {"text in a time that may be absent",
       "INSERT INTO units (id, document, ord, anchor, reader, t1) VALUES ('a', 'd', 1, '{}', 'r', 'x')",
       R"(invalid data: bad unit row: invalid type: string "x", expected f64)"},
  };
  // Counting the units fails where reading them fails, with the same error, or gives as many.
  test_support::expect_reads(cases, test_support::relaxed_current_document, [](const Reader& reader) {
    auto read = read_units(reader);
    // Counting must not succeed on rows that reading refuses, so both are run on each image and
    // their outcomes compared as text.
    EXPECT_EQ(outcome_text(count_units(reader)), read ? std::to_string(read->size()) : read.error().message());
    EXPECT_FALSE(!read && read.error().damaged()) << "a row the schema allows is no damage";
    return unit_ids(read);
  });
}

TEST(ReadUnits, FieldsAndTheirJsonForm) {
  // The first anchor lacks its closing brace on purpose. The rows name no columns, so they depend
  // on the order of the schema's 16 unit columns; a column added or moved there has to be followed
  // here. The second unit's NULLs show which members may be absent.
  Reader reader = open_image(test_support::current_document(R"sql(
    INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)
      VALUES ('d', 'book', '{}', 'ab', 'm', 1, 2, 'c', 'u');
    INSERT INTO units VALUES
      ('u1', 'd', 1, '{"type":"page"', 'uno', '[1]', 'h', 'f', 'blob:p1', 'https://t', 'ocr', 0.5, 'iv', 1, 2.5, '{"w":1}'),
      ('u2', 'd', 2, '{"type":"page","physical":2}', 'dos', 'note', NULL, NULL, NULL, NULL, 'ocr', 1, NULL, NULL, NULL, NULL);
  )sql"));
  // A JSON-text cell that is not JSON reads as its text; a unit without time span has null t0 and t1.
  EXPECT_EQ(outcome_text(read_units(reader)),
            R"([{"id":"u1","document":"d","ord":1,"anchor":"{\"type\":\"page\"","text":"uno","notes":[1],"header":"h","footer":"f","image":"blob:p1","thumbnail":"https://t","reader":"ocr","confidence":0.5,"printed":"iv","t0":1.0,"t1":2.5,"words":{"w":1}},)"
            R"({"id":"u2","document":"d","ord":2,"anchor":{"type":"page","physical":2},"text":"dos","notes":"note","header":null,"footer":null,"image":null,"thumbnail":null,"reader":"ocr","confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null}])");
}

TEST(ReadUnitAt, PositionsOnBothGenerations) {
  // One text serves both schemas: the first pair of braces takes the table and its columns, and
  // the doubled braces become an empty JSON object. fmt::runtime is needed because the format
  // string is not a compile-time constant.
  const std::string_view rows =
      "INSERT INTO {} VALUES ('b', 'd', 1, '{{}}', 'r', '', 1), ('a', 'd', 1, '{{}}', 'r', '', 1), "
      "('c', 'd', 2, '{{}}', 'r', '', 1);";
  Reader current = open_image(test_support::relaxed_current_document(
      fmt::format(fmt::runtime(rows), "units (id, document, ord, anchor, reader, text, confidence)")));
  // Generation 4 ranks the units: a is 1, b is 2, c is 3.
  Reader legacy = open_image(test_support::legacy_document(
      fmt::format(fmt::runtime(rows), "unidades (id, documento, orden, ancla, nerith, texto, confianza)")));
  struct Case {
    std::int64_t position;
    std::string_view current;
    std::string_view legacy;
  };
  // The current generation looks for the ord itself: a and b share 1, the smaller id wins, and
  // nothing has 3. With ranks the same rows fill positions 1 to 3. Zero and negative positions
  // give no unit and no error on either.
  const Case cases[] = {{1, "a", "a"}, {2, "c", "b"}, {3, "none", "c"}, {0, "none", "none"}, {-1, "none", "none"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(unit_id(read_unit_at(current, c.position)), c.current);
    EXPECT_EQ(unit_id(read_unit_at(legacy, c.position)), c.legacy);
  }
  Reader without_units = open_image(test_support::current_document("DROP TABLE units;"));
  EXPECT_EQ(unit_id(read_unit_at(without_units, 1)), "none");
}

TEST(ReadUnitAt, BadRowsFailWhereTheyAreRead) {
  // Only the second row is bad, with a NULL reader, so position 1 tells whether a lookup touched
  // rows it did not need.
  const std::string_view rows =
      "INSERT INTO {} VALUES ('a', 'd', 1, '{{}}', 'r', '', 1), ('b', 'd', 2, '{{}}', NULL, '', 1);";
  Reader current = open_image(test_support::relaxed_current_document(
      fmt::format(fmt::runtime(rows), "units (id, document, ord, anchor, reader, text, confidence)")));
  Reader legacy = open_image(test_support::legacy_document(
      fmt::format(fmt::runtime(rows), "unidades (id, documento, orden, ancla, nerith, texto, confianza)")));
  // Generation 5 reads only the rows at the position; generation 4 reads every unit to rank them.
  EXPECT_EQ(unit_id(read_unit_at(current, 1)), "a");
  EXPECT_EQ(unit_id(read_unit_at(current, 2)), "invalid data: bad unit row: invalid type: null, expected a string");
  EXPECT_EQ(unit_id(read_unit_at(legacy, 1)), "invalid data: bad unit row: invalid type: null, expected a string");
}

TEST(ReadUnits, GenerationFour) {
  // The older column and anchor words come out in their current form. Both rows have orden 7, so
  // ord becomes the rank by id, 1 for a and 2 for b. An image name gains the "blob:" prefix only
  // when a blob has that key: p1.png does and otra.png does not. An empty thumbnail becomes null,
  // and so do the columns this row set leaves out.
  Reader reader = open_image(test_support::legacy_document(R"sql(
    INSERT INTO blobs VALUES ('p1.png', 'image/png', x'89');
    INSERT INTO unidades (id, documento, orden, ancla, texto, imagen, miniatura, nerith, confianza) VALUES
      ('b', 'd', 7, '{"tipo":"pagina","fisica":2}', 'dos', 'p1.png', '', 'r', 1),
      ('a', 'd', 7, '{"tipo":"pagina","fisica":1}', 'uno', 'otra.png', 'p1.png', 'r', 0.5);
  )sql"));
  EXPECT_EQ(outcome_text(read_units(reader)),
            R"([{"id":"a","document":"d","ord":1,"anchor":{"type":"page","physical":1},"text":"uno","notes":null,"header":null,"footer":null,"image":"otra.png","thumbnail":"blob:p1.png","reader":"r","confidence":0.5,"printed":null,"t0":null,"t1":null,"words":null},)"
            R"({"id":"b","document":"d","ord":2,"anchor":{"type":"page","physical":2},"text":"dos","notes":null,"header":null,"footer":null,"image":"blob:p1.png","thumbnail":null,"reader":"r","confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null}])");
}

}  // namespace
}  // namespace tolm::format
