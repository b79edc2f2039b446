#include "tolm/format/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connect.h"
#include "fixture.h"
#include "reader_impl.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"
#include "tolm/format/schema.h"
#include "tolm/format/section.h"
#include "tolm/format/testing/failing_disk.h"
#include "tolm/format/testing/other_program.h"
#include "tolm/format/unit.h"

namespace tolm::format {
namespace {

using test_support::current_document;
using test_support::database_from_sql;
using test_support::legacy_document;

// A file whose header says TOLM generation 5 around the tables of `sql`.
Bytes tolm_file(std::string_view sql) {
  return database_from_sql(fmt::format("PRAGMA application_id = 1414483021; PRAGMA user_version = 500; {}", sql));
}

OpenLimits knowing(std::vector<std::string> extensions, bool skip = false) {
  OpenLimits limits;
  limits.known_extensions = std::move(extensions);
  limits.skip_extension_check = skip;
  return limits;
}

struct OpenCase {
  std::string name;
  Bytes image;
  OpenLimits limits;
  std::string expected;  // the error's display text; "" when the file opens
  Dialect dialect = Dialect::Current;
  std::string version{};
};

void check_open_cases(std::span<const OpenCase> cases) {
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.image.empty());
    auto reader = open_bytes(c.image, c.limits);
    if (c.expected.empty()) {
      ASSERT_TRUE(reader.has_value()) << reader.error().message();
      EXPECT_EQ(reader->dialect(), c.dialect);
      EXPECT_EQ(reader->version(), c.version);
    } else {
      ASSERT_FALSE(reader.has_value()) << "opened as " << reader->version();
      EXPECT_EQ(reader.error().message(), c.expected);
    }
  }
}

TEST(OpenConnection, DialectsAndVersions) {
  const std::string foreign = "not a supported TOLM file: SQLite database without the TOLM schema";
  const OpenCase cases[] = {
      {"empty database", database_from_sql("PRAGMA user_version = 1;"), {}, foreign},
      {"empty database with the TOLM id", tolm_file(""), {}, "", Dialect::Current, "5.0"},
      {"foreign tables", database_from_sql("CREATE TABLE notes (a);"), {}, foreign},
      {"generation 1 to 3", database_from_sql("CREATE TABLE metadata (a); CREATE TABLE chunks (a);"), {},
       "not a supported TOLM file: legacy TOLM 1-3 (Quarvelon v1) is not supported; import it with Quarvelon first"},
      {"tolm_meta without the TOLM id",
       database_from_sql("CREATE TABLE tolm_meta (key, value); PRAGMA user_version = 500;"), {},
       "not a supported TOLM file: application_id 0 is not TOLM (1414483021)"},
      {"TOLM id without tolm_meta", tolm_file("CREATE TABLE other (a);"), {}, "", Dialect::Current, "5.0"},
      {"user_version 499", current_document("PRAGMA user_version = 499;"), {},
       "not a supported TOLM file: user_version 499 is not 5.x"},
      {"user_version 600", current_document("PRAGMA user_version = 600;"), {},
       "not a supported TOLM file: user_version 600 is not 5.x"},
      {"user_version 599", current_document("PRAGMA user_version = 599;"), {}, "", Dialect::Current, "5.9"},
      {"user_version 512", current_document("PRAGMA user_version = 512;"), {}, "", Dialect::Current, "5.1"},
      {"tolm_version meta", current_document("INSERT INTO tolm_meta VALUES ('tolm_version', '5.3');"), {}, "",
       Dialect::Current, "5.3"},
      {"generation 4 of version 3.9", legacy_document("INSERT INTO tolm VALUES ('tolm_version', '3.9');"), {},
       "not a supported TOLM file: legacy version 3.9 is not 4.x"},
      {"generation 4 without version, user_version 400", legacy_document(), {}, "", Dialect::Legacy, "4.0"},
      {"generation 4 without version, user_version 7", legacy_document("PRAGMA user_version = 7;"), {}, "",
       Dialect::Legacy, "4.1"},
      {"generation 4 of version 4.2", legacy_document("INSERT INTO tolm VALUES ('tolm_version', '4.2');"), {}, "",
       Dialect::Legacy, "4.2"},
  };
  check_open_cases(cases);
}

