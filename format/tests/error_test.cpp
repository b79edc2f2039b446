/*
 * Pins the error type of the format library and the default limits for opening a file. An error
 * holds a kind, which picks the message template, and a payload, which fills it; beside them it
 * may carry a SQLite code, a system error number and the kind of file found. The tests check that
 * this cause survives when an error is passed up under another kind, because two questions are
 * answered from it: whether another program's write is involved, and whether the failure says
 * anything about the document at all.
 */
#include "tolm/format/error.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tolm::format {
namespace {

// Goes through the kinds in order, checking for each its printed name, its template, and that the
// payload can still be read without the template around it.
TEST(FormatError, EveryKindPrintsItsTemplate) {
  struct Case {
    FormatErrorKind kind;
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {FormatErrorKind::Io, "Io", "I/O error: x"},
      {FormatErrorKind::Sqlite, "Sqlite", "SQLite error: x"},
      {FormatErrorKind::Json, "Json", "JSON error: x"},
      {FormatErrorKind::NotSqlite, "NotSqlite", "not an SQLite database: x"},
      {FormatErrorKind::NotTolm, "NotTolm", "not a supported TOLM file: x"},
      {FormatErrorKind::UnsafeSchema, "UnsafeSchema", "unsafe schema: x"},
      {FormatErrorKind::UnknownRequiredExtension, "UnknownRequiredExtension", "unknown required extension: x"},
      {FormatErrorKind::TooLarge, "TooLarge", "too large: x"},
      {FormatErrorKind::InvalidAnchor, "InvalidAnchor", "invalid anchor: x"},
      {FormatErrorKind::InvalidAnchorUri, "InvalidAnchorUri", "invalid anchor URI: x"},
      {FormatErrorKind::Vector, "Vector", "vector error: x"},
      {FormatErrorKind::NotFound, "NotFound", "not found: x"},
      {FormatErrorKind::InvalidData, "InvalidData", "invalid data: x"},
      {FormatErrorKind::Signature, "Signature", "signature error: x"},
      {FormatErrorKind::Http, "Http", "HTTP error: x"},
  };
  // Ties the table to the enum: adding a kind without adding a row here stops the build instead of
  // leaving the kind untested.
  static_assert(std::size(cases) == format_error_kind_count);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The index is compared with the enum's numeric value, so the table must follow the
    // declaration order, starting from 0.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);  // the order is part of the validator's mapping
    EXPECT_EQ(format_error_kind_name(c.kind), c.name);
    FormatError error(c.kind, "x");
    EXPECT_EQ(error.message(), c.expected);
    EXPECT_EQ(error.payload(), "x");
  }
}

// The payload is put into the template exactly once and is not scanned again, so text taken from a
// file may contain braces without changing the message or causing a format error.
TEST(FormatError, PayloadReplacesTheBracesVerbatim) {
  FormatError error(FormatErrorKind::NotTolm, "SQLite database without the TOLM schema");
  EXPECT_EQ(error.message(), "not a supported TOLM file: SQLite database without the TOLM schema");
  // A payload holding braces is not a format string.
  EXPECT_EQ(FormatError(FormatErrorKind::InvalidData, "bad {} row: {}").message(), "invalid data: bad {} row: {}");
}

// System errors print as text followed by the number, for example ENOENT as "(os error 2)". The
// expected strings are fixed English, so a message that followed the user's locale would fail
// here.
TEST(FormatError, IoCarriesTheEnglishSystemTextAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(FormatError::io(ENOENT).message(), "I/O error: No such file or directory (os error 2)");
  // An error given as a std::error_code must end in the same form as one given as a plain errno.
  EXPECT_EQ(FormatError::io(std::make_error_code(std::errc::permission_denied)).message(),
            "I/O error: Permission denied (os error 13)");
  // A number the system does not know still gives a readable message that carries the number.
  EXPECT_EQ(os_error_text(123456), "Unknown error 123456 (os error 123456)");
}

