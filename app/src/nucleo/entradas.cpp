#include "nucleo/entradas.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "nucleo/biblioteca.h"
#include "nucleo/diario.h"
#include "nucleo/ficheros.h"
#include "nucleo/estado.h"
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
  // The file the entry is read from, checked before the library's lock is taken: it may have to be hashed.
  std::uint64_t bytes = 0;
  auto visto = estado.biblioteca.con([&](const Biblioteca& b) -> std::optional<IdentidadLector> {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return std::nullopt;
    bytes = entrada->bytes;
    const auto origen = ruta_documento(b, *entrada);
    if (!origen) return std::nullopt;
    const auto identidad = mirar_fichero(*origen);
    if (!identidad) return std::nullopt;
    return IdentidadLector{*identidad, *origen};
  });
  if (visto) {
    auto admitido = admitir_fichero(estado, id, bytes, visto->ruta, visto->fichero);
    if (!admitido && admitido.error().codigo == codigo::fichero_cambiado) {
      return al_guardar(Fallo(codigo::fichero_cambiado, {{"id", std::string(id)}}, std::string(kFicheroCambiado)));
    }
    // A file that cannot be read to be hashed (a folder in its place, say) is left to the copy to tell why.
    if (!admitido) visto.reset();
  }
  return estado.biblioteca.con([&](const Biblioteca& b) -> std::expected<void, Fallo> {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return std::unexpected(Fallo(codigo::no_en_biblioteca, {{"id", std::string(id)}}, std::string(kNoEstaEnBiblioteca)));
    const auto origen = ruta_documento(b, *entrada);
    if (!origen) return std::unexpected(fallo_de_errno(ENOENT, {{"id", std::string(id)}}));
    auto copiado = copiar_directo(*origen, destino);
    if (!copiado) return al_guardar(std::move(copiado.error()));
    // A file changed since it was checked (or while it was copied) may have given another version.
    if (visto && (visto->ruta != *origen || !sigue_igual(*origen, visto->fichero))) {
      return al_guardar(Fallo(codigo::fichero_cambiado, {{"id", std::string(id)}}, std::string(kFicheroCambiado)));
    }
    return {};
  });
}

}  // namespace nerith
