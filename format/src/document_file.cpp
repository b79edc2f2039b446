#include "tolm/format/document_file.h"

#include <sys/stat.h>
#include <limits.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "document_file_impl.h"
#include "file_kind.h"
#include "file_layer.h"
#include "full_name.h"

namespace tolm::format {

namespace {

// Nanoseconds since 1970, the nearest that 64 bits hold for a time out of their reach (the system keeps
// seconds in 64 bits: a file may carry any time a program set).
std::int64_t nanoseconds_of(const struct timespec& t) {
  constexpr std::int64_t per_second = 1'000'000'000;
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  const auto seconds = static_cast<std::int64_t>(t.tv_sec);
  const auto fraction = static_cast<std::int64_t>(t.tv_nsec);  // 0 to 999,999,999
  if (seconds > (most - fraction) / per_second) return most;
  if (seconds < least / per_second) return least;
  return seconds * per_second + fraction;
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size), nanoseconds_of(status.st_mtim),
                      nanoseconds_of(status.st_ctim)};
}

std::optional<FileIdentity> identity_at(const char* name) {
  auto looked = look_at_file(name);
  if (!looked) return std::nullopt;
  return *looked;
}

}  // namespace

Result<std::optional<FileIdentity>> look_at_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(FormatError::io(errno));
  }
  return identity_of(status);
}

Result<FileIdentity> look_at_descriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(FormatError::io(errno));
  return identity_of(status);
}

std::optional<FileIdentity> open_file_identity(sqlite3_file* file, const char* name) {
  if (file == nullptr || file->pMethods == nullptr || name == nullptr) return std::nullopt;
  // The layer compares the inode it opened with the one the name leads to now; the name is then looked at.
  // Should another file have been put under the name in between, the look is of that file, and a caller that
  // compares it with what it looked at before opening sees a change (putting the first file back under the
  // name would change its change time).
  int moved = 1;
  if (file->pMethods->xFileControl(file, SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0) return std::nullopt;
  return identity_at(name);
}

struct DocumentFile::Impl {
  sqlite3_vfs* vfs = nullptr;
  // The name as SQLite's file layer keeps it for the file's life: it holds the pointer, not a copy, and reads
  // the name as a database name, which ends in more than one NUL.
  std::string name;
  // The layer's file object, of the size it asks for, zeroed as SQLite hands it over.
  std::unique_ptr<std::max_align_t[]> storage;
  bool locked = false;
  std::uint64_t position = 0;

  sqlite3_file* file() const { return reinterpret_cast<sqlite3_file*>(storage.get()); }
  // Whether the layer opened the file (and must close it): an open that failed, or never came to pass, leaves
  // no methods in the file object, or no file object at all.
  bool is_open() const { return storage != nullptr && file()->pMethods != nullptr; }

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (!is_open()) return;
    // Closing through the layer: while another connection of the process holds a lock on the file, the
    // layer keeps the descriptor open rather than let the system drop that lock.
    if (locked) (void)file()->pMethods->xUnlock(file(), SQLITE_LOCK_NONE);
    (void)file()->pMethods->xClose(file());
  }

  // The system's error number of the layer's last failure on this file; EIO when it kept none.
  int last_errno() const {
    int number = 0;
    if (is_open() && file()->pMethods->xFileControl(file(), SQLITE_FCNTL_LAST_ERRNO, &number) == SQLITE_OK &&
        number != 0) {
      return number;
    }
    return EIO;
  }
};

DocumentFile::DocumentFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DocumentFile::DocumentFile(DocumentFile&&) noexcept = default;
DocumentFile& DocumentFile::operator=(DocumentFile&&) noexcept = default;
DocumentFile::~DocumentFile() = default;

Result<DocumentFile> DocumentFile::open(const std::filesystem::path& path) { return open_file(path, false); }

Result<DocumentFile> DocumentFile::open_waiting_for_holder(const std::filesystem::path& path) {
  return open_file(path, true);
}

