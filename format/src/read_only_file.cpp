#include "read_only_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <sqlite3.h>

#include "file_descriptor.h"

namespace tolm::format {
namespace {

constexpr const char* layer_name = "tolm-read-only";

// Where SQLite's locks lie in a database file (its own constants; every SQLite process uses these bytes).
constexpr off_t pending_byte = 0x40000000;
constexpr off_t reserved_byte = pending_byte + 1;
constexpr off_t shared_first = pending_byte + 2;
constexpr off_t shared_size = 510;

// SQLite's default layer, which serves every file this one does not.
sqlite3_vfs* base_layer = nullptr;

struct ReadOnlyFile {
  sqlite3_file base;  // first: SQLite sees this struct as a sqlite3_file
  int fd;
  int lock;  // SQLITE_LOCK_NONE or SQLITE_LOCK_SHARED
};

ReadOnlyFile& file_of(sqlite3_file* file) { return *reinterpret_cast<ReadOnlyFile*>(file); }

// An open-file-description lock of `type` on `length` bytes from `start`; answers errno, or 0.
int set_lock(int fd, short type, off_t start, off_t length) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// What SQLite's own layer answers for a lock refused with `error`: another connection holds the bytes (busy),
// or the lock itself failed.
int lock_failure(int error, int io_error) {
  switch (error) {
    case EACCES:
    case EAGAIN:
    case EBUSY:
    case EINTR:
    case ENOLCK:
    case ETIMEDOUT:
      return SQLITE_BUSY;
    case EPERM:
      return SQLITE_PERM;
    default:
      return io_error;
  }
}

int file_close(sqlite3_file* file) {
  ReadOnlyFile& f = file_of(file);
  // Closing the descriptor drops its locks and no one else's.
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  return SQLITE_OK;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  ReadOnlyFile& f = file_of(file);
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  const auto wanted = static_cast<std::size_t>(amount);
  while (done < wanted) {
    const ssize_t got = ::pread(f.fd, out + done, wanted - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return SQLITE_IOERR_READ;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == wanted) return SQLITE_OK;
  // SQLite expects the bytes past the end of the file as zeros.
  std::memset(out + done, 0, wanted - done);
  return SQLITE_IOERR_SHORT_READ;
}

int file_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_IOERR_WRITE; }
int file_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_IOERR_TRUNCATE; }
int file_sync(sqlite3_file*, int) { return SQLITE_IOERR_FSYNC; }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  struct stat status{};
  if (::fstat(file_of(file).fd, &status) != 0) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(status.st_size);
  return SQLITE_OK;
}

// SQLite's shared lock: a read lock on the pending byte first (a writer about to take the file holds it, and
// new readers must wait), then a read lock on the shared range, then the pending byte let go. A read-only file
// takes no lock beyond shared.
int file_lock(sqlite3_file* file, int level) {
  ReadOnlyFile& f = file_of(file);
  if (level <= f.lock) return SQLITE_OK;
  if (level != SQLITE_LOCK_SHARED) return SQLITE_READONLY;
  if (const int error = set_lock(f.fd, F_RDLCK, pending_byte, 1); error != 0) {
    return lock_failure(error, SQLITE_IOERR_LOCK);
  }
  int result = SQLITE_OK;
  if (const int error = set_lock(f.fd, F_RDLCK, shared_first, shared_size); error != 0) {
    result = lock_failure(error, SQLITE_IOERR_RDLOCK);
  }
  if (set_lock(f.fd, F_UNLCK, pending_byte, 1) != 0 && result == SQLITE_OK) {
    // The shared lock is held, but the pending byte could not be let go: give both back and say so.
    (void)set_lock(f.fd, F_UNLCK, 0, 0);
    result = SQLITE_IOERR_UNLOCK;
  }
  if (result == SQLITE_OK) f.lock = SQLITE_LOCK_SHARED;
  return result;
}

int file_unlock(sqlite3_file* file, int level) {
  ReadOnlyFile& f = file_of(file);
  if (level >= f.lock) return SQLITE_OK;
  // Only shared is ever held: going below it lets go of every byte this descriptor locked.
  if (set_lock(f.fd, F_UNLCK, 0, 0) != 0) return SQLITE_IOERR_UNLOCK;
  f.lock = SQLITE_LOCK_NONE;
  return SQLITE_OK;
}

// Whether a writer, in any process, holds the reserved byte: SQLite asks before taking a journal beside the
// file for one left by a writer that died (which a reader must not ignore).
int file_check_reserved_lock(sqlite3_file* file, int* reserved) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = reserved_byte;
  lock.l_len = 1;
  if (::fcntl(file_of(file).fd, F_OFD_GETLK, &lock) != 0) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  *reserved = lock.l_type != F_UNLCK ? 1 : 0;
  return SQLITE_OK;
}

