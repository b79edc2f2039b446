#include "file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "file_kind.h"

namespace tolm::format {

namespace {

// The unix layer's own "open", which `open_without_waiting` wraps.
OpenCall layer_open = nullptr;
// How many times a file to create is looked for and created alone before the open gives up: what is made and
// removed meanwhile by another takes a try each time.
constexpr int create_tries = 8;
thread_local std::optional<RefusedOpen> last_refused_open;
// Set by `WaitingForLeaseHolder`: this thread's opens of a regular file wait for another program's lease.
thread_local bool waiting_for_lease_holder = false;

// Refuses the open of `path`, where a file of the kind `status` says stands: kept for the thread, failing with
// `number`.
int refuse_open(const char* path, const struct stat& status, int number) {
  last_refused_open = RefusedOpen{path, file_kind_of(status.st_mode)};
  errno = number;
  return -1;
}

// The name opened without waiting (O_NONBLOCK) and looked at once open: what is neither a regular file nor a
// directory is closed again and refused. What the open itself could not open (a socket, ENXIO; a link, which
// the layer does not follow, ELOOP), put at the name since the look, is refused alike as what it is.
int open_looked_at_again(const char* path, int flags, int mode) {
  const int fd = layer_open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) {
    const int number = errno;
    struct stat status {};
    if ((number == ENXIO || number == ELOOP) && ::lstat(path, &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
      return refuse_open(path, status, number);
    }
    errno = number;
    return fd;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return fd;
  ::close(fd);
  return refuse_open(path, status, ENXIO);
}

// Opens the file that the descriptor `handle` (an O_PATH one) holds, with `flags` (O_CREAT, O_EXCL and
// O_NOFOLLOW left out: the file is there, and the name opened is the system's link to it), as the layer's open
// of that file, without waiting (O_NONBLOCK, which for a regular file or a directory changes nothing but that
// an open another program's lease forbids fails at once with EWOULDBLOCK, the holder told to let go), unless
// this thread waits for a lease's holder (`WaitingForLeaseHolder`): the very file looked at is no pipe, whatever
// stands at its name by now; closes `handle`.
int reopen(int handle, int flags, int mode) {
  const std::string name = "/proc/self/fd/" + std::to_string(handle);
  const int waiting = waiting_for_lease_holder ? 0 : O_NONBLOCK;
  const int fd = layer_open(name.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | waiting, mode);
  const int number = errno;
  ::close(handle);
  errno = number;
  return fd;
}

// The layer's "open" (see `configure_sqlite_once`). What stands at the name is opened first as a place only
// (O_PATH, which neither waits for a pipe's writer nor breaks another's lease) and looked at through that
// descriptor; only a regular file or a directory is then opened, as that very file, the way the layer asked
// but without waiting: a regular file under another's lease is refused at once (EWOULDBLOCK), the holder told
// to let go, rather than hold the caller until it does or the system's lease-break time runs out. Nothing
// there, for a file the layer creates: created alone (O_EXCL, without waiting), or, made meanwhile by another,
// looked at again.
int open_without_waiting(const char* path, int flags, int mode) {
  // The layer reads its randomness from /dev/urandom, and opens /dev/null for itself in place of a standard
  // descriptor the process closed; a database's own files are opened by their names, never by these.
  if (std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0) {
    return layer_open(path, flags | O_NONBLOCK, mode);
  }
  for (int tries = 1;; ++tries) {
    const int handle = layer_open(path, O_PATH | O_CLOEXEC | (flags & (O_NOFOLLOW | O_DIRECTORY)), 0);
    if (handle < 0) {
      if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
      const int fd = layer_open(path, flags | O_EXCL | O_NONBLOCK, mode);
      if (fd >= 0 || errno != EEXIST || (flags & O_EXCL) != 0) return fd;
      if (tries < create_tries) continue;
      // Still there and not: a link that leads nowhere (the look follows it, creating alone does not), which
      // is never created through; else fails as the last try did.
      struct stat status {};
      if (::lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) return refuse_open(path, status, ELOOP);
      errno = EEXIST;
      return -1;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
      const int number = errno;
      ::close(handle);
      errno = number;
      return -1;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
      ::close(handle);
      errno = EEXIST;
      return -1;
    }
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
      const int fd = reopen(handle, flags, mode);
      // Without the system's links to open descriptors (no /proc), as before: opened without waiting, and
      // looked at once more.
      if (fd >= 0 || errno != ENOENT) return fd;
      return open_looked_at_again(path, flags, mode);
    }
    ::close(handle);
    // A link put at the name (the layer opens none: O_NOFOLLOW) fails as its open would, a file that is no file
    // as one the layer cannot open.
    return refuse_open(path, status, S_ISLNK(status.st_mode) ? ELOOP : ENXIO);
  }
}

void install_open_without_waiting() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
  layer_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  if (layer_open == nullptr) return;
  (void)vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_without_waiting));
}

}  // namespace

void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    install_open_without_waiting();
  });
}

std::optional<RefusedOpen> refused_open() { return last_refused_open; }

WaitingForLeaseHolder::WaitingForLeaseHolder() : before_(std::exchange(waiting_for_lease_holder, true)) {}
WaitingForLeaseHolder::~WaitingForLeaseHolder() { waiting_for_lease_holder = before_; }

OpenCall replace_system_open(OpenCall open) {
  configure_sqlite_once();
  static const OpenCall system_open = layer_open;
  return std::exchange(layer_open, open != nullptr ? open : system_open);
}

FormatError not_regular_file(const std::filesystem::path& path, FileKind kind) {
  const std::string_view what = kind == FileKind::SymbolicLink ? "became a symbolic link as it was opened"
                                                               : "is not a regular file";
  return FormatError(FormatErrorKind::Io, fmt::format("{} {}", path.string(), what)).with_file_kind(kind);
}

void forget_refused_open() { last_refused_open.reset(); }

sqlite3_vfs* default_file_layer() {
  configure_sqlite_once();
  return sqlite3_vfs_find(nullptr);
}

}  // namespace tolm::format
