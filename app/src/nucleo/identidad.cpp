/*
 * Compares a fresh look at a path with the identity recorded when the file was read, and judges by
 * the clock whether an identity is sure. The only shared state is an atomic clock offset that
 * momento_actual adds to system time. The import takes that moment before its look, then passes
 * both to identidad_asentada.
 */
#include "nucleo/identidad.h"

#include <atomic>
#include <ctime>
#include <limits>

namespace nerith {

namespace {

std::atomic<std::int64_t> adelanto_ns{0};

// `a + b`, the nearest value 64 bits hold when it is out of their reach.
std::int64_t sumar(std::int64_t a, std::int64_t b) {
  std::int64_t suma = 0;
  if (!__builtin_add_overflow(a, b, &suma)) return suma;
  // Overflow needs both operands of one sign, so the sign of b alone picks the limit.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::int64_t momento_actual() {
  struct timespec ahora {};
  ::clock_gettime(CLOCK_REALTIME, &ahora);
  const std::int64_t ns = static_cast<std::int64_t>(ahora.tv_sec) * 1'000'000'000 + ahora.tv_nsec;
  return sumar(ns, adelanto_ns.load(std::memory_order_relaxed));
}

void adelantar_reloj(std::chrono::nanoseconds adelanto) {
  adelanto_ns.store(static_cast<std::int64_t>(adelanto.count()), std::memory_order_relaxed);
}

bool identidad_asentada(const tolm::format::FileIdentity& visto, std::int64_t momento) {
  const std::int64_t margen = std::chrono::duration_cast<std::chrono::nanoseconds>(kMargenAsentada).count();
  const std::int64_t antes = sumar(momento, -margen);
  const std::int64_t despues = sumar(momento, margen);
  // With momento at 10 s the bounds are 7 s and 13 s: a change at 6 s passes, one at exactly 7 s
  // does not.
  return visto.changed_ns < antes && (visto.modified_ns < antes || visto.modified_ns > despues);
}

Mirada mirar_fichero_leido(const IdentidadLector& leido) {
  const auto ahora = tolm::format::look_at_file(leido.ruta);
  if (!ahora || !*ahora) return Mirada::sin_fichero;
  return **ahora == leido.fichero ? Mirada::igual : Mirada::otro;
}

bool sigue_leyendose(Mirada mirada, AbiertoPara para) {
  switch (mirada) {
    case Mirada::igual:
      return true;
    case Mirada::sin_fichero:
      return para == AbiertoPara::leer;
    case Mirada::otro:
      return false;
  }
  return false;
}

bool sigue_leyendose(const IdentidadLector& leido, AbiertoPara para) {
  return sigue_leyendose(mirar_fichero_leido(leido), para);
}

bool sigue_igual(const std::filesystem::path& ruta, const tolm::format::FileIdentity& identidad) {
  const auto ahora = tolm::format::look_at_file(ruta);
  // A failed look or an empty one gives false: an empty optional equals no identity.
  return ahora && *ahora == identidad;
}

}  // namespace nerith