int file_control(sqlite3_file*, int operation, void* argument) {
  if (operation == SQLITE_FCNTL_MMAP_SIZE) {
    // These files are never mapped, whatever limit is asked for.
    *static_cast<sqlite3_int64*>(argument) = 0;
    return SQLITE_OK;
  }
  return SQLITE_NOTFOUND;
}
int file_sector_size(sqlite3_file*) { return 4096; }
int file_device_characteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

constexpr sqlite3_io_methods read_only_methods = {
    1,  // no shared memory (WAL) and no memory mapping
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int layer_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  const bool ours = name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 && (flags & SQLITE_OPEN_READONLY) != 0 &&
                    (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE)) == 0;
  if (!ours) return base_layer->xOpen(base_layer, name, file, flags, out_flags);
  ReadOnlyFile& f = file_of(file);
  f.base.pMethods = nullptr;  // SQLite closes only a file whose open succeeded
  const int open_flags = O_RDONLY | O_CLOEXEC | ((flags & SQLITE_OPEN_NOFOLLOW) != 0 ? O_NOFOLLOW : 0);
  int fd = -1;
  do {
    fd = ::open(name, open_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SQLITE_CANTOPEN;
  if (fd <= STDERR_FILENO) {
    // Kept clear of the standard descriptors, as SQLite's own layer does: something printing to a closed
    // standard stream must not reach the file.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (moved < 0) return SQLITE_CANTOPEN;
    fd = moved;
  }
  f.fd = fd;
  f.lock = SQLITE_LOCK_NONE;
  f.base.pMethods = &read_only_methods;
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

// Everything else is the default layer's, asked as itself (it keeps its own state beside its methods).
int layer_delete(sqlite3_vfs*, const char* name, int sync_dir) { return base_layer->xDelete(base_layer, name, sync_dir); }
int layer_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_layer->xAccess(base_layer, name, flags, out);
}
int layer_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_layer->xFullPathname(base_layer, name, size, out);
}
void* layer_dl_open(sqlite3_vfs*, const char* name) { return base_layer->xDlOpen(base_layer, name); }
void layer_dl_error(sqlite3_vfs*, int size, char* out) { base_layer->xDlError(base_layer, size, out); }
void (*layer_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return base_layer->xDlSym(base_layer, handle, symbol);
}
void layer_dl_close(sqlite3_vfs*, void* handle) { base_layer->xDlClose(base_layer, handle); }
int layer_randomness(sqlite3_vfs*, int size, char* out) { return base_layer->xRandomness(base_layer, size, out); }
int layer_sleep(sqlite3_vfs*, int microseconds) { return base_layer->xSleep(base_layer, microseconds); }
int layer_current_time(sqlite3_vfs*, double* now) { return base_layer->xCurrentTime(base_layer, now); }
int layer_get_last_error(sqlite3_vfs*, int size, char* out) {
  return base_layer->xGetLastError != nullptr ? base_layer->xGetLastError(base_layer, size, out) : 0;
}
int layer_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
  return base_layer->xCurrentTimeInt64(base_layer, now);
}

sqlite3_vfs layer{};

// Whether this system takes open-file-description locks (a kernel before 3.15, or a sandbox that lacks them,
// answers EINVAL): asked of an anonymous file.
bool has_descriptor_locks() {
  const FileDescriptor probe(::memfd_create("tolm-lock-probe", MFD_CLOEXEC));
  return probe.get() >= 0 && set_lock(probe.get(), F_RDLCK, pending_byte, 1) == 0;
}

}  // namespace

const char* read_only_file_layer() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    base_layer = sqlite3_vfs_find(nullptr);
    if (base_layer == nullptr || base_layer->iVersion < 2 || base_layer->xCurrentTimeInt64 == nullptr) return;
    if (!has_descriptor_locks()) return;
    layer.iVersion = 2;
    layer.szOsFile = std::max(base_layer->szOsFile, static_cast<int>(sizeof(ReadOnlyFile)));
    layer.mxPathname = base_layer->mxPathname;
    layer.zName = layer_name;
    layer.xOpen = layer_open;
    layer.xDelete = layer_delete;
    layer.xAccess = layer_access;
    layer.xFullPathname = layer_full_pathname;
    layer.xDlOpen = layer_dl_open;
    layer.xDlError = layer_dl_error;
    layer.xDlSym = layer_dl_sym;
    layer.xDlClose = layer_dl_close;
    layer.xRandomness = layer_randomness;
    layer.xSleep = layer_sleep;
    layer.xCurrentTime = layer_current_time;
    layer.xGetLastError = layer_get_last_error;
    layer.xCurrentTimeInt64 = layer_current_time_int64;
    registered = sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
  });
  return registered ? layer_name : nullptr;
}

}  // namespace tolm::format
