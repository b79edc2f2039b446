#include "nucleo/inflados.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include "nucleo/estado.h"
#include "tolm/format/validate.h"

namespace nerith {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

namespace {

// The identity of the regular file at `ruta` (links followed); none when it cannot be examined.
std::optional<std::string> identidad(const fs::path& ruta) {
  struct stat visto {};
  if (::stat(ruta.c_str(), &visto) != 0 || !S_ISREG(visto.st_mode)) return std::nullopt;
  return fmt::format("{}:{}:{}:{}.{}", visto.st_dev, visto.st_ino, visto.st_size, visto.st_mtim.tv_sec,
                     visto.st_mtim.tv_nsec);
}

// True when the file at `ruta` starts with the gzip magic bytes; never waits on a pipe.
bool empieza_con_gzip(const fs::path& ruta) {
  Descriptor fichero(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fichero.abierto()) return false;
  struct stat visto {};
  if (::fstat(fichero.get(), &visto) != 0 || !S_ISREG(visto.st_mode)) return false;
  std::array<unsigned char, 2> magia{};
  ssize_t leidos = 0;
  do {
    leidos = ::pread(fichero.get(), magia.data(), magia.size(), 0);
  } while (leidos < 0 && errno == EINTR);
  return leidos == 2 && magia[0] == 0x1F && magia[1] == 0x8B;
}

// Runs `hacer` once for `clave` among the callers that overlap: the first runs it, the others wait for its
// answer. `al_terminar` runs under the lock as the run leaves the map.
template <class T, class Hacer, class AlTerminar>
T una_vez(Estado& estado, std::map<std::string, std::shared_future<T>, std::less<>> Inflados::*mapa,
          const std::string& clave, const Hacer& hacer, const AlTerminar& al_terminar) {
  std::optional<std::promise<T>> mia;
  std::shared_future<T> futuro;
  estado.inflados.con([&](Inflados& inflados) {
    auto [en_curso, nueva] = (inflados.*mapa).try_emplace(clave);
    if (nueva) {
      mia.emplace();
      en_curso->second = mia->get_future().share();
    }
    futuro = en_curso->second;
  });
  if (!mia) return futuro.get();
  std::optional<T> hecho;
  try {
    hecho.emplace(hacer());
  } catch (...) {
    estado.inflados.con([&](Inflados& inflados) { (inflados.*mapa).erase(clave); });
    mia->set_exception(std::current_exception());
    throw;
  }
  estado.inflados.con([&](Inflados& inflados) {
    (inflados.*mapa).erase(clave);
    al_terminar(inflados, *hecho);
  });
  mia->set_value(*hecho);
  return std::move(*hecho);
}

std::unexpected<fmt_::FormatError> fallo_io(Fallo fallo) {
  return std::unexpected(fmt_::FormatError(fmt_::FormatErrorKind::Io, std::move(fallo.mensaje)));
}

// A new image of the file at `ruta`, made in the private folder; null when the file is not gzip-wrapped.
ResultadoImagen inflar(Estado& estado, const fs::path& ruta) {
  const fs::path carpeta = estado.raiz / kCarpetaInflados;
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fmt_::FormatError::io(errno));
  // Made by an older version or by hand: the images are the user's alone all the same.
  if (::chmod(carpeta.c_str(), 0700) != 0) return std::unexpected(fmt_::FormatError::io(errno));
  auto fichero = FicheroTemporal::crear(carpeta, kGuiaInflado);
  if (!fichero) return fallo_io(std::move(fichero.error()));
  if (auto privado = fichero->permisos(0600); !privado) return fallo_io(std::move(privado.error()));
  auto hecho = fmt_::inflate_document(ruta, fichero->descriptor(), fmt_::default_open_limits());
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  if (!*hecho) return nullptr;
  // SQLite locks the file its own way to read it; a shared lock still tells the clean-up it is in use, and
  // unlike an exclusive one it never stands in SQLite's way where the system maps one kind onto the other.
  while (::flock(fichero->descriptor(), LOCK_SH) != 0 && errno == EINTR) {
  }
  return std::make_shared<ImagenInflada>(ruta, std::move(*fichero));
}

}  // namespace

ResultadoImagen imagen_inflada(Estado& estado, const fs::path& ruta) {
  const auto clave = identidad(ruta);
  if (!clave || !empieza_con_gzip(ruta)) return nullptr;
  std::shared_ptr<ImagenInflada> hecha = estado.inflados.con([&](Inflados& inflados) -> std::shared_ptr<ImagenInflada> {
    const auto it = inflados.hechas.find(*clave);
    return it == inflados.hechas.end() ? nullptr : it->second.lock();
  });
  if (hecha) return hecha;
  return una_vez(
      estado, &Inflados::en_curso, *clave, [&] { return inflar(estado, ruta); },
      [&](Inflados& inflados, const ResultadoImagen& imagen) {
        std::erase_if(inflados.hechas, [](const auto& par) { return par.second.expired(); });
        if (imagen && *imagen) inflados.hechas.insert_or_assign(*clave, *imagen);
      });
}

fmt_::Result<LectorDeFichero> abrir_fichero(Estado& estado, const fs::path& ruta, const fmt_::OpenLimits& limites) {
  auto imagen = imagen_inflada(estado, ruta);
  if (!imagen) return std::unexpected(std::move(imagen.error()));
  auto lector = *imagen ? fmt_::open_inflated((*imagen)->fichero(), limites) : fmt_::open_path(ruta, limites);
  if (!lector) return std::unexpected(std::move(lector.error()));
  return LectorDeFichero{std::move(*imagen), std::move(*lector)};
}

fmt_::ValidationReport validar_fichero(Estado& estado, const fs::path& ruta) {
  const auto validar = [&] {
    auto imagen = imagen_inflada(estado, ruta);
    if (!imagen) return fmt_::validate_failed_opening(ruta, imagen.error());
    return *imagen ? fmt_::validate_inflated((*imagen)->fichero()) : fmt_::validate_path(ruta);
  };
  const auto clave = identidad(ruta);
  if (!clave) return validar();
  return una_vez(estado, &Inflados::validaciones, *clave, validar, [](Inflados&, const fmt_::ValidationReport&) {});
}

}  // namespace nerith