TEST(OpenConnection, UnreadableSchemaIsNotSqlite) {
  Bytes image = current_document();
  ASSERT_GT(image.size(), 4096u);
  // Page 1 holds the schema table right after the 100-byte file header.
  for (std::size_t i = 100; i < 4096; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  auto reader = open_bytes(image, default_open_limits());
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().kind(), FormatErrorKind::NotSqlite);
  EXPECT_EQ(reader.error().payload(), "database disk image is malformed");
}

// A schema the disk fails to read (a small disk of the test's own, which fails past the file's first page)
// makes no file of another kind: the failure stays the system's, which SQLite answered as a damaged database.
TEST(OpenPath, ASchemaTheDiskFailsToReadIsTheDisksFailure) {
  test_support::TempDir dir;
  const auto source = dir.file("doc.tolm");
  ASSERT_NO_FATAL_FAILURE(test_support::write_generated(source, 40));
  auto disk = testing::FailingDisk::make(source);
  if (!disk) GTEST_SKIP() << "no disk that fails can be made here: " << disk.error();
  auto failing = disk->fail_past(4096);
  if (!failing) GTEST_SKIP() << failing.error();
  auto opened = open_path(disk->file());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), FormatErrorKind::Sqlite);
  EXPECT_EQ(opened.error().os_errno(), EIO);
  EXPECT_EQ(opened.error().message(), "SQLite error: database disk image is malformed");
}

TEST(OpenConnection, UnsafeSchemas) {
  const OpenCase cases[] = {
      {"trigger and view",
       current_document("CREATE TRIGGER t_ai AFTER INSERT ON units BEGIN SELECT 1; END;"
                        "CREATE VIEW v AS SELECT id FROM units;"),
       {}, "unsafe schema: trigger t_ai, view v"},
      {"triggers, views, then virtual tables by name",
       current_document("CREATE VIRTUAL TABLE rc USING rtree(id, a, b); CREATE VIRTUAL TABLE rb USING rtree(id, a, b);"
                        "CREATE VIEW va AS SELECT 1; CREATE TRIGGER tz AFTER INSERT ON units BEGIN SELECT 1; END;"),
       {}, "unsafe schema: trigger tz, view va, virtual table rb, virtual table rc"},
      {"the generation-4 triggers in generation 5",
       current_document("CREATE TABLE fragmentos (n, texto);"
                        "CREATE TRIGGER fragmentos_ai AFTER INSERT ON fragmentos BEGIN SELECT 1; END;"),
       {}, "unsafe schema: trigger fragmentos_ai"},
      {"generation 4 with its own triggers", legacy_document(), {}, "", Dialect::Legacy, "4.0"},
      {"generation 4 with another trigger",
       legacy_document("CREATE TRIGGER otro AFTER INSERT ON unidades BEGIN SELECT 1; END;"), {},
       "unsafe schema: trigger otro"},
      {"full-text table declared with fts4",
       tolm_file("CREATE TABLE tolm_meta (key, value); CREATE VIRTUAL TABLE fragments_fts USING fts4(text);"), {},
       "unsafe schema: virtual table fragments_fts"},
      {"fts4 behind a comment that names fts5",
       tolm_file("CREATE TABLE tolm_meta (key, value);"
                 "CREATE VIRTUAL TABLE fragments_fts USING fts4(/* using fts5( */ text);"),
       {}, "unsafe schema: virtual table fragments_fts"},
      {"virtual table behind a comment between its words",
       current_document("CREATE VIRTUAL TABLE r USING rtree(id, a, b); PRAGMA writable_schema = ON;"
                        "UPDATE sqlite_master SET sql = 'CREATE/**/VIRTUAL TABLE r USING rtree(id, a, b)' "
                        "WHERE name = 'r';"),
       {}, "unsafe schema: virtual table r"},
      {"virtual table of an unknown module",
       current_document("PRAGMA writable_schema = ON; INSERT INTO sqlite_master VALUES "
                        "('table', 'q', 'q', 0, 'CREATE VIRTUAL TABLE q USING nosuch(x)');"),
       {}, "unsafe schema: virtual table q"},
      {"fts5 under a name of no full-text table",
       current_document("CREATE VIRTUAL TABLE other_fts USING fts5(x);"), {}, "unsafe schema: virtual table other_fts"},
      {"generation-5 full-text name in generation 4",
       legacy_document("CREATE VIRTUAL TABLE fragments_fts USING fts5(x);"), {},
       "unsafe schema: virtual table fragments_fts"},
      {"trigram index", current_document(std::string(trigram_table_sql) + ";"), {}, "", Dialect::Current, "5.0"},
      {"module name quoted and in capitals",
       current_document("CREATE VIRTUAL TABLE fragments_fts_trigram USING \"FTS5\"(text);"), {}, "",
       Dialect::Current, "5.0"},
  };
  check_open_cases(cases);
}

