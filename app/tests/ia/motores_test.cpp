/*
 * Checks that engine names convert both ways by exact match, and that the Gemini key and the test
 * engine depend on what Estado holds.
 */
#include "ia/motores.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped.h"

namespace nerith {
namespace {

TEST(Motores, SeReconocenPorSuNombreExacto) {
  for (const Motor motor : {Motor::local, Motor::gemini, Motor::prueba}) {
    EXPECT_EQ(motor_por_nombre(nombre_motor(motor)), motor);
  }
  // The round trip above would still pass if both conversions changed together, so the spellings
  // are fixed here.
  EXPECT_EQ(nombre_motor(Motor::local), "local");
  EXPECT_EQ(nombre_motor(Motor::gemini), "gemini");
  EXPECT_EQ(nombre_motor(Motor::prueba), "prueba");
  for (const char* otro : {"", "Local", "local ", "GEMINI", "pruebas", "llama"}) {
    SCOPED_TRACE(otro);
    EXPECT_EQ(motor_por_nombre(otro), std::nullopt);
  }
  EXPECT_EQ(motor_desconocido("Local"), "Motor desconocido: Local.");
}

TEST(Motores, GeminiPideLaClaveYLaPruebaElModoPruebas) {
  tolm::infer::testing::TempDir raiz;
  Estado estado(raiz.path());
  EXPECT_EQ(clave_gemini(estado), std::unexpected(std::string("Falta la clave de Gemini.")));
  estado.clave.poner("secreta");
  EXPECT_EQ(clave_gemini(estado), std::string("secreta"));

  const std::string fuera = "El modelo de pruebas solo existe en modo pruebas.";
  // Asked before test mode is switched on: the same call succeeds further down, which shows that
  // the flag alone decides.
  EXPECT_EQ(motor_permitido(estado, Motor::prueba), std::unexpected(fuera));
  EXPECT_TRUE(motor_permitido(estado, Motor::local));
  EXPECT_TRUE(motor_permitido(estado, Motor::gemini));
  estado.pruebas.poner(true);
  EXPECT_TRUE(motor_permitido(estado, Motor::prueba));
}

}  // namespace
}  // namespace nerith
