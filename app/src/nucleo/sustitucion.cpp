#include "nucleo/sustitucion.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "nucleo/diario.h"
#include "nucleo/ficheros.h"
#include "nucleo/importar.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

// The failure to give the notes `desde` their new name `hasta`: the condition of `error`, naming the notes.
Fallo fallo_notas(const fs::path& desde, const fs::path& hasta, int error) {
  return Fallo(codigo_de_errno(error), {{"ruta", desde.string()}},
               fmt::format("No se pudieron mover las notas de {} a {}: {}", tolm::format::utf8_sanitize(desde.native()),
                           tolm::format::utf8_sanitize(hasta.native()), texto_error_os(error)));
}

// Gives the file `desde` the second name `hasta`, never over a file; answers the errno of a failure.
int enlazar(const fs::path& desde, const fs::path& hasta) { return ::link(desde.c_str(), hasta.c_str()) == 0 ? 0 : errno; }

}  // namespace

std::expected<Entrada, Fallo> sustituir_entrada(Biblioteca& b, std::size_t posicion, Entrada nueva,
                                                const fs::path& final, FicheroTemporal* fichero, SiNoSeGuarda si_no) {
  for (std::size_t i = 0; i < b.entradas.size(); ++i) {
    if (i != posicion && b.entradas[i].id == nueva.id) {
      return std::unexpected(Fallo(codigo::ya_en_biblioteca, {{"nombre", b.entradas[i].nombre}},
                                   fmt::format(fmt::runtime(kYaEnBiblioteca), b.entradas[i].nombre)));
    }
  }
  const Entrada vieja = b.entradas.at(posicion);
  Apunte apunte;
  apunte.tipo = Apunte::Tipo::sustituir;
  apunte.entrada = nueva;
  apunte.vieja = vieja.id;
  apunte.fichero = final;
  apunte.nodo = fichero ? nodo_de(fichero->ruta()) : nodo_de(final);
  const auto notas_viejas = ruta_anotaciones(b, vieja);
  const auto notas_nuevas = ruta_anotaciones(b, nueva);
  struct stat visto {};
  if (notas_viejas && notas_nuevas && *notas_viejas != *notas_nuevas && ::lstat(notas_viejas->c_str(), &visto) == 0) {
    if (::lstat(notas_nuevas->c_str(), &visto) == 0) {
      return std::unexpected(fallo_notas(*notas_viejas, *notas_nuevas, EEXIST));
    }
    apunte.notas.emplace(*notas_viejas, *notas_nuevas);
  }
  if (!vieja.ruta) {
    if (const auto copia = ruta_documento(b, vieja); copia && *copia != final) apunte.borrar.push_back(*copia);
  }

  auto nota = NotaEnCurso::escribir(b.raiz, apunte);
  if (!nota) return std::unexpected(std::move(nota.error()));
  pasar("sustituir.apuntado");
  // Undoes what was done before the save, and retires the note: nothing is left to finish.
  const auto deshacer = [&](Fallo fallo) {
    if (apunte.notas) ::unlink(apunte.notas->second.c_str());
    nota->retirar();
    return std::unexpected(std::move(fallo));
  };
  if (apunte.notas) {
    if (const int error = enlazar(apunte.notas->first, apunte.notas->second); error != 0) {
      nota->retirar();
      return std::unexpected(fallo_notas(apunte.notas->first, apunte.notas->second, error));
    }
    pasar("sustituir.notas");
  }
  if (fichero) {
    // Once in place, only a folder that could not be flushed is left to report: the entry follows anyway.
    if (auto puesto = fichero->reemplazar(final); !puesto && !fichero->colocado()) return deshacer(puesto.error());
    pasar("sustituir.colocado");
    // The file just written keeps no identity yet: it is hashed at its first use, and its identity kept once
    // its times lie far enough back to be sure.
    nueva.fichero.reset();
  }
  const auto puesta = poner_entrada(b, std::move(nueva), posicion);
  if (!puesta) {  // never: the id was checked above
    return deshacer(Fallo(codigo::no_en_biblioteca, {{"id", vieja.id}}, std::string(kNoEstaEnBiblioteca)));
  }
  if (auto guardada = guardar_biblioteca(b); !guardada) {
    // A file placed over the old document cannot go back: the change is kept.
    const bool sobre_el_viejo = fichero && ruta_documento(b, vieja) == final;
    if (si_no == SiNoSeGuarda::conservar || sobre_el_viejo) {
      return std::unexpected(std::move(guardada.error()));
    }
    b.entradas[posicion] = vieja;
    b.renombradas.erase(vieja.id);
    if (fichero) ::unlink(final.c_str());
    return deshacer(std::move(guardada.error()));
  }
  pasar("sustituir.guardado");
  if (apunte.notas) ::unlink(apunte.notas->first.c_str());
  for (const fs::path& f : apunte.borrar) ::unlink(f.c_str());
  pasar("sustituir.limpiado");
  nota->retirar();
  return b.entradas[posicion];
}

}  // namespace nerith
