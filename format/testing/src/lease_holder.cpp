#include "tolm/format/testing/lease_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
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

// Closes, in the child, every descriptor it began with as a copy of the test's process but the standard ones
// and `a` and `b`: another program has none of the test's (a file the test has open, even one closing on
// another thread as it forked, would keep the child from its own write lease). No allocation, no lock.
void keep_only(int a, int b) {
  const auto close_between = [](int first, int last) {
    if (first > last) return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= last && fd < 4096; ++fd) ::close(fd);
  };
  const int low = std::min(a, b);
  const int high = std::max(a, b);
  close_between(3, low - 1);
  close_between(low + 1, high - 1);
  close_between(high + 1, std::numeric_limits<int>::max());
}

// What the child waits for: the system's notice that its lease is broken, the test's request to let go (a
// byte on the input), the input's end (the test drops the holder), or none of them in time.
enum class Event { notice, let_go, end, timeout };

// Waits up to `ms` for the notice (read from `notices`, a signalfd of SIGIO; -1 when it is not waited for) or
// for the input.
Event wait_event(int notices, int input, long ms) {
  pollfd what[2] = {{input, POLLIN, 0}, {notices, POLLIN, 0}};
  const nfds_t count = notices >= 0 ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int got = ::poll(what, count, static_cast<int>(std::max<long>(0, left.count())));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Event::timeout;
    if (what[0].revents != 0) {
      char byte = 0;
      ssize_t n = -1;
      do {
        n = ::read(input, &byte, 1);
      } while (n < 0 && errno == EINTR);
      return n == 1 ? Event::let_go : Event::end;
    }
    signalfd_siginfo info{};
    if (::read(notices, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) return Event::notice;
  }
}

// Takes the lease of `kind` on `fd`, asking again every 10 ms for up to `tries` times while the system refuses
// it because the file is open elsewhere (EAGAIN); false (errno set) when it is refused otherwise, or the input
// ended meanwhile (errno 0).
bool take(int fd, int kind, int input, long tries) {
  for (long n = 0;; ++n) {
    if (::fcntl(fd, F_SETLEASE, kind) == 0) return true;
    if (errno != EAGAIN || n + 1 >= tries) return false;
    if (wait_event(-1, input, 10) == Event::end) {
      errno = 0;
      return false;
    }
  }
}

// The child: takes the lease on `path`, says "ready" (or "error <errno>"), waits for the break (SIGIO, the
// system's notice to a lease holder) or the test's request, lets go `hold_ms` after a break (at once when
// asked) and says "broken" ("unbroken" when nothing came in time), then waits for its input to end; or, with
// `retake_ms` of 0 or more, takes the lease back that long after letting go, and so on at every break.
[[noreturn]] void hold_lease(const char* path, int kind, long hold_ms, long retake_ms, int input, int output) {
  sigset_t notice;
  ::sigemptyset(&notice);
  ::sigaddset(&notice, SIGIO);
  ::sigprocmask(SIG_BLOCK, &notice, nullptr);
  const int notices = ::signalfd(-1, &notice, SFD_CLOEXEC | SFD_NONBLOCK);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (notices < 0 || fd < 0 || !take(fd, kind, input, 1000)) {
    char line[32];
    std::snprintf(line, sizeof(line), "error %d\n", errno);
    say(output, line);
    ::_exit(1);
  }
  say(output, "ready\n");
  const long bound = static_cast<long>(std::chrono::milliseconds(kBound).count());
  for (bool first = true;; first = false) {
    Event event = wait_event(notices, input, bound);
    const bool told = event == Event::notice;
    if (told) event = wait_event(-1, input, hold_ms);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    // A notice of the lease let go is none of the next one's.
    for (signalfd_siginfo info{}; ::read(notices, &info, sizeof(info)) > 0;) {
    }
    if (event == Event::end) ::_exit(0);
    if (first) say(output, told || event == Event::let_go ? "broken\n" : "unbroken\n");
    if (retake_ms < 0) break;
    if (wait_event(-1, input, retake_ms) == Event::end) ::_exit(0);
    if (!take(fd, kind, input, std::numeric_limits<long>::max())) ::_exit(errno == 0 ? 0 : 1);
  }
  (void)wait_event(-1, input, bound);
  ::_exit(0);
}

}  // namespace

std::expected<LeaseHolder, LeaseHolder::Refusal> LeaseHolder::start(const std::filesystem::path& path, Kind kind,
                                                                     std::chrono::milliseconds hold,
                                                                     std::optional<std::chrono::milliseconds> retake) {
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
    keep_only(input[0], output[1]);
    hold_lease(name.c_str(), kind == Kind::write ? F_WRLCK : F_RDLCK, static_cast<long>(hold.count()),
               retake ? static_cast<long>(retake->count()) : -1L, input[0], output[1]);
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

void LeaseHolder::let_go() {
  const char byte = 'g';
  if (input_ >= 0) (void)!::write(input_, &byte, 1);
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
