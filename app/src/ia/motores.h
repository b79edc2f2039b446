#pragma once
// The engines by the names the page sends, and their rules, in one place:
//   "local"   the machine's own models, run by llama.cpp (each use needs its model downloaded)
//   "gemini"  the Gemini API, which needs the user's key
//   "prueba"  the deterministic test engine, which embeds and generates only in test mode
// Names are compared byte for byte; any other name is no engine and is refused, never taken for "local".
//
// Thread-safety: every function may be called from several threads at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fallo.h"
#include "nucleo/estado.h"

namespace nerith {

enum class Motor : std::uint8_t { local, gemini, prueba };

// The engine named `nombre`, or none.
std::optional<Motor> motor_por_nombre(std::string_view nombre);

// The name the page sends for `motor`.
std::string_view nombre_motor(Motor motor);

// "Motor desconocido: <nombre>." for a name that is no engine (`codigo::motor_desconocido`, "motor").
Fallo motor_desconocido(std::string_view nombre);

// The key the Gemini engine needs, copied from `estado` (a key still being read from the store waited for as
// `esperar_clave_guardada` does), or "Falta la clave de Gemini." (code `sin_clave`).
std::expected<std::string, Fallo> clave_gemini(Estado& estado);

// Whether `motor` may embed or generate now: the test engine only in test mode ("El modelo de pruebas solo
// existe en modo pruebas.", `codigo::motor_pruebas`, otherwise), every other engine always.
std::expected<void, Fallo> motor_permitido(const Estado& estado, Motor motor);

}  // namespace nerith
