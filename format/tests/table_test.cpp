#include "table.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "record_text.h"
#include "tolm/format/document.h"
#include "tolm/format/figure.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/unit.h"

namespace tolm::format {
namespace {

using test_support::open_image;

// The rows as one compact JSON array, so that member order and value kinds count.
std::string rows_text(const Result<std::vector<Json>>& rows) {
  if (!rows) return rows.error().message();
  return json_compact(Json(*rows));
}

constexpr std::string_view current_rows = R"sql(
INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)
  VALUES ('doc', 'book', '{"type":"book","title":"T"}', 'ab', 'application/pdf', 1, 3, 'c', 'u');
INSERT INTO units (id, document, ord, anchor, text, notes, header, reader, t0, words) VALUES
  ('u1', 'doc', 1, '{"type":"page","physical":1}', 'uno', '[1,2]', CAST(x'66ff' AS TEXT), 'r', 9e999, NULL),
  ('u2', 'doc', 2, '{"type":"page"', x'0001ff', 'no json', NULL, 'r', 1.5, '[]'),
  ('u3', 'doc', 3, '{}', 'tres', NULL, NULL, 'r', NULL, NULL);
INSERT INTO fragments (id, document, unit, ord, text, section, anchor) VALUES ('f1', 'doc', 'u1', 1, 'x', '12', '{}');
)sql";

TEST(SelectRows, CellsOfTheCurrentGeneration) {
  Reader reader = open_image(test_support::current_document(current_rows));
  // Text cells of JSON columns parse when they can; a BLOB is Base64; infinity is null; bad UTF-8 is U+FFFD.
  EXPECT_EQ(rows_text(select_rows(reader, units_table, {"id", "anchor", "text", "notes", "header", "t0", "words"},
                                  std::nullopt, "ord")),
            R"([{"id":"u1","anchor":{"type":"page","physical":1},"text":"uno","notes":[1,2],"header":"f)"
            "\xEF\xBF\xBD"
            R"(","t0":null,"words":null},)"
            R"({"id":"u2","anchor":"{\"type\":\"page\"","text":"AAH/","notes":"no json","header":null,"t0":1.5,"words":[]},)"
            R"({"id":"u3","anchor":{},"text":"tres","notes":null,"header":null,"t0":null,"words":null}])");
  EXPECT_EQ(rows_text(select_rows(reader, fragments_table, {"n", "section"})), R"([{"n":1,"section":12}])");
}

TEST(SelectRows, ConditionsOrderingAndMissingParts) {
  Reader reader = open_image(test_support::current_document(
      std::string(current_rows) + "DROP TABLE figures; ALTER TABLE units DROP COLUMN words;"));
  SqlCondition condition{column_expr(reader, units_table, "ord") + " >= ?1 AND id <> ?2",
                         {std::int64_t{2}, std::string("u3")}};
  EXPECT_EQ(rows_text(select_rows(reader, units_table, {"id", "ord"}, condition, "ord DESC")),
            R"([{"id":"u2","ord":2}])");
  EXPECT_EQ(rows_text(select_rows(reader, units_table, {"ord", "id"}, std::nullopt, "ord DESC")),
            R"([{"ord":3,"id":"u3"},{"ord":2,"id":"u2"},{"ord":1,"id":"u1"}])");
  // A column asked twice is one member, in its first place.
  EXPECT_EQ(rows_text(select_rows(reader, units_table, {"id", "ord", "id"}, std::nullopt, "ord")),
            R"([{"id":"u1","ord":1},{"id":"u2","ord":2},{"id":"u3","ord":3}])");
  // A column the file lacks reads as null; a table it lacks as no rows.
  EXPECT_EQ(rows_text(select_rows(reader, units_table, {"id", "words"}, SqlCondition{"id = ?", {std::string("u1")}})),
            R"([{"id":"u1","words":null}])");
  EXPECT_EQ(rows_text(select_rows(reader, figures_table, column_names(figures_table))), "[]");
  EXPECT_EQ(column_expr(reader, units_table, "words"), "NULL");
  EXPECT_EQ(column_expr(reader, figures_table, "id"), "NULL");
  EXPECT_EQ(column_expr(reader, units_table, "ord"), "\"ord\"");

  auto failed = select_rows(reader, units_table, {"id"}, SqlCondition{"nonsense =", {}}, "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), FormatErrorKind::Sqlite);
}

constexpr std::string_view legacy_table_rows = R"sql(
INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado, titulo, anio)
  VALUES ('doc', 'pdf_escaneado',
          '{"titulo":"El Quijote","autores":[{"apellidos":"Cervantes","nombre":"Miguel"}],"fecha":"1605"}',
          'ab', 'orig.pdf', 'application/pdf', 10, 3, 'c', 'u', 'El Quijote', 1605);
