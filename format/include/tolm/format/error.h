#pragma once
// The one error type of the format library, and the limits every open takes.
//
// Error convention for the whole library: every fallible operation returns
// `std::expected<T, FormatError>` (alias `Result<T>`); no exception crosses the library boundary, nothing
// is logged or retried, and partial state is dropped on failure. Operations that cannot fail return plain
// values. Callers outside the library show only `FormatError::message()`, which is part of the program's
// visible behaviour: each kind prints through one fixed English template.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolm::format {

// The fifteen kinds of failure, in this fixed order (the validator maps each kind to an issue code).
// Template of each display text in the comment; "{}" is the payload text.
enum class FormatErrorKind : std::uint8_t {
  Io,                        // "I/O error: {}"   payload: the OS error, e.g. "No such file or directory (os error 2)"
  Sqlite,                    // "SQLite error: {}"   payload: SQLite's message as the SQLite wrapper renders it
  Json,                      // "JSON error: {}"   payload: the JSON reader's or writer's message
  NotSqlite,                 // "not an SQLite database: {}"
  NotTolm,                   // "not a supported TOLM file: {}"
  UnsafeSchema,              // "unsafe schema: {}"
  UnknownRequiredExtension,  // "unknown required extension: {}"   payload: the extension's name
  TooLarge,                  // "too large: {}"
  InvalidAnchor,             // "invalid anchor: {}"
  InvalidAnchorUri,          // "invalid anchor URI: {}"   (raised by no operation; kept for the mapping)
  Vector,                    // "vector error: {}"
  NotFound,                  // "not found: {}"
  InvalidData,               // "invalid data: {}"
  Signature,                 // "signature error: {}"
  Http,                      // "HTTP error: {}"   (raised by no operation; kept for the mapping)
};

// Number of kinds; `FormatErrorKind` values run from 0 to `format_error_kind_count - 1`.
inline constexpr std::size_t format_error_kind_count = 15;

// The kind's name as written in code, e.g. "NotTolm".
std::string_view format_error_kind_name(FormatErrorKind kind);

// The text of an operating-system error number as the format shows it: the system's fixed English
// description, " (os error ", the number and ")" — "No such file or directory (os error 2)". Does not
// depend on the process locale.
std::string os_error_text(int errnum);

// The kind of file met where a document file was expected, when it is why opening failed: `Empty` is a
// regular file of no bytes; `Regular` any other regular file; the others are no regular file at all, a
// `SymbolicLink` being a link met where the file was opened (it is opened under the name links lead to, which
// a link put there as it was opened no longer is).
enum class FileKind : std::uint8_t {
  Unknown,
  Regular,
  Empty,
  Directory,
  Fifo,
  CharacterDevice,
  BlockDevice,
  Socket,
  SymbolicLink,
};

// What another program's write has to do with a failure to read a document file: nothing (`None`); it is
// under way (`Writing`: the program holds the file, or its write-ahead log holds changes the file does not
// have yet, or the file changed while it was read); or it was cut short, and the journal it left beside the
// file waits for that program, or any SQLite program that may write there, to roll it back, or the write-ahead
// log it left, which no program has open any more, waits for one to fold it into the file (`Interrupted`); or
// another program holds a lease on the file (`Holding`: a file server for a client that may be writing it, a
// Samba oplock, an NFS delegation), which an open would wait for: the open was refused at once, the holder has
// been told to let go, and the file opens once it has (within the system's lease-break time).
// In none of the last three cases does the failure say anything of the document itself.
enum class OtherWriter : std::uint8_t { None, Writing, Interrupted, Holding };