TEST(OpenConnection, RequiredExtensions) {
  const std::string insert = "INSERT INTO extensions VALUES ";
  const OpenCase cases[] = {
      {"required and unknown", current_document(insert + "('x.maps', '1', 1);"), {},
       "unknown required extension: x.maps"},
      {"required and known", current_document(insert + "('x.maps', '1', 1);"), knowing({"x.maps"}), "",
       Dialect::Current, "5.0"},
      {"required, check skipped", current_document(insert + "('x.maps', '1', 1);"), knowing({}, true), "",
       Dialect::Current, "5.0"},
      {"not required", current_document(insert + "('x.maps', '1', 0);"), {}, "", Dialect::Current, "5.0"},
      {"the first unknown by name", current_document(insert + "('b', '1', 1), ('a', '1', 1), ('c', '1', 0);"),
       knowing({"c"}), "unknown required extension: a"},
      {"known by exact name only", current_document(insert + "('x.maps', '1', 1);"), knowing({"X.maps"}),
       "unknown required extension: x.maps"},
      {"an unreadable extension counts as none",
       current_document("DROP TABLE extensions; CREATE TABLE extensions (name, version, required);" + insert +
                        "('x.maps', NULL, 1);"),
       {}, "", Dialect::Current, "5.0"},
  };
  check_open_cases(cases);
}