Result<DocumentFile> DocumentFile::open_file(const std::filesystem::path& path, bool waiting_for_holder) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(FormatErrorKind::Io, "file name contained an unexpected NUL byte");
  }
  // Looked at before it is opened: the file layer's open would wait for a pipe's writer.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A name longer than the system takes at all (each folder's own name being short enough) is one too long.
    if (errno == ENAMETOOLONG && path.native().size() >= PATH_MAX) {
      return fail(document_path_too_long(path, path.native().size()));
    }
    return fail(FormatError::io(errno));
  }
  if (S_ISDIR(status.st_mode)) return fail(FormatError::io(EISDIR).with_file_kind(FileKind::Directory));
  // A pipe, device or socket may never end, or change between two reads.
  if (!S_ISREG(status.st_mode)) return fail(not_regular_file(path, file_kind_of(status.st_mode)));

  auto impl = std::make_unique<Impl>();
  impl->vfs = default_file_layer();
  if (impl->vfs == nullptr) return fail(FormatError::sqlite(SQLITE_ERROR, "no default file layer"));
  // The file layer opens no link (O_NOFOLLOW): it opens the name links lead to, as SQLite's own connections
  // do, and keeps that name for the file's life.
  auto full = document_full_name(path);
  if (!full) return fail(std::move(full.error()));
  impl->name = std::move(*full);
  impl->name.append(4, '\0');
  const auto words = static_cast<std::size_t>(impl->vfs->szOsFile) / sizeof(std::max_align_t) + 1;
  impl->storage = std::make_unique<std::max_align_t[]>(words);
  int flags_out = 0;
  forget_refused_open();
  std::optional<WaitingForLeaseHolder> waiting;
  if (waiting_for_holder) waiting.emplace();
  // As the main file of a database: the kind of file SQLite locks, and whose locks it keeps track of.
  const int rc = impl->vfs->xOpen(impl->vfs, impl->name.c_str(), impl->file(),
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags_out);
  waiting.reset();
  if (rc != SQLITE_OK) {
    const int number = impl->vfs->xGetLastError(impl->vfs, 0, nullptr);
    // Another file put in its place since it was looked at, which the layer refused (configure_sqlite_once).
    if (const auto refused = refused_open(); refused && refused->path == impl->name.c_str()) {
      return fail(not_regular_file(path, refused->kind));
    }
    return fail(FormatError::io(number != 0 ? number : EIO));
  }
  return DocumentFile(std::move(impl));
}

Result<std::uint64_t> DocumentFile::size() const {
  sqlite3_file* file = impl_->file();
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return fail(FormatError::io(impl_->last_errno()));
  if (size > 0) return static_cast<std::uint64_t>(size);
  // The layer reports a file of one byte as empty (a work-around of its own for another system); a read of
  // one byte tells the two apart.
  std::uint8_t first = 0;
  const int rc = file->pMethods->xRead(file, &first, 1, 0);
  if (rc == SQLITE_OK) return 1;
  if (rc == SQLITE_IOERR_SHORT_READ) return 0;
  return fail(FormatError::io(impl_->last_errno()));
}

Result<std::size_t> DocumentFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  // The layer fills what lies past the end with zeros and says only that the read was short: the size, read
  // first, tells how much is there. A file that shrinks between the two is read again at its new size.
  for (;;) {
    auto size = this->size();
    if (!size) return std::unexpected(size.error());
    if (offset >= *size || buffer.empty()) return 0;
    const auto wanted = static_cast<int>(
        std::min<std::uint64_t>({buffer.size(), *size - offset, std::uint64_t{1} << 30}));
    const int rc = impl_->file()->pMethods->xRead(impl_->file(), buffer.data(), wanted,
                                                  static_cast<sqlite3_int64>(offset));
    if (rc == SQLITE_OK) return static_cast<std::size_t>(wanted);
    if (rc != SQLITE_IOERR_SHORT_READ) return fail(FormatError::io(impl_->last_errno()));
  }
}

Result<std::size_t> DocumentFile::read(std::span<std::uint8_t> buffer) {
  auto n = read_at(impl_->position, buffer);
  if (n) impl_->position += *n;
  return n;
}

std::optional<FileIdentity> DocumentFile::identity() const {
  return open_file_identity(impl_->file(), impl_->name.c_str());
}

Result<void> lock_file_shared(DocumentFile& file) {
  DocumentFile::Impl& impl = file.impl();
  if (impl.locked) return {};
  const int rc = impl.file()->pMethods->xLock(impl.file(), SQLITE_LOCK_SHARED);
  if (rc != SQLITE_OK) return fail(FormatError::sqlite(rc, sqlite3_errstr(rc)));
  impl.locked = true;
  return {};
}

void unlock_file(DocumentFile& file) {
  DocumentFile::Impl& impl = file.impl();
  if (!impl.locked) return;
  (void)impl.file()->pMethods->xUnlock(impl.file(), SQLITE_LOCK_NONE);
  impl.locked = false;
}

}  // namespace tolm::format
