#pragma once
// What the benchmarks that measure a case's peak resident size share: each case runs in a process of its own
// (this program started again with the case's arguments), which may make one call from several threads at
// once, and which measures its own peak. A child started from the benchmark may begin with the parent's peak
// (the two share one address space until the child's program starts, and the kernel's count for the child
// keeps that), so the child forgets it first and reads its own from /proc.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace nerith::bench {

// Starts the count of this process's peak anew.
inline void reiniciar_pico() { std::ofstream("/proc/self/clear_refs") << "5"; }

// This process's peak resident kilobytes since it started or since `reiniciar_pico`; -1 when unknown.
inline long pico_propio_kb() {
  std::ifstream estado("/proc/self/status");
  std::string linea;
  while (std::getline(estado, linea)) {
    if (linea.starts_with("VmHWM:")) return std::atol(linea.c_str() + 6);
  }
  return -1;
}

// Runs this program again with `argumentos` after its path, in a process of its own, and waits for it: true
// when it ended with status 0.
inline bool correr_hijo(std::vector<std::string> argumentos) {
  std::string yo = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{yo.data()};
  for (std::string& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t hijo = 0;
  if (posix_spawn(&hijo, yo.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int estado = 0;
  return waitpid(hijo, &estado, 0) == hijo && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

// Makes `llamada` from `hilos` threads at once (each waits until all have started, as concurrent requests
// arrive); how many of the calls failed (answered false).
template <class Llamada>
int a_la_vez(int hilos, const Llamada& llamada) {
  std::atomic<int> listos{0};
  std::atomic<int> fallos{0};
  {
    std::vector<std::jthread> todos;
    for (int i = 0; i < hilos; ++i) {
      todos.emplace_back([&] {
        ++listos;
        while (listos.load() < hilos) std::this_thread::yield();
        if (!llamada()) ++fallos;
      });
    }
  }
  return fallos.load();
}

}  // namespace nerith::bench
