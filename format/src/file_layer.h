#pragma once
// SQLite's default file layer as the library sets it up: how it opens files (never waiting for a pipe's writer
// or, unless asked, for another program's lease) and what it refused. Below every use of SQLite in the library:
// the connections (sqlite.h), a document file read as bytes (document_file.h) and the rule of how long a
// document's path may be (path_limit.h).

#include <filesystem>
#include <optional>
#include <string>

#include "tolm/format/error.h"

struct sqlite3_vfs;

namespace tolm::format {

// Sets SQLite up once for the process; called before anything of the library starts SQLite.
// - SQLite counts every allocation under one process-wide mutex unless told otherwise before it starts; the
//   library never reads those counts, and threads that search several documents at once would queue on that
//   mutex for each of the full-text index's many small allocations. Once SQLite has started (someone else in
//   the process used it first) the setting can no longer change, and is left.
// - No file SQLite's unix layer opens ever waits for a pipe's writer (its system call "open" is replaced):
//   what stands at the name is first opened as a place only (O_PATH) and looked at through that descriptor;
//   what is neither a regular file nor a directory (a named pipe, a device, a socket), other than the devices
//   the layer opens for itself (/dev/urandom, /dev/null), is refused, the open failing with ENXIO, and a
//   symbolic link (the layer opens none) with ELOOP. So a named pipe put in the place of a document, of its
//   journal (which SQLite opens to see whether a write was cut short, at the start of every read), of its
//   write-ahead log or shared memory is refused at once, where opening it would wait for a writer without end
//   and reading it fail with "Illegal seek" once one came. What was refused is kept for the thread
//   (`refused_open`). A regular file or a directory is then opened as the very file looked at (through
//   /proc/self/fd) the way the layer asked, but without waiting: a file under another program's lease (a
//   Samba oplock, an NFS delegation) fails at once with EWOULDBLOCK (`OtherWriter::Holding`), the holder
//   told to let go, where waiting would hold the caller until it does or the system's lease-break time runs
//   out (45 s as a rule); the file opens once the holder has let go.
//   Where /proc cannot be read (a chroot, some sandboxes), the name is opened again without waiting and what
//   it opens looked at, what the open cannot open refused as it is (a socket, a link). A file the layer creates
//   that is not there yet is created alone (O_EXCL), never through a link that leads nowhere, within a few tries.
void configure_sqlite_once();

// While an object lives, the layer's opens on this thread of a regular file or a directory, once looked at (see
// `configure_sqlite_once`), wait for another program's lease on it: the system lets such an open through the
// moment the holder lets go, or once its lease-break time has run out. Where /proc cannot be read they do not
// wait even so (the name opened again could lead to a named pipe by then). Only for a thread that may wait that
// long and holds nothing another needs meanwhile.
class WaitingForLeaseHolder {
 public:
  WaitingForLeaseHolder();
  ~WaitingForLeaseHolder();
  WaitingForLeaseHolder(const WaitingForLeaseHolder&) = delete;
  WaitingForLeaseHolder& operator=(const WaitingForLeaseHolder&) = delete;

 private:
  bool before_;
};

// For tests (tolm_format_testing): the system's "open" with which the layer's open (see `configure_sqlite_once`)
// makes its own opens, looks and re-opens through /proc alike; null puts the system's back. Answers the one in
// place before. Called while no other thread opens a file through the layer.
using OpenCall = int (*)(const char*, int, int);
OpenCall replace_system_open(OpenCall open);

// A file SQLite's layer refused to open (see `configure_sqlite_once`): its name as the layer opened it, and
// what it was.
struct RefusedOpen {
  std::string path;
  FileKind kind = FileKind::Unknown;
};
// The last file the layer refused to open on this thread since `forget_refused_open` was last called on it.
std::optional<RefusedOpen> refused_open();
void forget_refused_open();

// The refusal of the file at `path` for what stands there, of the kind `kind`: `Io` "{path} is not a regular
// file", or, for a symbolic link put at the name links had led to as the file was opened, "{path} became a
// symbolic link as it was opened"; with its `FormatError::file_kind`.
FormatError not_regular_file(const std::filesystem::path& path, FileKind kind);

// SQLite's default file layer, set up (`configure_sqlite_once`); null when SQLite has none.
sqlite3_vfs* default_file_layer();

}  // namespace tolm::format
