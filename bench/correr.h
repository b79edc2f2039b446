#pragma once
// The body of a Google Benchmark program's main: a case's minimum time and repetitions are given through
// `medir`, which keeps them until the run starts (a case's own minimum time would override the command
// line's), and `correr` runs the cases; a run once (`--una-vez`, una_vez.h) is filtered to the program's
// smallest cases and makes one iteration of each. A case that stops with an error (`SkipWithError`) makes the
// program's exit status 1, in every run; so does a goal missed, outside a run once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "una_vez.h"

namespace nerith::bench {

struct Medida {
  benchmark::internal::Benchmark* caso;
  double segundos;
  int repeticiones;
};

inline std::vector<Medida>& medidas() {
  static std::vector<Medida> todas;
  return todas;
}

// Gives a case its minimum time in seconds and its repetitions, set when `correr` starts the run:
// `BENCHMARK(f)->Apply(nerith::bench::medir<2>)`, `->Apply(nerith::bench::medir<1, 5>)`.
template <int segundos, int repeticiones = 1>
void medir(benchmark::internal::Benchmark* caso) {
  medidas().push_back({caso, segundos, repeticiones});
}

// Forwards every report to `informe` and notes whether a case stopped with an error.
class ConFallos : public benchmark::BenchmarkReporter {
 public:
  explicit ConFallos(benchmark::BenchmarkReporter& informe) : informe_(informe) {}

  bool ReportContext(const Context& contexto) override { return informe_.ReportContext(contexto); }
  void ReportRuns(const std::vector<Run>& corridas) override {
    for (const Run& corrida : corridas) fallo_ = fallo_ || corrida.error_occurred;
    informe_.ReportRuns(corridas);
  }
  void Finalize() override { informe_.Finalize(); }

  bool fallo() const { return fallo_; }

 private:
  benchmark::BenchmarkReporter& informe_;
  bool fallo_ = false;
};

// The body of main(): runs the registered cases with `informe` (the console's when none). `menores` is the
// filter (a regular expression of case names) of the smallest cases, which a run once keeps to; a filter
// given on the command line comes later and wins. Answers the exit status: 1 when the arguments were not
// understood, a case stopped with an error or a goal judged so far (`juzgar`, una_vez.h) was missed, else 0.
inline int correr(int argc, char** argv, std::string_view menores, benchmark::BenchmarkReporter* informe = nullptr) {
  tomar_una_vez(argc, argv);
  std::vector<std::string> propios;
  if (una_vez()) {
    propios.push_back("--benchmark_filter=" + std::string(menores));
    // A plain number of seconds: no case that sets no time of its own goes past its first iteration's.
    propios.push_back("--benchmark_min_time=0.000001");
  }
  std::vector<char*> argumentos(argv, argv + argc);
  for (std::size_t i = 0; i < propios.size(); ++i) {
    argumentos.insert(argumentos.begin() + static_cast<std::ptrdiff_t>(1 + i), propios[i].data());
  }
  argumentos.push_back(nullptr);
  int cuantos = static_cast<int>(argumentos.size()) - 1;
  for (const Medida& m : medidas()) {
    if (una_vez()) {
      m.caso->Iterations(1);
    } else {
      m.caso->MinTime(m.segundos);
      if (m.repeticiones > 1) m.caso->Repetitions(m.repeticiones);
    }
  }
  benchmark::Initialize(&cuantos, argumentos.data());
  if (benchmark::ReportUnrecognizedArguments(cuantos, argumentos.data())) return 1;
  benchmark::BenchmarkReporter* consola = informe ? nullptr : benchmark::CreateDefaultDisplayReporter();
  ConFallos con_fallos(informe ? *informe : *consola);
  benchmark::RunSpecifiedBenchmarks(&con_fallos);
  benchmark::Shutdown();
  return estado_final(con_fallos.fallo() ? 1 : 0);
}

}  // namespace nerith::bench