// The cause a failure keeps beside its kind and text, under whatever kind it is passed up: what another
// program's write has to do with it is read from its SQLite code alone.
TEST(FormatError, KeepsItsCauseUnderAnotherKind) {
  // Each case holds a complete error and the answer expected from it; the loop then asks the same
  // question again after the kind has been changed.
  struct Case {
    const char* name;
    FormatError error;
    OtherWriter other_writer;
  };
  // The extended SQLite code matters. SQLITE_READONLY_ROLLBACK is 776, which is 8 plus 3 times
  // 256; cut down to its low byte it would be plain SQLITE_READONLY, 8, and the answer would
  // change from Interrupted to None. The system number counts too: EWOULDBLOCK means Holding
  // whether it came from a direct read or through SQLite, while the system's EBUSY means None.
  const Case cases[] = {
      {"busy", FormatError::sqlite(SQLITE_BUSY, "database is locked"), OtherWriter::Writing},
      {"busy snapshot", FormatError::sqlite(SQLITE_BUSY_SNAPSHOT, "changed"), OtherWriter::Writing},
      {"hot journal", FormatError::sqlite(SQLITE_READONLY_ROLLBACK, "attempt to write a readonly database"),
       OtherWriter::Interrupted},
      {"a log that no program has open", FormatError::sqlite(SQLITE_READONLY_RECOVERY, "left by a program"),
       OtherWriter::Interrupted},
      {"read-only", FormatError::sqlite(SQLITE_READONLY, "attempt to write a readonly database"), OtherWriter::None},
      {"damaged", FormatError::sqlite(SQLITE_CORRUPT, "database disk image is malformed"), OtherWriter::None},
      {"the system's busy", FormatError::io(EBUSY), OtherWriter::None},
      {"a lease, read as bytes", FormatError::io(EWOULDBLOCK), OtherWriter::Holding},
      {"a lease, opened by SQLite", FormatError::sqlite(SQLITE_CANTOPEN, "unable to open database file", EWOULDBLOCK),
       OtherWriter::Holding},
      {"a pipe", FormatError(FormatErrorKind::Io, "p is not a regular file").with_file_kind(FileKind::Fifo),
       OtherWriter::None},
      {"a folder where the journal goes",
       FormatError(FormatErrorKind::Io, "j is a directory where the file's journal goes")
           .with_journal_kind(FileKind::Directory),
       OtherWriter::None},
      {"the disk", FormatError::sqlite(SQLITE_CORRUPT, "database disk image is malformed", EIO), OtherWriter::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.other_writer(), c.other_writer);
    // The new kind is NotSqlite in each case, so an answer that depended on the kind instead of
    // the carried cause would fail the checks below.
    const FormatError passed_up = c.error.as(FormatErrorKind::NotSqlite);
    EXPECT_EQ(passed_up.kind(), FormatErrorKind::NotSqlite);
    // The message is built again from the bare payload, not wrapped around the old message. The
    // busy case reads "not an SQLite database: database is locked", with no "SQLite error:" left
    // in the middle.
    EXPECT_EQ(passed_up.message(), "not an SQLite database: " + c.error.payload());
    EXPECT_EQ(passed_up.sqlite_code(), c.error.sqlite_code());
    EXPECT_EQ(passed_up.os_errno(), c.error.os_errno());
    EXPECT_EQ(passed_up.file_kind(), c.error.file_kind());
    EXPECT_EQ(passed_up.journal_kind(), c.error.journal_kind());
    EXPECT_EQ(passed_up.other_writer(), c.other_writer);
  }
  EXPECT_EQ(FormatError::io(EBUSY).os_errno(), EBUSY);
  // Zero stands for no SQLite code, so an error from the system alone cannot be mistaken for one
  // that SQLite reported.
  EXPECT_EQ(FormatError::io(EBUSY).sqlite_code(), 0);
  // An error made without a file kind answers Unknown, which is distinct from Empty, the kind set
  // for a file with no bytes.
  EXPECT_EQ(FormatError(FormatErrorKind::NotTolm, "x").file_kind(), FileKind::Unknown);
}

