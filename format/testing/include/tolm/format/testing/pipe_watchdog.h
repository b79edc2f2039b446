#pragma once
// A watchdog for tests that meet named pipes (the target `tolm_format_testing`): should an open wait for a
// pipe's writer after all, a writer comes to each pipe named after a while, so that the test fails instead of
// hanging, and the test can tell that one had to come.
//
// Thread-safety: one thread uses the object; its own thread only opens the pipes.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace tolm::format::testing {

class PipeWatchdog {
 public:
  // After `wait` (unless dropped before), opens each of `pipes` for writing, without waiting, and closes it
  // again, every tenth of a second until dropped: an open for reading that waits on one of them then ends.
  explicit PipeWatchdog(std::vector<std::filesystem::path> pipes,
                        std::chrono::milliseconds wait = std::chrono::seconds(10));
  PipeWatchdog(const PipeWatchdog&) = delete;
  PipeWatchdog& operator=(const PipeWatchdog&) = delete;
  ~PipeWatchdog();

  // Whether the time ran out, so that a writer came.
  bool came() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  bool came_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace tolm::format::testing
