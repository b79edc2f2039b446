/*
 * Checks the validator by building documents, most of them one sound document with SQL changes
 * applied, and comparing the full report: errors, warnings, validity, version and profile. Issues
 * are compared in order, so the sequence of checks is fixed here as well as their wording. Further
 * tests separate a file that cannot be read, where the `try_` form gives a failure, from one whose
 * bytes are bad, which gets a report. Others cover locks held by another process, failing disks,
 * gzip images, and generated files that are sealed and then altered.
 */
#include "tolm/format/validate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "issue_print.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"
#include "tolm/format/finish.h"
#include "tolm/format/reader.h"
#include "tolm/format/schema.h"
#include "tolm/format/signature.h"
#include "sqlite.h"
#include "tolm/format/testing/failing_disk.h"
#include "tolm/format/testing/other_program.h"

namespace tolm::format {
namespace {

using test_support::current_document;
using test_support::database_from_sql;
using test_support::gzip;
using test_support::legacy_document;
using test_support::TempDir;
using test_support::write_file;

// The blobs row in sound_rows spells the same four bytes as X'89504E47', and its digest is
// computed from this constant. Change both together, or each document built from those rows
// reports a digest mismatch.
const Bytes blob_data{0x89, 0x50, 0x4E, 0x47};

// A small sound generation-5 document: meta keys, one document row, two pages, a fragment indexed in the
// full-text table, a figure, a space with one vector and a blob with its digest.
std::string sound_rows() {
  // JSON braces are doubled for fmt; the one single pair takes the blob's digest. The values agree
  // with each other: "Hola mundo" has 10 code points and "Adiós" 5, which bound the `chars`
  // ranges, and the vector's 8 bytes are 2 dims of 4 bytes each. The two spaces in the profile
  // must still give two words. The full-text table is rebuilt after the fragment is inserted so
  // that it matches.
  return fmt::format(R"sql(
INSERT INTO tolm_meta VALUES ('tolm_version', '5.0'), ('profile', 'text  semantic'), ('created', '2024-05-01T10:00:00Z'),
  ('generator', 'test'), ('document_id', 'd1');
INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated, rights)
  VALUES ('d1', 'book', '{{"type":"book","title":"Cantar"}}', 'ab12', 'application/pdf', 10, 2, 'c', 'u',
          '{{"license":"CC-BY-4.0"}}');
INSERT INTO units (id, document, ord, anchor, text, reader) VALUES
  ('u1', 'd1', 1, '{{"type":"page","physical":1,"printed":"1"}}', 'Hola mundo', 'ocr'),
  ('u2', 'd1', 2, '{{"type":"page","physical":2,"printed":"2"}}', 'Adiós', 'ocr');
INSERT INTO fragments (n, id, document, unit, ord, text, anchor, anchor_end) VALUES
  (1, 'f1', 'd1', 'u1', 1, 'Hola mundo', '{{"type":"page","physical":1,"printed":"1","chars":[0,10]}}',
   '{{"type":"page","physical":2,"printed":"2","chars":[0,5]}}');
INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');
INSERT INTO figures (id, document, unit, image, anchor)
  VALUES ('g1', 'd1', 'u2', 'blob:img1', '{{"type":"image","region":{{"x":0,"y":0,"w":0.5,"h":0.5}}}}');
INSERT INTO spaces (id, provider, model, dims, dtype, modalities) VALUES ('s1', 'test', 'm', 2, 'f32', '["text"]');
INSERT INTO vectors VALUES ('fragment', 'f1', 's1', 'd1', X'0000803F00000000');
INSERT INTO blobs VALUES ('img1', 'image/png', '{}', X'89504E47');
)sql",
                     sha256_hex(std::string_view(reinterpret_cast<const char*>(blob_data.data()), blob_data.size())));
}

// The sound document with `changes` applied after its rows.
Bytes sound_document(std::string_view changes = {}) { return current_document(sound_rows() + std::string(changes)); }

// The same on the schema without its NOT NULL constraints, so that changes can plant NULL cells.
Bytes loose_document(std::string_view changes) {
  std::string schema(current_schema_sql());
  for (std::size_t at; (at = schema.find(" NOT NULL")) != std::string::npos;) schema.erase(at, 9);
  return database_from_sql(fmt::format("{}\nPRAGMA application_id = {};\nPRAGMA user_version = {};\n{}{}", schema,
                                       tolm_application_id, tolm_user_version, sound_rows(), changes));
}

// The file lives only for this call, under a directory name that differs each time. Tests whose
// expected issue names the path therefore make their own directory and call validate_path
// themselves.
ValidationReport validate_image(const Bytes& image) {
  TempDir dir;
  auto path = dir.file("document.tolm");
  write_file(path, image);
  return validate_path(path);
}

Issue issue(std::string code, std::string message, std::string where) {
  return {std::move(code), std::move(message), std::move(where)};
}

// The defaults describe the sound document, so a case lists only what its change alters. A case
// that stops before the meta table is read must set version and profile to empty itself.
struct FileCase {
  std::string name;
  Bytes image;
  std::vector<Issue> errors;
  std::vector<Issue> warnings{};
  std::optional<std::string> version = "5.0";
  std::vector<std::string> profile{"text", "semantic"};
};

void expect_report(const FileCase& c, const ValidationReport& report) {
  EXPECT_EQ(report.errors, c.errors);
  EXPECT_EQ(report.warnings, c.warnings);
  // Validity follows from the errors alone: a document with warnings is still valid.
  EXPECT_EQ(report.valid, c.errors.empty());
  EXPECT_EQ(report.version, c.version);
  EXPECT_EQ(report.profile, c.profile);
}

void check_file_cases(std::span<const FileCase> cases) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The generator helper returns empty bytes when it fails, and this stops the table there
    // instead of validating an empty file.
    ASSERT_FALSE(c.image.empty());
    expect_report(c, validate_image(c.image));
  }
}

