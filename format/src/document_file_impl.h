#pragma once
// What the library itself does with a `DocumentFile` beyond reading it (not installed): holding SQLite's
// shared lock on it, as SQLite's own readers take it, through the same file layer; and the kind of a file met
// where a document's file should be.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "tolm/format/document_file.h"

struct sqlite3_file;

namespace tolm::format {

// The identity of the file SQLite's file layer has open as `file`, which it opened under `name` (the full
// name, links resolved, as the layer keeps it): the file at `name` as it is looked at once the layer has
// confirmed that `name` still leads to the file it holds (the inode it took when it opened the file). None
// when it no longer does, or when `name` cannot be looked at.
std::optional<FileIdentity> open_file_identity(sqlite3_file* file, const char* name);

// Takes SQLite's shared lock on the file, as a connection of SQLite's that begins to read it takes it: while it
// is held no program commits to the file in rollback-journal mode, changes its journal mode, or, closing the
// last connection of a file in WAL mode, folds the log into the file and removes it. Does not wait: another
// program that holds the file to write it (or is about to) gives `Sqlite` SQLITE_BUSY "database is locked".
// Other failures: `Sqlite` with SQLite's code and text. The lock is let go of with `unlock_file`, or when the
// file is closed.
Result<void> lock_file_shared(DocumentFile& file);
void unlock_file(DocumentFile& file);

// The kind of file of the mode `mode` (a `stat` answer's `st_mode`); `Empty` is never answered.
FileKind file_kind_of(mode_t mode);

}  // namespace tolm::format
