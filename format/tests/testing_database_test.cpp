/*
 * Checks a SQLite wrapper: opening by path, in memory, from a serialized image and from a writer,
 * running statements, and reading rows and blobs. The tests on files share one small database, and
 * its temporary directory stays in scope while handles on it are used. Failures come back as
 * values and are compared by their message, so SQLite's wording is part of what is checked. The
 * last test compares the list of document tables with the live schema.
 */
#include "tolm/format/testing/database.h"

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "fixture.h"
#include "tolm/format/schema.h"
#include "tolm/format/writer.h"

namespace tolm::format::testing {
namespace {

using test_support::TempDir;

// A file with a parent table and a child that refers to it, foreign keys declared.
std::filesystem::path family_file(const TempDir& dir) {
  const auto path = dir.file("family.db");
  // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void. Each
  // digit equals its own offset, so a range read below can be checked by eye. Without the CAST the
  // cell would be stored as TEXT, and the column type test would not see a Blob.
  EXPECT_TRUE(run_sql(path, "CREATE TABLE parent (id INTEGER PRIMARY KEY, data BLOB);"
                            "CREATE TABLE child (parent INTEGER REFERENCES parent (id));"
                            "INSERT INTO parent VALUES (1, CAST('0123456789' AS BLOB));")
                  .has_value());
  return path;
}

// A damaged fixture is the point: a file opened by path keeps SQLite's foreign keys off, as the writer's own
// database does not.
TEST(TestingDatabase, FilesTakeWhatTheWriterWouldRefuse) {
  TempDir dir;
  const auto path = family_file(dir);
  // The only parent has id 1, so this row breaks the declared reference and is accepted only
  // because nothing enforces it.
  auto done = run_sql(path, "INSERT INTO child VALUES (7)");
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(query_value(path, "SELECT count(*) FROM child"), Value(std::int64_t{1}));

  auto memory = Database::open_memory();
  ASSERT_TRUE(memory.has_value());
  ASSERT_TRUE(memory->exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE child (parent INTEGER REFERENCES parent (id));")
                  .has_value());
  auto refused = memory->exec("INSERT INTO child VALUES (7)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "SQLite error: FOREIGN KEY constraint failed");
}

TEST(TestingDatabase, FailuresCarrySqlitesOwnMessage) {
  TempDir dir;
  const auto path = family_file(dir);
  auto image = Database::open(path);
  ASSERT_TRUE(image.has_value());
  auto bytes = image->serialize();
  ASSERT_TRUE(bytes.has_value());
  auto copy = Database::open_image(*bytes);
  ASSERT_TRUE(copy.has_value());

  struct Case {
    std::string_view name;
    Result<void> outcome;
    FormatErrorKind kind;
    std::string_view message;
  };
  // Drops the success value, whose type differs between calls, so that outcomes of queries,
  // openings and blob reads fit one table.
  auto as_void = [](auto result) -> Result<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The NUL path passes its length, 3, because a plain C string would end at the NUL. The bad blob
  // range starts at 8 and wants 4 bytes, so it would end at 12 in a blob of 10. The copy comes
  // from a serialized image, which is why the DELETE on it fails.
  const Case cases[] = {
      {"missing table", as_void(query_value(path, "SELECT x FROM missing")), FormatErrorKind::Sqlite,
       "SQLite error: no such table: missing"},
      {"missing file", as_void(Database::open_read_only(dir.file("none.db"))), FormatErrorKind::Sqlite,
       "SQLite error: unable to open database file"},
      {"NUL in the path", as_void(Database::open(std::string("a\0b", 3))), FormatErrorKind::Io,
       "I/O error: file name contained an unexpected NUL byte"},
      {"image is read-only", copy->exec("DELETE FROM parent"), FormatErrorKind::Sqlite,
       "SQLite error: attempt to write a readonly database"},
      {"blob range past the end", as_void(copy->read_blob("parent", "data", 1, 8, 4)), FormatErrorKind::Sqlite,
       "SQLite error: SQL logic error"},
      {"no such row", as_void(copy->read_blob("parent", "data", 2, 0, -1)), FormatErrorKind::Sqlite,
       "SQLite error: no such rowid: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be fatal: reading the error of a result that holds a value is undefined.
    ASSERT_FALSE(c.outcome.has_value());
    EXPECT_EQ(c.outcome.error().kind(), c.kind);
    EXPECT_EQ(c.outcome.error().message(), c.message);
  }
}

TEST(TestingDatabase, ReadsRowsBlobRangesAndAWritersCopy) {
  TempDir dir;
  auto db = Database::open_read_only(family_file(dir));
  ASSERT_TRUE(db.has_value());
  // The last two arguments are offset and length: 2 and 3 give bytes 2 to 4, and a length of -1
  // reads to the end of the blob.
  EXPECT_EQ(db->read_blob("parent", "data", 1, 2, 3), std::string("234"));
  EXPECT_EQ(db->read_blob("parent", "data", 1, 7, -1), std::string("789"));
  {
    // A blob kept open reads anywhere in it, read after read.
    auto blob = db->open_blob("parent", "data", 1);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->size(), 10);
    std::string piece(3, '\0');
    const auto read_at = [&](std::int64_t offset) -> std::string {
      if (!blob->read({reinterpret_cast<std::uint8_t*>(piece.data()), piece.size()}, offset)) return "fails";
      return piece;
    };
    EXPECT_EQ(read_at(7), "789");
    EXPECT_EQ(read_at(0), "012");
    // Three bytes from offset 8 would need byte 10, but the last one is byte 9; the read fails and
    // does not return a shorter piece.
    EXPECT_EQ(read_at(8), "fails");
    EXPECT_FALSE(db->open_blob("parent", "data", 2).has_value());
  }
  auto query = db->prepare("SELECT id, data, ?1 FROM parent");
  ASSERT_TRUE(query.has_value());
  ASSERT_TRUE(query->bind(1, Value(2.5)).has_value());
  // The column checks belong between this step, which lands on the only row, and the one that
  // gives false. Parameters count from 1, columns from 0.
  ASSERT_EQ(query->step(), Result<bool>(true));
  EXPECT_EQ(query->column_count(), 3);
  EXPECT_EQ(query->column_type(0), ValueType::Integer);
  EXPECT_EQ(query->column_type(1), ValueType::Blob);
  EXPECT_EQ(query->column_value(2), Value(2.5));
  EXPECT_EQ(query->column_blob(1).size(), 10U);
  EXPECT_EQ(query->step(), Result<bool>(false));

  auto writer = create_writer();
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(insert_blob(*writer, "k", "text/plain", Bytes{1, 2}).has_value());
  auto copy = Database::open_writer(*writer);
  ASSERT_TRUE(copy.has_value());
  // Added after the copy was opened, so the query on the copy must still find only the first key.
  ASSERT_TRUE(insert_blob(*writer, "later", "text/plain", Bytes{3}).has_value());
  EXPECT_EQ(copy->query_value("SELECT group_concat(key) FROM blobs"), Value(std::string("k")));
}

// The tables a floor writes rows into, column for column as the writer's schema declares them, in an order
// its foreign keys accept.
TEST(TestingDatabase, DocumentTablesAreTheSchemasInWritableOrder) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec(current_schema_sql()).has_value());
  const auto tables = document_tables();
  // Pins the count: a table added to the list fails here until the number is raised.
  ASSERT_EQ(tables.size(), 11U);
  EXPECT_EQ(tables.front().name, "tolm_meta");
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(tables[t].name);
    auto columns = db->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    ASSERT_TRUE(columns.has_value());
    ASSERT_TRUE(columns->bind(1, Value(std::string(tables[t].name))).has_value());
    std::vector<std::string> declared;
    ASSERT_TRUE(columns->for_each_row([&](const Query& row) { declared.emplace_back(row.column_text(0)); }));
    EXPECT_EQ(declared, std::vector<std::string>(tables[t].columns.begin(), tables[t].columns.end()));
    // Every table a foreign key of this one names comes earlier.
    auto parents = db->prepare("SELECT DISTINCT \"table\" FROM pragma_foreign_key_list(?1)");
    ASSERT_TRUE(parents.has_value());
    ASSERT_TRUE(parents->bind(1, Value(std::string(tables[t].name))).has_value());
    ASSERT_TRUE(parents->for_each_row([&](const Query& row) {
      const std::string parent(row.column_text(0));
      bool earlier = false;
      // Looks only at positions before t, so a parent listed later, or a table that refers to
      // itself, fails.
      for (std::size_t p = 0; p < t; ++p) earlier = earlier || tables[p].name == parent;
      EXPECT_TRUE(earlier) << parent;
    }));
  }
}

}  // namespace
}  // namespace tolm::format::testing