TEST(ValidatePath, SoundDocumentHasNoIssues) {
  // A gzip wrapper around a current document draws a warning and leaves it valid. In the third
  // case both profile words are backed by content, a vector and time anchors, so neither of the
  // profile warnings appears.
  const FileCase cases[] = {
      {"sound", sound_document(), {}},
      {"gzip-wrapped", gzip(sound_document()), {}, {issue("E003", "TOLM 5.0 files must not be gzip-wrapped", "container")}},
      {"profile words semantic and media with vectors and time anchors",
       sound_document("UPDATE tolm_meta SET value = 'semantic media' WHERE key = 'profile';"
                      "UPDATE units SET anchor = '{\"type\":\"time\",\"t0\":0,\"t1\":2.5}' WHERE id = 'u2';"
                      "UPDATE figures SET anchor = '{\"type\":\"time\",\"t0\":0,\"t1\":1}';"),
       {}, {}, "5.0", {"semantic", "media"}},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, OpeningFailuresGiveOneError) {
  TempDir dir;
  const auto missing = dir.file("missing.tolm");
  const auto text = dir.file("notes.tolm");
  // 200 bytes are more than SQLite's 100-byte file header, so the refusal is about the content and
  // not about a short file.
  write_file(text, Bytes(200, 'x'));
  const auto bad_gzip = dir.file("broken.tolm.gz");
  // Starts like gzip, with the magic 1F 8B and method 8, but stops after 5 of the header's 10
  // bytes. It is thus taken for gzip and fails while inflating.
  write_file(bad_gzip, Bytes{0x1F, 0x8B, 0x08, 0x00, 0x01});

  struct OpeningCase {
    std::filesystem::path path;
    std::string message;
  };
  const OpeningCase cases[] = {
      {missing, "I/O error: No such file or directory (os error 2)"},
      {text, fmt::format("not an SQLite database: {} does not start with the SQLite header", text.string())},
      {bad_gzip, "I/O error: invalid gzip data: unexpected end of stream"},
  };
  for (const OpeningCase& c : cases) {
    SCOPED_TRACE(c.path.string());
    ValidationReport report = validate_path(c.path);
    // One error and nothing else: no later check may add issues about a document that was never
    // opened.
    EXPECT_EQ(report.errors, (std::vector<Issue>{issue("E001", c.message, c.path.string())}));
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_FALSE(report.valid);
    EXPECT_EQ(report.version, std::nullopt);
    EXPECT_TRUE(report.profile.empty());
  }
}

TEST(ValidatePath, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  TempDir dir;
  // E9 alone is no complete UTF-8 sequence. Nothing is created at this path, as the failure to
  // open it is enough to get the path into the report.
  ValidationReport report = validate_path(dir.path() / "caf\xE9.tolm");
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].where, (dir.path() / "caf\xEF\xBF\xBD.tolm").string());
}

