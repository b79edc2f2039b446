/*
 * Gathers a document's bytes in a temporary file and passes that file to the importer. Receptions
 * under way sit in a map of the shared state: opening adds an entry, appending looks it up,
 * importing or discarding takes it out. The map's lock is held just for the lookup or change, and
 * file work runs outside it, so a slow write to one reception does not hold up the others.
 */
#include "nucleo/recepciones.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "nucleo/estado.h"
#include "nucleo/importar.h"

namespace nerith {
namespace {

// Answers a shared pointer, so the reception outlives the map's lock even if another thread takes
// it out meanwhile.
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
    // Moved out before the erase, so the reception is not destroyed, nor its file closed, under
    // the map's lock.
    auto recepcion = std::move(it->second);
    r.abiertas.erase(it);
    return recepcion;
  });
}

}  // namespace

std::expected<Recepcion, Fallo> recepcion_nueva(const Estado& estado) {
  // Refused before any byte comes: the copy it would become could not be read.
  if (auto lejos = copias_fuera_de_alcance(estado.raiz)) return std::unexpected(std::move(*lejos));
  auto fichero = FicheroTemporal::crear(estado.raiz, kGuiaRecibido);
  if (!fichero) return std::unexpected(std::move(fichero.error()));
  return Recepcion{std::move(*fichero), 0};
}

std::expected<void, Fallo> recepcion_escribir(Recepcion& recepcion, std::string_view bytes) {
  auto hecho = recepcion.fichero.escribir(bytes);
  if (hecho) recepcion.bytes += bytes.size();
  return hecho;
}

std::expected<void, Fallo> recepcion_vaciar(Recepcion& recepcion) {
  const int fd = recepcion.fichero.descriptor();
  // Truncating leaves the descriptor's offset where it was; without the seek, a write there would
  // leave a run of zeros at the start.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(fallo_de_errno(errno));
  recepcion.bytes = 0;
  return {};
}

ResultadoImportacion recepcion_importar(Estado& estado, const Recepcion& recepcion, std::string nombre) {
  return importar_documento(estado, recepcion.fichero.ruta(), std::move(nombre), true);
}

std::expected<std::string, Fallo> recepcion_abrir(Estado& estado) {
  // Spares making a file when the map is full, but reserves no place: with 15 open, two callers
  // can both pass here, and the second to insert is refused.
  const bool cabe = estado.recepciones.con([](const Recepciones& r) { return r.abiertas.size() < kRecepcionesMax; });
  if (!cabe) return std::unexpected(Fallo(codigo::ocupado, std::string(kDemasiadasRecepciones)));
  auto nueva = recepcion_nueva(estado);
  if (!nueva) return std::unexpected(std::move(nueva.error()));
  auto recepcion = std::make_shared<Protegido<Recepcion>>(std::move(*nueva));
  return estado.recepciones.con([&](Recepciones& r) -> std::expected<std::string, Fallo> {
    // Checked again under this hold: another reception may have started meanwhile.
    if (r.abiertas.size() >= kRecepcionesMax) return std::unexpected(Fallo(codigo::ocupado, std::string(kDemasiadasRecepciones)));
    // The counter only goes up, so a late call with an ended id cannot reach a newer reception.
    std::string id = std::to_string(r.siguiente++);
    r.abiertas.emplace(id, std::move(recepcion));
    return id;
  });
}

std::expected<void, Fallo> recepcion_anadir(Estado& estado, std::string_view id, std::string_view bytes) {
  const auto recepcion = hallar(estado, id);
  if (!recepcion) return std::unexpected(Fallo(codigo::datos_no_validos, std::string(kRecepcionDesconocida)));
  auto escrito = recepcion->con([&](Recepcion& r) { return recepcion_escribir(r, bytes); });
  // Ended because a later piece would otherwise follow a gap in the document.
  if (!escrito) sacar(estado, id);
  return escrito;
}

std::expected<ResultadoImportacion, Fallo> recepcion_importar(Estado& estado, std::string_view id,
                                                                    std::string nombre) {
  // Taken out first, so a second import of the same id finds nothing.
  const auto recepcion = sacar(estado, id);
  if (!recepcion) return std::unexpected(Fallo(codigo::datos_no_validos, std::string(kRecepcionDesconocida)));
  // Held while the file is imported, so that no late piece is appended meanwhile.
  return recepcion->con([&](Recepcion& r) { return recepcion_importar(estado, r, std::move(nombre)); });
}

void recepcion_descartar(Estado& estado, std::string_view id) { sacar(estado, id); }

}  // namespace nerith
