/*
 * Chooses catalogue models by kind of work, lists those this machine can run, and loads or removes
 * them. Unless an id is requested, a choice starts in `recomendado`, from the manager's
 * recommendation for linux and the memory just read. `elegir_modelo` weighs it against what is
 * downloaded, while `elegir_recomendado`, and `listar_modelos` through it, take it as it is. A
 * chosen id may therefore lack its files, which is why `modelo_de_lenguaje` checks before it loads
 * the engine into the manager's locked slot.
 */
#include "ia/modelos.h"

#include <algorithm>
#include <utility>

namespace nerith {

namespace inf = tolm::infer;

namespace {

constexpr inf::ModelKind kTipos[] = {inf::ModelKind::embed, inf::ModelKind::generate, inf::ModelKind::judge};

std::optional<std::string> recomendado(const inf::ModelManager& gestor, inf::ModelKind tipo,
                                       const LectorMemoria& memoria) {
  auto entrada = gestor.recommended(tipo, inf::Platform::linux, memoria());
  if (!entrada) return std::nullopt;
  return std::move(entrada->id);
}

}  // namespace

std::uint64_t memoria_del_sistema() { return inf::total_memory_bytes(); }

bool ejecutable_aqui(const inf::CatalogEntry& entrada) {
  return entrada.engine == "llama.cpp" && entrada.published && entrada.id.find("bf16") == std::string::npos &&
         std::ranges::find(entrada.platforms, inf::Platform::linux) != entrada.platforms.end();
}

std::optional<std::string> elegir_modelo(const inf::ModelManager& gestor, inf::ModelKind tipo,
                                         std::optional<std::string_view> pedido, const LectorMemoria& memoria) {
  if (pedido) return std::string(*pedido);
  std::optional<std::string> preferido = recomendado(gestor, tipo, memoria);
  if (preferido && gestor.is_downloaded(*preferido)) return preferido;
  // With A recommended but not downloaded, and B and C downloaded for this kind and runnable here,
  // the one listed first is answered; with none downloaded, A is.
  for (const inf::CatalogEntry& entrada : gestor.runnable_models()) {
    if (ejecutable_aqui(entrada) && std::ranges::find(entrada.kinds, tipo) != entrada.kinds.end() &&
        gestor.is_downloaded(entrada.id)) {
      return entrada.id;
    }
  }
  return preferido;
}

std::vector<std::string> elegir_recomendado(const inf::ModelManager& gestor, const LectorMemoria& memoria) {
  std::vector<std::string> ids;
  for (const inf::ModelKind tipo : kTipos) {
    if (auto id = recomendado(gestor, tipo, memoria)) ids.push_back(std::move(*id));
  }
  return ids;
}

std::vector<FilaModelo> listar_modelos(const inf::ModelManager& gestor, const LectorMemoria& memoria) {
  const std::vector<std::string> recomendados = elegir_recomendado(gestor, memoria);
  std::vector<FilaModelo> filas;
  for (inf::CatalogEntry& entrada : gestor.runnable_models()) {
    if (!ejecutable_aqui(entrada)) continue;
    FilaModelo fila;
    // Both look-ups need `entrada.id`, so they come before it is moved into the row.
    fila.descargado = gestor.is_downloaded(entrada.id);
    fila.recomendado = std::ranges::find(recomendados, entrada.id) != recomendados.end();
    fila.id = std::move(entrada.id);
    fila.nombre = std::move(entrada.name);
    fila.tipo = std::string(inf::model_kind_name(entrada.kind));
    fila.bytes = entrada.bytes;
    fila.licencia = std::move(entrada.license);
    fila.motor = std::move(entrada.engine);
    filas.push_back(std::move(fila));
  }
  // A recommended "judge" row comes before an unrecommended "embed" one; two unrecommended "embed"
  // rows of 300 and 200 bytes come out as 200, 300.
  std::ranges::stable_sort(filas, [](const FilaModelo& a, const FilaModelo& b) {
    if (a.recomendado != b.recomendado) return a.recomendado;
    if (a.tipo != b.tipo) return a.tipo < b.tipo;
    return a.bytes < b.bytes;
  });
  return filas;
}

std::expected<inf::Generator, Fallo> modelo_de_lenguaje(const inf::ModelManager& gestor,
                                                              std::optional<std::string_view> pedido) {
  const std::optional<std::string> id = elegir_modelo(gestor, inf::ModelKind::generate, pedido);
  if (!id) return std::unexpected(Fallo(codigo::sin_modelo_lenguaje, "No hay modelo de lenguaje en el catálogo."));
  if (!gestor.is_downloaded(*id)) {
    return std::unexpected(Fallo(codigo::sin_modelo_lenguaje, {{"modelo", *id}}, "El modelo de lenguaje no está descargado."));
  }

  // Held while the model loads, so that a second caller waits and then shares what the first loaded.
  return gestor.loaded_generator().with(
      [&](std::optional<inf::Loaded<inf::Generator>>& ranura) -> std::expected<inf::Generator, Fallo> {
        // Compared under the lock: a caller that waited for another's load of the same id finds it
        // here and loads nothing.
        if (ranura && ranura->id == *id) return ranura->engine;
        auto cargado = inf::load_generator(gestor, *id, OPCIONES_LENGUAJE);
        if (!cargado) return std::unexpected(fallo_de_inferencia(cargado.error()));
        // The slot changes only after a successful load, so a failed one leaves the engine held
        // before in place.
        ranura.emplace(inf::Loaded<inf::Generator>{*id, *cargado});
        return std::move(*cargado);
      });
}

std::expected<void, Fallo> quitar_modelo(const inf::ModelManager& gestor, std::string_view id) {
  // The embedder goes first, and stays dropped even when the removal below fails; an id that was
  // never cached is passed over.
  gestor.loaded_embedders().with([&](auto& cache) {
    if (const auto it = cache.find(id); it != cache.end()) cache.erase(it);
  });
  if (auto quitado = gestor.remove_model(id); !quitado) return std::unexpected(fallo_de_inferencia(quitado.error()));
  return {};
}

}  // namespace nerith