TEST(ReadExtensions, LenientRequiredFlagAndBadRows) {
  auto reader = open_bytes(
      current_document("DROP TABLE extensions; CREATE TABLE extensions (name, version, required);"
                       "INSERT INTO extensions VALUES ('f', '1', 'yes'), ('a', '1', 0), ('b', '2', 1), ('c', '1', 7),"
                       "('d', '1', 'TRUE'), ('e', '1', NULL), ('g', '1', '0');"),
      lenient_open_limits());
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  auto extensions = read_extensions(*reader);
  ASSERT_TRUE(extensions.has_value()) << extensions.error().message();
  std::string flags;
  for (const Extension& e : *extensions) flags += fmt::format("{}={} ", e.name, e.required);
  EXPECT_EQ(flags, "a=false b=true c=true d=true e=false f=false g=false ");
  EXPECT_EQ(json_compact(to_json(extensions->at(1))), R"({"name":"b","version":"2","required":true})");

  auto bad = open_bytes(current_document("DROP TABLE extensions; CREATE TABLE extensions (name, version, required);"
                                         "INSERT INTO extensions VALUES ('a', '1', 0), ('b', NULL, 0);"),
                        default_open_limits());
  ASSERT_TRUE(bad.has_value()) << bad.error().message();
  auto failed = read_extensions(*bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid data: bad extension row: invalid type: null, expected a string");

  // Generation 4 has no extensions table; neither has this generation-5 file.
  for (const Bytes& image : {legacy_document(), current_document("DROP TABLE extensions;")}) {
    auto without = open_bytes(image, default_open_limits());
    ASSERT_TRUE(without.has_value()) << without.error().message();
    EXPECT_EQ(read_extensions(*without), std::vector<Extension>{});
  }
}

TEST(ReadMeta, BothGenerations) {
  auto current = open_bytes(current_document("INSERT INTO tolm_meta VALUES ('profile', 'core'), ('created', "
                                             "'2024-01-01T00:00:00Z'), ('generator', 'g');"),
                            default_open_limits());
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(read_meta(*current), (MetaMap{{"created", "2024-01-01T00:00:00Z"}, {"generator", "g"}, {"profile", "core"}}));

  auto legacy = open_bytes(legacy_document("INSERT INTO tolm VALUES ('generador', 'viejo'), ('creado', 'ayer'),"
                                           "('k', 'first'), ('k', 'second'), ('n', 5), ('r', 2.5), ('z', NULL),"
                                           "(NULL, 'no key'), ('fts_pendiente', '1');"),
                           default_open_limits());
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(read_meta(*legacy), (MetaMap{{"created", "ayer"},
                                         {"fts_pendiente", "1"},
                                         {"generator", "viejo"},
                                         {"k", "second"},
                                         {"n", "5"},
                                         {"r", "2.5"}}));
}

TEST(OpenPath, DefaultsAndSource) {
  test_support::TempDir dir;
  test_support::write_file(dir.file("doc.tolm"), current_document());
  test_support::write_file(dir.file("doc.tolm.gz"), test_support::gzip(current_document()));
  test_support::write_file(dir.file("short.tolm"), Bytes(50, 'x'));
  test_support::write_file(dir.file("ext.tolm"), current_document("INSERT INTO extensions VALUES ('x', '1', 1);"));

  auto plain = open_path(dir.file("doc.tolm"));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain->source_path(), dir.file("doc.tolm"));
  EXPECT_FALSE(plain->gzip_wrapped());
  EXPECT_EQ(plain->vector_cache_bytes(), 268435456u);
  // An open Reader holds no lock on its file between reads: another connection can still write it.
  auto writer = Connection::open_read_write(dir.file("doc.tolm"));
  ASSERT_TRUE(writer.has_value());
  EXPECT_TRUE(writer->exec("INSERT INTO tolm_meta VALUES ('note', 'x')").has_value());

  auto wrapped = open_path(dir.file("doc.tolm.gz"));
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().message();
  EXPECT_TRUE(wrapped->gzip_wrapped());

  auto from_bytes = open_bytes(test_support::gzip(current_document()), default_open_limits());
  ASSERT_TRUE(from_bytes.has_value());
  EXPECT_TRUE(from_bytes->gzip_wrapped());
  EXPECT_EQ(from_bytes->source_path(), std::nullopt);

  auto short_file = open_path(dir.file("short.tolm"));
  ASSERT_FALSE(short_file.has_value());
  EXPECT_EQ(short_file.error().message(),
            fmt::format("not an SQLite database: {} does not start with the SQLite header", dir.file("short.tolm").string()));
  auto missing = open_path(dir.file("missing.tolm"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), FormatErrorKind::Io);
  auto extension = open_path(dir.file("ext.tolm"));
  ASSERT_FALSE(extension.has_value());
  EXPECT_EQ(extension.error().message(), "unknown required extension: x");
}

// A reader opened with a bound on its page cache keeps no more of the file's pages than that, however many it
// reads (and reads the same); without one, SQLite's own bound of megabytes holds them.
TEST(OpenPath, APageCacheBoundHoldsWhatTheReaderCaches) {
  tolm::docgen::Options options;
  options.units = 600;
  options.fragments_per_unit = 10;
  options.images = false;
  options.figure_every = 0;
  options.dims = 0;
  auto image = tolm::docgen::generate_document(options);
  ASSERT_TRUE(image) << image.error().message();
  test_support::TempDir dir;
  test_support::write_file(dir.file("doc.tolm"), *image);
  OpenLimits bounded = default_open_limits();
  bounded.page_cache_bytes = std::uint64_t{64} << 10;
  auto plain = open_path(dir.file("doc.tolm"));
  auto small = open_path(dir.file("doc.tolm"), bounded);
  ASSERT_TRUE(plain && small);
  // What reading every fragment leaves cached: the memory held after, less that without the pages.
  const auto cached = [](const Reader& reader) {
    auto fragments = read_fragments(reader);
    EXPECT_TRUE(fragments) << fragments.error().message();
    const std::uint64_t with_pages = reader.memory_bytes();
    reader.release_cached_pages();
    std::vector<std::pair<std::string, std::string>> read;
    for (const Fragment& fragment : fragments.value_or(std::vector<Fragment>{})) read.emplace_back(fragment.id, fragment.text);
    return std::pair{with_pages - reader.memory_bytes(), read};
  };
  const auto [plain_pages, plain_fragments] = cached(*plain);
  const auto [small_pages, small_fragments] = cached(*small);
  EXPECT_GT(plain_pages, std::uint64_t{1} << 20);
  EXPECT_GT(small_pages, 0u);
  EXPECT_LE(small_pages, bounded.page_cache_bytes + bounded.page_cache_bytes / 4);
  ASSERT_EQ(small_fragments.size(), 6000u);
  EXPECT_EQ(small_fragments, plain_fragments);
}

