#pragma once
// Local models on this machine: which catalogue model serves each kind of work (embed, generate, judge), the
// model list the page shows, the shared language model used for generation, and removing a downloaded
// model. The machine is always the platform linux.
//
// The loaded engines live in the model manager's caches (tolm/infer/manager.h), each behind its own lock;
// when both are needed, `loaded_judge` is taken before `loaded_generator`, never the other way round.
//
// Thread-safety: every function may be called from several threads at once on one shared manager.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fallo.h"
#include "nucleo/fallos.h"
#include "tolm/infer/catalog.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/manager.h"

namespace nerith {

// The machine's total memory in bytes, 0 when unknown. Read anew for every choice; tests give their own.
using LectorMemoria = std::function<std::uint64_t()>;

// Reads /proc/meminfo.
std::uint64_t memoria_del_sistema();

// How the shared language model is loaded: threads as llama.cpp chooses, 8192 tokens of context, GPU on.
inline const tolm::infer::GenerateOptions OPCIONES_LENGUAJE{.threads = std::nullopt, .n_ctx = 8192, .gpu = true};

// One row of the model list, fields in the order the page receives them.
struct FilaModelo {
  std::string id;
  std::string nombre;
  std::string tipo;  // the entry's kind: "embed", "generate" or "judge"
  std::uint64_t bytes = 0;
  std::string licencia;
  bool descargado = false;   // every file of the entry is ready
  bool recomendado = false;  // recommended for at least one kind
  std::string motor;         // the entry's engine
  friend bool operator==(const FilaModelo&, const FilaModelo&) = default;
};

// Whether this program runs the entry on this machine: a runnable model of the manager whose engine is
// "llama.cpp", published, whose id does not contain "bf16" and whose platforms include linux.
bool ejecutable_aqui(const tolm::infer::CatalogEntry& entrada);

// The model for `tipo`:
// 1. `pedido` when given, unchanged and unchecked (the callers check it);
// 2. else the recommended entry for the kind and this machine's memory, when it is downloaded;
// 3. else the first entry in catalogue order that is runnable here, serves the kind and is downloaded;
// 4. else the recommendation of step 2 although it is not downloaded (so the caller can say so), or none.
// Never fails.
std::optional<std::string> elegir_modelo(const tolm::infer::ModelManager& gestor, tolm::infer::ModelKind tipo,
                                         std::optional<std::string_view> pedido,
                                         const LectorMemoria& memoria = memoria_del_sistema);

// The recommended id of each kind, in the order embed, generate, judge, kinds without one left out (the
// memory read anew for each kind). One id may appear for several kinds.
std::vector<std::string> elegir_recomendado(const tolm::infer::ModelManager& gestor,
                                            const LectorMemoria& memoria = memoria_del_sistema);

// One row per entry runnable here, whatever its kind: recommended rows first, then by `tipo` (byte order),
// then by `bytes`, ascending; rows equal in all three keep catalogue order. Never fails.
std::vector<FilaModelo> listar_modelos(const tolm::infer::ModelManager& gestor,
                                       const LectorMemoria& memoria = memoria_del_sistema);

// The shared language model: `pedido`, or the model chosen for generation. Kept in `loaded_generator`,
// whose lock is held while a model loads, so that concurrent callers load it once; asking for another id
// replaces the one held (its users keep their share). Failures, as display texts:
// "No hay modelo de lenguaje en el catálogo." (nothing to choose), "El modelo de lenguaje no está
// descargado." (unknown id or a file not ready), or the inference error's text when loading fails.
std::expected<tolm::infer::Generator, Fallo> modelo_de_lenguaje(const tolm::infer::ModelManager& gestor,
                                                                      std::optional<std::string_view> pedido);

// Drops the cached embedder of `id`, then deletes the model's files. The language model and the judge held
// under that id stay loaded (nothing uses them again before their files are ready again).
// Failure: the inference error's text ("model not in the catalog: <id>", "io: ...").
std::expected<void, Fallo> quitar_modelo(const tolm::infer::ModelManager& gestor, std::string_view id);

}  // namespace nerith
