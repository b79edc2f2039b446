/*
 * Tests a pool that runs blocking jobs on threads: how many run at once, when idle threads end,
 * the order of queued jobs and what closing does. Jobs report through atomics, latches or a mutex
 * that the test owns, and the test polls these with `llega`. Since jobs capture those locals by
 * reference, a test must see its jobs done before it returns.
 */
#include "ventana/hilos_bloqueantes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

using namespace nerith;
using namespace std::chrono_literals;

namespace {

// Waits up to a generous bound for a condition that concurrent work makes true.
template <class F>
bool llega(F condicion) {
  // Gives up after 1000 sleeps of 5 ms, about five seconds; the condition is called repeatedly, so
  // it must bear that.
  for (int i = 0; i < 1000 && !condicion(); ++i) std::this_thread::sleep_for(5ms);
  return condicion();
}

}  // namespace

TEST(HilosBloqueantes, EveryJobRunsAtOnceSoLongJobsStarveNone) {
  HilosBloqueantes hilos;
  std::latch todos(20);  // each job waits until all twenty are running
  std::atomic<int> hechos = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(hilos.lanzar([&] {
      // With only 19 threads this would never return, and `hechos` would stay at 0.
      todos.arrive_and_wait();
      ++hechos;
    }));
  }
  EXPECT_TRUE(llega([&] { return hechos == 20; }));
}

TEST(HilosBloqueantes, IdleThreadsAreReusedAndEndAfterTheirRest) {
  HilosBloqueantes hilos(512, 100ms);
  std::atomic<int> hechos = 0;
  ASSERT_TRUE(hilos.lanzar([&] { ++hechos; }));
  ASSERT_TRUE(llega([&] { return hechos == 1; }));
  ASSERT_TRUE(hilos.lanzar([&] { ++hechos; }));
  ASSERT_TRUE(llega([&] { return hechos == 2; }));
  EXPECT_EQ(hilos.hilos(), 1u);
  EXPECT_TRUE(llega([&] { return hilos.hilos() == 0; }));
}

TEST(HilosBloqueantes, BeyondTheLimitJobsWaitInOrder) {
  HilosBloqueantes hilos(1);
  std::mutex cerrojo;
  std::condition_variable aviso;
  bool soltar = false;
  std::vector<int> orden;
  const auto bloqueante = [&](int n) {
    return [&, n] {
      std::unique_lock bloqueo(cerrojo);
      // Job 0 holds the only thread here, so jobs 1 to 4 queue; they later find `soltar` true and
      // pass straight through.
      aviso.wait(bloqueo, [&] { return soltar; });
      orden.push_back(n);
    };
  };
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(hilos.lanzar(bloqueante(n)));
  EXPECT_EQ(hilos.hilos(), 1u);
  {
    std::lock_guard bloqueo(cerrojo);
    soltar = true;
  }
  aviso.notify_all();
  ASSERT_TRUE(llega([&] {
    std::lock_guard bloqueo(cerrojo);
    return orden.size() == 5;
  }));
  EXPECT_EQ(orden, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(HilosBloqueantes, ClosingDropsQueuedJobsAndLetsRunningOnesFinish) {
  struct Testigo {
    std::shared_ptr<std::atomic<int>> destruidos;
    Testigo(std::shared_ptr<std::atomic<int>> d) : destruidos(std::move(d)) {}
    // Moving empties the source, so a job moved several times still counts one destruction.
    Testigo(Testigo&& o) noexcept : destruidos(std::move(o.destruidos)) {}
    ~Testigo() {
      if (destruidos) ++*destruidos;
    }
  };
  auto destruidos = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> corriendo = false, terminado = false;
  std::latch soltar(1);
  std::atomic<int> ejecutados = 0;
  {
    // The running job is released only after this block, so a destructor that joined its thread
    // would hang here.
    HilosBloqueantes hilos(1);
    ASSERT_TRUE(hilos.lanzar([&] {
      corriendo = true;
      soltar.wait();
      terminado = true;
    }));
    ASSERT_TRUE(llega([&] { return corriendo.load(); }));
    ASSERT_TRUE(hilos.lanzar([&, t = Testigo(destruidos)] { ++ejecutados; }));
  }
  EXPECT_EQ(*destruidos, 1);  // the queued job went without running
  EXPECT_EQ(ejecutados, 0);
  soltar.count_down();
  EXPECT_TRUE(llega([&] { return terminado.load(); }));
}
