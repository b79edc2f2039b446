/*
 * Tests how a model is chosen, listed, loaded and removed, against two fixtures. CatalogoTest uses
 * the carried catalogue with sparse files in place of real downloads, so its tests can check
 * choices and refusals but never load a model. ModeloCargadoTest uses tiny real models, because
 * sharing a loaded model can only be seen once weights are in memory. Memory size reaches the
 * choosing and listing functions as a callable, so results do not depend on the machine running
 * the tests.
 */
#include "ia/modelos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ia/modelos_pequenos.h"
#include "scoped.h"
#include "tolm/infer/catalog.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace inf = tolm::infer;
using inf::ModelKind;
using inf::testing::TempDir;

// A kB here is 1024 bytes: 16,305,840 × 1024 = 16,697,180,160, a little under a full 16 GiB
// (17,179,869,184).
constexpr std::uint64_t k16GiB = 16'697'180'160;  // MemTotal 16,305,840 kB
constexpr std::uint64_t k8GB = 8'192'000'000;

constexpr std::string_view kGemma = "embeddinggemma-2-gguf-q8_0";
constexpr std::string_view kGemmaTexto = "embeddinggemma-2-gguf-q8_0-text";
constexpr std::string_view kGemmaBf16 = "embeddinggemma-2-gguf-bf16";
constexpr std::string_view kE2b = "gemma-4-e2b-it-gguf-q4_k_m";
constexpr std::string_view kE4b = "gemma-4-e4b-it-gguf-q4_k_m";

// Captures the number by value, so the reader stays valid after this function returns.
LectorMemoria memoria(std::uint64_t bytes) {
  return [bytes] { return bytes; };
}

// The carried catalogue over a temporary models folder, with the given models "downloaded".
class CatalogoTest : public ::testing::Test {
 protected:
  // A failed ASSERT only returns from this helper and the calling test goes on, so the failure
  // message carries the id.
  void descargar(std::string_view id) {
    const inf::CatalogEntry* entrada = gestor_->entry(id);
    ASSERT_NE(entrada, nullptr) << id;
    prueba::descargar_sin_contenido(gestor_->models_dir(), *entrada);
    ASSERT_TRUE(gestor_->is_downloaded(id)) << id;
  }

  // Must stay above gestor_, whose initializer reads its path; members are destroyed in reverse,
  // so the manager goes before its folder.
  TempDir raiz_;
  std::shared_ptr<inf::ModelManager> gestor_ = prueba::gestor_del_catalogo(raiz_.path());
};

// The cases fix an order of preference: a requested id as it stands, then a downloaded model that
// can run, then the recommendation even if absent. With 16 GiB and only kE2b downloaded the answer
// is kE2b, although kE4b is the one recommended for that memory.
TEST_F(CatalogoTest, ElegirModeloPrefiereLoRecomendadoYDescargado) {
  struct Caso {
    const char* nombre;
    std::vector<std::string_view> descargados;
    ModelKind tipo;
    std::optional<std::string_view> pedido;
    std::uint64_t memoria;
    std::optional<std::string_view> esperado;
  };
  const Caso casos[] = {
      {"nothing downloaded: the recommendation all the same", {}, ModelKind::embed, {}, k16GiB, kGemma},
      {"the recommendation downloaded", {kGemma, kGemmaTexto}, ModelKind::embed, {}, k16GiB, kGemma},
      {"only another runnable model downloaded", {kGemmaTexto}, ModelKind::embed, {}, k16GiB, kGemmaTexto},
      {"a bf16 model is never chosen", {kGemmaBf16}, ModelKind::embed, {}, k16GiB, kGemma},
      {"a requested id is used unchecked", {}, ModelKind::embed, kGemmaBf16, k16GiB, kGemmaBf16},
      {"a requested unknown id too", {}, ModelKind::generate, "no-existe", k16GiB, "no-existe"},
      {"16 GiB: the larger language model", {}, ModelKind::generate, {}, k16GiB, kE4b},
      {"8 GB: the smaller one, the last candidate", {}, ModelKind::generate, {}, k8GB, kE2b},
      {"memory unknown: the first candidate", {}, ModelKind::generate, {}, 0, kE4b},
      {"the other language model downloaded", {kE2b}, ModelKind::generate, {}, k16GiB, kE2b},
      {"judge: the unpublished first candidate is passed over", {}, ModelKind::judge, {}, k16GiB, kE4b},
      {"judge: a downloaded language model that judges", {kE2b}, ModelKind::judge, {}, k16GiB, kE2b},
      {"an embedding model does not generate", {kGemma}, ModelKind::generate, {}, k8GB, kE2b},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TempDir otra;
    // A fresh folder for each case, so that one case's downloads cannot sway the next. After the
    // loop gestor_ still points into the last case's folder, whose TempDir is gone.
    gestor_ = prueba::gestor_del_catalogo(otra.path());
    for (const auto id : caso.descargados) descargar(id);
    const auto elegido = elegir_modelo(*gestor_, caso.tipo, caso.pedido, memoria(caso.memoria));
    EXPECT_EQ(elegido, caso.esperado ? std::optional<std::string>(*caso.esperado) : std::nullopt);
  }
}

