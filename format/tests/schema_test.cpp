/*
 * Runs the schema SQL in SQLite and checks what the database then reports about itself: its
 * objects and their order, the columns of the tables, the constraints that refuse bad rows and the
 * two full-text indexes. Most tests start from a fresh in-memory database, so the rows of one
 * cannot reach another; the header test instead opens a built document through the reader.
 * Expected values are literals or come from the library's table specs, so a change of the schema
 * must be matched here.
 */
#include "tolm/format/schema.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "reader_impl.h"
#include "sqlite.h"
#include "table.h"
#include "tolm/format/reader.h"

namespace tolm::format {
namespace {

// Collects the first column of each row. A failed prepare is recorded and gives an empty list; a
// failed step ends the loop as the last row does, so an error midway shows only as a shorter list.
std::vector<std::string> strings(const Connection& db, std::string_view sql) {
  std::vector<std::string> out;
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value());
  while (statement && statement->step().value_or(false)) out.emplace_back(statement->column_text(0));
  return out;
}

Connection schema_connection() {
  auto db = Connection::open_memory();
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->exec(current_schema_sql()));
  return std::move(*db);
}

TEST(Schema, ObjectsComeInTheirFixedOrder) {
  Connection db = schema_connection();
  // The full-text table's shadow tables and SQLite's own indexes are not part of the text.
  auto names = strings(db,
                       "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                       "AND name NOT LIKE 'fragments_fts_%' ORDER BY rowid");
  // SQLite numbers the rows of sqlite_master as objects are created, so this list pins the order
  // of the CREATE statements as well as the names.
  const std::vector<std::string> expected{
      "tolm_meta",      "documents",     "units",         "units_doc", "units_printed", "sections",
      "fragments",      "fragments_doc", "fragments_unit", "fragments_fts", "figures",    "spaces",
      "vectors",        "blobs",         "provenance",    "extensions",
  };
  EXPECT_EQ(names, expected);
  // SQLite keeps the text of a CREATE statement, so this also pins spelling and spacing.
  EXPECT_EQ(db.query_value("SELECT sql FROM sqlite_master WHERE name = 'tolm_meta'"),
            SqlValue(std::string("CREATE TABLE tolm_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")));
}

TEST(Schema, ColumnsAreThoseOfTheColumnMapInOrder) {
  Connection db = schema_connection();
  for (const TableSpec& spec : table_specs) {
    SCOPED_TRACE(spec.name);
    std::vector<std::string> expected;
    for (const ColumnAlias& column : spec.columns) expected.emplace_back(column.name);
    auto statement = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind(1, std::string(spec.name)));
    std::vector<std::string> actual;
    while (statement->step().value_or(false)) actual.emplace_back(statement->column_text(0));
    EXPECT_EQ(actual, expected);
  }
}

TEST(Schema, HeaderReadsBack) {
  auto reader = open_bytes(test_support::current_document(), lenient_open_limits());
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(reader->schema().application_id, 1414483021);
  EXPECT_EQ(reader->schema().user_version, 500);
  EXPECT_EQ(reader->impl().connection.query_value("PRAGMA page_size"), SqlValue(std::int64_t{4096}));
  EXPECT_EQ(reader->dialect(), Dialect::Current);
  EXPECT_EQ(reader->version(), tolm_version_text);
}

TEST(Schema, ConstraintsHold) {
  struct Case {
    std::string_view name;
    std::string_view sql;
    std::string_view error;
  };
  // The foreign key cases also prove that enforcement is on, since SQLite leaves it off by
  // default. The first fragment row names a document and a unit that do not exist and must still
  // go in: the error expected is the UNIQUE one of the second row.
  const Case cases[] = {
      {"meta key is unique", "INSERT INTO tolm_meta VALUES ('k', 'a'); INSERT INTO tolm_meta VALUES ('k', 'b');",
       "UNIQUE constraint failed: tolm_meta.key"},
      {"fragment id is unique",
       "INSERT INTO fragments (id, document, unit, ord, text, anchor) VALUES ('f', 'd', 'u', 1, 'x', '{}');"
       "INSERT INTO fragments (id, document, unit, ord, text, anchor) VALUES ('f', 'd', 'u', 2, 'y', '{}');",
       "UNIQUE constraint failed: fragments.id"},
      {"a unit needs its document",
       "INSERT INTO units (id, document, ord, anchor, reader) VALUES ('u', 'missing', 1, '{}', 'r');",
       "FOREIGN KEY constraint failed"},
      {"a vector needs its space",
       "INSERT INTO vectors VALUES ('unit', 'u', 'missing', 'd', x'00');", "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection db = schema_connection();
    auto done = db.exec(c.sql);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().payload(), c.error);
  }
}

TEST(Schema, FullTextIndexesRebuildOverFragments) {
  Connection db = schema_connection();
  // The trigram table has its own SQL, run before the rebuild command that names it.
  ASSERT_TRUE(db.exec(trigram_table_sql));
  ASSERT_TRUE(db.exec(
      "INSERT INTO fragments (id, document, unit, ord, text, anchor) VALUES ('f1', 'd', 'u', 1, 'La Canción', '{}');"
      "INSERT INTO fragments_fts(fragments_fts) VALUES('rebuild');"
      "INSERT INTO fragments_fts_trigram(fragments_fts_trigram) VALUES('rebuild');"));
  // Diacritics are folded by the word index; the trigram index finds any three characters.
  EXPECT_EQ(db.query_value("SELECT rowid FROM fragments_fts WHERE fragments_fts MATCH 'cancion'"),
            SqlValue(std::int64_t{1}));
  // 'nci' lies inside "Canción" and stops before the ó, so this match needs neither a word
  // boundary nor folding.
  EXPECT_EQ(db.query_value("SELECT rowid FROM fragments_fts_trigram WHERE fragments_fts_trigram MATCH 'nci'"),
            SqlValue(std::int64_t{1}));
}

}  // namespace
}  // namespace tolm::format
