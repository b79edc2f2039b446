#pragma once
// The commands that manage the local models: `modelos` lists the catalogue's models for this machine with
// their download state, `descargar_modelo` downloads one and reports its progress on the call's channel,
// `borrar_modelo` deletes a downloaded one. Bodies run on the blocking pool; downloads of different
// models run at once (two of one model wait for each other).
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ia/modelos.h"
#include "json_puente.h"
#include "nucleo/estado.h"
#include "tolm/infer/download.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// How often a download's progress reaches the page: at most one record per this interval, besides the one
// that reports the whole model obtained.
inline constexpr std::chrono::milliseconds kIntervaloProgresoDescarga{200};

// Thins a download's progress reports into the records the page receives, {"fase":"descargar",
// "hecho": bytes over all files, "total": bytes of all files, "detalle": the file's path}: a report that
// completes the model is always sent; any other only when at least 200 ms have passed since the last
// record sent (it is dropped otherwise, not merged into a later one). One per download, used on its
// thread.
class ProgresoDescarga {
 public:
  using Reloj = std::function<std::chrono::steady_clock::time_point()>;
  using Envio = std::function<void(const json::Valor&)>;

  explicit ProgresoDescarga(Envio enviar, Reloj reloj = [] { return std::chrono::steady_clock::now(); });

  // Marks the start of the download: the last record counts as sent one second ago, so the first report
  // is always sent.
  void empezar();
  void operator()(const tolm::infer::DownloadProgress& evento);

 private:
  Envio enviar_;
  Reloj reloj_;
  std::chrono::steady_clock::time_point ultimo_;
};

// One row as the page reads it: the eight members of `FilaModelo` in their order.
json::Valor fila_json(const FilaModelo& fila);

// The rows of `listar_modelos` over the shared model manager, in its order; the manager's failure text
// when it cannot be made.
Resultado cuerpo_modelos(Estado& estado);

// Downloads every file of the catalogue model `id` that is not ready, reporting to `progreso`. Failures:
// the manager's text, then the inference library's display texts ("model not in the catalog: {id}",
// "unsupported: ...", "download failed: ...", "checksum mismatch for ...", "io: ..."). Answers null.
Resultado cuerpo_descargar_modelo(Estado& estado, std::string_view id, ProgresoDescarga& progreso);

// Forgets the model's loaded embedder and deletes its folder (nothing to delete is fine). Failures: the
// manager's text, "model not in the catalog: {id}", "io: ...". Answers null.
Resultado cuerpo_borrar_modelo(Estado& estado, std::string_view id);

void registrar_modelos(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
