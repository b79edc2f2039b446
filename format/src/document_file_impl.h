#pragma once
// What the library itself does with a `DocumentFile` beyond reading it (not installed): holding SQLite's
// shared lock on it, as SQLite's own readers take it, through the same file layer.

#include "tolm/format/document_file.h"

namespace tolm::format {

// Takes SQLite's shared lock on the file, as a connection of SQLite's that begins to read it takes it: while it
// is held no program commits to the file in rollback-journal mode, changes its journal mode, or, closing the
// last connection of a file in WAL mode, folds the log into the file and removes it. Does not wait: another
// program that holds the file to write it (or is about to) gives `Sqlite` SQLITE_BUSY "database is locked".
// Other failures: `Sqlite` with SQLite's code and text. The lock is let go of with `unlock_file`, or when the
// file is closed.
Result<void> lock_file_shared(DocumentFile& file);
void unlock_file(DocumentFile& file);

}  // namespace tolm::format
