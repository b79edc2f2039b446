#include "sqlite.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixture.h"

namespace tolm::format {
namespace {

Connection memory() {
  auto connection = Connection::open_memory();
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

TEST(Sqlite, FailuresCarrySqlitesOwnMessage) {
  Connection db = memory();
  struct Case {
    std::string_view sql;
    std::string_view message;
    int code;  // SQLite's extended result code, which the failure keeps
  };
  const Case cases[] = {
      {"SELEC 1", "SQLite error: near \"SELEC\": syntax error", SQLITE_ERROR},
      {"SELECT * FROM missing", "SQLite error: no such table: missing", SQLITE_ERROR},
      {"CREATE TABLE t (a PRIMARY KEY); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)",
       "SQLite error: UNIQUE constraint failed: t.a", SQLITE_CONSTRAINT_PRIMARYKEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto done = db.exec(c.sql);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), FormatErrorKind::Sqlite);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(done.error().sqlite_code(), c.code);
  }
  auto missing = Connection::open_read_only("/nonexistent-dir/x.tolm");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "SQLite error: unable to open database file");
  auto nul = Connection::open_read_only(std::string("a\0b", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "I/O error: file name contained an unexpected NUL byte");
}

TEST(Sqlite, WritableConnectionsEnforceForeignKeys) {
  // This SQLite build leaves foreign keys off by default; every connection that may write turns them on.
  test_support::TempDir dir;
  auto on_file = Connection::open_read_write(dir.file("fk.db"));
  ASSERT_TRUE(on_file.has_value());
  Connection in_memory = memory();
  for (const Connection* db : {&*on_file, &in_memory}) {
    ASSERT_TRUE(db->exec("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE c (p TEXT REFERENCES p(id));"));
    auto orphan = db->exec("INSERT INTO c VALUES ('none')");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().payload(), "FOREIGN KEY constraint failed");
  }
}

TEST(Sqlite, ValuesKeepTheirStorageClass) {
  Connection db = memory();
  const SqlValue values[] = {nullptr, std::int64_t{-9223372036854775807 - 1}, 2.5, std::string("t\xC3\xA9xt"),
                             Bytes{0x00, 0xFF}, Bytes{}};
  const SqlType types[] = {SqlType::Null, SqlType::Integer, SqlType::Real, SqlType::Text, SqlType::Blob,
                           SqlType::Blob};
  auto statement = db.prepare("SELECT ?1, ?2, ?3, ?4, ?5, ?6");
  ASSERT_TRUE(statement.has_value());
  ASSERT_TRUE(statement->bind_all(values));
  ASSERT_EQ(statement->step(), true);
  ASSERT_EQ(statement->column_count(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statement->column_type(i), types[i]);
    EXPECT_EQ(statement->column_value(i), values[i]);
  }
  EXPECT_EQ(statement->step(), false);
  // A statement runs again after a reset, with its bindings.
  ASSERT_TRUE(statement->reset());
  ASSERT_EQ(statement->step(), true);
  EXPECT_EQ(statement->column_text(3), "t\xC3\xA9xt");

  ASSERT_TRUE(statement->reset());
  auto out_of_range = statement->bind(7, nullptr);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().payload(), "column index out of range");
}

TEST(Sqlite, ImagesRoundTripAndReadOnlyImagesRefuseWrites) {
  Bytes image = test_support::database_from_sql("CREATE TABLE t (a); INSERT INTO t VALUES (42);");
  ASSERT_FALSE(image.empty());
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only);
    Connection db = memory();
    ASSERT_TRUE(db.deserialize(image, read_only));
    EXPECT_EQ(db.query_value("SELECT a FROM t"), SqlValue(std::int64_t{42}));
    auto write = db.exec("INSERT INTO t VALUES (1)");
    EXPECT_EQ(write.has_value(), !read_only);
    if (read_only) {
      EXPECT_EQ(write.error().payload(), "attempt to write a readonly database");
    }
  }
  Connection copy = memory();
  ASSERT_TRUE(copy.deserialize(image, false));
  EXPECT_EQ(copy.serialize(), image);
  EXPECT_EQ(copy.query_value("SELECT a FROM t WHERE a > 100"), SqlValue(nullptr));  // no row reads as null
}


// The memory of statements is measured again when one is prepared or finalized, and reading rows, which
// fills the page cache, counts at once.
TEST(Sqlite, MemoryFollowsStatementsAndCache) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                      "INSERT INTO t SELECT randomblob(1000) FROM n;"));
  ASSERT_TRUE(db.memory_bytes() > 0);
  const std::uint64_t before = db.memory_bytes();
  EXPECT_EQ(db.memory_bytes(), before);  // nothing changed, nothing measured anew
  std::uint64_t with_statement = 0;
  {
    auto statement = db.prepare("SELECT count(*), sum(length(x)) FROM t WHERE x > x'00' GROUP BY length(x)");
    ASSERT_TRUE(statement);
    with_statement = db.memory_bytes();
    EXPECT_GT(with_statement, before);
  }
  EXPECT_LT(db.memory_bytes(), with_statement);
}

}  // namespace
}  // namespace tolm::format
