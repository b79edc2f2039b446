#pragma once
// How long a document file's path may be: the one rule for every road that opens a document, and for a caller
// about to make one in a folder of its own. SQLite's file layer opens a database only under its full name (its
// path with its links resolved, the way the layer resolves them), and only when that name and its journal's
// ("-journal" added, 8 bytes more) fit the layer's names (512 bytes): what no connection of SQLite's can open
// is refused alike, however the document is wrapped, before SQLite is asked.
//
// Thread-safety: every function may be called from any thread at once.

#include <cstddef>
#include <filesystem>

#include "tolm/format/error.h"

namespace tolm::format {

// The most bytes a document's full name may hold for SQLite's file layer to open it: 504.
std::size_t document_path_limit();

// The refusal of a document at `path` whose full name is `length` bytes long, more than `document_path_limit`:
// `Io` "{path} is too long a path for SQLite's file layer: {length} bytes with its links resolved, where it
// takes at most 504" (`FormatError::path_too_long`), as every road that opens it refuses it.
FormatError document_path_too_long(const std::filesystem::path& path, std::size_t length);

// A file not made yet, as SQLite's file layer would name it: its folder's full name, its own full name's
// length in bytes (the folder's, "/" and the file's name), and whether the layer opens a document under it
// (that length is at most `document_path_limit`).
struct FullName {
  std::filesystem::path folder;
  std::size_t length = 0;
  bool opens = false;
};

// The full name a file named with `name_length` bytes would have in the folder `folder`: the same verdict for
// every name of that length, whatever it holds. Failures: `Io` with the system's text (and number) when the
// folder's full name cannot be made: it may not be looked into, its links lead round in a circle (ELOOP), or
// it is longer than the system resolves at all (ENAMETOOLONG).
Result<FullName> full_name_in(const std::filesystem::path& folder, std::size_t name_length);

}  // namespace tolm::format