// The units read, as their JSON forms; or the failure's text.
std::vector<std::string> unit_texts(const Result<std::vector<Unit>>& units) {
  if (!units) return {units.error().message()};
  std::vector<std::string> texts;
  for (const Unit& unit : *units) texts.push_back(to_json(unit).dump());
  return texts;
}

// The SHA-256 of the file's bytes, "" when it cannot be read.
std::string file_digest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sha256_hex(bytes);
}

// Another program writing the file (Python's sqlite3 module, as a user's tools would): opening it either reads
// the document as it was before the write, or says that the write is in the way, never that the file is not
// SQLite for no more than that; and the file is left exactly as the other program left it.
TEST(OpenPath, AnotherProgramsWriteIsToldApartFromTheDocument) {
  struct Case {
    const char* mode;
    OtherWriter expected;  // `None`: the file opens, as it was before the write
  };
  const Case cases[] = {
      {"reserved", OtherWriter::None},
      {"exclusive", OtherWriter::Writing},
      {"mid-commit", OtherWriter::Writing},
      {"killed", OtherWriter::Interrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test_support::TempDir dir;
    const auto path = dir.file("doc.tolm");
    ASSERT_NO_FATAL_FAILURE(test_support::write_generated(path, 40));
    auto before_write = open_path(path);
    ASSERT_TRUE(before_write.has_value());
    const auto units = unit_texts(read_units(*before_write));

    auto writer = testing::OtherProgram::start(c.mode, path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // The killed writer is gone before the file is read.
    const bool killed = c.expected == OtherWriter::Interrupted;
    if (killed) {
      EXPECT_EQ(writer->finish(), -1);
    }
    const std::string digest = file_digest(path);
    auto opened = open_path(path);
    // A reader opened before reads as one opened now.
    auto read_before = read_units(*before_write);
    if (c.expected == OtherWriter::None) {
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      EXPECT_EQ(unit_texts(read_units(*opened)), units);
      EXPECT_EQ(unit_texts(read_before), units);
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().other_writer(), c.expected) << opened.error().message();
      ASSERT_FALSE(read_before.has_value());
      EXPECT_EQ(read_before.error().other_writer(), c.expected) << read_before.error().message();
    }
    EXPECT_EQ(file_digest(path), digest);
    if (!killed) {
      EXPECT_EQ(writer->finish(), 0);
    }

    if (killed) {
      // Only a program that may write the file rolls the write back (here another one of SQLite's: at once,
      // as it begins to read); the document is then as it was before the write.
      EXPECT_EQ(opened.error().message(), "not an SQLite database: attempt to write a readonly database");
      EXPECT_TRUE(std::filesystem::exists(dir.file("doc.tolm-journal")));
      auto rolling_back = testing::OtherProgram::start("exclusive", path);
      ASSERT_TRUE(rolling_back.has_value()) << rolling_back.error();
      EXPECT_EQ(rolling_back->finish(), 0);
    }
    auto after = open_path(path);
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_EQ(unit_texts(read_units(*after)), units);
  }
}

// A gzip-wrapped file read from its inflated image: the same document as read in memory, with the file's own
// path and flag, and memory that does not count the image; a document held in memory counts it.
TEST(OpenInflated, ReadsTheImageFromDiskAsTheFile) {
  test_support::TempDir dir;
  // 8 MiB of padding: a blob the reader never loads.
  const Bytes document = current_document("INSERT INTO blobs VALUES ('pad', 'x', '', zeroblob(8388608));");
  test_support::write_file(dir.file("doc.tolm.gz"), test_support::gzip(document));
  test_support::write_file(dir.file("doc.tolm"), document);
  const auto image = dir.file("doc.image");
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto inflated = inflate_document(dir.file("doc.tolm.gz"), fd, default_open_limits());
  auto plain = inflate_document(dir.file("doc.tolm"), fd, default_open_limits());
  ::close(fd);
  ASSERT_TRUE(inflated.has_value()) << inflated.error().message();
  EXPECT_TRUE(inflated->gzip_wrapped);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->gzip_wrapped);  // nothing written: the image is still whole

  auto reader = open_inflated({dir.file("doc.tolm.gz"), image}, default_open_limits());
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_TRUE(reader->gzip_wrapped());
  EXPECT_EQ(reader->source_path(), dir.file("doc.tolm.gz"));
  auto in_memory = open_path(dir.file("doc.tolm.gz"));
  ASSERT_TRUE(in_memory.has_value());
  EXPECT_EQ(read_meta(*reader), read_meta(*in_memory));
  EXPECT_EQ(reader->schema().tables, in_memory->schema().tables);

  EXPECT_LT(reader->memory_bytes(), 4u << 20);
  EXPECT_GE(in_memory->memory_bytes(), document.size());
}

