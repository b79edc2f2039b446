#pragma once
// Turning a document file or a byte buffer into a hardened, read-only SQLite connection: the first of the two
// steps of opening a document (the second, recognition, is `open_connection` in reader.h).
//
// Every connection made here is read-only and hardened (`harden_connection`): triggers and views do not run,
// extensions cannot be loaded, no database can be attached, memory mapping is off, cell sizes are checked,
// strings and blobs are bounded by the length limit, and any statement that would write fails.
//
// Files may come gzip-wrapped (one or more gzip members, inflated in memory up to
// `OpenLimits::max_inflated_bytes`) or in WAL mode (the main file read whole into memory under the same
// bound; a write-ahead log beside it is never read, and while it holds anything the file is refused: as busy
// while a program has it open, else as a write cut short).
// Everything else is opened by path. The file is read for these checks through SQLite's own file layer
// (document_file.h), so that opening a document never drops the locks another connection of the process
// holds on it. Inflated output is
// checked for the SQLite header as soon as its first 100 bytes are out, and the image grows by bounded steps
// that never pass the cap: a stream that expands without end costs at most the cap, one without the header
// almost nothing. Images held in memory are handed to SQLite without a copy.
//
// All functions are thread-safe; the connections they return are used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "sqlite.h"
#include "tolm/format/bytes.h"
#include "tolm/format/document_file.h"
#include "tolm/format/error.h"

namespace tolm::format {

// A connection to a document file, as `connect_path` makes it.
struct PathConnection {
  Connection connection;
  // True when the file began with the gzip magic bytes 0x1F 0x8B and was inflated.
  bool gzip_wrapped = false;
  // The path as the caller gave it.
  std::filesystem::path path;
  // The file opened, or read into memory, as it was once opened or read (`DocumentFile::identity`): none when
  // its name no longer led to it by then.
  std::optional<FileIdentity> file;
};

// Opens the file at `path`, which must be a regular file once symbolic links are followed (a named pipe, a
// device or a socket is refused without blocking):
// - gzip (first two bytes 0x1F 0x8B): inflated and handed to `connect_bytes`; `gzip_wrapped` is true.
// - otherwise fewer than 100 bytes, or no SQLite magic: `NotSqlite` "{path} does not start with the SQLite
//   header" (`FileKind::Empty` for a file of no bytes).
// - WAL mode (header byte 18 or 19 equal to 2): read whole into memory under SQLite's shared lock and handed
//   to `connect_bytes`; a file larger than `max_inflated_bytes` fails with `TooLarge` "file in WAL mode is
//   larger than {} bytes". Never a mix of two states of the file, nor one that lacks changes committed to the
//   log beside it: `Sqlite` SQLITE_BUSY "database is locked" while another program holds the file to write
//   it; SQLITE_BUSY "the write-ahead log beside the file holds changes not in it yet" while the log beside it
//   (where SQLite looks for it, beside the file links lead to) is not empty and a program has the file open
//   (holds one of SQLite's locks on the shared-memory file beside it; a connection of this process counts);
//   SQLITE_BUSY_SNAPSHOT "the file changed while it was read" when the file or its log changed meanwhile
//   (`FormatError::other_writer` is `Writing` for all three). Before the log's holders are asked, a log that is
//   not empty beside a shared-memory file that is no regular file (where no program can have the file open)
//   is refused for it: `Io` "{shm} is not a regular file where the file's shared memory goes" (or "is a
//   directory"), with its `FormatError::journal_kind`. A log that is not empty while no program has the
//   file open was left by a write cut short: SQLITE_READONLY_RECOVERY "the write-ahead log beside the file holds
//   changes left by a program that no longer has it open" (`Interrupted`). But first, when what stands where
//   the log goes is no regular file (a directory, which would read as a log that holds changes, a pipe, a
//   socket, a device): `Io` "{log} is a directory where the file's write-ahead log goes" or "{log} is not a
//   regular file where the file's write-ahead log goes", with its `FormatError::journal_kind`.
// - otherwise opened read-only by SQLite and hardened; but first refused when what stands where SQLite keeps
//   the file's journal (the path followed by "-journal", beside the file links lead to) is a directory, a
//   named pipe, a socket or a device, which SQLite would fail to read, or wait on without end: `Io` "{journal}
//   is a directory where the file's journal goes" or "{journal} is not a regular file where the file's
//   journal goes", with its `FormatError::journal_kind`.
// Failures: `Io` for opening or reading the file (a path holding a NUL byte: "file name contained an
// unexpected NUL byte"; a directory: the system's EISDIR text; any other file that is not regular, also one
// put in its place as it is opened: "{path} is not a regular file", each with its `FileKind`, and a symbolic
// link put there as it is opened, "{path} became a symbolic link as it was opened"; a path too long
// for SQLite's file layer, as `DocumentFile::open` refuses it; memory for an image that cannot be had: the
// system's ENOMEM text) and for gzip
// data that does not inflate ("invalid gzip data: {reason}"); `TooLarge` "gzip input expands beyond {} bytes"
// as soon as the inflated size exceeds `max_inflated_bytes`; `NotSqlite` "data does not start with the SQLite
// header" for inflated output without it; `Sqlite`.
Result<PathConnection> connect_path(const std::filesystem::path& path, const OpenLimits& limits);

// `connect_path`, except that a file that starts with the gzip magic is left unopened: none is answered (its
// caller inflates it with `inflate_path`). Every other file is opened, or refused, as `connect_path` does.
Result<std::optional<PathConnection>> connect_path_unless_gzip(const std::filesystem::path& path,
                                                               const OpenLimits& limits);

// Inflates the gzip-wrapped document file at `path` into the file open for writing as `image` (emptied first,
// written from its start) instead of memory, with the checks and failures of `connect_path` (the SQLite
// header as soon as the first 100 bytes are out, one more gzip layer, `TooLarge` past `max_inflated_bytes`);
// a WAL-mode image is written in rollback-journal mode. Only one buffer of 1 MiB is held. Not gzip-wrapped,
// with nothing written, when the file does not start with the gzip magic. A failed write is `Io` with the
// system's text.
Result<InflatedSource> inflate_path(const std::filesystem::path& path, int image, const OpenLimits& limits);

// A hardened read-only connection on the file `image` that `inflate_path` wrote for the document `path`,
// which SQLite reads from disk: `gzip_wrapped` true and the path `path`. Failures: `Sqlite`.
Result<PathConnection> connect_inflated(const std::filesystem::path& path, const std::filesystem::path& image,
                                        const OpenLimits& limits);

// Opens a database image held in memory: inflated first when it starts with the gzip magic (same cap and
// texts as `connect_path`); fewer than 100 bytes or no SQLite magic fail with `NotSqlite` "data does not
// start with the SQLite header"; a WAL-mode image is switched to rollback-journal mode. The connection keeps
// the buffer (or the inflated image) and SQLite reads it in place.
Result<Connection> connect_bytes(Bytes data, std::uint64_t max_sqlite_length, std::uint64_t max_inflated_bytes);

// Applies the hardening settings to a freshly opened connection, in this order: defensive mode on, trusted
// schema off, triggers off, views off, extension loading off, SQLITE_LIMIT_LENGTH = min(max_sqlite_length,
// 2147483647), no attached databases, then the pragmas trusted_schema OFF, mmap_size 0, cell_size_check ON
// and query_only 1. The first failure is returned as `Sqlite`.
Result<void> harden_connection(Connection& connection, std::uint64_t max_sqlite_length);

}  // namespace tolm::format
