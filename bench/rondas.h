#pragma once
// Benchmark support: goals judged in rounds. A goal compares a work with its floor. Each round times the two
// back to back, the work first in one round and the floor first in the next, so that whatever else the machine
// runs weighs on both alike; the goal is judged on the median of the rounds' ratios (work over floor), printed
// with the least and the largest of them, the number of rounds and the clock they were read on:
//   - processor time: of this process (every thread) and of the children it waited for, where the work does
//     not wait (other work on the machine moves it little);
//   - wall time: where the work waits, on the disk, on other threads or on a pause, which processor time
//     would not count.
// A Google Benchmark case runs its rounds through `en_rondas` (correr.h), and `correr` judges its goal after
// the run; a program that times its rounds itself (each side in a process of its own, say) notes them with
// `Rondas::anotar`, prints `explicar_rondas` and judges them with `Rondas::juzgar`. A figure shown beside a
// goal, but not one, is printed the same way (`Rondas::mostrar`).

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "una_vez.h"

namespace nerith::bench {

enum class Reloj { procesador, pared };

inline const char* nombre_de(Reloj reloj) { return reloj == Reloj::procesador ? "processor time" : "wall time"; }

// Seconds on `reloj` since some moment of its own.
inline double ahora(Reloj reloj) {
  const auto segundos = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  timespec t{};
  if (reloj == Reloj::pared) {
    clock_gettime(CLOCK_MONOTONIC, &t);
    return segundos(t);
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  rusage hijos{};
  getrusage(RUSAGE_CHILDREN, &hijos);
  const auto de = [](const timeval& v) {
    return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
  };
  return segundos(t) + de(hijos.ru_utime) + de(hijos.ru_stime);
}

// The seconds `hacer()` takes on `reloj`.
template <class Hacer>
double cronometrar(Reloj reloj, Hacer&& hacer) {
  const double desde = ahora(reloj);
  hacer();
  return ahora(reloj) - desde;
}

// What a goal compares: the work at most `veces` times its floor, or, with `holgura`, at most `veces` times
// the floor plus `holgura` seconds ("at most the floor plus so much"); or a figure shown, not a goal, whose
// `nota` says what it shows.
struct Meta {
  Meta(std::string nombre_, double veces_, Reloj reloj_, double holgura_ = 0)
      : nombre(std::move(nombre_)), veces(veces_), reloj(reloj_), holgura(holgura_) {}
  Meta(std::string nombre_, Reloj reloj_, std::string nota_)
      : nombre(std::move(nombre_)), reloj(reloj_), nota(std::move(nota_)) {}

  std::string nombre;  // "<work> / <floor>"
  std::optional<double> veces;
  Reloj reloj;
  double holgura = 0;
  std::string nota;
};

struct Mediana {
  double mediana = 0, menor = 0, mayor = 0;
};

// The median of `v` with its least and largest value (all 0 when `v` is empty).
inline Mediana mediana(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t k = v.size() / 2;
  return {v.size() % 2 != 0 ? v[k] : (v[k - 1] + v[k]) / 2, v.front(), v.back()};
}

// Prints what the lines of goals below it mean: a program prints it before its goals.
inline void explicar_rondas() {
  std::printf("\nGoals, each judged on the median of its rounds' ratios, work over floor, timed back to back in every "
              "round, alternating which goes first [least-largest of the rounds]:\n");
}

class Rondas {
 public:
  explicit Rondas(Meta meta) : meta_(std::move(meta)) {}

  const Meta& meta() const { return meta_; }
  const std::vector<double>& razones() const { return razones_; }
  // Seconds of the work and of the floor over all rounds.
  double obra() const { return obra_; }
  double suelo() const { return suelo_; }

  // Whether the work goes first in the next round: in the first, and in every other one after it.
  bool obra_primero() const { return razones_.size() % 2 == 0; }

  // A round the caller timed: the work's and the floor's seconds on the goal's clock (of one call each).
  void anotar(double obra, double suelo) {
    razones_.push_back(obra / std::max(1e-12, suelo + meta_.holgura));
    obra_ += obra;
    suelo_ += suelo;
  }

  // The rounds of `otras`, of the same goal, after these.
  void sumar(const Rondas& otras) {
    razones_.insert(razones_.end(), otras.razones_.begin(), otras.razones_.end());
    obra_ += otras.obra_;
    suelo_ += otras.suelo_;
  }

  // The work's and the floor's seconds of one call, in one round.
  struct Tiempos {
    double obra = 0, suelo = 0;
  };

  // One round: `veces` calls of `obra()`, then as many of `suelo()`, or the floor's first, as `obra_primero`
  // says; each side timed on the goal's clock as a whole (a clock read may cost a microsecond: a work of a
  // few microseconds is timed over many calls). A callable that answers a number of seconds times itself
  // (the part of what it does that the goal compares, on the goal's clock), and that is its time. Answers the
  // seconds of one call of each.
  template <class Obra, class Suelo>
  Tiempos ronda(Obra&& obra, Suelo&& suelo, long veces = 1) {
    Tiempos t;
    if (obra_primero()) {
      t.obra = tiempo_de(obra, veces);
      t.suelo = tiempo_de(suelo, veces);
    } else {
      t.suelo = tiempo_de(suelo, veces);
      t.obra = tiempo_de(obra, veces);
    }
    t.obra /= static_cast<double>(veces);
    t.suelo /= static_cast<double>(veces);
    anotar(t.obra, t.suelo);
    return t;
  }

  // Prints the goal's line and judges it (`juzgar`, una_vez.h): true when it was met, or not judged. A goal
  // without a round is missed.
  bool juzgar() const {
    const bool cumplida = !razones_.empty() && meta_.veces && mediana(razones_).mediana <= *meta_.veces;
    std::printf("%s (goal <= %.2g) %s\n", linea().c_str(), meta_.veces.value_or(0), bench::juzgar(cumplida));
    return cumplida || una_vez();
  }

  // Prints the line of a figure shown, not a goal, with its `nota`.
  void mostrar() const {
    std::printf("%s (shown, not a goal: %s)\n", linea().c_str(), meta_.nota.c_str());
  }

  // `juzgar` for a goal, `mostrar` for a figure shown.
  bool informar() const {
    if (meta_.veces) return juzgar();
    mostrar();
    return true;
  }

 private:
  template <class Hacer>
  double tiempo_de(Hacer&& hacer, long veces) const {
    if constexpr (std::is_same_v<std::invoke_result_t<Hacer&>, double>) {
      double segundos = 0;
      for (long i = 0; i < veces; ++i) segundos += hacer();
      return segundos;
    } else {
      return cronometrar(meta_.reloj, [&] {
        for (long i = 0; i < veces; ++i) hacer();
      });
    }
  }

  std::string linea() const {
    const Mediana m = mediana(razones_);
    char texto[512];
    std::snprintf(texto, sizeof texto, "  %-46s %6.2fx [%.2f-%.2f] %3zu rounds, %s", meta_.nombre.c_str(), m.mediana,
                  m.menor, m.mayor, razones_.size(), nombre_de(meta_.reloj));
    return texto;
  }

  Meta meta_;
  std::vector<double> razones_;
  double obra_ = 0;
  double suelo_ = 0;
};

}  // namespace nerith::bench