TEST(Recognition, StepsCanRunOneByOne) {
  // The validator runs the steps itself; a refused schema still yields its SchemaInfo and objects.
  auto connection = connect_bytes(current_document("CREATE VIEW v AS SELECT 1; CREATE VIRTUAL TABLE r USING rtree(id, a, b);"),
                                  1u << 20, 1u << 30);
  ASSERT_TRUE(connection.has_value());
  auto schema = inspect_schema(*connection);
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(detect_dialect(**schema), Dialect::Current);
  EXPECT_EQ((*schema)->views, std::vector<std::string>{"v"});
  EXPECT_TRUE((*schema)->tables.contains("r_node"));  // shadow tables are listed as tables but not reported
  EXPECT_EQ((*schema)->virtual_tables, (std::set<std::string>{"fragments_fts", "r"}));
  EXPECT_EQ(unsafe_objects(**schema, false), (std::vector<std::string>{"view v", "virtual table r"}));
  auto reader = discover_columns(std::move(*connection), false, std::nullopt, *schema, Dialect::Current);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(check_version(*reader));
  EXPECT_EQ(reader->column_map().size(), 11u);
  EXPECT_TRUE(reader->column_map().at("units").columns.contains("reader"));
}

// What recognising a schema text taught serves the next file of the same text and no other: the tables
// SQLite holds as virtual and the column map are those that asking SQLite about each file gives, whatever
// files came before (a column more, a virtual table disguised by a comment, the other generation, and the
// same text read as another generation, whose header says TOLM 5 around generation 4's tables).
TEST(Recognition, ASchemaTextTeachesFilesOfThatTextAlone) {
  struct Case {
    const char* name;
    Bytes image;
  };
  const std::vector<Case> cases = {
      {"current", current_document("")},
      {"a column more", current_document("ALTER TABLE fragments ADD COLUMN extra TEXT;")},
      {"a disguised virtual table", current_document("CREATE /* not virtual */ VIRTUAL TABLE fragments_fts_trigram "
                                                     "USING fts5(text, tokenize='trigram');")},
      {"generation 4", legacy_document("")},
      {"generation 4's tables read as 5", legacy_document("PRAGMA application_id = 1414483021;")},
  };
  using Columns = std::map<std::string, std::pair<std::string, std::set<std::string, std::less<>>>>;
  const auto columns_of = [](const Reader& reader) {
    Columns columns;
    for (const auto& [name, table] : reader.column_map()) columns[name] = {table.name, table.columns};
    return columns;
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.name, round));
      auto asked = connect_bytes(c.image, 1u << 20, 1u << 30);
      auto taught = connect_bytes(c.image, 1u << 20, 1u << 30);
      ASSERT_TRUE(asked && taught);
      auto asked_schema = inspect_schema(*asked);
      std::shared_ptr<const SchemaLesson> lesson;
      auto taught_schema = inspect_schema(*taught, &lesson);
      ASSERT_TRUE(asked_schema && taught_schema);
      ASSERT_NE(lesson, nullptr);
      EXPECT_EQ((*taught_schema)->virtual_tables, (*asked_schema)->virtual_tables);
      EXPECT_EQ((*taught_schema)->tables, (*asked_schema)->tables);
      EXPECT_EQ((*taught_schema)->views, (*asked_schema)->views);
      EXPECT_EQ((*taught_schema)->triggers, (*asked_schema)->triggers);
      EXPECT_EQ((*taught_schema)->application_id, (*asked_schema)->application_id);
      EXPECT_EQ((*taught_schema)->user_version, (*asked_schema)->user_version);
      const Dialect dialect = detect_dialect(**asked_schema);
      EXPECT_EQ(detect_dialect(**taught_schema), dialect);
      auto asked_reader = discover_columns(std::move(*asked), false, std::nullopt, *asked_schema, dialect);
      auto taught_reader = discover_columns(std::move(*taught), false, std::nullopt, *taught_schema, dialect, lesson);
      ASSERT_TRUE(asked_reader && taught_reader);
      EXPECT_EQ(columns_of(*taught_reader), columns_of(*asked_reader));
      EXPECT_FALSE(columns_of(*asked_reader).empty());
    }
  }
  EXPECT_TRUE(open_bytes(cases[2].image, default_open_limits())->schema().virtual_tables.contains("fragments_fts_trigram"));
  EXPECT_TRUE(open_bytes(cases[1].image, default_open_limits())->column_map().at("fragments").columns.contains("extra"));
  EXPECT_FALSE(open_bytes(cases[0].image, default_open_limits())->column_map().at("fragments").columns.contains("extra"));
}

