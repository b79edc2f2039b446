// The key store against a real Secret Service (gnome-keyring on a private session bus, started and unlocked
// by llavero_secret_service.sh), against a session bus that is not there, and against a Secret Service that
// never answers on a private session bus. Each suite runs in a process of its own: the bus connection, once
// made, lasts for the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "ia/clave.h"
#include "ia/llavero.h"
#include "llavero_mudo.h"
#include "nucleo/estado.h"

namespace nerith {
namespace {

TEST(LlaveroSecretService, StoresReadsReplacesAndClears) {
  if (std::getenv("NERITH_PRUEBA_LLAVERO") == nullptr) GTEST_SKIP() << "run by llavero_secret_service.sh";
  auto llavero = llavero_secret_service();
  ASSERT_TRUE(borrar_clave_llavero(*llavero));  // a clean start; nothing stored is fine

  ASSERT_TRUE(guardar_clave_llavero(*llavero, "AIza-primera"));
  ASSERT_TRUE(guardar_clave_llavero(*llavero, "AIza-ñandú"));
  // A second handle reads what the first stored, as the next start of the program does.
  auto otro = llavero_secret_service();
  EXPECT_EQ(otro->leer(), std::string("AIza-ñandú"));
  EXPECT_EQ(leer_clave_llavero(*otro), "AIza-ñandú");

  ASSERT_TRUE(guardar_clave_llavero(*llavero, ""));
  EXPECT_EQ(llavero->leer(), std::string());
  EXPECT_EQ(leer_clave_llavero(*llavero), std::nullopt) << "an empty stored key is no key";

  ASSERT_TRUE(llavero->borrar());
  auto leida = llavero->leer();
  ASSERT_FALSE(leida);
  EXPECT_EQ(leida.error().texto, "No matching entry found in secure storage");
  const auto borrado = llavero->borrar();
  ASSERT_FALSE(borrado);
  EXPECT_EQ(borrado.error().texto, "No matching entry found in secure storage");
  EXPECT_TRUE(borrar_clave_llavero(*llavero));  // nothing stored: the key is gone all the same
  EXPECT_EQ(leer_clave_llavero(*llavero), std::nullopt);
}

// The key kept in memory only takes the stored one out of the store, so that it does not come back at the
// next start.
TEST(LlaveroSecretService, AKeyKeptInMemoryOnlyTakesTheStoredOneOut) {
  if (std::getenv("NERITH_PRUEBA_LLAVERO") == nullptr) GTEST_SKIP() << "run by llavero_secret_service.sh";
  Estado estado(std::filesystem::temp_directory_path());
  ASSERT_TRUE(guardar_clave(estado, "AIza-guardada", true));
  EXPECT_EQ(leer_clave_llavero(*llavero_secret_service()), "AIza-guardada");
  ASSERT_TRUE(guardar_clave(estado, "AIza-memoria", false));
  EXPECT_EQ(estado_clave(estado), "memoria");
  EXPECT_EQ(leer_clave_llavero(*llavero_secret_service()), std::nullopt);  // what the next start reads
}

TEST(LlaveroSinBus, FailsWithItsMessageAndNeverHangs) {
  if (std::getenv("NERITH_PRUEBA_SIN_BUS") == nullptr) GTEST_SKIP() << "run with a dead session bus address";
  auto llavero = llavero_secret_service();
  auto hecho = guardar_clave_llavero(*llavero, "AIza-sin-bus");
  ASSERT_FALSE(hecho);
  EXPECT_TRUE(hecho.error().mensaje.starts_with("llavero: Couldn't access platform secure storage: "))
      << hecho.error().mensaje;
  EXPECT_EQ(hecho.error().mensaje.find("AIza-sin-bus"), std::string::npos);
  EXPECT_EQ(hecho.error().codigo, "llavero");
  const auto borrada = borrar_clave_llavero(*llavero);
  ASSERT_FALSE(borrada) << "a store that cannot be reached removed nothing";
  EXPECT_EQ(borrada.error().codigo, "llavero");
  const auto leida = leer_clave_llavero(*llavero);
  ASSERT_FALSE(leida) << "a store that does not answer is not the same as no key";
  EXPECT_EQ(leida.error().codigo, "llavero");
}

// A key kept in a store that cannot be reached is neither forgotten nor replaced by one in memory only:
// both fail, coded, and the key stays. A key in memory only is replaced and forgotten whatever the store.
TEST(LlaveroSinBus, AKeyKeptThereStaysUntilTheStoreLetsItGo) {
  if (std::getenv("NERITH_PRUEBA_SIN_BUS") == nullptr) GTEST_SKIP() << "run with a dead session bus address";
  Estado estado(std::filesystem::temp_directory_path());
  estado.clave.poner("AIza-guardada");
  estado.clave_en_llavero.poner(true);
  const auto en_memoria = guardar_clave(estado, "AIza-memoria", false);
  ASSERT_FALSE(en_memoria);
  EXPECT_EQ(en_memoria.error().codigo, "llavero");
  const auto borrada = borrar_clave(estado);
  ASSERT_FALSE(borrada);
  EXPECT_EQ(borrada.error().codigo, "llavero");
  EXPECT_EQ(estado_clave(estado), "llavero");
  EXPECT_EQ(estado.clave.copia(), "AIza-guardada");

  estado.clave_en_llavero.poner(false);
  ASSERT_TRUE(guardar_clave(estado, "AIza-memoria", false));
  EXPECT_EQ(estado_clave(estado), "memoria");
  EXPECT_EQ(estado.clave.copia(), "AIza-memoria");
  ASSERT_TRUE(borrar_clave(estado));
  EXPECT_EQ(estado.clave.copia(), std::nullopt);
}

// A Secret Service that never answers holds no key change for the bus's 25 seconds: storing, removing and
// forgetting the key are told, coded, that the store did not answer within the wait, and nothing changes;
// a key in memory only is still replaced once the wait is over.
TEST(LlaveroMudo, KeyChangesAreToldTheStoreDidNotAnswerWithinTheWait) {
  if (std::getenv("NERITH_PRUEBA_LLAVERO_MUDO") == nullptr) GTEST_SKIP() << "run under a session bus of its own";
  static std::atomic<int> llamadas{0};  // counted on the bus's thread until the process ends
  ASSERT_EQ(prueba::llavero_mudo(llamadas), "");
  // Well under the bus's own 25 s, and well over the wait of kEsperaLlavero on a busy machine.
  constexpr auto kCota = std::chrono::seconds(15);
  Estado estado(std::filesystem::temp_directory_path());
  estado.clave.poner("AIza-guardada");
  estado.clave_en_llavero.poner(true);
  const std::pair<const char*, std::function<std::expected<void, Fallo>()>> cambios[] = {
      {"guardar en el llavero", [&] { return guardar_clave(estado, "AIza-nueva", true); }},
      {"guardar en memoria", [&] { return guardar_clave(estado, "AIza-memoria", false); }},
      {"borrar", [&] { return borrar_clave(estado); }},
  };
  for (const auto& [nombre, cambiar] : cambios) {
    SCOPED_TRACE(nombre);
    const auto inicio = std::chrono::steady_clock::now();
    const auto hecho = cambiar();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, kCota);
    ASSERT_FALSE(hecho);
    EXPECT_EQ(hecho.error().codigo, "llavero_sin_respuesta");
    EXPECT_EQ(hecho.error().mensaje, kLlaveroSinRespuesta);
    EXPECT_EQ(estado.clave.copia(), "AIza-guardada");
    EXPECT_TRUE(estado.clave_en_llavero.copia());
  }
  EXPECT_GT(llamadas.load(), 0) << "nobody called the store";

  estado.clave_en_llavero.poner(false);
  const auto inicio = std::chrono::steady_clock::now();
  ASSERT_TRUE(guardar_clave(estado, "AIza-memoria", false));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, kCota);
  EXPECT_EQ(estado.clave.copia(), "AIza-memoria");
}

}  // namespace
}  // namespace nerith