INSERT INTO blobs VALUES ('orig.pdf', 'application/pdf', x'00'), ('p1.png', 'image/png', x'89'),
  (NULL, 'image/png', x'01'), (x'02', 'image/png', x'02');
INSERT INTO unidades (id, documento, orden, ancla, texto, imagen, miniatura, nerith, confianza) VALUES
  ('b', 'doc', 5, '{"tipo":"pagina","fisica":2}', 'dos', 'p1.png', '', 'r', 1),
  ('a', 'doc', 5, '{"tipo":"pagina","fisica":1,"origen":"deducido"}', 'uno', 'missing.png', NULL, 'r', 1),
  ('c', 'doc', 9, '{"tipo":"tiempo","t0":1.5}', 'tres', '', 'p1.png', 'r', 1);
INSERT INTO fragmentos (id, documento, unidad, orden, texto, seccion, ancla, ancla_fin)
  VALUES ('f1', 'doc', 'a', 1, 'uno', '12', '{"tipo":"pagina","fisica":1}', '{"tipo":"pagina","fisica":2}');
INSERT INTO figuras VALUES ('g1', 'doc', 'a', '', 'pie', 'desc', '{"tipo":"imagen"}'),
  ('g2', 'doc', 'b', 'p1.png', NULL, NULL, '{}');
INSERT INTO espacios VALUES ('s1', 'prov', 'mod', 'v1', 3, 1, '["texto","imagen","audio"]', 'c');
INSERT INTO vectores VALUES ('unidad', 'a', 's1', 'doc', x'000102'), ('fragmento', 'f1', 's1', 'doc', x''),
  ('figura', 'g1', 's1', 'doc', x'ff'), ('Unidad', 'z', 's1', 'doc', NULL);
INSERT INTO procedencia VALUES ('doc', 'ocr', 'prov', '{"a":1}', 5, 't');
)sql";

TEST(SelectRows, GenerationFourReadsInTheCurrentForm) {
  Reader reader = open_image(test_support::legacy_document(legacy_table_rows));
  ASSERT_EQ(reader.dialect(), Dialect::Legacy);
  EXPECT_EQ(column_expr(reader, units_table, "ord"), "\"orden\"");
  EXPECT_EQ(column_expr(reader, documents_table, "rights"), "NULL");

  struct Case {
    const TableSpec* table;
    std::string_view ordering;
    std::string_view expected;
  };
  const Case cases[] = {
      {&documents_table, "",
       R"([{"id":"doc","kind":"scanned_pdf","metadata":{"type":"book","title":"El Quijote","author":[{"family":"Cervantes","given":"Miguel"}],"issued":{"date-parts":[[1605]]}},"source_sha256":"ab","source_ref":"blob:orig.pdf","mime":"application/pdf","bytes":10,"unit_count":3,"duration":null,"created":"c","updated":"u","title":"El Quijote","authors":null,"year":1605,"language":null,"rights":null}])"},
      // Units are ranked by (stored order, id) and come back in that order when ordered by ord.
      {&units_table, "ord",
       R"([{"id":"a","document":"doc","ord":1,"anchor":{"type":"page","physical":1,"source":"inferred"},"text":"uno","notes":null,"header":null,"footer":null,"image":"missing.png","thumbnail":null,"reader":"r","confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null},)"
       R"({"id":"b","document":"doc","ord":2,"anchor":{"type":"page","physical":2},"text":"dos","notes":null,"header":null,"footer":null,"image":"blob:p1.png","thumbnail":null,"reader":"r","confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null},)"
       R"({"id":"c","document":"doc","ord":3,"anchor":{"type":"time","t0":1.5},"text":"tres","notes":null,"header":null,"footer":null,"image":null,"thumbnail":"blob:p1.png","reader":"r","confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null}])"},
      {&fragments_table, "",
       R"([{"n":1,"id":"f1","document":"doc","unit":"a","ord":1,"text":"uno","context":null,"section":12,"anchor":{"type":"page","physical":1},"anchor_end":{"type":"page","physical":2},"search_text":null}])"},
      {&figures_table, "id",
       R"([{"id":"g1","document":"doc","unit":"a","image":"","caption":"pie","description":"desc","anchor":{"type":"image"}},)"
       R"({"id":"g2","document":"doc","unit":"b","image":"blob:p1.png","caption":null,"description":null,"anchor":{}}])"},
      {&spaces_table, "",
       R"([{"id":"s1","provider":"prov","model":"mod","version":"v1","dims":3,"dtype":"f32","normalized":1,"truncated_from":null,"modalities":["text","image","audio"],"task_prefixes":null,"created":"c"}])"},
      {&vectors_table, "",
       R"([{"target":"unit","id":"a","space":"s1","document":"doc","data":"AAEC"},{"target":"fragment","id":"f1","space":"s1","document":"doc","data":""},)"
       R"({"target":"figure","id":"g1","space":"s1","document":"doc","data":"/w=="},{"target":"Unidad","id":"z","space":"s1","document":"doc","data":null}])"},
      {&blobs_table, "mime, data",
       R"([{"key":"orig.pdf","mime":"application/pdf","sha256":null,"data":"AA=="},{"key":null,"mime":"image/png","sha256":null,"data":"AQ=="},)"
       R"({"key":"Ag==","mime":"image/png","sha256":null,"data":"Ag=="},{"key":"p1.png","mime":"image/png","sha256":null,"data":"iQ=="}])"},
      {&provenance_table, "",
       R"([{"document":"doc","stage":"ocr","provider":"prov","model":null,"detail":{"a":1},"ms":5,"at":"t"}])"},
      {&extensions_table, "", "[]"},
      {&sections_table, "", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table->name);
    EXPECT_EQ(rows_text(select_rows(reader, *c.table, column_names(*c.table), std::nullopt, c.ordering)), c.expected);
  }
  EXPECT_EQ(blob_keys(reader), (std::set<std::string, std::less<>>{"orig.pdf", "p1.png"}));
}