// A failure of the format library. A value type that owns its text; cheap to move.
//
// Beside its kind and text it keeps its cause as it was met, for callers to decide on (never on the text):
// SQLite's extended result code, the system's error number and the kind of file. A failure passed up under
// another kind (`as`) keeps them.
//
// Thread-safety: distinct objects may be used from distinct threads.
class FormatError {
 public:
  FormatError(FormatErrorKind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  // `Io` from an errno value (payload `os_error_text(errnum)`) or from a std::error_code of the system
  // or generic category; a code of another category keeps its own message.
  static FormatError io(int errnum);
  static FormatError io(std::error_code code);
  // `Sqlite` with SQLite's extended result code `sqlite_code` and the text `payload`; `os_errno` is the
  // system's error number behind it, when SQLite met one (see `os_errno()`).
  static FormatError sqlite(int sqlite_code, std::string payload, int os_errno = 0);
  // `Io` for a path longer than SQLite's file layer takes (`limit` bytes, links resolved): its `os_errno` is
  // ENAMETOOLONG and its `path_limit` `limit`.
  static FormatError path_too_long(std::string payload, std::size_t limit);

  FormatErrorKind kind() const { return kind_; }

  // The same failure under the kind `kind` (recognition reports an unreadable schema as `NotSqlite`), its
  // payload and cause kept.
  FormatError as(FormatErrorKind kind) const;
  // This failure with the kind of file that caused it.
  FormatError with_file_kind(FileKind file_kind) &&;
  // This failure with the kind of file met where SQLite keeps the document's journal or log, which caused it.
  FormatError with_journal_kind(FileKind journal_kind) &&;
  // This failure as damage of the file's own bytes met outside SQLite: a gzip wrapping cut short (a download that
  // stopped) or whose compressed data is damaged (see `damaged`).
  FormatError with_damaged_bytes() &&;
  // This failure as the damage of the file's bytes (`damaged`): SQLite's SQLITE_CORRUPT as its code, for a row the
  // library met that no SQLite writer can have left (a NULL in a column the file's schema declares NOT NULL),
  // which SQLite does not look for as it reads.
  FormatError as_damage() &&;

  // The system's error number behind the failure: that of an `Io` made from an operating-system error (`io`),
  // or of a failure of SQLite's own reading or opening of a file (SQLITE_IOERR_*, SQLITE_CANTOPEN, and
  // SQLITE_CORRUPT made of a read the disk failed); 0 for every other failure.
  int os_errno() const { return os_errno_; }
  // A failure that came from SQLite: its extended result code (SQLITE_BUSY, SQLITE_READONLY_ROLLBACK...), as
  // SQLite gave it or as the library met the same condition itself; 0 for every other failure.
  int sqlite_code() const { return sqlite_code_; }
  // The kind of file met where a document file was expected, when that is why it failed; else `Unknown`.
  FileKind file_kind() const { return file_kind_; }
  // When the failure is a path longer than SQLite's file layer takes (`path_too_long`): the most bytes, links
  // resolved, it takes in a database's path; else 0.
  std::size_t path_limit() const { return path_limit_; }
  // The kind of file met where SQLite keeps the rollback journal of a document file, or the write-ahead log of
  // one in WAL mode (beside it), when that is why it failed: a directory, a named pipe, a socket or a device,
  // which SQLite cannot read as one; else `Unknown`.
  FileKind journal_kind() const { return journal_kind_; }
  // What another program's write has to do with the failure, as its SQLite code says: `Writing` for SQLite's
  // busy codes, `Interrupted` for a hot journal that a read-only connection may not roll back
  // (SQLITE_READONLY_ROLLBACK) or a write-ahead log that none may fold into the file (SQLITE_READONLY_RECOVERY);
  // `Holding` when the system's error number is EWOULDBLOCK, its answer to an open that does not wait of a
  // file under another program's lease (every file the library opens is a regular one, opened so).
  OtherWriter other_writer() const;
  // Whether the document file's own bytes are incomplete or damaged: a database that SQLite finds so,
  // SQLITE_CORRUPT or SQLITE_NOTADB (the file starts with SQLite's header: without it, the failure is `NotSqlite`
  // with no SQLite code), or a gzip wrapping that ends inside a member or whose compressed data does not inflate
  // after a sound member header (`with_damaged_bytes`), with no failure of the system behind it (`os_errno` 0: a
  // read the disk failed is no damage). So a file cut short (shorter than its header says, as a download that
  // stopped), plain or gzip-wrapped, or with pages overwritten, whatever kind the failure was passed up under
  // (`as`); and a row no SQLite writer leaves (`as_damage`). Bytes that are no gzip data at all, after the gzip
  // magic, are not damage but no document.
  bool damaged() const;
  // Whether the failure says nothing of the document the file holds, only that the file cannot be read now or
  // here: another program's write is in the way (`other_writer`), the system failed (`os_errno`: the file is
  // not there or may not be read, the disk failed, its path is too long: `path_limit`), or what stands where the file or its journal should be is
  // no regular file (`file_kind` a directory, pipe, device or socket; `journal_kind`). False for what the
  // file's bytes say: an empty file, data that is no database or does not inflate, a database that is not a
  // TOLM document, one too large.
  bool says_nothing_of_document() const;

  // The payload text, without the kind's prefix ("SQLite database without the TOLM schema").
  const std::string& payload() const { return payload_; }

  // The display text: the kind's template with the payload in place of "{}"
  // ("not a supported TOLM file: SQLite database without the TOLM schema").
  std::string message() const;

  // Equal kind and payload (the cause is not compared: the number behind an `Io` text is that text's).
  friend bool operator==(const FormatError& a, const FormatError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  FormatErrorKind kind_;
  std::string payload_;
  int os_errno_ = 0;
  int sqlite_code_ = 0;
  FileKind file_kind_ = FileKind::Unknown;
  FileKind journal_kind_ = FileKind::Unknown;
  std::size_t path_limit_ = 0;
  bool damaged_bytes_ = false;
};

// The library's result type.
template <class T>
using Result = std::expected<T, FormatError>;

// Shorthand for the failure branch: `return fail(FormatErrorKind::NotTolm, "...");`
inline std::unexpected<FormatError> fail(FormatErrorKind kind, std::string payload) {
  return std::unexpected<FormatError>(std::in_place, kind, std::move(payload));
}
inline std::unexpected<FormatError> fail(FormatError error) {
  return std::unexpected<FormatError>(std::move(error));
}

// Options every open takes (connecting a path or bytes, recognising the document). Plain value; the member
// defaults are those of opening a document file for reading (`default_open_limits()`).
class VectorBudget;  // search.h

struct OpenLimits {
  // Extensions the caller understands: a current-generation file that declares a required extension not
  // in this list is refused (`UnknownRequiredExtension`), unless `skip_extension_check` is set.
  std::vector<std::string> known_extensions;
  // SQLite's length limit (largest string or blob), in bytes, set on every opened connection; clamped to
  // 2147483647 when applied.
  std::uint64_t max_sqlite_length = 536870912;  // 512 MiB
  // Largest size in bytes a gzip-wrapped file may inflate to (beyond it: `TooLarge`).
  std::uint64_t max_inflated_bytes = 4294967296;  // 4 GiB
  // Byte budget of stored vector data (blobs as stored) that one Reader may keep cached.
  std::uint64_t vector_cache_bytes = 268435456;  // 256 MiB
  // When given, a budget that the Reader's cached vectors count against as well, shared with the other
  // Readers opened with it (so that many open documents keep no more vectors than that in all).
  std::shared_ptr<VectorBudget> shared_vector_budget;
  // When not zero, the most bytes of the file's pages the Reader's connection caches (rounded down to whole
  // KiB); zero leaves SQLite's own bound. Pages read once, such as those of a vector table read into the
  // vector cache, then take no more memory than that while they are read.
  std::uint64_t page_cache_bytes = 0;
  // When true, unknown required extensions do not refuse the file.
  bool skip_extension_check = false;
};

// The limits of opening a document for reading: no known extensions, 512 MiB, 4 GiB, 256 MiB, check on.
OpenLimits default_open_limits();

// The limits of validating a path and of re-opening freshly written bytes: the same numbers, with
// `skip_extension_check` set.
OpenLimits lenient_open_limits();

}  // namespace tolm::format
