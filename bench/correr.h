#pragma once
// The body of a Google Benchmark program's main: a case's minimum time and repetitions (or its rounds) are
// given through `medir` (`medir_rondas`), which keeps them until the run starts (a case's own minimum time
// would override the command line's), and `correr` runs the cases; a run once (`--una-vez`, una_vez.h) is
// filtered to the program's smallest cases and makes one iteration of each. A case that stops with an error
// (`SkipWithError`) makes the program's exit status 1, in every run; so does a goal missed, outside a run
// once. The goals of the cases that ran in rounds (`en_rondas` below, rondas.h) are judged after the run.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "rondas.h"
#include "una_vez.h"

namespace nerith::bench {

struct Medida {
  benchmark::internal::Benchmark* caso;
  double segundos;
  int repeticiones;
  int iteraciones = 0;  // when not 0, this many instead of a minimum time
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

// Gives a case run in rounds (`en_rondas`) whose every call takes seconds its number of rounds, set when
// `correr` starts the run: `->Apply(nerith::bench::medir_rondas<5>)`.
template <int rondas>
void medir_rondas(benchmark::internal::Benchmark* caso) {
  medidas().push_back({caso, 0, 1, rondas});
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

// The goals of the Google Benchmark cases that ran in rounds, in the order they first ran; `correr` judges
// them after the run.
struct RondasDeCaso {
  benchmark::IterationCount iteraciones = 0;  // of the case's latest run
  Rondas rondas;
};
inline std::vector<RondasDeCaso>& rondas_de_casos() {
  static std::vector<RondasDeCaso> todas;
  return todas;
}

// Runs the iterations of `state` as rounds of the goal `meta`: the first round one call of the work and one of
// the floor, each later one as many of each (and as many iterations) as make the quicker side of the first
// round last `kLadoDeRonda`. The iterations' time is the work's (the case is registered with `UseManualTime`).
// Counters: "floor_ms", the floor's milliseconds per call, and "ratio", the median of the rounds' ratios.
// Google Benchmark runs a case several times while it finds how many iterations fill the case's time, and
// reports the last; a repeated case runs as many iterations each time: the rounds kept for the goal are those
// of the runs of the latest iteration count. With `despues()`, untimed, after each call of the work (to put
// back what the work changed), every round is one call of each. Answers this run's rounds.
constexpr double kLadoDeRonda = 2e-3;

template <class Obra, class Suelo, class Despues>
Rondas en_rondas_de(benchmark::State& state, const Meta& meta, Obra&& obra, Suelo&& suelo, Despues&& despues,
                    bool varias) {
  Rondas rondas(meta);
  benchmark::IterationCount veces = 1;
  while (state.KeepRunningBatch(veces)) {
    const Rondas::Tiempos t = rondas.ronda(obra, suelo, static_cast<long>(veces));
    state.SetIterationTime(t.obra * static_cast<double>(veces));
    despues();
    if (varias && rondas.razones().size() == 1) {
      const double menor = std::max(1e-9, std::min(t.obra, t.suelo));
      veces = std::max<benchmark::IterationCount>(1, static_cast<benchmark::IterationCount>(kLadoDeRonda / menor));
    }
  }
  if (rondas.razones().empty()) return rondas;
  state.counters["floor_ms"] = rondas.suelo() * 1e3 / static_cast<double>(rondas.razones().size());
  state.counters["ratio"] = mediana(rondas.razones()).mediana;
  std::vector<RondasDeCaso>& todas = rondas_de_casos();
  const auto suya = std::find_if(todas.begin(), todas.end(),
                                 [&](const RondasDeCaso& r) { return r.rondas.meta().nombre == meta.nombre; });
  if (suya == todas.end()) {
    todas.push_back({state.max_iterations, rondas});
  } else if (suya->iteraciones != state.max_iterations) {
    *suya = {state.max_iterations, rondas};
  } else {
    suya->rondas.sumar(rondas);
  }
  return rondas;
}

template <class Obra, class Suelo, class Despues>
Rondas en_rondas(benchmark::State& state, const Meta& meta, Obra&& obra, Suelo&& suelo, Despues&& despues) {
  return en_rondas_de(state, meta, obra, suelo, despues, false);
}

template <class Obra, class Suelo>
Rondas en_rondas(benchmark::State& state, const Meta& meta, Obra&& obra, Suelo&& suelo) {
  return en_rondas_de(state, meta, obra, suelo, [] {}, true);
}

// Per second of the work of `rondas`, `cuantos` things done in each call of the work (a counter of a case run
// in rounds, whose own rates would count the floor's time too).
inline double por_segundo(const Rondas& rondas, double cuantos) {
  return rondas.obra() > 0 ? cuantos * static_cast<double>(rondas.razones().size()) / rondas.obra() : 0;
}

// The body of main(): runs the registered cases with `informe` (the console's when none). `menores` is the
// filter (a regular expression of case names) of the smallest cases, which a run once keeps to; a filter
// given on the command line comes later and wins. Prints and judges the goals of the cases that ran in rounds.
// Answers the exit status: 1 when the arguments were not understood, a case stopped with an error or a goal
// judged so far (`juzgar`, una_vez.h) was missed, else 0.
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
    } else if (m.iteraciones > 0) {
      m.caso->Iterations(m.iteraciones);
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
  if (!rondas_de_casos().empty()) explicar_rondas();
  for (const RondasDeCaso& caso : rondas_de_casos()) caso.rondas.informar();
  return estado_final(con_fallos.fallo() ? 1 : 0);
}

}  // namespace nerith::bench