TEST(SelectRows, GenerationFourUnitOrder) {
  Reader reader = open_image(test_support::legacy_document(legacy_table_rows));
  struct Case {
    std::string_view ordering;
    std::vector<std::string_view> columns;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ord", {"id", "ord"}, R"([{"id":"a","ord":1},{"id":"b","ord":2},{"id":"c","ord":3}])"},
      {"ord DESC", {"id", "ord"}, R"([{"id":"a","ord":1},{"id":"b","ord":2},{"id":"c","ord":3}])"},
      // Other orderings keep the statement's order; the ranks are those of the whole read.
      {"id DESC", {"id", "ord"}, R"([{"id":"c","ord":3},{"id":"b","ord":2},{"id":"a","ord":1}])"},
      {"", {"ord", "id"}, R"([{"ord":2,"id":"b"},{"ord":1,"id":"a"},{"ord":3,"id":"c"}])"},
      // Without ord requested, nothing is ranked.
      {"id", {"id"}, R"([{"id":"a"},{"id":"b"},{"id":"c"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ordering);
    EXPECT_EQ(rows_text(select_rows(reader, units_table, c.columns, std::nullopt, c.ordering)), c.expected);
  }
}

TEST(SelectRows, GenerationFourRanksUnreadableOrdersAsZero) {
  Reader reader = open_image(test_support::legacy_document(
      "INSERT INTO unidades (id, orden) VALUES ('x', 2), ('y', NULL), ('w', 'tres'), ('v', 1.5), ('u', -1);"));
  EXPECT_EQ(rows_text(select_rows(reader, units_table, {"id", "ord"}, std::nullopt, "ord")),
            R"([{"id":"u","ord":1},{"id":"v","ord":2},{"id":"w","ord":3},{"id":"y","ord":4},{"id":"x","ord":5}])");
}

TEST(LegacyBlobRef, OnlyKnownKeysBecomeReferences) {
  Reader reader = open_image(test_support::legacy_document(legacy_table_rows));
  struct Case {
    Json value;
    bool empty_to_null;
    Json expected;
  };
  const Case cases[] = {
      {"p1.png", false, "blob:p1.png"}, {"P1.png", false, "P1.png"}, {"", true, nullptr},
      {"", false, ""},                  {5, true, 5},                {nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json_compact(c.value));
    Json value = c.value;
    legacy_blob_ref(reader, value, c.empty_to_null);
    EXPECT_EQ(json_compact(value), json_compact(c.expected));
  }
  // A generation-5 file without blobs has no keys.
  Reader current = open_image(test_support::current_document("DROP TABLE blobs;"));
  EXPECT_TRUE(blob_keys(current).empty());
}

// Each record is described once, and its JSON form and its row decoding follow that description: the keys
// of the JSON form are the columns its table reads, in the table's order.
TEST(RecordFields, JsonFormsFollowTheirTablesColumns) {
  const std::pair<const TableSpec*, Json> cases[] = {
      {&documents_table, to_json(Document{})}, {&units_table, to_json(Unit{})},
      {&sections_table, to_json(Section{})},   {&fragments_table, to_json(Fragment{})},
      {&figures_table, to_json(Figure{})},     {&provenance_table, to_json(Provenance{})},
      {&spaces_table, to_json(Space{})},
  };
  for (const auto& [table, json] : cases) {
    SCOPED_TRACE(table->name);
    std::vector<std::string_view> keys;
    for (const auto& member : json.items()) keys.push_back(member.key());
    const std::vector<std::string_view> columns = column_names(*table);
    EXPECT_EQ(keys, columns);
  }
}

// `image` with the upper half of the root page of `table` overwritten with zeros: where SQLite keeps the rows of
// a page, its header and the places of its rows left whole, as a write of zeros that began in the middle of the
// page leaves it. SQLite then reads each of its rows as a row of NULLs (or of the columns' defaults), without
// a complaint.
Bytes zeros_over_rows(Bytes image, std::string_view table) {
  auto database = testing::Database::open_image(image);
  if (!database) throw std::runtime_error(database.error().message());
  auto root = database->query_value(fmt::format("SELECT rootpage FROM sqlite_schema WHERE name = '{}'", table));
  if (!root) throw std::runtime_error(root.error().message());
  const std::size_t page_size = image.at(16) * 256u + image.at(17);
  const auto page = static_cast<std::size_t>(std::get<std::int64_t>(*root));
  std::fill(image.begin() + static_cast<std::ptrdiff_t>((page - 1) * page_size + page_size / 2),
            image.begin() + static_cast<std::ptrdiff_t>(page * page_size), std::uint8_t{0});
  return image;
}

// A row of NULLs in a column the file's schema declares NOT NULL is one no SQLite writer leaves: every reader
// of its table fails on it as on damage of the file's bytes (`damaged`), with the message of the row that does
// not decode. The same rows in a file whose schema allows NULLs there (its maker wrote them) fail alike, but
// are no damage. (Tables read in the order of an index, by id, meet the row's lost key first: SQLite's own
// damage.)
TEST(DamagedRows, NullsWhereTheSchemaForbidsThemAreTheFilesDamage) {
  constexpr std::string_view rows = R"sql(
    INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)
      VALUES ('d', 'book', '{}', 'ab', 'm', 1, 1, 'c', 'u');
    INSERT INTO units (id, document, ord, anchor, reader) VALUES ('u1', 'd', 1, '{}', 'r');
    INSERT INTO fragments (id, document, unit, ord, text, anchor) VALUES ('f1', 'd', 'u1', 1, 'x', '{}');
  )sql";
  using test_support::outcome_text;
  struct Case {
    std::string_view table;
    std::vector<std::function<Result<std::string>(const Reader&)>> reads;
    std::string_view message;
  };
  const auto as_text = [](auto read) {
    return [read](const Reader& reader) -> Result<std::string> {
      auto r = read(reader);
      if (!r) return std::unexpected(std::move(r.error()));
      return outcome_text(r);
    };
  };
  const Case cases[] = {
      {"units", {as_text(read_units), as_text(count_units)}, "invalid data: bad unit row: invalid type: null, expected a string"},
      {"fragments", {as_text(read_fragments), as_text(count_fragments)},
       "invalid data: bad fragment row: invalid type: null, expected a string"},
      {"documents", {as_text(read_document)}, "invalid data: bad document row: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    for (const bool schema_forbids : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, NULLs {}", c.table, schema_forbids ? "forbidden" : "allowed"));
      const Bytes whole = schema_forbids ? test_support::current_document(rows)
                                         : test_support::relaxed_current_document(rows);
      Reader reader = open_image(zeros_over_rows(whole, c.table));
      for (const auto& read : c.reads) {
        const auto r = read(reader);
        ASSERT_FALSE(r.has_value()) << *r;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().damaged(), schema_forbids);
      }
    }
  }
}

}  // namespace
}  // namespace tolm::format
