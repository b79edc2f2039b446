#include "nucleo/entradas.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "nucleo/biblioteca.h"
#include "nucleo/diario.h"
#include "nucleo/ficheros.h"
#include "nucleo/estado.h"
#include "nucleo/fallos.h"
#include "nucleo/ficheros_de_entradas.h"
#include "nucleo/sustitucion.h"
#include "rutas_texto.h"
#include "tolm/format/finish.h"

namespace nerith {

std::expected<void, Fallo> quitar_documento(Estado& estado, std::string_view id) {
  cerrar_documento(estado, id);
  std::optional<std::string> actual;  // the id the document has now, when it took a new file meanwhile
  auto quitado = estado.biblioteca.con([&](Biblioteca& b) -> std::expected<void, Fallo> {
    const auto posicion = posicion_actual(b, id);
    if (!posicion) return guardar_biblioteca(b);
    const Entrada entrada = b.entradas[*posicion];
    if (entrada.id != id) actual = entrada.id;
    // Only the library's own copy goes, once the library no longer names it; a document kept where the user
    // had it, and anything beside it, stays. The note lets the next start finish the removal after a crash.
    Apunte apunte;
    apunte.tipo = Apunte::Tipo::quitar;
    apunte.vieja = entrada.id;
    if (!entrada.ruta) {
      if (const auto copia = ruta_documento(b, entrada)) apunte.borrar.push_back(*copia);
      if (const auto anotaciones = ruta_anotaciones(b, entrada)) apunte.borrar.push_back(*anotaciones);
    }
    std::optional<NotaEnCurso> nota;
    if (!apunte.borrar.empty()) {
      auto escrita = NotaEnCurso::escribir(b.raiz, apunte);
      if (!escrita) return std::unexpected(std::move(escrita.error()));
      nota.emplace(std::move(*escrita));
      pasar("quitar.apuntado");
    }
    std::erase_if(b.entradas, [&](const Entrada& e) { return e.id == entrada.id; });
    // A failed save keeps the files (and the note) until the library on disk no longer names them.
    if (auto guardada = guardar_biblioteca(b); !guardada) return guardada;
    pasar("quitar.guardado");
    // A failed deletion leaves the file unreferenced and is not reported.
    for (const auto& f : apunte.borrar) ::unlink(f.c_str());
    if (nota) nota->retirar();
    return {};
  });
  if (actual) cerrar_documento(estado, *actual);
  return quitado;
}

std::expected<void, Fallo> recordar_posicion(Estado& estado, std::string_view id, std::int64_t ord) {
  return estado.biblioteca.con([&](Biblioteca& b) {
    if (Entrada* entrada = entrada_por_id(b, id)) {
      entrada->ultimaUnidad = ord;
      entrada->abierto = tolm::format::utc_timestamp();
    }
    return guardar_biblioteca(b);
  });
}

std::expected<void, Fallo> copiar_documento(Estado& estado, std::string_view id, const std::filesystem::path& destino) {
  const auto al_guardar = [&](Fallo f) {
    return std::unexpected(std::move(f.con("accion", "guardar").con("ruta", ruta_mostrada(destino))));
  };
  // The entry's file opened by the rule of an entry's file, then copied from what was opened: a file renamed
  // over the path meanwhile is never the one copied.
  std::optional<tolm::format::DocumentFile> origen;
  unsigned permisos = 0;
  auto abierto = abrir_fichero_de_entrada(estado, id, [&](const std::filesystem::path& ruta)
                                              -> std::expected<std::optional<tolm::format::FileIdentity>, Fallo> {
    origen.reset();
    struct stat visto {};
    if (::stat(ruta.c_str(), &visto) == 0) permisos = visto.st_mode & 07777;
    auto abierta = tolm::format::DocumentFile::open(ruta);
    if (!abierta) return std::unexpected(fallo_de_lectura(abierta.error(), {{"ruta", ruta_mostrada(ruta)}}));
    origen.emplace(std::move(*abierta));
    return origen->identity();
  });
  guardar_identidades(estado);
  if (!abierto && abierto.error().codigo == codigo::no_en_biblioteca) return std::unexpected(std::move(abierto.error()));
  if (!abierto) return al_guardar(std::move(abierto.error()));
  auto copiado = copiar_abierto(*origen, abierto->fichero, permisos, destino);
  if (!copiado) return al_guardar(std::move(copiado.error()));
  // A file written where it stands while it was copied may have given a mix of two versions.
  if (origen->identity() != abierto->fichero) {
    return al_guardar(fallo_fichero_cambiado(abierto->ruta, id));
  }
  return {};
}

}  // namespace nerith
