#pragma once
// Benchmark support: every benchmark named "<what>/<case>" is compared with the floor "floor/<case>" measured
// in the same run, and the ratios of their real times are printed after the usual table (shown, not goals: a
// goal is judged in rounds, rondas.h).

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "correr.h"

namespace nerith::bench {

class FloorRatioReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    display_->ReportRuns(runs);
  }

  void Finalize() override {
    display_->Finalize();
    bool header = false;
    for (const auto& [name, seconds] : seconds_) {
      const auto slash = name.find('/');
      if (slash == std::string::npos || name.compare(0, slash, "floor") == 0) continue;
      const auto floor = seconds_.find("floor" + name.substr(slash));
      if (floor == seconds_.end() || floor->second <= 0) continue;
      if (!header) std::printf("\nRatio to the floor of the same case (real time):\n");
      header = true;
      std::printf("  %-40s %6.2fx\n", name.c_str(), seconds / floor->second);
    }
  }

 private:
  // Owned by the benchmark library; honours the command line's display flags.
  benchmark::BenchmarkReporter* display_ = benchmark::CreateDefaultDisplayReporter();
  std::map<std::string, double> seconds_;  // per iteration, by name
};

// The body of main(): runs the registered benchmarks and prints the ratios, then the goals of the cases run in
// rounds; `smallest` filters the smallest cases, which a run once keeps to (see `correr`).
inline int run_with_floor_ratios(int argc, char** argv, std::string_view smallest) {
  FloorRatioReporter reporter;
  return correr(argc, argv, smallest, &reporter);
}

}  // namespace nerith::bench
