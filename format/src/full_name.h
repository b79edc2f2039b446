#pragma once
// The full name under which SQLite's file layer opens a document file (see path_limit.h), for the library's
// own opens: the document file read as bytes (document_file.h) and the database connection (sqlite.h).

#include <filesystem>
#include <string>

#include "tolm/format/error.h"

namespace tolm::format {

// The full name of the existing file at `path`, links resolved as SQLite's file layer resolves them, when the
// layer opens a document under it. Failures: a full name longer than `document_path_limit`,
// `document_path_too_long`, or "more than 4095 bytes" for one longer than the system resolves at all
// (PATH_MAX), both `FormatError::path_too_long`; the system's failure to resolve it (`Io` with its text and
// number).
Result<std::string> document_full_name(const std::filesystem::path& path);

}  // namespace tolm::format
