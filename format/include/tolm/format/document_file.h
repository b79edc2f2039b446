#pragma once
// A document file read as bytes (to find how it is wrapped, to hash or copy it) without ever taking away the
// locks that SQLite connections of this process hold on the same file.
//
// POSIX drops every lock a process holds on a file as soon as the process closes any descriptor of that
// file. A document open in this process (a reader inside a read transaction, on one thread) holds SQLite's
// locks on its file; a plain descriptor of the same file opened and closed meanwhile on another thread would
// drop them, and another program could then write the file under the reader. So the file is read through
// SQLite's own file layer (its default VFS), which knows every lock the process's connections hold on a file
// and keeps a descriptor of it open until none is held.
//
// Thread-safety: an object is used by one thread at a time; distinct objects may be used at once, on the same
// file too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "tolm/format/error.h"
#include "tolm/format/path_limit.h"

namespace tolm::format {

// What tells one state of a file from another without reading it: the file itself (device and inode), its
// size, and its modification and change times in nanoseconds since 1970 (UTC). A write to it, another file
// renamed over its name or a rewrite where it stands changes at least one of them (the change time is one no
// program can set back), provided the file system's clock has moved on by one of its ticks (a nanosecond on
// most, a second on ext2, two on FAT). A time past what 64 bits of nanoseconds hold (after April 2262, before
// September 1677) is kept as the nearest one they hold.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What inflating a gzip-wrapped document file gave (`inflate_document`, reader.h): whether the file was
// gzip-wrapped, and the file inflated, as it was once read whole (see `Reader::file_identity`).
struct InflatedSource {
  bool gzip_wrapped = false;
  std::optional<FileIdentity> file;
};

// The identity of the file at `path` (links followed) as it is now; none when nothing has that name. Failures:
// `Io` with the system's text (and number) of looking at it ("Permission denied", "Not a directory"...).
Result<std::optional<FileIdentity>> look_at_file(const std::filesystem::path& path);

// The identity of the file open as the descriptor `fd`. Failures: `Io` with the system's text of looking at it.
Result<FileIdentity> look_at_descriptor(int fd);

class DocumentFile {
 public:
  // Library-internal state; defined in the library's sources.
  struct Impl;

  // Opens the file at `path` for reading; symbolic links are followed (the file layer opens the name they
  // lead to, which it then keeps for the file's life). What is not a regular file is refused without
  // being opened (opening a named pipe waits for its writer; reading a device may never end), or, put in its
  // place after it was looked at, as soon as it is opened, without waiting. A file under another program's
  // lease is refused at once, the holder told to let go, and opens once it has (see sqlite.h). Failures, all
  // `Io`: a path holding a NUL byte, "file name contained an unexpected NUL byte"; a directory, the system's
  // EISDIR text (`FileKind::Directory`); any other file that is not regular, "{path} is not a regular file"
  // (its `FileKind`), and a symbolic link put at the name links led to as it was opened, "{path} became a
  // symbolic link as it was opened" (`FileKind::SymbolicLink`); a path longer, links resolved, than
  // `document_path_limit` (path_limit.h), "{path} is too long a path for SQLite's file layer: {n} bytes with its
  // links resolved, where it takes at most 504", or "more than 4095 bytes" for one longer than the system
  // resolves at all (PATH_MAX) (`FormatError::path_too_long`); the system's text (and number) of any other
  // failure to look at or open it.
  static Result<DocumentFile> open(const std::filesystem::path& path);

  // As `open`, except that an open another program's lease on the file forbids waits for that program rather
  // than fail with EWOULDBLOCK (`OtherWriter::Holding`): the system lets it through the moment the holder lets
  // go, or once its lease-break time (/proc/sys/fs/lease-break-time, 45 s as a rule) has run out, whatever the
  // holder does. While the object keeps the file open, the holder cannot take a write lease on it again (the
  // system grants one only on a file no other has open). Where /proc cannot be read it fails at once as `open`
  // does. Blocks its thread meanwhile, holding nothing of the library's: for a thread of its own.
  static Result<DocumentFile> open_waiting_for_holder(const std::filesystem::path& path);

  DocumentFile(DocumentFile&&) noexcept;
  DocumentFile& operator=(DocumentFile&&) noexcept;
  ~DocumentFile();

  // The size of the file now, in bytes. Failures: `Io` with the system's text.
  Result<std::uint64_t> size() const;
  // Reads the next bytes of the file into the start of `buffer` and answers their count: 0 at its end, or
  // for an empty buffer. Failures: `Io` with the system's text.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Reads the bytes at `offset` into the start of `buffer` (the position `read` goes on from is not moved)
  // and answers their count, short only at the end of the file. Failures: `Io` with the system's text.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  // The identity of the file this object has open, as it is now: none when the name it was opened under no
  // longer leads to that very file (another renamed over it, the file removed, a link leading elsewhere), or
  // cannot be looked at. Never fails.
  std::optional<FileIdentity> identity() const;

  Impl& impl() const { return *impl_; }

 private:
  explicit DocumentFile(std::unique_ptr<Impl> impl);
  static Result<DocumentFile> open_file(const std::filesystem::path& path, bool waiting_for_holder);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolm::format
