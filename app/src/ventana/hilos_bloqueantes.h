#pragma once
// The blocking pool on which command bodies run: a job starts at once on an idle thread or on a new one,
// so a long body (a download) never holds back short ones. Threads beyond the first job stay idle for a
// while and then end. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace nerith {

class HilosBloqueantes {
 public:
  // At most `maximo` threads run at once; further jobs wait in order for a free thread. An idle thread
  // ends after `reposo`.
  explicit HilosBloqueantes(std::size_t maximo = 512, std::chrono::milliseconds reposo = std::chrono::seconds(10));
  // Idle threads end; jobs not yet started are dropped (destroyed without running); running jobs finish
  // on their own threads, which nothing waits for.
  ~HilosBloqueantes();
  HilosBloqueantes(const HilosBloqueantes&) = delete;
  HilosBloqueantes& operator=(const HilosBloqueantes&) = delete;

  // Queues a job. Fails only when no thread runs and none can be started; the job is then dropped.
  bool lanzar(std::move_only_function<void()> trabajo);

  // Threads alive now (running or idle); for tests.
  std::size_t hilos() const;

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
};

}  // namespace nerith
