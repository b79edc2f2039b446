#include "read_only_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "sqlite.h"

// Documents opened for reading go through a file layer of our own; writers, in this process or another, use
// SQLite's default one. These tests hold one of each on one file and check that they keep each other out as
// two connections of SQLite's own layer would.

namespace tolm::format {
namespace {

namespace fs = std::filesystem;

class ReadOnlyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Connection::open_plain(path_, false);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = DELETE; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('old');"));
  }

  Connection reader() const {
    auto db = Connection::open_read_only(path_);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }
  // Unsynced, a writer marks its journal as one to roll back from its first change; a synced one marks it
  // only as it starts writing the file itself.
  Connection writer() const {
    auto db = Connection::open_plain(path_, false);
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(db->exec("PRAGMA synchronous = OFF"));
    return std::move(*db);
  }
  static std::string value(const Connection& db) {
    auto v = db.query_value("SELECT v FROM t");
    if (!v) return "error: " + v.error().payload();
    return std::get<std::string>(*v);
  }
  static std::string failure(const Result<void>& done) { return done ? "" : done.error().payload(); }

  test_support::TempDir dir_;
  fs::path path_ = dir_.file("doc.tolm");
  fs::path journal_ = dir_.file("doc.tolm-journal");
};

TEST_F(ReadOnlyFile, ReadersAndWritersKeepEachOtherOut) {
  ASSERT_STREQ(read_only_file_layer(), "tolm-read-only");
  Connection r = reader();
  Connection w = writer();

  // A reader in a transaction: the writer may prepare its change (its journal beside the file) but not put
  // it in the file.
  ASSERT_TRUE(r.exec("BEGIN"));
  EXPECT_EQ(value(r), "old");
  ASSERT_TRUE(w.exec("BEGIN IMMEDIATE; UPDATE t SET v = 'new';"));
  ASSERT_TRUE(fs::exists(journal_));
  // The journal of a live writer is not one to roll back: a second reader reads the file as it was.
  EXPECT_EQ(value(reader()), "old");
  EXPECT_EQ(failure(w.exec("COMMIT")), "database is locked");

  // The writer now waits for the readers to leave; no new reader may come in meanwhile.
  Connection late = reader();
  EXPECT_EQ(value(late), "error: database is locked");
  EXPECT_EQ(value(r), "old");
  ASSERT_TRUE(r.exec("COMMIT"));
  EXPECT_EQ(failure(w.exec("COMMIT")), "");
  EXPECT_EQ(value(late), "new");

  // A writer in the middle of its commit keeps readers out; as it ends they read what it wrote.
  ASSERT_TRUE(w.exec("BEGIN EXCLUSIVE; UPDATE t SET v = 'newer';"));
  EXPECT_EQ(value(r), "error: database is locked");
  ASSERT_TRUE(w.exec("COMMIT"));
  EXPECT_EQ(value(r), "newer");
}

TEST_F(ReadOnlyFile, ClosingOneReaderLeavesTheOthersLock) {
  // Closing a descriptor drops every classic lock the process holds on the file; these locks belong to
  // their own descriptor, so the reader still in its transaction keeps the writer out.
  Connection r = reader();
  ASSERT_TRUE(r.exec("BEGIN"));
  EXPECT_EQ(value(r), "old");
  {
    Connection other = reader();
    EXPECT_EQ(value(other), "old");
  }
  Connection w = writer();
  EXPECT_EQ(failure(w.exec("BEGIN IMMEDIATE; UPDATE t SET v = 'new'; COMMIT;")), "database is locked");
  ASSERT_TRUE(w.exec("ROLLBACK"));
  ASSERT_TRUE(r.exec("COMMIT"));
  EXPECT_EQ(failure(w.exec("UPDATE t SET v = 'new'")), "");
  EXPECT_EQ(value(r), "new");
}

TEST_F(ReadOnlyFile, AJournalLeftByAWriterThatDiedIsNotIgnored) {
  // The journal as a writer that died in the middle of its change would leave it: no one holds the file.
  {
    Connection w = writer();
    ASSERT_TRUE(w.exec("BEGIN IMMEDIATE; UPDATE t SET v = 'half';"));
    fs::copy_file(journal_, dir_.file("left"));
    ASSERT_TRUE(w.exec("ROLLBACK"));
  }
  fs::rename(dir_.file("left"), journal_);
  // A reader cannot put the file back as it was, and says so rather than read it.
  EXPECT_EQ(value(reader()), "error: attempt to write a readonly database");
  // A writer puts it back; then the reader reads.
  EXPECT_EQ(value(writer()), "old");
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(value(reader()), "old");
}

TEST_F(ReadOnlyFile, ReadsWhatTheFileHoldsAndWritesNothing) {
  Connection w = writer();
  ASSERT_TRUE(w.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                     "INSERT INTO t SELECT printf('%.5000d', i) FROM n"));
  Connection r = reader();
  EXPECT_EQ(r.query_value("SELECT count(*) || ':' || sum(length(v)) FROM t").value(), SqlValue("201:1000003"));
  EXPECT_EQ(failure(r.exec("INSERT INTO t VALUES ('x')")), "attempt to write a readonly database");
  // A file cut short reads as damaged, not as whatever the memory held.
  fs::resize_file(path_, fs::file_size(path_) / 2);
  auto count = reader().query_value("SELECT count(*) FROM t WHERE length(v) > 0");
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().payload(), "database disk image is malformed");
}

}  // namespace
}  // namespace tolm::format
