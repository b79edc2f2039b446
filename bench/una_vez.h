#pragma once
// Running a benchmark once, to show that it still works: with `--una-vez` on its command line, every
// benchmark runs its smallest case (or cases) once and judges no goal; its exit status is 0 only when every
// case ran to its end. The test command runs each benchmark so (the tests labelled `banco`).
// The Google Benchmark programs run through `correr` (correr.h). Outside a run once, every goal a benchmark
// prints is judged (`juzgar`): one missed makes its exit status 1.

#include <cstring>

namespace nerith::bench {

// Whether this run is a run once (`--una-vez` was found among the arguments).
inline bool& una_vez() {
  static bool una = false;
  return una;
}

// Takes `--una-vez` out of the arguments (argv keeps its terminating null) and notes it in `una_vez()`.
inline void tomar_una_vez(int& argc, char** argv) {
  int quedan = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--una-vez") == 0) {
      una_vez() = true;
    } else {
      argv[quedan++] = argv[i];
    }
  }
  for (int i = quedan; i < argc; ++i) argv[i] = nullptr;
  argc = quedan;
}

// Whether a goal judged by `juzgar` was missed in this run.
inline bool& meta_fallida() {
  static bool fallida = false;
  return fallida;
}

// Judges a goal the benchmark prints: answers the word printed beside it, "ok" or "MISSED", and notes a goal
// missed, which makes the exit status 1 (`correr` answers it; a program that measures more after `correr`
// answers `estado_final`). In a run once no goal is judged: "not judged (run once)".
inline const char* juzgar(bool cumplida) {
  if (una_vez()) return "not judged (run once)";
  if (!cumplida) meta_fallida() = true;
  return cumplida ? "ok" : "MISSED";
}

// The exit status of a program whose own run ended with `estado`: 1 also when a goal was missed.
inline int estado_final(int estado) { return estado != 0 || meta_fallida() ? 1 : 0; }

}  // namespace nerith::bench
