#include "ia/clave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "llavero_falso.h"
#include "nucleo/apoyo.h"

namespace nerith {
namespace {

// The key's states in turn, and a store that fails: its coded failure is answered and nothing changes.
TEST(ClaveGemini, StatesAndTheStoresFailure) {
  prueba::RaizPrueba r;
  Estado& estado = *r.estado;
  auto llavero = std::make_shared<prueba::LlaveroFalso>();
  estado.llavero.poner(llavero);
  EXPECT_EQ(llavero_de(estado), llavero);
  EXPECT_EQ(estado_clave(estado), "ninguna");

  ASSERT_TRUE(guardar_clave(estado, "\u3000 k \t", true).has_value());
  EXPECT_EQ(estado_clave(estado), "llavero");
  EXPECT_EQ(estado.clave.copia(), "k");
  EXPECT_EQ(llavero->guardado(), "k");

  estado.cache_consultas.con([](auto& cache) { cache[std::string("e|gemini|q")] = {1.0F}; });
  llavero->fallar_con("caido");
  const auto fallido = guardar_clave(estado, "otra", true);
  ASSERT_FALSE(fallido.has_value());
  EXPECT_EQ(fallido.error().codigo, codigo::llavero);
  EXPECT_EQ(fallido.error().mensaje, "llavero: caido");
  EXPECT_EQ(estado.clave.copia(), "k");
  EXPECT_FALSE(estado.cache_consultas.con([](const auto& cache) { return cache.empty(); }));

  // Kept in memory only while the store cannot let the stored key go: that key would come back at the next
  // start, so the store's failure is answered and nothing changes.
  const auto sin_quitar = guardar_clave(estado, "m", false);
  ASSERT_FALSE(sin_quitar.has_value());
  EXPECT_EQ(sin_quitar.error().codigo, codigo::llavero);
  EXPECT_EQ(sin_quitar.error().mensaje, "llavero: caido");
  EXPECT_EQ(estado_clave(estado), "llavero");
  EXPECT_EQ(estado.clave.copia(), "k");
  EXPECT_EQ(llavero->guardado(), "k");
  EXPECT_FALSE(estado.cache_consultas.con([](const auto& cache) { return cache.empty(); }));

  // Once the store lets it go, the key is kept in memory only; then a failure of the store is ignored.
  llavero->fallar_con(std::nullopt);
  ASSERT_TRUE(guardar_clave(estado, "m", false).has_value());
  EXPECT_EQ(estado_clave(estado), "memoria");
  EXPECT_EQ(llavero->guardado(), std::nullopt);
  EXPECT_TRUE(estado.cache_consultas.con([](const auto& cache) { return cache.empty(); }));
  llavero->fallar_con("caido");
  ASSERT_TRUE(guardar_clave(estado, "m2", false).has_value());
  EXPECT_EQ(estado.clave.copia(), "m2");

  // Without a key, a failure of the store at start-up is answered instead of "ninguna".
  ASSERT_TRUE(borrar_clave(estado).has_value());  // in memory only: forgotten whatever the store
  EXPECT_EQ(estado_clave(estado), "ninguna");
  estado.fallo_llavero.poner(Fallo(codigo::llavero, "llavero: caido"));
  const auto estado_fallido = estado_clave(estado);
  ASSERT_FALSE(estado_fallido.has_value());
  EXPECT_EQ(estado_fallido.error().codigo, codigo::llavero);
}

// A key store whose reads wait until the test lets them answer, as a stuck Secret Service (or one waiting for
// the user to unlock it) does; with `cambios_tambien`, its stores and removals too.
class LlaveroDetenido final : public Llavero {
 public:
  explicit LlaveroDetenido(std::optional<std::string> guardado, bool cambios_tambien = false)
      : cambios_tambien_(cambios_tambien), guardado_(std::move(guardado)) {}
  void soltar() {
    std::lock_guard cerrojo(mutex_);
    suelto_ = true;
    cambio_.notify_all();
  }
  int lecturas() const {
    std::lock_guard cerrojo(mutex_);
    return lecturas_;
  }
  // Stores and removals answered so far.
  int cambios() const {
    std::lock_guard cerrojo(mutex_);
    return cambios_;
  }
  std::optional<std::string> guardado() const {
    std::lock_guard cerrojo(mutex_);
    return guardado_;
  }
  std::expected<std::string, FalloLlavero> leer() override {
    std::unique_lock cerrojo(mutex_);
    ++lecturas_;
    cambio_.wait(cerrojo, [&] { return suelto_; });
    if (!guardado_) return std::unexpected(FalloLlavero{std::string(kNadaEnLlavero)});
    return *guardado_;
  }
  std::expected<void, FalloLlavero> guardar(std::string_view secreto) override {
    std::unique_lock cerrojo(mutex_);
    if (cambios_tambien_) cambio_.wait(cerrojo, [&] { return suelto_; });
    ++cambios_;
    guardado_ = std::string(secreto);
    return {};
  }
  std::expected<void, FalloLlavero> borrar() override {
    std::unique_lock cerrojo(mutex_);
    if (cambios_tambien_) cambio_.wait(cerrojo, [&] { return suelto_; });
    ++cambios_;
    if (!guardado_) return std::unexpected(FalloLlavero{std::string(kNadaEnLlavero)});
    guardado_.reset();
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cambio_;
  const bool cambios_tambien_;
  bool suelto_ = false;
  int lecturas_ = 0;
  int cambios_ = 0;
  std::optional<std::string> guardado_;
};

using namespace std::chrono_literals;

// The stored key read after start-up: a store that does not answer in time is told apart from "no key",
// its read goes on (once: asking again waits for the same read), and its answer is taken when it comes.
TEST(ClaveGemini, AStoreThatDoesNotAnswerIsToldAndItsLateAnswerTaken) {
  prueba::RaizPrueba r;
  Estado& estado = *r.estado;
  auto llavero = std::make_shared<LlaveroDetenido>("AIza-guardada");
  estado.llavero.poner(llavero);
  estado.clave_por_leer.poner(true);
  empezar_lectura_clave(estado);
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const auto sin_respuesta = estado_clave(estado, 20ms);
    ASSERT_FALSE(sin_respuesta.has_value());
    EXPECT_EQ(sin_respuesta.error().codigo, codigo::llavero_sin_respuesta);
    EXPECT_EQ(sin_respuesta.error().mensaje, kLlaveroSinRespuesta);
  }
  llavero->soltar();
  EXPECT_EQ(estado_clave(estado, 10s), "llavero");
  EXPECT_EQ(estado.clave.copia(), "AIza-guardada");
  EXPECT_EQ(llavero->lecturas(), 1);
  // Read once: nothing more is asked of the store.
  EXPECT_EQ(estado_clave(estado, 0ms), "llavero");
  EXPECT_EQ(llavero->lecturas(), 1);
}

// A key the user sets while the store has not answered wins over the store's late answer.
TEST(ClaveGemini, TheUsersKeyWinsOverALateAnswerOfTheStore) {
  prueba::RaizPrueba r;
  Estado& estado = *r.estado;
  auto llavero = std::make_shared<LlaveroDetenido>("vieja");
  estado.llavero.poner(llavero);
  estado.clave_por_leer.poner(true);
  ASSERT_FALSE(estado_clave(estado, 10ms).has_value());
  ASSERT_TRUE(guardar_clave(estado, "nueva", false).has_value());
  llavero->soltar();
  EXPECT_EQ(estado_clave(estado, 10s), "memoria");
  EXPECT_EQ(estado.clave.copia(), "nueva");
}

// A store that does not answer in time holds up no change of a key it keeps: storing, keeping a key in memory
// only and forgetting are told that the store did not answer, and nothing changes, then or when the store's
// late answers come.
TEST(ClaveGemini, AKeyChangeTheStoreDoesNotAnswerChangesNothing) {
  prueba::RaizPrueba r;
  Estado& estado = *r.estado;
  auto llavero = std::make_shared<LlaveroDetenido>("k", true);
  estado.llavero.poner(llavero);
  estado.clave.poner("k");
  estado.clave_en_llavero.poner(true);
  estado.cache_consultas.con([](auto& cache) { cache[std::string("e|gemini|q")] = {1.0F}; });
  const auto sin_cambios = [&] {
    EXPECT_EQ(estado_clave(estado, 0ms), "llavero");
    EXPECT_EQ(estado.clave.copia(), "k");
    EXPECT_FALSE(estado.cache_consultas.con([](const auto& cache) { return cache.empty(); }));
  };
  const std::pair<const char*, std::function<std::expected<void, Fallo>()>> cambios[] = {
      {"guardar en el llavero", [&] { return guardar_clave(estado, "nueva", true, 20ms); }},
      {"guardar en memoria", [&] { return guardar_clave(estado, "m", false, 20ms); }},
      {"borrar", [&] { return borrar_clave(estado, 20ms); }},
  };
  for (const auto& [nombre, cambiar] : cambios) {
    SCOPED_TRACE(nombre);
    const auto hecho = cambiar();
    ASSERT_FALSE(hecho.has_value());
    EXPECT_EQ(hecho.error().codigo, codigo::llavero_sin_respuesta);
    EXPECT_EQ(hecho.error().mensaje, kLlaveroSinRespuesta);
    sin_cambios();
  }
  llavero->soltar();
  for (int vez = 0; vez < 10000 && llavero->cambios() < 3; ++vez) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(llavero->cambios(), 3);
  sin_cambios();  // the late answers are dropped

  // The store answers again: the key is kept in memory only, the store holding none.
  ASSERT_TRUE(guardar_clave(estado, "m", false, 10s).has_value());
  EXPECT_EQ(estado_clave(estado, 0ms), "memoria");
  EXPECT_EQ(llavero->guardado(), std::nullopt);
}

// A store that failed is read again on demand, and its key is taken once it answers.
TEST(ClaveGemini, AStoreThatFailedIsReadAgainOnDemand) {
  prueba::RaizPrueba r;
  Estado& estado = *r.estado;
  auto llavero = std::make_shared<prueba::LlaveroFalso>("k");
  llavero->fallar_con("Couldn't access platform secure storage: sin bus");
  estado.llavero.poner(llavero);
  estado.clave_por_leer.poner(true);
  const auto fallido = estado_clave(estado, 10s);
  ASSERT_FALSE(fallido.has_value());
  EXPECT_EQ(fallido.error().codigo, codigo::llavero);
  EXPECT_EQ(fallido.error().mensaje, "llavero: Couldn't access platform secure storage: sin bus");
  llavero->fallar_con(std::nullopt);
  EXPECT_EQ(estado_clave(estado, 10s), "llavero");
  EXPECT_EQ(estado.clave.copia(), "k");
}

}  // namespace
}  // namespace nerith
