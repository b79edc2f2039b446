#pragma once
// The file layer under read-only document connections (not installed).
//
// SQLite's own unix layer keeps every open database file of the process in one list, which it walks under a
// process-wide mutex each time a file is opened: it must, because a classic POSIX lock belongs to the process
// and closing any descriptor of a file drops all of them. A library search keeps a thousand documents open,
// and walking that list grew to a noticeable share of the first search. This layer reads a database file
// through a descriptor of its own and takes SQLite's locks as open-file-description locks, which belong to
// that descriptor alone: no list, no shared mutex, and closing one connection's file leaves every other
// connection's locks in place. Those locks sit on the same bytes as SQLite's and conflict with classic locks,
// also within this process, so a writer in any process that uses SQLite's own layer is kept out exactly as
// before (and keeps this reader out while it writes).
//
// Only main database files opened read-only are served here; anything else (journals, temporary files, a
// file opened for writing) goes to SQLite's default layer. A file in WAL mode cannot be read through this
// layer (it offers no shared memory); documents never open one from disk.

namespace tolm::format {

// The name to pass to sqlite3_open_v2 for this layer, registered (not as the default) on first use. Answers
// null when it could not be registered, or the system takes no open-file-description locks; SQLite's default
// layer is then the one to use.
const char* read_only_file_layer();

}  // namespace tolm::format
