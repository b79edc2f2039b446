/*
 * Lists, downloads and deletes local models through the manager that `gestor_modelos` supplies;
 * when there is none, the bodies answer its failure. During a download the inference library calls
 * back into `ProgresoDescarga`, which lets through only some reports and sends those to the call's
 * channel. Library errors are converted with `fallo_de_inferencia`.
 */
#include "comandos/modelos.h"

#include "nucleo/fallos.h"

#include <string>
#include <utility>

namespace nerith {

namespace inf = tolm::infer;

// `empezar` reads `reloj_`, so it may run only once that member is set; the constructor's body
// comes after both initialisers.
ProgresoDescarga::ProgresoDescarga(Envio enviar, Reloj reloj)
    : enviar_(std::move(enviar)), reloj_(std::move(reloj)) {
  empezar();
}

void ProgresoDescarga::empezar() { ultimo_ = reloj_() - std::chrono::seconds(1); }

void ProgresoDescarga::operator()(const inf::DownloadProgress& evento) {
  const auto ahora = reloj_();
  // With a record sent at 1000 ms, a report at 1150 is dropped and one at 1200 goes out. A clock
  // reading earlier than the last record also drops the report. Reports with all bytes obtained
  // skip both tests, so the page sees the end of the download.
  if (evento.model_bytes != evento.model_total) {
    if (ahora < ultimo_ ||
        std::chrono::duration_cast<std::chrono::milliseconds>(ahora - ultimo_) < kIntervaloProgresoDescarga) {
      return;
    }
  }
  ultimo_ = reloj_();
  json::Valor registro = json::Valor::object();
  registro["fase"] = "descargar";
  registro["hecho"] = evento.model_bytes;
  registro["total"] = evento.model_total;
  registro["detalle"] = std::string(evento.path);
  enviar_(registro);
}

json::Valor fila_json(const FilaModelo& fila) {
  json::Valor objeto = json::Valor::object();
  objeto["id"] = fila.id;
  objeto["nombre"] = fila.nombre;
  objeto["tipo"] = fila.tipo;
  objeto["bytes"] = fila.bytes;
  objeto["licencia"] = fila.licencia;
  objeto["descargado"] = fila.descargado;
  objeto["recomendado"] = fila.recomendado;
  objeto["motor"] = fila.motor;
  return objeto;
}

Resultado cuerpo_modelos(Estado& estado) {
  auto gestor = gestor_modelos(estado);
  if (!gestor) return std::unexpected(std::move(gestor.error()));
  json::Valor filas = json::Valor::array();
  for (const FilaModelo& fila : listar_modelos(**gestor)) filas.push_back(fila_json(fila));
  return filas;
}

Resultado cuerpo_descargar_modelo(Estado& estado, std::string_view id, ProgresoDescarga& progreso) {
  // Restarted here although the constructor did it too: an object that has just sent a record
  // would otherwise drop the first report of this download.
  progreso.empezar();
  auto gestor = gestor_modelos(estado);
  if (!gestor) return std::unexpected(std::move(gestor.error()));
  inf::DownloadOptions opciones;
  // Borrows `progreso`, which the caller must keep alive until `download_model` returns.
  opciones.on_progress = [&progreso](const inf::DownloadProgress& evento) { progreso(evento); };
  if (auto hecho = inf::download_model(**gestor, id, opciones); !hecho) {
    return std::unexpected(fallo_de_inferencia(hecho.error()));
  }
  return nada();
}

Resultado cuerpo_borrar_modelo(Estado& estado, std::string_view id) {
  auto gestor = gestor_modelos(estado);
  if (!gestor) return std::unexpected(std::move(gestor.error()));
  // `quitar_modelo` already fails with a `Fallo`, so there is nothing to convert, unlike in the
  // download.
  if (auto quitado = quitar_modelo(**gestor, id); !quitado) return std::unexpected(std::move(quitado.error()));
  return nada();
}

void registrar_modelos(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar("modelos", [estado] { return cuerpo_modelos(*estado); });
  tabla.registrar(
      "descargar_modelo",
      [estado](const std::string& id, Canal& canal) {
        // Built inside the call, so simultaneous downloads do not share a timer and cannot hold
        // back each other's reports.
        ProgresoDescarga progreso([&canal](const json::Valor& registro) { canal.enviar(registro); });
        return cuerpo_descargar_modelo(*estado, id, progreso);
      },
      arg::Texto{"id"}, arg::Canal{"canal"});
  tabla.registrar(
      "borrar_modelo", [estado](const std::string& id) { return cuerpo_borrar_modelo(*estado, id); },
      arg::Texto{"id"});
}

}  // namespace nerith
