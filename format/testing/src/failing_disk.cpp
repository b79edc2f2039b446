#include "tolm/format/testing/failing_disk.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolm::format::testing {
namespace {

constexpr std::uint64_t block_bytes = 4096;
constexpr std::uint64_t spare_bytes = 8u << 20;  // room for the file system's own records beside the copy

std::string failed(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Runs `argv` (argv[0] looked up in PATH, then in the system's own folders), its output dropped: true when it
// ended with status 0.
bool run_quietly(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  bool done = false;
  for (const std::string& program : {argv[0], "/usr/sbin/" + argv[0], "/sbin/" + argv[0]}) {
    argv[0] = program;
    std::vector<char*> arguments;
    for (std::string& word : argv) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) continue;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    break;
  }
  posix_spawn_file_actions_destroy(&actions);
  return done;
}

// Copies the file at `from`, of `size` bytes, to a new file `to`, flushed to its disk. Its room is taken
// first, at once, which the file system gives as one run of blocks (ext2 cannot: its blocks come as written).
bool copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool whole = out >= 0 && (::fallocate(out, 0, 0, static_cast<off_t>(size)) == 0 || errno == EOPNOTSUPP);
  std::array<char, 65536> buffer{};
  while (whole) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    whole = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
  }
  whole = whole && ::fsync(out) == 0;
  if (out >= 0) ::close(out);
  ::close(in);
  return whole;
}

// The extents of the file open as `fd`: where each run of its bytes lies on the disk.
std::vector<fiemap_extent> extents_of(int fd) {
  constexpr unsigned most = 64;
  std::vector<std::uint8_t> room(sizeof(fiemap) + most * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(room.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = most;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return {};
  return {map->fm_extents, map->fm_extents + map->fm_mapped_extents};
}

}  // namespace

struct FailingDisk::State {
  std::filesystem::path folder;  // what was made for the disk: its image and where it is mounted
  std::filesystem::path mount_point;
  std::filesystem::path file;
  int image = -1;
  int loop = -1;
  bool mounted = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
    // Set to clear itself, the loop device goes once neither the mount nor this descriptor holds it.
    if (loop >= 0) ::close(loop);
    if (image >= 0) ::close(image);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // Attaches the image to a free loop device, which clears itself once nothing holds it.
  std::expected<std::filesystem::path, std::string> attach() {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return std::unexpected(failed("no loop devices"));
    // Another process may take the free device first: a few tries.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::filesystem::path device = "/dev/loop" + std::to_string(number);
      loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) break;
      if (::ioctl(loop, LOOP_SET_FD, image) == 0) {
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_SET_STATUS64, &info) != 0) break;
        ::close(control);
        return device;
      }
      ::close(loop);
      loop = -1;
      if (errno != EBUSY) break;
    }
    auto why = std::unexpected(failed("no loop device could be had"));
    ::close(control);
    return why;
  }
};

FailingDisk::FailingDisk(std::unique_ptr<State> state) : state_(std::move(state)) {}
FailingDisk::FailingDisk(FailingDisk&& other) noexcept = default;
FailingDisk::~FailingDisk() = default;

const std::filesystem::path& FailingDisk::file() const { return state_->file; }

std::expected<FailingDisk, std::string> FailingDisk::make(const std::filesystem::path& source, Times times) {
  std::error_code error;
  const auto source_bytes = std::filesystem::file_size(source, error);
  if (error) return std::unexpected("the file to copy: " + error.message());
  auto state = std::make_unique<State>();
  std::string folder = (std::filesystem::temp_directory_path() / "tolm-disk-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(failed("no folder for the disk"));
  state->folder = folder;
  state->mount_point = state->folder / "mounted";
  std::filesystem::create_directory(state->mount_point, error);
  const std::filesystem::path image = state->folder / "disk.img";
  state->image = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (state->image < 0) return std::unexpected(failed("no disk image"));
  const std::uint64_t size = (source_bytes / block_bytes + 1) * block_bytes + spare_bytes;
  if (::ftruncate(state->image, static_cast<off_t>(size)) != 0) return std::unexpected(failed("no disk image"));
  // Without a journal, and with every table written now: nothing is written in the background. Inodes of 128
  // bytes have no room for the fractions of a second.
  const bool seconds = times == Times::seconds;
  std::vector<std::string> make_fs{"mke2fs", "-q", "-F", "-t", seconds ? "ext2" : "ext4"};
  if (seconds) {
    make_fs.insert(make_fs.end(), {"-I", "128"});
  } else {
    make_fs.insert(make_fs.end(), {"-O", "^has_journal"});
  }
  make_fs.insert(make_fs.end(), {"-E", "lazy_itable_init=0,lazy_journal_init=0", "-b", std::to_string(block_bytes),
                                 "-m", "0", image.string()});
  if (!run_quietly(std::move(make_fs))) {
    return std::unexpected("mke2fs could not make a file system");
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::unexpected(failed("no mount namespace of the test's own"));
  }
  auto device = state->attach();
  if (!device) return std::unexpected(device.error());
  if (::mount(device->c_str(), state->mount_point.c_str(), seconds ? "ext2" : "ext4", MS_NOATIME, nullptr) != 0) {
    return std::unexpected(failed("the file system could not be mounted"));
  }
  state->mounted = true;
  state->file = state->mount_point / source.filename();
  if (!copy_flushed(source, state->file, source_bytes)) return std::unexpected(failed("the file could not be copied"));
  return FailingDisk(std::move(state));
}

std::expected<void, std::string> FailingDisk::fail_past(std::uint64_t readable_bytes) {
  State& s = *state_;
  const int copy = ::open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (copy < 0) return std::unexpected(failed("the copy could not be opened"));
  // The disk is cut short after the copy's first bytes: so every later byte of the copy must lie further on.
  const std::vector<fiemap_extent> extents = extents_of(copy);
  bool in_order = !extents.empty() && extents.front().fe_logical == 0 &&
                  extents.front().fe_length >= readable_bytes && readable_bytes % block_bytes == 0;
  const std::uint64_t end = in_order ? extents.front().fe_physical + readable_bytes : 0;
  for (std::size_t i = 1; in_order && i < extents.size(); ++i) in_order = extents[i].fe_physical >= end;
  if (!in_order) {
    ::close(copy);
    return std::unexpected("the copy's blocks do not lie in the order the failure needs");
  }
  // Nothing is written any more, and what the system keeps of the copy in memory is let go of: it is read
  // from the disk again.
  if (::mount(nullptr, s.mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOATIME, nullptr) != 0 ||
      ::posix_fadvise(copy, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    auto why = std::unexpected(failed("the copy could not be made to be read from the disk"));
    ::close(copy);
    return why;
  }
  if (::ftruncate(s.image, static_cast<off_t>(end)) != 0 || ::ioctl(s.loop, LOOP_SET_CAPACITY, 0) != 0) {
    auto why = std::unexpected(failed("the disk could not be cut short"));
    ::close(copy);
    return why;
  }
  std::array<char, 1> probe{};
  const bool fails = ::pread(copy, probe.data(), probe.size(), static_cast<off_t>(readable_bytes)) < 0 && errno == EIO;
  const bool reads = ::pread(copy, probe.data(), probe.size(), 0) == 1;
  ::close(copy);
  if (!fails || !reads) return std::unexpected("the disk did not fail as asked");
  return {};
}

}  // namespace tolm::format::testing
