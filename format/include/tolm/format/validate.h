#pragma once
// The validator: checks one TOLM file against the format's rules and answers with a report of coded issues
// (validation_report.h). Validation never fails: a file that cannot be opened gets one issue, a check that
// cannot run is skipped, and every problem found becomes an issue.
//
// The checks run in a fixed order: the schema, the generation, the column and meta discovery and the version
// (each of these four stops validation when it fails); for a generation-4 file only its tables and unsafe
// objects; for generation 5 the container and version, unsafe objects, required tables and columns, meta
// keys, the documents row, required extensions, units (positions, count, anchors), fragment and figure
// anchors, spaces, vectors, the full-text index, blob digests, the content hash and signature (only while no
// error has been found), matter and folio continuity, and the profile words.
//
// The file is read through a hardened read-only connection, inside one read transaction that lasts the whole
// validation (so every check sees one state of the file, and another program's commit waits for the end),
// and the full-text integrity check runs on a private copy (SQLite's own temporary file, never named, filled
// page by page) hardened the same way except that it accepts the check's INSERT: nothing a file holds
// (triggers, views, untrusted schema functions) runs while it is validated, and the check never holds the
// whole file in memory.
//
// Thread-safety: each call opens its own connection and shares nothing, so files may be validated on
// several threads at once.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tolm/format/document_file.h"
#include "tolm/format/error.h"
#include "tolm/format/reader.h"
#include "tolm/format/validation_report.h"

namespace tolm::format {

// Validates the file at `path`. It is opened with `lenient_open_limits()` (no extension check); when that
// fails, the report holds one error whose code is `opening_issue_code` of the failure, whose message is the
// failure's display text and whose `where` is the path, with no version and an empty profile.
ValidationReport validate_path(const std::filesystem::path& path);

// As `validate_path`, except when the file cannot be read for a reason that says nothing of the document
// (`FormatError::says_nothing_of_document`): another program holds the file while it writes it, or left a
// write of its own interrupted beside it; the system fails to open or read it (not there, not to be read, a
// failure of the disk); a directory, pipe, device or socket stands where the file or its journal should be.
// Then that failure, never a report that would call the file invalid.
// When `file` is given it is set to the file checked, as it was once opened (see `Reader::file_identity`;
// none when the file could not be opened, or its name no longer led to it then).
Result<ValidationReport> try_validate_path(const std::filesystem::path& path,
                                           std::optional<FileIdentity>* file = nullptr);

// Validates a gzip-wrapped file already inflated into a file by `inflate_document` (reader.h), reading the
// image from disk; the report is the one `validate_path` gives for `file.source`.
ValidationReport validate_inflated(const InflatedFile& file);

// The report `validate_path` gives for `path` when opening it fails with `error` (as `inflate_document` may).
ValidationReport validate_failed_opening(const std::filesystem::path& path, const FormatError& error);

// The issue code of a failure to open: NotTolm E002, UnsafeSchema E020, UnknownRequiredExtension E060,
// InvalidAnchor E040, Vector E030, every other kind E001.
std::string_view opening_issue_code(FormatErrorKind kind);

}  // namespace tolm::format
