#include "ia/clave.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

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

  // Kept in memory only, the store's failure to forget the old one ignored.
  ASSERT_TRUE(guardar_clave(estado, "m", false).has_value());
  EXPECT_EQ(estado_clave(estado), "memoria");
  EXPECT_TRUE(estado.cache_consultas.con([](const auto& cache) { return cache.empty(); }));

  // Without a key, a failure of the store at start-up is answered instead of "ninguna".
  borrar_clave(estado);
  EXPECT_EQ(estado_clave(estado), "ninguna");
  estado.fallo_llavero.poner(Fallo(codigo::llavero, "llavero: caido"));
  const auto estado_fallido = estado_clave(estado);
  ASSERT_FALSE(estado_fallido.has_value());
  EXPECT_EQ(estado_fallido.error().codigo, codigo::llavero);
}

}  // namespace
}  // namespace nerith
