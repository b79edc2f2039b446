/*
 * Frees a reader stuck opening a named pipe: once `wait` has passed, a thread opens each pipe for
 * writing and closes it, every 100 ms until the object is dropped. `mutex_` guards `done_` and
 * `came_`.
 */
#include "tolm/format/testing/pipe_watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tolm::format::testing {

PipeWatchdog::PipeWatchdog(std::vector<std::filesystem::path> pipes, std::chrono::milliseconds wait)
    : thread_([this, pipes = std::move(pipes), wait] {
        std::unique_lock lock(mutex_);
        if (done_signal_.wait_for(lock, wait, [&] { return done_; })) return;
        came_ = true;
        // Again and again until dropped: what waited may open a pipe once more.
        do {
          for (const auto& pipe : pipes) {
            // Without a reader a non-blocking open for writing fails at once (ENXIO), so the
            // thread cannot hang here holding the lock.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
          }
        } while (!done_signal_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_; }));
      }) {}

PipeWatchdog::~PipeWatchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_signal_.notify_one();
  thread_.join();
}

bool PipeWatchdog::came() const {
  std::lock_guard lock(mutex_);
  return came_;
}

}  // namespace tolm::format::testing
