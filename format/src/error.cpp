/*
 * Builds the error values of the format library and answers questions about their cause. The `io`,
 * `sqlite` and `path_too_long` factories store a kind, a payload and the raw OS or SQLite codes,
 * and the rvalue-qualified methods then add facts to a temporary. `other_writer`, `damaged` and
 * `says_nothing_of_document` decide from those stored codes and facts, not from the kind or the
 * text. `message` joins the kind's prefix from one table with the payload.
 */
#include "tolm/format/error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

namespace tolm::format {
namespace {

struct KindText {
  std::string_view name;
  std::string_view prefix;
};

// Indexed by the kind's value; the order is that of `FormatErrorKind`.
constexpr std::array<KindText, format_error_kind_count> kind_texts{{
    {"Io", "I/O error: "},
    {"Sqlite", "SQLite error: "},
    {"Json", "JSON error: "},
    {"NotSqlite", "not an SQLite database: "},
    {"NotTolm", "not a supported TOLM file: "},
    {"UnsafeSchema", "unsafe schema: "},
    {"UnknownRequiredExtension", "unknown required extension: "},
    {"TooLarge", "too large: "},
    {"InvalidAnchor", "invalid anchor: "},
    {"InvalidAnchorUri", "invalid anchor URI: "},
    {"Vector", "vector error: "},
    {"NotFound", "not found: "},
    {"InvalidData", "invalid data: "},
    {"Signature", "signature error: "},
    {"Http", "HTTP error: "},
}};

// `at` checks the range, so a kind value outside the table throws `std::out_of_range` instead of
// reading past its end.
const KindText& kind_text(FormatErrorKind kind) { return kind_texts.at(static_cast<std::size_t>(kind)); }

}  // namespace

std::string_view format_error_kind_name(FormatErrorKind kind) { return kind_text(kind).name; }

std::string os_error_text(int errnum) {
  // strerrordesc_np gives the untranslated text: strerror would follow the locale GTK sets.
  const char* description = strerrordesc_np(errnum);
  // The description is null for a number glibc does not know. Number 2 gives "No such file or
  // directory (os error 2)".
  std::string text = description ? description : fmt::format("Unknown error {}", errnum);
  return fmt::format("{} (os error {})", text, errnum);
}

FormatError FormatError::io(int errnum) {
  FormatError error(FormatErrorKind::Io, os_error_text(errnum));
  error.os_errno_ = errnum;
  return error;
}

FormatError FormatError::io(std::error_code code) {
  // Only these two categories carry errno values on Linux; a code of another category keeps its
  // message but leaves `os_errno_` unset here.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return io(code.value());
  }
  return {FormatErrorKind::Io, code.message()};
}

FormatError FormatError::sqlite(int sqlite_code, std::string payload, int os_errno) {
  FormatError error(FormatErrorKind::Sqlite, std::move(payload));
  error.sqlite_code_ = sqlite_code;
  error.os_errno_ = os_errno;
  return error;
}

FormatError FormatError::path_too_long(std::string payload, std::size_t limit) {
  FormatError error(FormatErrorKind::Io, std::move(payload));
  error.os_errno_ = ENAMETOOLONG;
  error.path_limit_ = limit;
  return error;
}

// Only the kind changes, and with it the message prefix: the copy keeps its codes, so
// `other_writer` and `damaged` answer as before.
FormatError FormatError::as(FormatErrorKind kind) const {
  FormatError error = *this;
  error.kind_ = kind;
  return error;
}

FormatError FormatError::with_file_kind(FileKind file_kind) && {
  file_kind_ = file_kind;
  return std::move(*this);
}

FormatError FormatError::with_journal_kind(FileKind journal_kind) && {
  journal_kind_ = journal_kind;
  return std::move(*this);
}

FormatError FormatError::with_damaged_bytes() && {
  damaged_bytes_ = true;
  return std::move(*this);
}

// Replaces the SQLite code but leaves `os_errno_`, so `damaged` still returns false if an OS error
// is recorded.
FormatError FormatError::as_damage() && {
  sqlite_code_ = SQLITE_CORRUPT;
  return std::move(*this);
}

OtherWriter FormatError::other_writer() const {
  // The primary code is the low byte of an extended one.
  if ((sqlite_code_ & 0xFF) == SQLITE_BUSY) return OtherWriter::Writing;
  // These are extended codes and need the full value: masked to the low byte, both would be plain
  // SQLITE_READONLY.
  if (sqlite_code_ == SQLITE_READONLY_ROLLBACK || sqlite_code_ == SQLITE_READONLY_RECOVERY) {
    return OtherWriter::Interrupted;
  }
  if (os_errno_ == EWOULDBLOCK) return OtherWriter::Holding;
  return OtherWriter::None;
}

bool FormatError::damaged() const {
  const int primary = sqlite_code_ & 0xFF;
  // A recorded OS error rules out damage, whatever the SQLite code. The mask lets extended codes
  // count: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xFF is 11, SQLITE_CORRUPT.
  return os_errno_ == 0 && (damaged_bytes_ || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

bool FormatError::says_nothing_of_document() const {
  if (other_writer() != OtherWriter::None || os_errno_ > 0 || journal_kind_ != FileKind::Unknown) return true;
  switch (file_kind_) {
    case FileKind::Directory:
    case FileKind::Fifo:
    case FileKind::CharacterDevice:
    case FileKind::BlockDevice:
    case FileKind::Socket:
    case FileKind::SymbolicLink: return true;
    case FileKind::Unknown:
    case FileKind::Regular:
    case FileKind::Empty: break;
  }
  return false;
}

std::string FormatError::message() const {
  std::string text(kind_text(kind_).prefix);
  text += payload_;
  return text;
}

OpenLimits default_open_limits() { return OpenLimits{}; }

OpenLimits lenient_open_limits() {
  OpenLimits limits;
  limits.skip_extension_check = true;
  return limits;
}

}  // namespace tolm::format
