#include "nucleo/sustitucion.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "nucleo/ficheros.h"
#include "nucleo/importar.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

std::int64_t nanosegundos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

// Renames `desde` to `hasta` only when nothing has that name; answers the errno of a failure (EEXIST when
// the name is taken).
int renombrar_sin_reemplazar(const fs::path& desde, const fs::path& hasta) {
  if (::renameat2(AT_FDCWD, desde.c_str(), AT_FDCWD, hasta.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link is made only when the name is free.
  if (::link(desde.c_str(), hasta.c_str()) != 0) return errno;
  ::unlink(desde.c_str());
  return 0;
}

std::expected<void, Fallo> mover_notas(const fs::path& desde, const fs::path& hasta) {
  if (const int error = renombrar_sin_reemplazar(desde, hasta); error != 0) {
    return std::unexpected(Fallo(codigo_de_errno(error), {{"ruta", desde.string()}},
                                 fmt::format("No se pudieron mover las notas de {} a {}: {}",
                                             tolm::format::utf8_sanitize(desde.native()),
                                             tolm::format::utf8_sanitize(hasta.native()), texto_error_os(error))));
  }
  return {};
}

}  // namespace

std::expected<IdentidadFichero, int> mirar_fichero(const fs::path& ruta) {
  struct stat visto {};
  if (::stat(ruta.c_str(), &visto) != 0) return std::unexpected(errno);
  return IdentidadFichero{static_cast<std::uint64_t>(visto.st_dev), static_cast<std::uint64_t>(visto.st_ino),
                          static_cast<std::int64_t>(visto.st_size), nanosegundos(visto.st_mtim),
                          nanosegundos(visto.st_ctim)};
}

std::expected<IdentidadFichero, Fallo> identidad_con_id(const fs::path& ruta, std::string_view id) {
  const auto antes = mirar_fichero(ruta);
  const auto cambiado = [&] {
    return std::unexpected(Fallo(codigo::fichero_cambiado, {{"ruta", ruta.string()}}, std::string(kFicheroCambiado)));
  };
  if (!antes && antes.error() == ENOENT) return cambiado();
  if (!antes) return std::unexpected(fallo_de_errno(antes.error(), {{"ruta", ruta.string()}}));
  auto resumen = sha256_fichero(ruta);
  if (!resumen) return std::unexpected(std::move(resumen.error().con("ruta", ruta.string())));
  if (*resumen != id || !sigue_igual(ruta, *antes)) return cambiado();
  return *antes;
}

bool sigue_igual(const fs::path& ruta, const IdentidadFichero& identidad) {
  const auto ahora = mirar_fichero(ruta);
  return ahora && *ahora == identidad;
}

std::expected<Sustitucion, Fallo> sustituir_entrada(
    Biblioteca& b, std::size_t posicion, Entrada nueva, const std::function<std::expected<void, Fallo>()>& colocar) {
  Entrada& vieja = b.entradas.at(posicion);
  Sustitucion hecha{vieja, std::nullopt};
  const auto notas_viejas = ruta_anotaciones(b, vieja);
  const auto notas_nuevas = ruta_anotaciones(b, nueva);
  struct stat visto {};
  if (notas_viejas && notas_nuevas && *notas_viejas != *notas_nuevas && ::lstat(notas_viejas->c_str(), &visto) == 0) {
    if (auto movidas = mover_notas(*notas_viejas, *notas_nuevas); !movidas) return std::unexpected(movidas.error());
    hecha.notas.emplace(*notas_viejas, *notas_nuevas);
  }
  if (colocar) {
    if (auto puesto = colocar(); !puesto) {
      Fallo fallo = std::move(puesto.error());
      if (hecha.notas) {
        if (auto devueltas = mover_notas(hecha.notas->second, hecha.notas->first); !devueltas) {
          fallo.mensaje += "; " + devueltas.error().mensaje;
        }
      }
      return std::unexpected(std::move(fallo));
    }
  }
  nueva.anadido = vieja.anadido;
  nueva.abierto = vieja.abierto;
  nueva.ultimaUnidad = vieja.ultimaUnidad;
  vieja = std::move(nueva);
  return hecha;
}

std::expected<void, Fallo> deshacer_sustitucion(Biblioteca& b, std::size_t posicion, Sustitucion hecha) {
  b.entradas.at(posicion) = std::move(hecha.vieja);
  if (hecha.notas) return mover_notas(hecha.notas->second, hecha.notas->first);
  return {};
}

}  // namespace nerith