// Files of one schema text share what recognising it read (a library of a thousand documents holds it once),
// unless their headers differ: each Reader still answers its own file's header integers.
TEST(Recognition, FilesOfOneSchemaTextAndHeaderShareTheirSchema) {
  const Bytes image = current_document("");
  const Bytes other_version = current_document("PRAGMA user_version = 512;");
  const Bytes other_text = current_document("CREATE TABLE notes (x);");
  auto first = open_bytes(image, default_open_limits());
  auto second = open_bytes(image, default_open_limits());
  auto later_version = open_bytes(other_version, default_open_limits());
  auto more_tables = open_bytes(other_text, default_open_limits());
  ASSERT_TRUE(first && second && later_version && more_tables);
  EXPECT_EQ(&first->schema(), &second->schema());
  EXPECT_NE(&later_version->schema(), &first->schema());
  EXPECT_EQ(later_version->schema().user_version, 512);
  EXPECT_EQ(first->schema().user_version, tolm_user_version);
  EXPECT_EQ(later_version->schema().tables, first->schema().tables);
  EXPECT_EQ(later_version->schema().virtual_tables, first->schema().virtual_tables);
  EXPECT_NE(&more_tables->schema(), &first->schema());
  EXPECT_TRUE(more_tables->schema().tables.contains("notes"));
  EXPECT_FALSE(first->schema().tables.contains("notes"));
}

