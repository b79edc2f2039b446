#pragma once
// Running a benchmark once, to show that it still works: with `--una-vez` on its command line, every
// benchmark runs its smallest case (or cases) once and judges no goal; its exit status is 0 only when every
// case ran to its end. The test command runs each benchmark so (the tests labelled `banco`).
// The Google Benchmark programs run through `correr` (correr.h).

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

}  // namespace nerith::bench