TEST_F(CatalogoTest, ElegirModeloSinRecomendacionNiDescargaNoDaNada) {
  auto catalogo = inf::parse_catalog();
  ASSERT_TRUE(catalogo.has_value());
  // The entries stay and only the recommendations go, so an empty answer shows that an entry
  // neither recommended nor downloaded is not picked.
  catalogo->recommendations.clear();
  auto gestor = inf::ModelManager::create(raiz_.path() / "otro", std::move(*catalogo));
  ASSERT_TRUE(gestor.has_value());
  EXPECT_EQ(elegir_modelo(*gestor, ModelKind::embed, std::nullopt, memoria(k16GiB)), std::nullopt);
  EXPECT_TRUE(elegir_recomendado(*gestor, memoria(k16GiB)).empty());
}

TEST_F(CatalogoTest, ListarModelosOrdenaRecomendadosTipoYTamano) {
  descargar(kGemmaTexto);
  int lecturas = 0;
  const LectorMemoria contada = [&] {
    ++lecturas;
    return k16GiB;
  };
  // Downloading kGemmaTexto does not make it the recommended row here, whereas elegir_modelo would
  // return it when it is the only one downloaded.
  const std::vector<FilaModelo> filas = listar_modelos(*gestor_, contada);
  EXPECT_EQ(lecturas, 3) << "the memory is read anew for each kind";

  const inf::CatalogEntry& e4b = *gestor_->entry(kE4b);
  // Stops the test on a wrong count, since the indexing below relies on four rows. The bf16 model
  // is in the catalogue too but gets no row.
  ASSERT_EQ(filas.size(), 4u);
  EXPECT_EQ(filas[1], (FilaModelo{std::string(kE4b), e4b.name, "generate", e4b.bytes, "Apache-2.0", false, true,
                                  "llama.cpp"}));
  struct Fila {
    std::string_view id;
    std::string_view tipo;
    bool descargado;
    bool recomendado;
  };
  // Recommended rows come first, embed before generate, then the rest in the same order of kinds;
  // being downloaded does not move a row up.
  const Fila esperadas[] = {
      {kGemma, "embed", false, true},
      {kE4b, "generate", false, true},
      {kGemmaTexto, "embed", true, false},
      {kE2b, "generate", false, false},
  };
  for (std::size_t i = 0; i < filas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(filas[i].id, esperadas[i].id);
    EXPECT_EQ(filas[i].tipo, esperadas[i].tipo);
    EXPECT_EQ(filas[i].descargado, esperadas[i].descargado);
    EXPECT_EQ(filas[i].recomendado, esperadas[i].recomendado);
  }

  // With less memory the smaller language model is the recommended one and comes first of its kind.
  std::vector<std::string> ids;
  for (const FilaModelo& fila : listar_modelos(*gestor_, memoria(k8GB))) ids.push_back(fila.id);
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kGemma), std::string(kE2b), std::string(kGemmaTexto),
                                           std::string(kE4b)}));
}

