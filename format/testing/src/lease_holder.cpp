#include "tolm/format/testing/lease_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "child_process.h"

namespace tolm::format::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(60);

// Says `line` on the pipe `fd`, in the child (no allocation, no lock: the child of a process with threads).
void say(int fd, const char* line) {
  std::size_t left = std::strlen(line);
  while (left > 0) {
    const ssize_t n = ::write(fd, line, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The child: takes the lease on `path`, says "ready" (or "error <errno>"), waits for the break (SIGIO, the
// system's notice to a lease holder), lets go `hold_ms` later and says "broken" ("unbroken" when no notice came
// in time), then waits for its input to end.
[[noreturn]] void hold_lease(const char* path, int kind, long hold_ms, int input, int output) {
  sigset_t notice;
  ::sigemptyset(&notice);
  ::sigaddset(&notice, SIGIO);
  ::sigprocmask(SIG_BLOCK, &notice, nullptr);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fcntl(fd, F_SETLEASE, kind) != 0) {
    char line[32];
    std::snprintf(line, sizeof(line), "error %d\n", errno);
    say(output, line);
    ::_exit(1);
  }
  say(output, "ready\n");
  const timespec bound{static_cast<time_t>(kBound.count()), 0};
  int got = -1;
  do {
    got = ::sigtimedwait(&notice, nullptr, &bound);
  } while (got < 0 && errno == EINTR);
  if (got == SIGIO) {
    const timespec moment{hold_ms / 1000, (hold_ms % 1000) * 1'000'000};
    ::nanosleep(&moment, nullptr);
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  say(output, got == SIGIO ? "broken\n" : "unbroken\n");
  pollfd ended{input, POLLIN, 0};
  ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count()));
  ::_exit(0);
}

}  // namespace

std::expected<LeaseHolder, LeaseHolder::Refusal> LeaseHolder::start(const std::filesystem::path& path, Kind kind,
                                                                     std::chrono::milliseconds hold) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(Refusal{false, "no pipe"});
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return std::unexpected(Refusal{false, "no pipe"});
  }
  const std::string name = path.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(input[1]);
    ::close(output[0]);
    hold_lease(name.c_str(), kind == Kind::write ? F_WRLCK : F_RDLCK, static_cast<long>(hold.count()), input[0],
               output[1]);
  }
  ::close(input[0]);
  ::close(output[1]);
  LeaseHolder holder(pid, input[1], output[0]);
  if (pid < 0) return std::unexpected(Refusal{false, std::string("cannot fork: ") + std::strerror(errno)});
  const std::string said = first_line(holder.output_, std::chrono::steady_clock::now() + kBound);
  if (said == "ready") return holder;
  int number = 0;
  if (std::sscanf(said.c_str(), "error %d", &number) == 1) {
    // Leases switched off (fs.leases-enable), or a file system that keeps none.
    const bool unsupported = number == EINVAL || number == ENOLCK || number == ENOSYS;
    return std::unexpected(Refusal{unsupported, "no lease on " + name + ": " + std::strerror(number)});
  }
  return std::unexpected(Refusal{false, "the lease holder said \"" + said + "\""});
}

LeaseHolder::LeaseHolder(LeaseHolder&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      broken_(other.broken_) {}

LeaseHolder::~LeaseHolder() {
  if (input_ >= 0) ::close(input_);
  // A holder never told would wait for the notice a while yet: its lease goes with it.
  if (pid_ > 0 && !broken()) ::kill(pid_, SIGKILL);
  if (pid_ > 0) (void)wait_for(pid_, std::chrono::steady_clock::now() + kBound);
  if (output_ >= 0) ::close(output_);
}

std::chrono::seconds LeaseHolder::break_time() {
  long seconds = 45;
  if (FILE* file = std::fopen("/proc/sys/fs/lease-break-time", "r")) {
    if (std::fscanf(file, "%ld", &seconds) != 1) seconds = 45;
    std::fclose(file);
  }
  return std::chrono::seconds(seconds);
}

bool LeaseHolder::broken(std::chrono::milliseconds wait) {
  if (!broken_ && output_ >= 0) {
    // A moment at least, so that what the holder already said is read.
    const auto deadline = std::chrono::steady_clock::now() + wait + std::chrono::milliseconds(10);
    broken_ = first_line(output_, deadline) == "broken";
  }
  return broken_;
}

}  // namespace tolm::format::testing
