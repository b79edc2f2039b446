#pragma once
// A process's own peak resident size, for benchmarks that run each case in a process of its own. A child
// started from the benchmark may begin with the parent's peak (the two share one address space until the
// child's program starts), so the child forgets it first.
#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace nerith::bench