// A failure says nothing of the document when the file could not be read for a cause outside its bytes;
// what the bytes themselves are (none, no database, a damaged one) is said of the document.
TEST(FormatError, SaysNothingOfTheDocumentWhenTheFileCannotBeRead) {
  struct Case {
    const char* name;
    FormatError error;
    bool says_nothing;
  };
  // The kind alone does not decide. NotSqlite is true for an interrupted write and false for plain
  // text, and Io is true for a missing file and false for bad gzip data. SQLITE_CORRUPT shows it
  // best: with EIO beside it the disk is to blame and the answer is true, without it the page
  // itself is damaged and the answer is false. An empty file is a fact about the bytes, so it is
  // false, unlike a directory or a socket.
  const Case cases[] = {
      {"another program writes it", FormatError::sqlite(SQLITE_BUSY, "database is locked"), true},
      {"its write was cut short", FormatError::sqlite(SQLITE_READONLY_ROLLBACK, "x").as(FormatErrorKind::NotSqlite),
       true},
      {"not there", FormatError::io(ENOENT), true},
      {"the disk, as SQLite answers it", FormatError::sqlite(SQLITE_CORRUPT, "x", EIO).as(FormatErrorKind::NotSqlite),
       true},
      {"a folder in its place", FormatError::io(EISDIR).with_file_kind(FileKind::Directory), true},
      {"a socket in its place", FormatError(FormatErrorKind::Io, "s").with_file_kind(FileKind::Socket), true},
      {"a pipe where its journal goes", FormatError(FormatErrorKind::Io, "j").with_journal_kind(FileKind::Fifo), true},
      {"no bytes", FormatError(FormatErrorKind::NotSqlite, "e").with_file_kind(FileKind::Empty), false},
      {"no database", FormatError(FormatErrorKind::NotSqlite, "t"), false},
      {"gzip that does not inflate", FormatError(FormatErrorKind::Io, "invalid gzip data: x"), false},
      {"too large", FormatError(FormatErrorKind::TooLarge, "x"), false},
      {"a damaged page", FormatError::sqlite(SQLITE_CORRUPT, "database disk image is malformed"), false},
      {"no TOLM schema", FormatError(FormatErrorKind::NotTolm, "x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.says_nothing_of_document(), c.says_nothing);
  }
}

// fail names no value type, yet its result converts to Result<int>, so a function can return it
// whatever it would return on success.
TEST(FormatError, FailBuildsTheErrorBranch) {
  Result<int> result = fail(FormatErrorKind::NotFound, "the file has no document row");
  // ASSERT stops the test here, because error() may only be read when the result holds no value.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), FormatErrorKind::NotFound);
  EXPECT_EQ(result.error().message(), "not found: the file has no document row");
}

// The limits are powers of two: 2^29 bytes (512 MiB) for a SQLite length, 2^32 (4 GiB) for
// inflated data and 2^28 (256 MiB) for the vector cache. The second does not fit in 32 bits, so
// its field has to be wider than that.
TEST(OpenLimits, DefaultsAndLenientForm) {
  OpenLimits limits = default_open_limits();
  EXPECT_TRUE(limits.known_extensions.empty());
  EXPECT_EQ(limits.max_sqlite_length, 536870912u);
  EXPECT_EQ(limits.max_inflated_bytes, 4294967296u);
  EXPECT_EQ(limits.vector_cache_bytes, 268435456u);
  EXPECT_FALSE(limits.skip_extension_check);

  // Being lenient lifts only the extension check; the three size limits must stay equal to the
  // defaults, so a file opened this way is still bounded in the same way.
  OpenLimits lenient = lenient_open_limits();
  EXPECT_TRUE(lenient.skip_extension_check);
  EXPECT_EQ(lenient.max_sqlite_length, limits.max_sqlite_length);
  EXPECT_EQ(lenient.max_inflated_bytes, limits.max_inflated_bytes);
  EXPECT_EQ(lenient.vector_cache_bytes, limits.vector_cache_bytes);
}

}  // namespace
}  // namespace tolm::format