TEST_F(CatalogoTest, ElModeloDeLenguajeQueNoEstaNoSeCarga) {
  struct Caso {
    const char* nombre;
    std::optional<std::string_view> pedido;
    bool sin_catalogo;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"chosen but not downloaded", {}, false, "El modelo de lenguaje no está descargado."},
      {"requested id outside the catalogue", "no-existe", false, "El modelo de lenguaje no está descargado."},
      {"a catalogue without language models", {}, true, "No hay modelo de lenguaje en el catálogo."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TempDir otra;
    // An empty catalogue leaves no candidate at all, which has its own message; an id outside a
    // full catalogue is reported like a model not yet downloaded.
    auto gestor = caso.sin_catalogo ? inf::ModelManager::create(otra.path(), inf::Catalog{})
                                    : inf::ModelManager::create(otra.path(), *inf::parse_catalog());
    ASSERT_TRUE(gestor.has_value());
    const auto modelo = modelo_de_lenguaje(*gestor, caso.pedido);
    ASSERT_FALSE(modelo.has_value());
    EXPECT_EQ(modelo.error(), caso.mensaje);
  }
}

// Removal is repeatable: a catalogue model with no files counts as success, and only an id outside
// the catalogue is an error.
TEST_F(CatalogoTest, QuitarModeloBorraSusFicheros) {
  descargar(kGemmaTexto);
  ASSERT_TRUE(quitar_modelo(*gestor_, kGemmaTexto).has_value());
  EXPECT_FALSE(gestor_->is_downloaded(kGemmaTexto));
  EXPECT_FALSE(fs::exists(gestor_->models_dir() / kGemmaTexto));
  EXPECT_TRUE(quitar_modelo(*gestor_, kE2b).has_value()) << "never downloaded: nothing to do";

  const auto desconocido = quitar_modelo(*gestor_, "no-existe");
  ASSERT_FALSE(desconocido.has_value());
  EXPECT_EQ(desconocido.error(), "model not in the catalog: no-existe");
}

// ---------------------------------------------------------------------------------------------------------
// Loaded language models, on tiny real models

class ModeloCargadoTest : public ::testing::Test {
 protected:
  // Declared before modelos_ so that it is in force while the tiny models are built and until they
  // are destroyed.
  inf::testing::ScopedEnv silencio_{"TOLM_INFER_LOG", std::nullopt};
  prueba::ModelosPequenos modelos_;
};

TEST_F(ModeloCargadoTest, DosHilosCarganElModeloUnaVez) {
  // Each thread fills its own optional, and both are read only after the joins, so the test needs
  // no lock of its own.
  std::optional<std::expected<inf::Generator, Fallo>> primero;
  std::optional<std::expected<inf::Generator, Fallo>> segundo;
  std::thread a([&] { primero = modelo_de_lenguaje(modelos_.gestor(), std::nullopt); });
  // Names the model that the other thread gets by default, kChat being recommended for generate,
  // so both requests should meet at one load.
  std::thread b([&] { segundo = modelo_de_lenguaje(modelos_.gestor(), prueba::kChat); });
  a.join();
  b.join();
  ASSERT_TRUE(primero->has_value()) << primero->error();
  ASSERT_TRUE(segundo->has_value()) << segundo->error();
  EXPECT_EQ((*primero)->model().get(), (*segundo)->model().get()) << "one load, shared";

  const auto otra_vez = modelo_de_lenguaje(modelos_.gestor(), std::nullopt);
  ASSERT_TRUE(otra_vez.has_value()) << otra_vez.error();
  EXPECT_EQ(otra_vez->model().get(), (*primero)->model().get());

  // Another id takes the slot; whoever holds the old model keeps it alive.
  const auto otro = modelo_de_lenguaje(modelos_.gestor(), prueba::kOtroChat);
  ASSERT_TRUE(otro.has_value()) << otro.error();
  // Comparing addresses is sound because primero still holds the old model, so its memory cannot
  // have been reused for the new one.
  EXPECT_NE(otro->model().get(), (*primero)->model().get());
  EXPECT_EQ(modelos_.gestor().loaded_generator().with([](const auto& ranura) { return ranura->id; }),
            prueba::kOtroChat);
  // The first generator still answers after its model has lost the slot.
  EXPECT_EQ((*primero)->architecture(), "llama");
}

}  // namespace
}  // namespace nerith
