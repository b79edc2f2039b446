#include "sqlite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "file_layer.h"
#include "fixture.h"
#include "tolm/format/document_file.h"
#include "tolm/format/testing/failing_disk.h"
#include "tolm/format/testing/long_path.h"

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

// A database of pages of 4 KiB whose table `t`, of 200 rows, lies past the first page.
Bytes rows_image() {
  return test_support::database_from_sql(
      "CREATE TABLE t (a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO t SELECT randomblob(100) FROM n;");
}

// A failure of SQLite's own to open or read a file keeps the system's number behind it, which tells a file the
// system could not read from one that is damaged, and a failure that concerns no file keeps none.
TEST(Sqlite, FailuresOfTheSystemKeepItsNumber) {
  test_support::TempDir dir;
  const auto plain = dir.file("plain.db");
  const Bytes image = rows_image();
  test_support::write_file(plain, image);
  const auto journal_folder = dir.file("journal.db");
  test_support::write_file(journal_folder, image);
  std::filesystem::create_directory(dir.file("journal.db-journal"));
  const auto damaged = dir.file("damaged.db");
  Bytes broken = image;
  std::fill(broken.begin() + 4096, broken.begin() + 4196, std::uint8_t{0xFF});  // a page of the table
  test_support::write_file(damaged, broken);

  const auto rows = [](const std::filesystem::path& path) -> Result<SqlValue> {
    auto connection = Connection::open_read_only(path);
    if (!connection) return std::unexpected(connection.error());
    return connection->query_value("SELECT count(*) FROM t WHERE length(a) > 0");
  };
  struct Case {
    const char* name;
    std::function<Result<SqlValue>()> run;
    int code;
    int os_errno;
  };
  const Case cases[] = {
      {"a folder that is not there", [&] { return rows(dir.file("missing") / "x.db"); }, SQLITE_CANTOPEN, ENOENT},
      {"a folder", [&] { return rows(dir.path()); }, SQLITE_IOERR_READ, EISDIR},
      // SQLite reads its header as it opens it: the process's memory at address 0, which is never mapped.
      {"a file the disk fails to read", [&] { return rows("/proc/self/mem"); }, SQLITE_IOERR_CORRUPTFS, EIO},
      {"a damaged page", [&] { return rows(damaged); }, SQLITE_CORRUPT, 0},
      {"a statement", [&] { return memory().query_value("SELEC 1"); }, SQLITE_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = c.run();
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind(), FormatErrorKind::Sqlite);
    EXPECT_EQ(ran.error().sqlite_code(), c.code) << ran.error().message();
    EXPECT_EQ(ran.error().os_errno(), c.os_errno) << ran.error().message();
  }
  auto sound = rows(plain);
  ASSERT_TRUE(sound.has_value()) << sound.error().message();
  EXPECT_EQ(*sound, SqlValue(std::int64_t{200}));
  // A folder where SQLite looks for the journal of a file it begins to read fails the read as the disk would
  // (EISDIR); the failure names what stands there instead.
  auto beside = rows(journal_folder);
  ASSERT_FALSE(beside.has_value());
  EXPECT_EQ(beside.error().message(), fmt::format("I/O error: {}-journal is a directory where the file's journal goes",
                                                  journal_folder.string()));
  EXPECT_EQ(beside.error().journal_kind(), FileKind::Directory);
}

// SQLite answers a read the disk fails (EIO) as a damaged database, and keeps no number for it; the file's own
// record of its last failure tells the two apart. A test of a real disk that fails: it needs a loop device.
TEST(Sqlite, AReadTheDiskFailsIsToldFromADamagedFile) {
  test_support::TempDir dir;
  const auto source = dir.file("rows.db");
  test_support::write_file(source, rows_image());
  auto disk = testing::FailingDisk::make(source);
  if (!disk) GTEST_SKIP() << "no disk that fails can be made here: " << disk.error();
  {
    auto sound = Connection::open_read_only(disk->file());
    ASSERT_TRUE(sound.has_value()) << sound.error().message();
    EXPECT_EQ(sound->query_value("SELECT count(*) FROM t"), SqlValue(std::int64_t{200}));
    EXPECT_EQ(sound->failed_read_errno(), 0);
  }

  // The first page, the schema's, still reads; the table's pages do not.
  auto failing = disk->fail_past(4096);
  if (!failing) GTEST_SKIP() << failing.error();
  auto connection = Connection::open_read_only(disk->file());
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  auto read = connection->query_value("SELECT sum(length(a)) FROM t");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().sqlite_code() & 0xFF, SQLITE_CORRUPT) << read.error().message();
  EXPECT_EQ(read.error().os_errno(), EIO);
  EXPECT_EQ(connection->failed_read_errno(), EIO);
}

// SQLite refuses a database whose full name, links resolved, is longer than its layer takes without making a
// system call, and yet reports the thread's error number with it: whatever number an earlier call left (a
// folder that was there already, EEXIST) is never taken for this open's. The open is refused by its cause, the
// path too long, named directly or through a short link.
TEST(Sqlite, AnOpenThatMadeNoSystemCallKeepsNoNumberLeftFromBefore) {
  test_support::TempDir dir;
  const std::filesystem::path base = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(base / "deep");
  const std::filesystem::path deep = testing::path_of_length(base / "deep", 520, ".db");
  test_support::write_file(deep, rows_image());
  const std::filesystem::path link = base / "link.db";
  std::filesystem::create_symlink(deep, link);
  for (const auto& path : {deep, link}) {
    SCOPED_TRACE(path.string());
    errno = EEXIST;
    auto opened = Connection::open_read_only(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().os_errno(), EEXIST) << opened.error().message();
    EXPECT_EQ(opened.error().path_limit(), document_path_limit()) << opened.error().message();
    EXPECT_EQ(opened.error().message(),
              fmt::format("I/O error: {} is too long a path for SQLite's file layer: 520 bytes with its links "
                          "resolved, where it takes at most {}",
                          path.string(), document_path_limit()));
  }
}

// The layer's open asked to create a file (without O_NOFOLLOW) where a symbolic link that leads nowhere stands:
// looking follows the link and finds nothing, creating the file alone does not follow it and finds the name
// taken. It gives up after a few tries, refusing the link as one, and creates nothing where it leads. Run in a
// child process under a watchdog, so that an open that never ends fails the test rather than hang it.
TEST(Sqlite, TheLayersOpenGivesUpOnALinkThatLeadsNowhere) {
  test_support::TempDir dir;
  const auto link = dir.file("link.db");
  const auto nowhere = dir.file("nowhere.db");
  std::filesystem::create_symlink(nowhere, link);
  configure_sqlite_once();
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  const auto layer_open = reinterpret_cast<int (*)(const char*, int, int)>(vfs->xGetSystemCall(vfs, "open"));
  ASSERT_NE(layer_open, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    forget_refused_open();
    const int fd = layer_open(link.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const int number = errno;
    const auto refused = refused_open();
    const bool as_link = refused && refused->path == link.string() && refused->kind == FileKind::SymbolicLink;
    ::_exit(fd < 0 && number == ELOOP && as_link ? 0 : 1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the open of a link that leads nowhere never ended";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused as a link (ELOOP)";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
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