// The bytes of a document to damage: the real manual when it lies beside the repository (copied at run time,
// never kept), and a generated document of two hundred units of text; each under its name.
std::vector<std::pair<std::string, Bytes>> documents_to_damage() {
  std::vector<std::pair<std::string, Bytes>> documents;
  const std::filesystem::path manual = TOLM_REAL_MANUAL;
  if (std::filesystem::exists(manual)) {
    std::ifstream in(manual, std::ios::binary);
    documents.emplace_back("the real manual", Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  tolm::docgen::Options options;
  options.units = 200;
  options.fragments_per_unit = 10;
  options.images = false;
  options.figure_every = 0;
  options.dims = 0;
  auto generated = tolm::docgen::generate_document(options);
  EXPECT_TRUE(generated.has_value()) << generated.error().message();
  if (generated) documents.emplace_back("a generated document", std::move(*generated));
  return documents;
}

// The first failure of opening the document at `path` and reading all of its units, sections and fragments;
// none when everything reads.
std::optional<FormatError> first_failure_reading(const std::filesystem::path& path) {
  auto reader = open_path(path);
  if (!reader) return reader.error();
  if (auto units = read_units(*reader); !units) return units.error();
  if (auto sections = read_sections(*reader); !sections) return sections.error();
  if (auto fragments = read_fragments(*reader); !fragments) return fragments.error();
  return std::nullopt;
}

// A document cut short (its first MiB, or its first half when it is smaller, as a download that stopped) or with
// 64 KiB overwritten in its middle keeps SQLite's header, and one gzip-wrapped and cut or overwritten so keeps
// its gzip member's header: it is no file that is not SQLite, nor a failure of the system, but one whose own
// bytes are incomplete or damaged (`damaged`), as opening it or reading it says. A sound copy reads whole.
TEST(OpenPath, ADocumentCutShortOrDamagedIsToldAsDamaged) {
  test_support::TempDir dir;
  for (const auto& [name, bytes] : documents_to_damage()) {
    SCOPED_TRACE(name);
    const auto sound = dir.file("sound.tolm");
    test_support::write_file(sound, bytes);
    ASSERT_EQ(first_failure_reading(sound), std::nullopt);

    const std::size_t kept = std::min<std::size_t>(1u << 20, bytes.size() / 2);
    const auto cut = dir.file("cut.tolm");
    test_support::write_file(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept)));
    Bytes overwritten = bytes;
    const std::size_t middle = bytes.size() / 2;
    std::fill_n(overwritten.begin() + static_cast<std::ptrdiff_t>(middle), 65536, std::uint8_t{0xA5});
    const auto damaged = dir.file("damaged.tolm");
    test_support::write_file(damaged, overwritten);
    // Gzip-wrapped, cut as a download stops (its first half), or with its compressed data overwritten in the
    // middle: the inflating fails before SQLite sees a byte.
    const Bytes wrapped = test_support::gzip(bytes);
    const auto gzip_cut = dir.file("cut.tolm.gz");
    test_support::write_file(gzip_cut, Bytes(wrapped.begin(), wrapped.begin() + static_cast<std::ptrdiff_t>(wrapped.size() / 2)));
    Bytes gzip_overwritten = wrapped;
    std::fill_n(gzip_overwritten.begin() + static_cast<std::ptrdiff_t>(wrapped.size() / 2), 4096, std::uint8_t{0xA5});
    const auto gzip_damaged = dir.file("damaged.tolm.gz");
    test_support::write_file(gzip_damaged, gzip_overwritten);

    struct Case {
      const char* name;
      std::filesystem::path path;
      FormatErrorKind kind;
    };
    // Cut short, its schema no longer reads as it opens (`NotSqlite`, as recognition reports it); overwritten,
    // a record fails as it is read; gzip-wrapped, its data does not inflate (`Io`, with no error of the system).
    const Case cases[] = {{"cut short", cut, FormatErrorKind::NotSqlite},
                          {"overwritten", damaged, FormatErrorKind::Sqlite},
                          {"gzip-wrapped, cut short", gzip_cut, FormatErrorKind::Io},
                          {"gzip-wrapped, overwritten", gzip_damaged, FormatErrorKind::Io}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto failure = first_failure_reading(c.path);
      ASSERT_TRUE(failure.has_value()) << "read whole";
      EXPECT_EQ(failure->kind(), c.kind) << failure->message();
      EXPECT_TRUE(failure->damaged()) << failure->message();
      EXPECT_EQ(failure->os_errno(), 0) << failure->message();
      EXPECT_FALSE(failure->says_nothing_of_document()) << failure->message();
    }
  }
  // Not SQLite at all, bytes after the gzip magic that are no gzip data, and a disk that fails, are no damage of
  // the document.
  const auto text = dir.file("text.tolm");
  test_support::write_file(text, Bytes(200, std::uint8_t{'x'}));
  const auto not_sqlite = first_failure_reading(text);
  ASSERT_TRUE(not_sqlite.has_value());
  EXPECT_FALSE(not_sqlite->damaged());
  Bytes magic_only(200, std::uint8_t{'x'});
  magic_only[0] = 0x1F;
  magic_only[1] = 0x8B;
  const auto not_gzip = dir.file("not-gzip.tolm.gz");
  test_support::write_file(not_gzip, magic_only);
  const auto no_gzip = first_failure_reading(not_gzip);
  ASSERT_TRUE(no_gzip.has_value());
  EXPECT_FALSE(no_gzip->damaged()) << no_gzip->message();
  const auto memory = first_failure_reading("/proc/self/mem");
  ASSERT_TRUE(memory.has_value());
  EXPECT_FALSE(memory->damaged()) << memory->message();
}

}  // namespace
}  // namespace tolm::format
