#pragma once
// Benchmark support: the console report, then the ratio of one benchmark's time per iteration to its floor's,
// in real and in CPU time, from the medians when the benchmarks are repeated (the machine may be busy with
// other work), else from the single runs; the real time's ratio is judged against the goal (`juzgar`).

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "correr.h"

namespace nerith::bench {

class MedianRatioReporter : public benchmark::ConsoleReporter {
 public:
  // `ours` and `floor` are the benchmarks' function names; `label` heads the printed line.
  MedianRatioReporter(std::string ours, std::string floor, std::string label, double goal = 1.1)
      : ours_(std::move(ours)), floor_(std::move(floor)), label_(std::move(label)), goal_(goal) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = times_.find(floor_);
    const auto ours = times_.find(ours_);
    if (floor != times_.end() && ours != times_.end()) {
      const double real = ours->second.first / floor->second.first;
      std::printf("%s: %.3f real, %.3f CPU (goal: at most %.1f real) %s\n", label_.c_str(), real,
                  ours->second.second / floor->second.second, goal_, juzgar(real <= goal_));
    }
  }

 private:
  std::string ours_;
  std::string floor_;
  std::string label_;
  double goal_;
  std::map<std::string, std::pair<double, double>> times_;  // real and CPU time per iteration
};

// The body of main(): runs the registered benchmarks (a run once: all of them, see `correr`) and prints the
// ratio.
inline int run_with_median_ratio(int argc, char** argv, std::string ours, std::string floor, std::string label,
                                 double goal = 1.1) {
  MedianRatioReporter reporter(std::move(ours), std::move(floor), std::move(label), goal);
  return correr(argc, argv, ".", &reporter);
}

}  // namespace nerith::bench
