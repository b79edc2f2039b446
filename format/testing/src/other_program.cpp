/*
 * Runs a Python script as a separate program, joined to the test by two pipes, and drives it in
 * lock step with lines of text. `start` returns once the child has said "ready"; after that each
 * `tell` sends one line and waits for "done", and `finish` ends the child's input and collects its
 * status. The object owns the process and both pipe ends, and -1 marks what it no longer holds, so
 * moved-from and finished objects have nothing left to release.
 */
#include "tolm/format/testing/other_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace tolm::format::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(60);

// Writes all of `text` to the pipe `fd`; false when the child's end is closed (the child ended), which on this
// thread raises no SIGPIPE.
bool write_all(int fd, std::string_view text) {
  sigset_t pipe_signal;
  sigset_t before;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool written = true;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    // A pipe may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!written && errno == EPIPE) {
    // The signal this write raised waits, blocked: take it, so that it is not delivered once unblocked.
    const timespec now{0, 0};
    // The zero timeout makes this a poll: it returns at once when no signal is pending.
    while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

}  // namespace

std::expected<OtherProgram, std::string> OtherProgram::start(std::string_view mode, const std::filesystem::path& path) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected("no pipe");
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return std::unexpected("no pipe");
  }
  std::vector<std::string> words{TOLM_TESTING_PYTHON, TOLM_TESTING_WRITER_SCRIPT, std::string(mode), path.string()};
  // These pointers lead into the strings of `words`, which must stay unchanged until the spawn is
  // done.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes close on exec, but copies made by dup2 do not, so the script gets them as its
  // descriptors 0 and 1.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // Built before the spawn is checked, so that its destructor closes both ends on every return
  // below; a pid of -1 keeps it from killing anything.
  OtherProgram child(spawned == 0 ? pid : -1, input[1], output[0]);
  if (spawned != 0) return std::unexpected("cannot start " + words[0]);
  const std::string said = first_line(child.output_, std::chrono::steady_clock::now() + kBound);
  if (said != "ready") {
    const int status = child.finish();
    return std::unexpected("the writer (" + std::string(mode) + ") said \"" + said + "\" and ended with status " +
                           std::to_string(status));
  }
  return child;
}

std::expected<void, std::string> OtherProgram::tell(std::string_view steps) {
  std::string line(steps);
  line += '\n';
  // After `finish` the input is -1, and nothing more can be told.
  if (input_ < 0) return std::unexpected("the writer was already told to let the file go");
  if (!write_all(input_, line)) return std::unexpected("the writer could not be told \"" + std::string(steps) + "\"");
  const std::string said = first_line(output_, std::chrono::steady_clock::now() + kBound);
  if (said != "done") {
    return std::unexpected("told \"" + std::string(steps) + "\", the writer said \"" + said + "\"");
  }
  return {};
}

OtherProgram::OtherProgram(OtherProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)) {}

OtherProgram::~OtherProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

int OtherProgram::finish() {
  // The input is closed before the wait, as its end is what a child still reading can notice. The
  // exchanges leave -1 behind, so a second call returns -1 and the destructor neither kills nor
  // closes again.
  if (input_ >= 0) ::close(std::exchange(input_, -1));
  if (pid_ <= 0) return -1;
  const int status = wait_for(std::exchange(pid_, -1), std::chrono::steady_clock::now() + kBound);
  if (output_ >= 0) ::close(std::exchange(output_, -1));
  return status;
}

}  // namespace tolm::format::testing
