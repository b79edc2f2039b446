#include "comandos/clave.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comandos/apoyo.h"
#include "llavero_falso.h"

namespace nerith {
namespace {

using prueba::Entorno;
using prueba::LlaveroFalso;

const std::string kSinBus = "Couldn't access platform secure storage: no session bus";

struct Caso {
  std::string nombre;
  // Before the call.
  std::optional<std::string> clave_antes;
  bool en_llavero_antes;
  std::optional<std::string> guardada_antes;  // in the store
  bool llavero_caido;                         // every call of the store fails
  // The call.
  std::string comando;
  std::string argumentos;
  std::optional<std::string> rechazo;  // the call's refusal; null answered otherwise
  // After it.
  std::string estado;
  std::optional<std::string> clave;
  std::optional<std::string> guardada;
  bool cache_vaciada;
};

TEST(Clave, FollowsItsStateTable) {
  const std::vector<Caso> casos = {
      {"memoria_recortada", std::nullopt, false, std::nullopt, false, "guardar_clave",
       R"({"clave":"  k1 \t\n","persistir":false})", std::nullopt, "memoria", "k1", std::nullopt, true},
      {"memoria_con_espacios_unicode", std::nullopt, false, std::nullopt, false, "guardar_clave",
       "{\"clave\":\"\u3000k2\u2003\u00a0\",\"persistir\":false}", std::nullopt, "memoria", "k2", std::nullopt,
       true},
      {"memoria_quita_la_guardada", "vieja", true, "vieja", false, "guardar_clave",
       R"({"clave":"k3","persistir":false})", std::nullopt, "memoria", "k3", std::nullopt, true},
      {"memoria_con_el_llavero_caido", std::nullopt, false, std::nullopt, true, "guardar_clave",
       R"({"clave":"k4","persistir":false})", std::nullopt, "memoria", "k4", std::nullopt, true},
      // The store keeps the key and cannot let it go: keeping another in memory only fails and nothing
      // changes, as forgetting it does, or the stored key would come back at the next start.
      {"memoria_con_el_llavero_caido_y_una_guardada", "vieja", true, "vieja", true, "guardar_clave",
       R"({"clave":"k4","persistir":false})", "llavero: " + kSinBus, "llavero", "vieja", "vieja", false},
      {"llavero", std::nullopt, false, std::nullopt, false, "guardar_clave",
       R"({"clave":" k5 ","persistir":true})", std::nullopt, "llavero", "k5", "k5", true},
      {"llavero_desde_memoria", "vieja", false, std::nullopt, false, "guardar_clave",
       R"({"clave":"k6","persistir":true})", std::nullopt, "llavero", "k6", "k6", true},
      {"llavero_caido_no_cambia_nada", "vieja", false, std::nullopt, true, "guardar_clave",
       R"({"clave":"k7","persistir":true})", "llavero: " + kSinBus, "memoria", "vieja", std::nullopt, false},
      {"vacia_es_ninguna", "vieja", true, "vieja", false, "guardar_clave",
       R"({"clave":"  ","persistir":false})", std::nullopt, "ninguna", std::nullopt, std::nullopt, true},
      {"vacia_persistida_guarda_el_texto_vacio", "vieja", true, "vieja", false, "guardar_clave",
       R"({"clave":"  ","persistir":true})", std::nullopt, "ninguna", std::nullopt, "", true},
      {"persistir_como_texto_se_rechaza", "vieja", false, std::nullopt, false, "guardar_clave",
       R"({"clave":"k8","persistir":"true"})",
       "invalid args `persistir` for command `guardar_clave`: invalid type: string \"true\", expected a boolean",
       "memoria", "vieja", std::nullopt, false},
      {"borrar", "vieja", true, "vieja", false, "borrar_clave", "{}", std::nullopt, "ninguna", std::nullopt,
       std::nullopt, false},
      // The store keeps the key and cannot let it go: forgetting it fails and nothing changes, or the key
      // would come back at the next start.
      {"borrar_con_el_llavero_caido", "vieja", true, "vieja", true, "borrar_clave", "{}", "llavero: " + kSinBus,
       "llavero", "vieja", "vieja", false},
      {"borrar_de_memoria_con_el_llavero_caido", "vieja", false, std::nullopt, true, "borrar_clave", "{}",
       std::nullopt, "ninguna", std::nullopt, std::nullopt, false},
      {"borrar_sin_clave", std::nullopt, false, std::nullopt, false, "borrar_clave", "{}", std::nullopt,
       "ninguna", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Entorno e;
    auto llavero = std::make_shared<LlaveroFalso>(c.guardada_antes);
    if (c.llavero_caido) llavero->fallar_con(kSinBus);
    e.estado->llavero.poner(llavero);
    e.estado->clave.poner(c.clave_antes);
    e.estado->clave_en_llavero.poner(c.en_llavero_antes);
    e.estado->cache_consultas.con([](auto& cache) { cache[std::string("espacio|gemini|consulta")] = {1.0F}; });

    const Contestacion r = e.invocar(c.comando, c.argumentos);
    if (c.rechazo) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.rechazo);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(r->is_null());
    }
    const Contestacion estado = e.invocar("estado_clave", "{}");
    ASSERT_TRUE(estado.has_value());
    EXPECT_EQ(*estado, c.estado);
    EXPECT_EQ(e.estado->clave.copia(), c.clave);
    EXPECT_EQ(llavero->guardado(), c.guardada);
    EXPECT_EQ(e.estado->cache_consultas.con([](const auto& cache) { return cache.empty(); }), c.cache_vaciada);
  }
}

// A key store that failed when the key was read at start-up may hold a key: the state says that failure,
// coded, instead of "no key", until a key is in memory or the store keeps one.
TEST(Clave, AStoreThatFailedAtStartUpIsNotNoKey) {
  Entorno e;
  auto llavero = std::make_shared<LlaveroFalso>();
  llavero->fallar_con(kSinBus);
  e.estado->llavero.poner(llavero);
  e.estado->fallo_llavero.poner(Fallo(codigo::llavero, "llavero: " + kSinBus));
  const auto llamar = [&](const char* comando, const std::string& argumentos) {
    const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
    return (*e.tabla.buscar(comando))(Argumentos{comando, &valor, {}, argumentos});
  };

  Desenlace d = llamar("estado_clave", "{}");
  ASSERT_FALSE(d.resultado.has_value());
  EXPECT_EQ(d.resultado.error(), "llavero: " + kSinBus);
  EXPECT_EQ(d.codigo, "llavero");
  // Storing fails the same way, coded.
  d = llamar("guardar_clave", R"({"clave":"k","persistir":true})");
  ASSERT_FALSE(d.resultado.has_value());
  EXPECT_EQ(d.codigo, "llavero");
  // A key in memory is a key, whatever the store.
  ASSERT_TRUE(llamar("guardar_clave", R"({"clave":"k","persistir":false})").resultado.has_value());
  EXPECT_EQ(*llamar("estado_clave", "{}").resultado, "memoria");
  ASSERT_TRUE(llamar("borrar_clave", "{}").resultado.has_value());
  EXPECT_EQ(llamar("estado_clave", "{}").codigo, "llavero");
  // The store answers again and keeps a key: the failure is over.
  llavero->fallar_con(std::nullopt);
  ASSERT_TRUE(llamar("guardar_clave", R"({"clave":"k","persistir":true})").resultado.has_value());
  ASSERT_TRUE(llamar("borrar_clave", "{}").resultado.has_value());
  EXPECT_EQ(*llamar("estado_clave", "{}").resultado, "ninguna");
}

// The key kept in a store that fails: forgetting it, or keeping another in memory only, answers the store's
// failure, coded, and the key stays where it is, in memory and in the store, until the store lets it go.
TEST(Clave, AKeyTheStoreKeepsIsForgottenOnlyOnceTheStoreLetsItGo) {
  const std::pair<std::string, std::string> cambios[] = {{"borrar_clave", "{}"},
                                                         {"guardar_clave", R"({"clave":"m","persistir":false})"}};
  for (const auto& [comando, argumentos] : cambios) {
    SCOPED_TRACE(comando);
    Entorno e;
    auto llavero = std::make_shared<LlaveroFalso>();
    e.estado->llavero.poner(llavero);
    const auto llamar = [&](const std::string& nombre, const std::string& args = "{}") {
      const std::expected<json::Valor, std::string> valor = json::leer(args);
      return (*e.tabla.buscar(nombre))(Argumentos{nombre, &valor, {}, args});
    };
    ASSERT_TRUE(e.invocar("guardar_clave", R"({"clave":"k","persistir":true})").has_value());

    const std::pair<bool, std::string> caidas[] = {{false, "llavero"}, {true, "llavero_sin_respuesta"}};
    for (const auto& [sin_respuesta, codigo] : caidas) {
      SCOPED_TRACE(codigo);
      llavero->fallar_con(kSinBus, sin_respuesta);
      const Desenlace d = llamar(comando, argumentos);
      ASSERT_FALSE(d.resultado.has_value());
      EXPECT_EQ(d.resultado.error(), "llavero: " + kSinBus);
      EXPECT_EQ(d.codigo, codigo);
      EXPECT_EQ(*llamar("estado_clave").resultado, "llavero");
      EXPECT_EQ(e.estado->clave.copia(), "k");
      EXPECT_EQ(llavero->guardado(), "k");
    }
    llavero->fallar_con(std::nullopt);
    ASSERT_TRUE(llamar(comando, argumentos).resultado.has_value());
    EXPECT_EQ(*llamar("estado_clave").resultado, comando == "borrar_clave" ? "ninguna" : "memoria");
    EXPECT_EQ(leer_clave_llavero(*llavero), std::nullopt);  // what the next start reads
  }
}

TEST(Clave, StartsWithNoneAndGoesThroughEveryState) {
  Entorno e;
  auto llavero = std::make_shared<LlaveroFalso>();
  e.estado->llavero.poner(llavero);
  const auto estado = [&] { return e.invocar("estado_clave", "{}").value(); };
  EXPECT_EQ(estado(), "ninguna");
  ASSERT_TRUE(e.invocar("guardar_clave", R"({"clave":" k ","persistir":false})").has_value());
  EXPECT_EQ(estado(), "memoria");
  ASSERT_TRUE(e.invocar("guardar_clave", R"({"clave":"k","persistir":true})").has_value());
  EXPECT_EQ(estado(), "llavero");
  EXPECT_EQ(llavero->guardado(), "k");
  // What the next start reads back.
  EXPECT_EQ(leer_clave_llavero(*llavero), "k");
  ASSERT_TRUE(e.invocar("borrar_clave", "{}").has_value());
  EXPECT_EQ(estado(), "ninguna");
  EXPECT_EQ(leer_clave_llavero(*llavero), std::nullopt);
  EXPECT_EQ(e.invocar("estado_clave", "{}").value().dump(), "\"ninguna\"");
}

}  // namespace
}  // namespace nerith
