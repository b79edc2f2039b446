#include "nucleo/recepciones.h"

#include <utility>

#include "nucleo/estado.h"
#include "nucleo/importar.h"

namespace nerith {
namespace {

std::shared_ptr<Protegido<Recepcion>> hallar(Estado& estado, std::string_view id) {
  return estado.recepciones.con([&](Recepciones& r) -> std::shared_ptr<Protegido<Recepcion>> {
    const auto it = r.abiertas.find(id);
    return it == r.abiertas.end() ? nullptr : it->second;
  });
}

// Takes the reception out of those under way; null when there is none.
std::shared_ptr<Protegido<Recepcion>> sacar(Estado& estado, std::string_view id) {
  return estado.recepciones.con([&](Recepciones& r) -> std::shared_ptr<Protegido<Recepcion>> {
    const auto it = r.abiertas.find(id);
    if (it == r.abiertas.end()) return nullptr;
    auto recepcion = std::move(it->second);
    r.abiertas.erase(it);
    return recepcion;
  });
}

}  // namespace

std::expected<std::string, std::string> recepcion_abrir(Estado& estado) {
  const bool cabe = estado.recepciones.con([](const Recepciones& r) { return r.abiertas.size() < kRecepcionesMax; });
  if (!cabe) return std::unexpected(std::string(kDemasiadasRecepciones));
  auto fichero = FicheroTemporal::crear(estado.raiz, kGuiaRecibido);
  if (!fichero) return std::unexpected(std::move(fichero.error()));
  auto recepcion = std::make_shared<Protegido<Recepcion>>(Recepcion{std::move(*fichero), 0});
  return estado.recepciones.con([&](Recepciones& r) -> std::expected<std::string, std::string> {
    // Checked again under this hold: another reception may have started meanwhile.
    if (r.abiertas.size() >= kRecepcionesMax) return std::unexpected(std::string(kDemasiadasRecepciones));
    std::string id = std::to_string(r.siguiente++);
    r.abiertas.emplace(id, std::move(recepcion));
    return id;
  });
}

std::expected<void, std::string> recepcion_anadir(Estado& estado, std::string_view id, std::string_view bytes) {
  const auto recepcion = hallar(estado, id);
  if (!recepcion) return std::unexpected(std::string(kRecepcionDesconocida));
  auto escrito = recepcion->con([&](Recepcion& r) {
    auto hecho = r.fichero.escribir(bytes);
    if (hecho) r.bytes += bytes.size();
    return hecho;
  });
  if (!escrito) sacar(estado, id);
  return escrito;
}

std::expected<ResultadoImportacion, std::string> recepcion_importar(Estado& estado, std::string_view id,
                                                                    std::string nombre) {
  const auto recepcion = sacar(estado, id);
  if (!recepcion) return std::unexpected(std::string(kRecepcionDesconocida));
  // Held while the file is imported, so that no late piece is appended meanwhile.
  return recepcion->con(
      [&](Recepcion& r) { return importar_documento(estado, r.fichero.ruta(), std::move(nombre), true); });
}

void recepcion_descartar(Estado& estado, std::string_view id) { sacar(estado, id); }

}  // namespace nerith
