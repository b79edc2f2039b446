/*
 * Maps engine names to `Motor` values and back, and checks what an engine needs before use. Both
 * directions read the one table `kNombres`, so a new engine needs its row there. The key and the
 * test mode come from `Estado`, copied out at each call.
 */
#include "ia/motores.h"

#include "ia/clave.h"

#include <array>
#include <utility>

#include <fmt/core.h>

namespace nerith {

namespace {

constexpr std::array<std::pair<Motor, std::string_view>, 3> kNombres{{
    {Motor::local, "local"},
    {Motor::gemini, "gemini"},
    {Motor::prueba, "prueba"},
}};

}  // namespace

std::optional<Motor> motor_por_nombre(std::string_view nombre) {
  for (const auto& [motor, suyo] : kNombres) {
    if (suyo == nombre) return motor;
  }
  return std::nullopt;
}

// A value without a row in the table gives an empty view.
std::string_view nombre_motor(Motor motor) {
  for (const auto& [cual, nombre] : kNombres) {
    if (cual == motor) return nombre;
  }
  return {};
}

Fallo motor_desconocido(std::string_view nombre) {
  return Fallo(codigo::motor_desconocido, {{"motor", std::string(nombre)}}, fmt::format("Motor desconocido: {}.", nombre));
}

std::expected<std::string, Fallo> clave_gemini(Estado& estado) {
  // A key still being read from the store is waited for, a little: a store that does not answer is no key.
  (void)esperar_clave_guardada(estado);
  std::optional<std::string> clave = estado.clave.copia();
  if (!clave) return std::unexpected(Fallo(codigo::sin_clave, "Falta la clave de Gemini."));
  return std::move(*clave);
}

std::expected<void, Fallo> motor_permitido(const Estado& estado, Motor motor) {
  if (motor == Motor::prueba && !estado.pruebas.copia()) {
    return std::unexpected(Fallo(codigo::motor_pruebas, "El modelo de pruebas solo existe en modo pruebas."));
  }
  return {};
}

}  // namespace nerith