// Another program writing the file (Python's sqlite3 module) keeps it from being checked now, which says
// nothing of the document: trying to validate it says why, where the report of `validate_path` would hold an
// E001 issue; a write that lets others read (a reserved lock) leaves a sound document sound.
TEST(TryValidatePath, SaysWhyTheFileCannotBeCheckedWhileAnotherProgramWritesIt) {
  struct Case {
    const char* mode;
    OtherWriter expected;  // `None`: a report
    std::string message;   // the failure's text, which the E001 issue of `validate_path` holds
  };
  // Only the reserved lock still allows reading. The killed writer must be told apart from the
  // live ones, since waiting would help with those but not with a program that is gone.
  const Case cases[] = {
      {"reserved", OtherWriter::None, ""},
      {"exclusive", OtherWriter::Writing, "SQLite error: database is locked"},
      {"mid-commit", OtherWriter::Writing, "SQLite error: database is locked"},
      {"killed", OtherWriter::Interrupted, "SQLite error: attempt to write a readonly database"},
      {"wal-loop", OtherWriter::Writing, "SQLite error: the write-ahead log beside the file holds changes not in it yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A fresh directory for each mode, so that a journal, log or lock left by one writer cannot
    // affect the next.
    TempDir dir;
    const auto path = dir.file("doc.tolm");
    // A fatal failure inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(test_support::write_generated(path, 40));
    auto writer = testing::OtherProgram::start(c.mode, path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // The killed writer is gone before the file is read.
    if (c.expected == OtherWriter::Interrupted) {
      EXPECT_EQ(writer->finish(), -1);
    }

    // Both calls run while the live writers still hold the file. Calling finish() on those any
    // earlier would release what is being tested.
    auto tried = try_validate_path(path);
    const ValidationReport report = validate_path(path);
    if (c.expected == OtherWriter::None) {
      ASSERT_TRUE(tried.has_value()) << tried.error().message();
      EXPECT_TRUE(tried->valid) << ::testing::PrintToString(tried->errors);
      EXPECT_TRUE(report.valid) << ::testing::PrintToString(report.errors);
    } else {
      ASSERT_FALSE(tried.has_value()) << "a report: " << ::testing::PrintToString(tried->errors);
      EXPECT_EQ(tried.error().other_writer(), c.expected);
      EXPECT_EQ(tried.error().message(), c.message);
      ASSERT_EQ(report.errors.size(), 1u);
      EXPECT_EQ(report.errors[0].code, "E001");
      // A substring search, because the report's message may have more text around the failure's
      // own.
      EXPECT_NE(report.errors[0].message.find(c.message), std::string::npos) << report.errors[0].message;
    }
    // The killed writer was already waited for above; the others must end normally once the checks
    // are done.
    if (c.expected != OtherWriter::Interrupted) {
      EXPECT_EQ(writer->finish(), 0);
    }
  }
}

// What keeps a file from being read says nothing of the document: nothing there, a folder, a pipe or a device
// in its place, a folder where its journal goes, a disk that fails to read it (the process's memory at address
// 0, never mapped). Trying to validate it gives that failure, never a report that would call the document
// invalid; what the file's bytes say (no database, no bytes, gzip that does not inflate) is reported.
TEST(TryValidatePath, RefusesWhatCannotBeReadAndReportsWhatTheBytesSay) {
  TempDir dir;
  const auto sound = dir.file("sound.tolm");
  write_file(sound, sound_document());
  const auto journal = dir.file("journal.tolm");
  write_file(journal, sound_document());
  // A directory under the journal's name keeps a journal from being read or written there,
  // although the document itself is sound.
  std::filesystem::create_directory(dir.file("journal.tolm-journal"));
  const auto pipe = dir.file("pipe.tolm");
  // Opening a pipe to read waits for a writer, and there is none here, so a validator that opened
  // it without looking at the file type would hang.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto text = dir.file("notes.tolm");
  write_file(text, Bytes(200, 'x'));
  const auto empty = dir.file("empty.tolm");
  write_file(empty, {});
  const auto bad_gzip = dir.file("broken.tolm.gz");
  write_file(bad_gzip, Bytes{0x1F, 0x8B, 0x08, 0x00, 0x01});

  struct Case {
    std::filesystem::path path;
    std::string refusal;  // the failure's text; "" for a report
    std::string code;     // a report's first error; "" for a valid document
  };
  // The numbers in the messages are Linux errno values: 2 for a missing file, 21 for a directory,
  // 5 for an input/output error. The device paths exist on Linux too, so this table is tied to
  // that system. The last row shows that a sound file passes through the same code with neither a
  // refusal nor an error.
  const Case cases[] = {
      {dir.file("missing.tolm"), "I/O error: No such file or directory (os error 2)", ""},
      {dir.path(), "I/O error: Is a directory (os error 21)", ""},
      {pipe, fmt::format("I/O error: {} is not a regular file", pipe.string()), ""},
      {"/dev/null", "I/O error: /dev/null is not a regular file", ""},
      {"/proc/self/mem", "I/O error: Input/output error (os error 5)", ""},
      {journal, fmt::format("I/O error: {}-journal is a directory where the file's journal goes", journal.string()),
       ""},
      {text, "", "E001"},
      {empty, "", "E001"},
      {bad_gzip, "", "E001"},
      {sound, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto tried = try_validate_path(c.path);
    const ValidationReport report = validate_path(c.path);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(tried.has_value()) << "a report: " << ::testing::PrintToString(tried->errors);
      EXPECT_EQ(tried.error().message(), c.refusal);
      EXPECT_TRUE(tried.error().says_nothing_of_document());
      // The plain form has no way to return a failure, so it wraps the same text in one E001
      // issue.
      EXPECT_EQ(report.errors, (std::vector<Issue>{issue("E001", c.refusal, c.path.string())}));
      continue;
    }
    ASSERT_TRUE(tried.has_value()) << tried.error().message();
    // When there is a report, both entry points must agree on it.
    EXPECT_EQ(tried->errors, report.errors);
    EXPECT_EQ(tried->valid, c.code.empty()) << ::testing::PrintToString(tried->errors);
    if (!c.code.empty()) {
      ASSERT_FALSE(tried->errors.empty());
      EXPECT_EQ(tried->errors[0].code, c.code);
    }
  }
}

// A disk that fails to read the file past its first page, the schema's, while it is checked: the checks cannot
// read what they check, and trying to validate the file says so instead of reporting on what they read.
TEST(TryValidatePath, RefusesAFileTheDiskFailsToReadWhileItIsChecked) {
  TempDir dir;
  const auto source = dir.file("doc.tolm");
  ASSERT_NO_FATAL_FAILURE(test_support::write_generated(source, 40));
  {
    // Pages of 64 KiB: the whole schema on the first.
    auto writer = Connection::open_read_write(source);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    // A new page size takes effect only when VACUUM rewrites the file. The enclosing block closes
    // the connection before the file is put on the failing disk.
    ASSERT_TRUE(writer->exec("PRAGMA page_size = 65536; VACUUM;"));
  }
  auto disk = testing::FailingDisk::make(source);
  if (!disk) GTEST_SKIP() << "no disk that fails can be made here: " << disk.error();
  // Validated first while the disk still works, so that the failure below can only come from the
  // reads that are made to fail.
  auto sound = try_validate_path(disk->file());
  ASSERT_TRUE(sound.has_value()) << sound.error().message();
  EXPECT_TRUE(sound->valid) << ::testing::PrintToString(sound->errors);

  // The limit is exactly one page: the header and the schema stay readable, the file opens, and
  // the error arises during the checks. An environment that cannot provide such a disk skips the
  // test and does not fail it.
  auto failing = disk->fail_past(65536);
  if (!failing) GTEST_SKIP() << failing.error();
  auto tried = try_validate_path(disk->file());
  ASSERT_FALSE(tried.has_value()) << "a report: " << ::testing::PrintToString(tried->errors);
  // The errno has to survive up to the caller; the message alone would not show that the cause is
  // the disk.
  EXPECT_EQ(tried.error().os_errno(), EIO) << tried.error().message();
  EXPECT_TRUE(tried.error().says_nothing_of_document());
}

TEST(OpeningIssueCode, ByErrorKind) {
  EXPECT_EQ(opening_issue_code(FormatErrorKind::NotTolm), "E002");
  EXPECT_EQ(opening_issue_code(FormatErrorKind::UnsafeSchema), "E020");
  EXPECT_EQ(opening_issue_code(FormatErrorKind::UnknownRequiredExtension), "E060");
  EXPECT_EQ(opening_issue_code(FormatErrorKind::InvalidAnchor), "E040");
  EXPECT_EQ(opening_issue_code(FormatErrorKind::Vector), "E030");
  // Kinds without a code of their own share E001. The list is written out by hand, so a new kind
  // is not covered until it is added here or above.
  for (auto kind : {FormatErrorKind::Io, FormatErrorKind::Sqlite, FormatErrorKind::Json, FormatErrorKind::NotSqlite,
                    FormatErrorKind::TooLarge, FormatErrorKind::InvalidAnchorUri, FormatErrorKind::NotFound,
                    FormatErrorKind::InvalidData, FormatErrorKind::Signature, FormatErrorKind::Http}) {
    EXPECT_EQ(opening_issue_code(kind), "E001") << format_error_kind_name(kind);
  }
}

TEST(ValidatePath, EarlyStepsStopValidation) {
  // Overwrites the rest of the first 4096 bytes with a pattern and leaves the 100-byte header
  // intact, so the file still looks like SQLite but its schema cannot be read. The first byte
  // written is 100 * 7 = 700, which is 188 modulo 256 and no valid b-tree page type.
  Bytes unreadable_schema = sound_document();
  // Page 1 holds the schema table right after the 100-byte file header.
  for (std::size_t i = 100; i < 4096; ++i) unreadable_schema[i] = static_cast<std::uint8_t>(i * 7);
  // In each case one error ends validation, and version and profile stay empty. The table with an
  // unknown module is planted through sqlite_master, because CREATE VIRTUAL TABLE would refuse it:
  // the schema then reads well and listing the columns fails. A user_version of 600 has the right
  // application id but the wrong major version; the last case has the right table and no id.
  const FileCase cases[] = {
      {"schema that cannot be read", unreadable_schema,
       {issue("E001", "cannot read the SQLite schema: SQLite error: database disk image is malformed",
              "sqlite_master")},
       {}, std::nullopt, {}},
      {"no format tables", database_from_sql("PRAGMA user_version = 0;"),
       {issue("E002", "not a TOLM database (application_id 0, user_version 0)", "header")}, {}, std::nullopt, {}},
      {"foreign tables", database_from_sql("CREATE TABLE notes (a); PRAGMA application_id = -5; PRAGMA user_version = 7;"),
       {issue("E002", "not a TOLM database (application_id -5, user_version 7)", "header")}, {}, std::nullopt, {}},
      {"generation 1 to 3", database_from_sql("CREATE TABLE metadata (a); CREATE TABLE chunks (a);"),
       {issue("E002", "not a TOLM database (application_id 0, user_version 0)", "header")}, {}, std::nullopt, {}},
      {"a table whose columns cannot be listed",
       current_document("DROP TABLE units; PRAGMA writable_schema = ON; INSERT INTO sqlite_master"
                        " VALUES ('table', 'units', 'units', 0, 'CREATE VIRTUAL TABLE units USING nosuch(a)');"),
       {issue("E001", "SQLite error: no such module: nosuch", "sqlite")}, {}, std::nullopt, {}},
      {"user_version 600", sound_document("PRAGMA user_version = 600;"),
       {issue("E002", "not a supported TOLM file: user_version 600 is not 5.x", "header")}, {}, std::nullopt, {}},
      {"meta table without the TOLM id", database_from_sql("CREATE TABLE tolm_meta (key, value);"),
       {issue("E002", "not a supported TOLM file: application_id 0 is not TOLM (1414483021)", "header")}, {},
       std::nullopt, {}},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, LegacyFilesAreCheckedForTablesAndUnsafeObjects) {
  const Issue legacy_warning = issue("W110", "legacy TOLM 4.0 file", "header");
  // An anchor that is not JSON passes in the first case, as legacy files are not checked that
  // deeply. The version is 4.0 unless the meta table names another, such as 4.2. Version 3.9 is
  // refused outright, without the legacy warning, and the profile stays empty throughout.
  const FileCase cases[] = {
      {"sound generation 4", legacy_document("INSERT INTO unidades (id, orden, ancla) VALUES ('u1', 1, 'nope');"), {},
       {legacy_warning}, "4.0", {}},
      {"missing full-text table", legacy_document("DROP TABLE fragmentos_fts;"),
       {issue("E010", "missing legacy table `fragmentos_fts`", "fragmentos_fts")}, {legacy_warning}, "4.0", {}},
      {"version from the meta table and an unsafe trigger",
       legacy_document("INSERT INTO tolm VALUES ('tolm_version', '4.2');"
                       "CREATE TRIGGER otro AFTER INSERT ON unidades BEGIN SELECT 1; END;"
                       "CREATE VIEW vista AS SELECT 1;"),
       {issue("E020", "trigger otro is not allowed", "trigger otro"), issue("E020", "view vista is not allowed", "view vista")},
       {issue("W110", "legacy TOLM 4.2 file", "header")}, "4.2", {}},
      {"legacy version 3.9", legacy_document("INSERT INTO tolm VALUES ('tolm_version', '3.9');"),
       {issue("E002", "not a supported TOLM file: legacy version 3.9 is not 4.x", "header")}, {}, std::nullopt, {}},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, SchemaTablesColumnsAndMeta) {
  // Unsafe objects are reported as trigger, view, virtual table, although the view was created
  // first. When `extensions.required` is missing, the row in that table draws no second error. A
  // meta key counts as present even with an empty value, so `created` is not reported, and
  // deleting `profile` also empties the report's profile.
  const FileCase cases[] = {
      {"unsafe objects", sound_document("CREATE VIEW v AS SELECT 1;"
                                        "CREATE TRIGGER t AFTER INSERT ON units BEGIN SELECT 1; END;"
                                        "CREATE VIRTUAL TABLE r USING rtree(id, a, b);"),
       {issue("E020", "trigger t is not allowed", "trigger t"), issue("E020", "view v is not allowed", "view v"),
        issue("E020", "virtual table r is not allowed", "virtual table r")}},
      {"missing table", sound_document("DROP TABLE provenance;"),
       {issue("E010", "missing table `provenance`", "provenance")}},
      {"missing columns; the extension check needs its column",
       sound_document("DROP TABLE extensions; CREATE TABLE extensions (name TEXT, version TEXT);"
                      "INSERT INTO extensions VALUES ('x', '1');"),
       {issue("E011", "missing column `extensions.required`", "extensions.required")}},
      {"missing column of the full-text table is not looked for",
       sound_document("DROP TABLE fragments_fts; CREATE VIRTUAL TABLE fragments_fts USING fts5(text, content='fragments',"
                      " content_rowid='n'); INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');"),
       {}},
      {"missing meta keys", sound_document("DELETE FROM tolm_meta WHERE key IN ('generator', 'profile');"
                                           "UPDATE tolm_meta SET value = '' WHERE key = 'created';"),
       {issue("E012", "missing tolm_meta key `profile`", "profile"),
        issue("E012", "missing tolm_meta key `generator`", "generator")},
       {}, "5.0", {}},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, DocumentsRow) {
  // 200 nested arrays are well-formed JSON, so what fails is the depth limit and not the syntax.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // With two rows each is examined, but the count of units is not compared, so the 9 in the second
  // row draws no warning. Foreign keys are switched off before the only document is deleted, since
  // units refer to it. NULL is an error for metadata and accepted for rights. An extension is
  // required when its cell is 1 or the text 'true', not when it is 0, and the errors are sorted by
  // name.
  const FileCase cases[] = {
      {"two rows, both examined, no unit count check",
       sound_document("INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)"
                      " VALUES ('d2', 'book', '[]', 'x', 'm', 0, 9, 'c', 'u');"),
       {issue("E013", "documents has 2 rows, expected 1", "documents"),
        issue("E051", "metadata needs a string `type` and `title`", "d2")}},
      {"no row", sound_document("PRAGMA foreign_keys = OFF; DELETE FROM documents;"), {issue("E013", "documents has 0 rows, expected 1", "documents")}},
      {"title that is a number", sound_document("UPDATE documents SET metadata = '{\"type\":\"book\",\"title\":7}';"),
       {issue("E051", "metadata needs a string `type` and `title`", "d1")}},
      {"metadata NULL, rights NULL", loose_document("UPDATE documents SET metadata = NULL, rights = NULL;"),
       {issue("E050", "metadata is not valid JSON", "d1")}},
      {"metadata nested past the JSON layer's limit, rights not JSON",
       sound_document(fmt::format("UPDATE documents SET metadata = '{}', rights = 'CC BY';", deep)),
       {issue("E050", "metadata is not valid JSON", "d1"), issue("E050", "rights is not valid JSON", "d1")}},
      {"declared unit count differs", sound_document("UPDATE documents SET unit_count = 3;"), {},
       {issue("W102", "unit_count 3 but 2 units", "documents.unit_count")}},
      {"required extensions, by name", sound_document("INSERT INTO extensions VALUES ('zeta', '1', 1), ('alpha', '2', 'true'),"
                                                     " ('mid', '1', 0);"),
       {issue("E060", "unknown required extension `alpha`", "alpha"),
        issue("E060", "unknown required extension `zeta`", "zeta")}},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, UnitsAndAnchors) {
  // A gap and a duplicate in ord each give a single E090, and unit_count is adjusted so that W102
  // does not join it. In the mixed case [2,11] exceeds the 10 code points of u1, while [2,99] on
  // f2 is not measured because unit u9 does not exist. Type names are case-sensitive, and a time
  // anchor may not end before it starts. Under a newer minor version, 510 for 5.1, unknown names
  // become warnings, but a known type with a missing member stays an error.
  const FileCase cases[] = {
      {"ords 1, 2, 4", sound_document("INSERT INTO units (id, document, ord, anchor, text, reader) VALUES "
                                      "('u3', 'd1', 4, '{\"type\":\"image\"}', '', 'ocr');"
                                      "UPDATE documents SET unit_count = 3;"),
       {issue("E090", "units.ord is not 1..N", "units")}},
      {"ords 1, 1, 2", sound_document("UPDATE units SET ord = 1 WHERE id = 'u2';"
                                      "INSERT INTO units (id, document, ord, anchor, text, reader) VALUES "
                                      "('u3', 'd1', 2, '{\"type\":\"image\"}', '', 'ocr');"
                                      "UPDATE documents SET unit_count = 3;"),
       {issue("E090", "units.ord is not 1..N", "units")}},
      {"no units and a declared count", sound_document("DELETE FROM units; DELETE FROM figures; DELETE FROM fragments;"
                                                       "INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');"
                                                       "UPDATE documents SET unit_count = 3;"),
       {}, {issue("W102", "unit_count 3 but 0 units", "documents.unit_count")}},
      {"anchors of every row kind",
       loose_document("UPDATE units SET anchor = NULL WHERE id = 'u1';"
                      "UPDATE units SET anchor = '{\"type\":\"Page\",\"physical\":2,\"printed\":null}' WHERE id = 'u2';"
                      "UPDATE fragments SET anchor = '{\"type\":\"image\",\"chars\":[2,11]}',"
                      " anchor_end = '{\"type\":\"image\",\"chars\":[2,99]}';"
                      "INSERT INTO fragments (n, id, unit, anchor, anchor_end) VALUES (2, 'f2', 'u9',"
                      " '{\"type\":\"image\",\"chars\":[2,99]}', '7');"
                      "INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');"
                      "UPDATE figures SET anchor = '{\"type\":\"time\",\"t0\":5,\"t1\":4}';"),
       {issue("E040", "anchor is not valid JSON", "units/u1"),
        issue("E041", "unknown anchor type `Page`", "units/u2"),
        issue("E042", "chars [2,11] out of range (unit text has 10 code points)", "fragments/f1"),
        issue("E040", "anchor is not an object", "fragments/f2/anchor_end"),
        issue("E040", "time anchor misses or mistypes a required member", "figures/g1")}},
      {"W105 relaxes unknown anchor types and value types",
       sound_document("PRAGMA user_version = 510;"
                      "UPDATE units SET anchor = '{\"type\":\"scroll\"}' WHERE id = 'u2';"
                      "UPDATE units SET anchor = '{\"type\":\"slide\"}' WHERE id = 'u1';"
                      "UPDATE spaces SET dtype = 'bf16';"),
       {issue("E040", "slide anchor misses or mistypes a required member", "units/u1")},
       {issue("W105", "newer minor version 5.1", "header"), issue("E041", "unknown anchor type `scroll`", "units/u2"),
        issue("E032", "unknown dtype `bf16`", "s1")},
       "5.1"},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, FiftyIssuesPerCode) {
  // Adds units b03 to b62 with ord 3 to 62. Together with the two sound units this makes a gapless
  // 1 to 62, and unit_count is set to match, so the broken anchors are the only fault.
  Bytes image = sound_document(
      "WITH RECURSIVE k(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM k WHERE i < 62)"
      " INSERT INTO units (id, document, ord, anchor, text, reader)"
      " SELECT printf('b%02d', i), 'd1', i, '{', '', 'ocr' FROM k;"
      "UPDATE documents SET unit_count = 62;");
  ValidationReport report = validate_image(image);
  // 60 bad anchors, of which the first 50 are kept: b03 to b52. Nothing in the report marks the
  // cut.
  ASSERT_EQ(report.errors.size(), 50u);
  EXPECT_EQ(report.errors.front(), issue("E040", "anchor is not valid JSON", "units/b03"));
  EXPECT_EQ(report.errors.back(), issue("E040", "anchor is not valid JSON", "units/b52"));
  EXPECT_TRUE(report.warnings.empty());
}

TEST(ValidatePath, SpacesAndVectors) {
  // A vector needs dims times the size of its type: 4 x 1 for i8, so 5 bytes fail. The text 'abcd'
  // fails too, although its length is 4, because the cell must be a BLOB; its message therefore
  // shows equal numbers. With an unknown type the length cannot be worked out, so the error is
  // given for the space and not for its vectors. A NULL type is reported as an empty name.
  const FileCase cases[] = {
      {"i8 space of 4 dims", sound_document("INSERT INTO spaces (id, provider, model, dims, dtype, modalities)"
                                            " VALUES ('s2', 'p', 'm', 4, 'i8', '[]');"
                                            "INSERT INTO vectors VALUES ('unit', 'u1', 's2', 'd1', X'01020304');"),
       {}},
      {"lengths that do not fit",
       sound_document("INSERT INTO spaces (id, provider, model, dims, dtype, modalities)"
                      " VALUES ('s2', 'p', 'm', 4, 'i8', '[]');"
                      "INSERT INTO vectors VALUES ('unit', 'u1', 's2', 'd1', X'0102030405'),"
                      " ('unit', 'u2', 's2', 'd1', 'abcd');"),
       {issue("E030", "vector length 5 != 4 x 1", "vectors/s2/unit/u1"),
        issue("E030", "vector length 4 != 4 x 1", "vectors/s2/unit/u2")}},
      {"unknown space", sound_document("PRAGMA foreign_keys = OFF;"
                                       "INSERT INTO vectors VALUES ('figure', 'g1', 'nowhere', 'd1', X'00');"),
       {issue("E031", "unknown space `nowhere`", "vectors/nowhere/figure/g1")}},
      {"unknown and NULL value types let their vectors pass",
       loose_document("UPDATE spaces SET dtype = 'bf16';"
                      "INSERT INTO spaces (id, provider, model, dims, dtype, modalities) VALUES ('s0', 'p', 'm', 2, NULL, '[]');"
                      "INSERT INTO vectors VALUES ('unit', 'u1', 's0', 'd1', X'00');"),
       {issue("E032", "unknown dtype ``", "s0"), issue("E032", "unknown dtype `bf16`", "s1")}},
      {"profile semantic without vectors", sound_document("DELETE FROM vectors;"), {},
       {issue("W100", "profile `semantic` without vectors", "tolm_meta.profile")}},
      {"profile media without time anchors", sound_document("UPDATE tolm_meta SET value = 'media' WHERE key = 'profile';"),
       {}, {issue("W101", "profile `media` without time anchors", "tolm_meta.profile")}, "5.0", {"media"}},
  };
  check_file_cases(cases);
}

// The full-text cases leave or plant an index that disagrees with its rows or with its own
// structure; the check has to end with an E070 issue, without a crash, a hang or a huge
// allocation. The blob cases compare stored digests with the data.
TEST(ValidatePath, FullTextIndexAndBlobs) {
  // Inserting a fragment does not update the index, and a new trigram table starts empty, so both
  // are out of step. In the damaged page the appended bytes are a varint with 7 bits in each byte:
  // 7 * 2^28 + (2^28 - 1) = 2^31 - 1. Digests are compared exactly, in lower-case hex, so the same
  // digest in upper case is a mismatch, and so is a NULL one. NULL data is hashed as no bytes,
  // hence the last case passes with the digest of the empty string.
  const FileCase cases[] = {
      {"index out of sync",
       sound_document("INSERT INTO fragments (n, id, document, unit, ord, text, anchor)"
                      " VALUES (2, 'f2', 'd1', 'u2', 2, 'Adiós', '{\"type\":\"image\"}');"),
       {issue("E070", "FTS index out of sync: database disk image is malformed", "fragments_fts")}},
      {"trigram index out of sync is reported under the main index",
       sound_document("CREATE VIRTUAL TABLE fragments_fts_trigram USING fts5(text, content='fragments',"
                      " content_rowid='n', tokenize='trigram');"),
       {issue("E070", "FTS index out of sync: database disk image is malformed", "fragments_fts")}},
      // The check runs on a writable copy of the file, which must run nothing the file brings: here the index
      // reads its rows from a view that would never end.
      {"index over an endless view",
       sound_document("DROP TABLE fragments_fts;"
                      "CREATE VIEW endless AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c)"
                      " SELECT n, 'x' AS text, '' AS context, '' AS section, '' AS search_text FROM c;"
                      "CREATE VIRTUAL TABLE fragments_fts USING fts5(text, context, section, search_text,"
                      " content='endless', content_rowid='n');"),
       {issue("E020", "view endless is not allowed", "view endless"),
        issue("E070", "FTS index out of sync: SQL logic error", "fragments_fts")}},
      // A last distance of 2^31 - 1 in the page index of the index's one leaf page: added up in 32 bits, the
      // term offsets wrap below the page, which SQLite's own check of the index would read from.
      {"leaf page whose term offsets wrap",
       sound_document("UPDATE fragments_fts_data SET block = block || X'87FFFFFF7F' WHERE id = (1 << 37) + 1;"),
       {issue("E070", "FTS index out of sync: database disk image is malformed", "fragments_fts")}},
      // A structure record whose one level claims 150 million segments of the one in all.
      {"structure record whose level outnumbers the segments",
       sound_document("UPDATE fragments_fts_data SET block = X'0000000001010100C7C3A300' WHERE id = 10;"),
       {issue("E070", "FTS index out of sync: database disk image is malformed", "fragments_fts")}},
      {"stored digest in upper case", sound_document("UPDATE blobs SET sha256 = upper(sha256);"),
       {issue("E080", "blob sha256 mismatch", "img1")}},
      {"data changed, stored digest missing",
       loose_document("INSERT INTO blobs VALUES ('a0', 'text/plain', NULL, 'hola'), ('img2', NULL, 'x', NULL);"
                      "UPDATE blobs SET data = X'00' WHERE key = 'img1';"),
       {issue("E080", "blob sha256 mismatch", "a0"), issue("E080", "blob sha256 mismatch", "img1"),
        issue("E080", "blob sha256 mismatch", "img2")}},
      {"NULL data with the digest of nothing",
       loose_document(fmt::format("INSERT INTO blobs VALUES ('empty', NULL, '{}', NULL);", sha256_hex(""))), {}},
  };
  check_file_cases(cases);
}

// A gzip-wrapped file validated from its image on disk gets the report that validating it in memory gives:
// the full-text check included, which runs on a copy on disk.
TEST(ValidateInflated, SameReportAsValidatingTheFile) {
  struct Case {
    std::string name;
    Bytes file;
  };
  // Mixes images that inflate with one that cannot, so both branches below are taken. The names
  // also serve as file names and must stay distinct and free of slashes.
  const Case cases[] = {
      {"sound", gzip(sound_document())},
      {"index out of sync", gzip(sound_document("INSERT INTO fragments (n, id, document, unit, ord, text, anchor)"
                                                " VALUES (2, 'f2', 'd1', 'u2', 2, 'Adiós', '{\"type\":\"image\"}');"))},
      {"stored digest in upper case", gzip(sound_document("UPDATE blobs SET sha256 = upper(sha256);"))},
      {"legacy", gzip(legacy_document())},
      {"no database inside", gzip(Bytes(200, 'x'))},
      {"broken gzip", Bytes{0x1F, 0x8B, 0x08, 0x00, 0x01}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file(c.name + ".tolm.gz");
    write_file(path, c.file);
    const auto image = dir.file(c.name + ".image");
    // The caller owns the descriptor: inflate_document writes the database into it, and it is
    // closed here whatever the outcome, before the image is opened by its path.
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto inflated = inflate_document(path, fd, lenient_open_limits());
    ::close(fd);
    const ValidationReport expected = validate_path(path);
    // A failed inflation goes to validate_failed_opening, which turns the error into a report.
    // Both branches receive the original `path`, so an issue that names the file compares equal to
    // the one from validate_path.
    const ValidationReport report =
        inflated ? validate_inflated({path, image}) : validate_failed_opening(path, inflated.error());
    EXPECT_EQ(report.errors, expected.errors);
    EXPECT_EQ(report.warnings, expected.warnings);
    EXPECT_EQ(report.valid, expected.valid);
    EXPECT_EQ(report.version, expected.version);
    EXPECT_EQ(report.profile, expected.profile);
  }
}

TEST(ValidatePath, MatterAndFolio) {
  // In the first case the fragment's own anchor is an image and tells nothing of the matter, so
  // "front" can come only from the anchor of its unit; the end anchor names no matter and counts
  // as body. In the second both ends are body, and the warning comes from the folio: "1" at the
  // start, null at the end.
  const FileCase cases[] = {
      {"fragment from front matter into the body",
       sound_document("UPDATE units SET anchor = '{\"type\":\"page\",\"physical\":1,\"printed\":\"i\",\"matter\":\"front\"}'"
                      " WHERE id = 'u1';"
                      "UPDATE fragments SET anchor = '{\"type\":\"image\"}';"),
       {}, {issue("W103", "fragment crosses from front to body matter, or between a page with a folio and one without",
                  "fragments/f1")}},
      {"fragment from a page with a folio to one without",
       sound_document("UPDATE units SET anchor = '{\"type\":\"page\",\"physical\":2,\"printed\":null}' WHERE id = 'u2';"
                      "UPDATE fragments SET anchor_end = '{\"type\":\"page\",\"physical\":2,\"printed\":null}';"),
       {}, {issue("W103", "fragment crosses from body to body matter, or between a page with a folio and one without",
                  "fragments/f1")}},
  };
  check_file_cases(cases);
}

Seal signed_seal() {
  std::array<std::uint8_t, ed25519_seed_size> seed{};
  // A fixed pattern, 3, 14, 25 and so on, reduced to a byte once it passes 255, so each run signs
  // with the same key.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return Seal::signed_with(SigningKey::from_seed(seed));
}

// A generated document finished by the writer; sealed when `seal` is given.
Bytes generated_file(const docgen::Options& options, std::optional<Seal> seal = std::nullopt) {
  auto writer = docgen::build_document(options);
  EXPECT_TRUE(writer.has_value()) << writer.error().message();
  // EXPECT does not end the function, so a failed build has to return here before the writer is
  // used. The empty result then fails the check at the head of the table loop.
  if (!writer) return {};
  // Has to be set before finish() runs, since that call produces the final bytes; without a seal
  // the file carries neither hash nor signature from here.
  writer->seal() = std::move(seal);
  auto bytes = finish(*writer);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  return bytes ? *bytes : Bytes();
}

TEST(ValidatePath, DocumentsOfOurWriterAndGenerator) {
  // Two option sets that move away from the defaults in opposite directions. Timed units should
  // add `media` to the profile, while dims of 0 should take `semantic` out of it.
  docgen::Options timed;
  timed.units = 7;
  timed.timed = true;
  timed.trigram = true;
  timed.language = docgen::Language::English;
  docgen::Options bare;
  bare.units = 3;
  bare.images = false;
  bare.dims = 0;
  bare.figure_every = 0;
  const std::vector<std::string> core_semantic{"core", "semantic"};
  // None of these may draw a warning either, so the profile the generator declares has to match
  // the content it writes, with any of the seals.
  const FileCase cases[] = {
      {"generated book", generated_file({}), {}, {}, "5.0", core_semantic},
      {"generated book with a content hash", generated_file({}, Seal::content_hash()), {}, {}, "5.0", core_semantic},
      {"generated book signed", generated_file({}, signed_seal()), {}, {}, "5.0", core_semantic},
      {"generated recording with the trigram index", generated_file(timed), {}, {}, "5.0",
       {"core", "semantic", "media"}},
      {"generated book without vectors or images", generated_file(bare), {}, {}, "5.0", {"core"}},
  };
  check_file_cases(cases);
}

// `image` with the byte at the first occurrence of `text`, plus `offset`, replaced by `replacement`.
Bytes with_byte_changed(Bytes image, std::string_view text, std::size_t offset, char replacement) {
  // Replaces one byte in place and keeps the length, so the database layout stays intact and only
  // the content check can notice.
  std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  std::size_t at = bytes.find(text);
  EXPECT_NE(at, std::string_view::npos) << text;
  // With a second occurrence, for instance in a stale page, it would be unclear whether the byte
  // changed is the one that SQLite reads.
  EXPECT_EQ(bytes.find(text, at + 1), std::string_view::npos) << "more than one " << text;
  if (at != std::string_view::npos) image[at + offset] = static_cast<std::uint8_t>(replacement);
  return image;
}

TEST(ValidatePath, ChangedSealedFile) {
  docgen::Options small;
  small.units = 3;
  const Bytes sealed = generated_file(small, signed_seal());
  // Opened only to learn the values stored in the meta table; they are then searched for in the
  // raw bytes to find where to make each change.
  auto reader = open_bytes(sealed, lenient_open_limits());
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  auto meta = read_meta(*reader);
  ASSERT_TRUE(meta.has_value());
  const std::string signature = meta->at("signature");
  const std::string hash = meta->at("content_sha256");
  const std::string generator = meta->at("generator");

  const Issue e081 = issue("E081", "content_sha256 does not match the canonical dump", "tolm_meta.content_sha256");
  const Issue e082 = issue("E082", "signature does not verify", "tolm_meta.signature");
  const std::vector<std::string> profile{"core", "semantic"};
  // Changing the content or the stored hash gives E081 alone, without a second error for the
  // signature. Changing the signature or the signer gives E082 alone, so the content hash does not
  // cover those two. The replacements are chosen to differ from the byte they replace; for the
  // generator this holds as long as its name does not begin with T.
  const FileCase cases[] = {
      {"a byte of the generator's name", with_byte_changed(sealed, generator, 0, 'T'), {e081}, {}, "5.0",
       profile},
      {"a byte of the content hash", with_byte_changed(sealed, hash, 0, hash[0] == 'a' ? 'b' : 'a'), {e081}, {}, "5.0",
       profile},
      {"a byte of the signature", with_byte_changed(sealed, signature, 0, signature[0] == 'A' ? 'B' : 'A'), {e082}, {},
       "5.0", profile},
      {"the signer's prefix", with_byte_changed(sealed, "ed25519:", 0, 'E'), {e082}, {}, "5.0", profile},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, ContentHashIsCheckedOnlyWithoutEarlierErrors) {
  // As long as a SHA-256 digest in hex, so what fails is the value and not the length.
  const std::string wrong(64, '0');
  // An earlier error suppresses the hash check, since the document is invalid already; a warning
  // does not. A signature is looked at only when there is a hash to go with it, so a meaningless
  // one passes alone. A canonical dump that cannot be produced counts as a mismatch and does not
  // become a separate kind of error.
  const FileCase cases[] = {
      {"wrong hash", sound_document(fmt::format("INSERT INTO tolm_meta VALUES ('content_sha256', '{}');", wrong)),
       {issue("E081", "content_sha256 does not match the canonical dump", "tolm_meta.content_sha256")}},
      {"wrong hash after an error",
       sound_document(fmt::format("INSERT INTO tolm_meta VALUES ('content_sha256', '{}');"
                                  "UPDATE units SET ord = 5 WHERE id = 'u2';", wrong)),
       {issue("E090", "units.ord is not 1..N", "units")}},
      {"wrong hash after warnings only",
       sound_document(fmt::format("INSERT INTO tolm_meta VALUES ('content_sha256', '{}');"
                                  "UPDATE documents SET unit_count = 9;", wrong)),
       {issue("E081", "content_sha256 does not match the canonical dump", "tolm_meta.content_sha256")},
       {issue("W102", "unit_count 9 but 2 units", "documents.unit_count")}},
      {"signature without a hash is not checked",
       sound_document("INSERT INTO tolm_meta VALUES ('signature', 'AAAA'), ('signer', 'nobody');"), {}},
      {"a dump that cannot be read",
       loose_document(fmt::format("INSERT INTO tolm_meta VALUES ('content_sha256', '{}');"
                                  "INSERT INTO blobs VALUES (X'07', 'x', 'y', X'00');", wrong)),
       {issue("E081", "content_sha256 does not match the canonical dump", "tolm_meta.content_sha256")}},
  };
  check_file_cases(cases);
}

TEST(ValidatePath, ReportJsonOfASoundDocument) {
  // A profile of one blank holds no words, so it is reported as an empty list and not as a list
  // with an empty string, and without any word in it the missing-content warnings do not apply.
  ValidationReport report = validate_image(sound_document("UPDATE tolm_meta SET value = ' ' WHERE key = 'profile';"));
  EXPECT_EQ(json_compact(to_json(report)),
            R"({"valid":true,"version":"5.0","profile":[],"errors":[],"warnings":[]})");
}

}  // namespace
}  // namespace tolm::format
