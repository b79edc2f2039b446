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
#include "nucleo/fallos.h"
#include "nucleo/sustitucion.h"
#include "tolm/format/document_file.h"
#include "tolm/format/path_limit.h"
#include "tolm/format/text.h"
#include "tolm/format/validate.h"

namespace nerith {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

namespace {

// A file's identity as a key of the maps of images and validations.
std::string clave_de(const fmt_::FileIdentity& visto) {
  return fmt::format("{}:{}:{}:{}:{}", visto.device, visto.inode, visto.size, visto.modified_ns, visto.changed_ns);
}

// The key of the file at `ruta` (links followed) as it is now; none when it cannot be examined.
std::optional<std::string> identidad(const fs::path& ruta) {
  const auto visto = fmt_::look_at_file(ruta);
  if (!visto || !*visto) return std::nullopt;
  return clave_de(**visto);
}

// True when the file at `ruta` starts with the gzip magic bytes; never waits on a pipe. Read as the format
// reads a document file, which never drops the locks a reader of the process holds on it.
bool empieza_con_gzip(const fs::path& ruta) {
  auto fichero = fmt_::DocumentFile::open(ruta);
  if (!fichero) return false;
  std::array<std::uint8_t, 2> magia{};
  const auto leidos = fichero->read_at(0, magia);
  return leidos && *leidos == magia.size() && magia[0] == 0x1F && magia[1] == 0x8B;
}

// Runs `hacer` once for `clave` among the callers that overlap: the first runs it, the others wait for its
// answer; `hecho` (under the lock, in the same hold that looks for a run) may answer at once instead.
// `al_terminar` runs under the lock as the run leaves the map.
template <class T, class Hecho, class Hacer, class AlTerminar>
T una_vez(Estado& estado, std::map<std::string, std::shared_future<T>, std::less<>> Inflados::*mapa,
          const std::string& clave, const Hecho& hecho_ya, const Hacer& hacer, const AlTerminar& al_terminar) {
  std::optional<std::promise<T>> mia;
  std::shared_future<T> futuro;
  std::optional<T> ya;
  estado.inflados.con([&](Inflados& inflados) {
    ya = hecho_ya(inflados);
    if (ya) return;
    auto [en_curso, nueva] = (inflados.*mapa).try_emplace(clave);
    if (nueva) {
      mia.emplace();
      en_curso->second = mia->get_future().share();
    }
    futuro = en_curso->second;
  });
  if (ya) return std::move(*ya);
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

std::string mostrada(const fs::path& ruta) { return fmt_::utf8_sanitize(ruta.native()); }

// A failure of the program's own: the format's `Io` text, and the same with the code of `numero`.
FalloFichero fallo_propio(int numero, const fs::path& ruta) {
  fmt_::FormatError error = fmt_::FormatError::io(numero);
  std::string mensaje = error.message();
  return {std::move(error), Fallo(codigo_de_errno(numero), {{"ruta", mostrada(ruta)}}, std::move(mensaje))};
}

// The images' folder made when missing and opened without following a link; its mode is then set on the
// folder opened: private to the user however it was made (by an older version, by hand).
std::expected<Descriptor, FalloFichero> abrir_carpeta(const fs::path& carpeta) {
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fallo_propio(errno, carpeta));
  Descriptor fd(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.abierto()) {
    const int error = errno;
    struct stat visto {};
    if (::lstat(carpeta.c_str(), &visto) == 0 && S_ISLNK(visto.st_mode)) {
      std::string mensaje = fmt::format(
          "La carpeta de los documentos descomprimidos, {}, es un enlace simbólico: el programa no escribe a través "
          "de él. Quítalo y la carpeta se volverá a crear.",
          mostrada(carpeta));
      return std::unexpected(FalloFichero{
          fmt_::FormatError(fmt_::FormatErrorKind::Io, mensaje),
          Fallo(codigo::enlace_simbolico, {{"ruta", mostrada(carpeta)}}, std::move(mensaje))});
    }
    return std::unexpected(fallo_propio(error, carpeta));
  }
  if (::fchmod(fd.get(), 0700) != 0) return std::unexpected(fallo_propio(errno, carpeta));
  return fd;
}

// True while `carpeta` still names the folder open as `fd`: nothing was put in its place since it was opened.
bool sigue_siendo(const fs::path& carpeta, const Descriptor& fd) {
  struct stat abierta {}, nombrada {};
  return ::fstat(fd.get(), &abierta) == 0 && ::lstat(carpeta.c_str(), &nombrada) == 0 &&
         abierta.st_dev == nombrada.st_dev && abierta.st_ino == nombrada.st_ino;
}

// A new image file in the private folder, made under the images' lock so that none is made once they are
// closed.
std::expected<FicheroTemporal, FalloFichero> crear_imagen(Estado& estado) {
  const fs::path carpeta = estado.raiz / kCarpetaInflados;
  return estado.inflados.con([&](Inflados& inflados) -> std::expected<FicheroTemporal, FalloFichero> {
    if (inflados.cerradas) {
      std::string mensaje = "El programa se está cerrando.";
      return std::unexpected(FalloFichero{fmt_::FormatError(fmt_::FormatErrorKind::Io, mensaje), Fallo(codigo::ocupado, mensaje)});
    }
    auto abierta = abrir_carpeta(carpeta);
    if (!abierta) return std::unexpected(std::move(abierta.error()));
    auto fichero = FicheroTemporal::crear(carpeta, kGuiaInflado);
    if (!fichero) {
      return std::unexpected(FalloFichero{fmt_::FormatError(fmt_::FormatErrorKind::Io, fichero.error().mensaje),
                                          std::move(fichero.error().con("ruta", mostrada(carpeta)))});
    }
    // A link put in the folder's place meanwhile: the file went where it leads, and goes (with the handle).
    if (!sigue_siendo(carpeta, *abierta)) {
      auto otra = abrir_carpeta(carpeta);
      return std::unexpected(otra ? fallo_propio(ELOOP, carpeta) : std::move(otra.error()));
    }
    if (auto privado = fichero->permisos(0600); !privado) {
      return std::unexpected(FalloFichero{fmt_::FormatError(fmt_::FormatErrorKind::Io, privado.error().mensaje),
                                          std::move(privado.error().con("ruta", mostrada(carpeta)))});
    }
    return std::move(*fichero);
  });
}

// The refusal of images in the folder `carpeta` when the database layer would not open one there: the data
// directory lies too deep for the images of gzip-wrapped documents (`carpeta_de_datos_honda`, on the one length
// every image's name has), and no such document could be read from one. The program's own failure, by that
// cause, naming the images' folder.
std::optional<Fallo> imagenes_lejos(const fs::path& carpeta) {
  return carpeta_de_datos_honda(carpeta, largo_nombre_temporal(kGuiaInflado, largo_maximo_nombre(carpeta)),
                                "the images of gzip-wrapped documents");
}

// What writing an image can fail with, and reading the document never does: the program's own failure.
constexpr std::array kErroresDeEscritura{ENOSPC, EDQUOT, EFBIG};

// A new image of the file at `ruta`, made in the private folder; null when the file is not gzip-wrapped.
ResultadoImagen inflar(Estado& estado, const fs::path& ruta) {
  auto fichero = crear_imagen(estado);
  if (!fichero) return std::unexpected(std::move(fichero.error()));
  // Refused at once, before the document is inflated into an image no road could open.
  if (auto lejos = imagenes_lejos(fichero->ruta().parent_path())) {
    fmt_::FormatError error = fmt_::FormatError::path_too_long(lejos->mensaje, fmt_::document_path_limit());
    return std::unexpected(FalloFichero{std::move(error), std::move(*lejos)});
  }
  auto hecho = fmt_::inflate_document(ruta, fichero->descriptor(), fmt_::default_open_limits());
  if (!hecho) {
    for (const int numero : kErroresDeEscritura) {
      if (hecho.error().kind() == fmt_::FormatErrorKind::Io && hecho.error().os_errno() == numero) {
        return std::unexpected(fallo_propio(numero, fichero->ruta().parent_path()));
      }
    }
    return std::unexpected(FalloFichero{std::move(hecho.error()), std::nullopt});
  }
  if (!hecho->gzip_wrapped) return nullptr;
  // SQLite locks the file its own way to read it; a shared lock still tells the clean-up it is in use, and
  // unlike an exclusive one it never stands in SQLite's way where the system maps one kind onto the other.
  while (::flock(fichero->descriptor(), LOCK_SH) != 0 && errno == EINTR) {
  }
  return std::make_shared<ImagenInflada>(ruta, hecho->file, std::move(*fichero));
}

}  // namespace

std::optional<Fallo> imagenes_fuera_de_alcance(Estado& estado) {
  // The folder as images are made in it; one that cannot be (a link in its place) is inflating's to tell.
  const fs::path carpeta = estado.raiz / kCarpetaInflados;
  if (!abrir_carpeta(carpeta)) return std::nullopt;
  return imagenes_lejos(carpeta);
}

ResultadoImagen imagen_inflada(Estado& estado, const fs::path& ruta) {
  // Most files are plain: their identity is never needed.
  if (!empieza_con_gzip(ruta)) return nullptr;
  const auto clave = identidad(ruta);
  if (!clave) return nullptr;
  // The image held for this very file, looked for in the same hold that looks for one being made: one that
  // is finished in between is found in one place or the other.
  const auto hecha = [&](Inflados& inflados) -> std::optional<ResultadoImagen> {
    const auto it = inflados.hechas.find(*clave);
    if (it == inflados.hechas.end()) return std::nullopt;
    auto imagen = it->second.lock();
    if (!imagen) return std::nullopt;
    return imagen;
  };
  return una_vez(
      estado, &Inflados::en_curso, *clave, hecha, [&] { return inflar(estado, ruta); },
      [&](Inflados& inflados, const ResultadoImagen& imagen) {
        std::erase_if(inflados.hechas, [](const auto& par) { return par.second.expired(); });
        // Shared under the identity of the file it was made of, as the inflation held it: an image of a file
        // that changed, or was replaced, while it was inflated is its asker's alone.
        if (imagen && *imagen && (*imagen)->identidad() && clave_de(*(*imagen)->identidad()) == *clave) {
          inflados.hechas.insert_or_assign(*clave, *imagen);
        }
      });
}

Fallo fallo_de_apertura(FalloFichero fallo, Parametros parametros) {
  if (fallo.propio) return std::move(*fallo.propio);
  return fallo_de_rechazo(fallo.error, std::move(parametros));
}

void cerrar_imagenes(Estado& estado) {
  const fs::path carpeta = estado.raiz / kCarpetaInflados;
  const long proceso = static_cast<long>(::getpid());
  // Under the lock under which images are made: none is made after the folder was swept.
  estado.inflados.con([&](Inflados& inflados) {
    inflados.cerradas = true;
    struct stat visto {};
    if (::lstat(carpeta.c_str(), &visto) != 0 || !S_ISDIR(visto.st_mode)) return;
    std::error_code error;
    for (fs::directory_iterator it(carpeta, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      if (proceso_de_nombre_temporal(it->path().filename().native()) == proceso) ::unlink(it->path().c_str());
    }
  });
}

std::expected<LectorDeFichero, FalloFichero> abrir_fichero(Estado& estado, const fs::path& ruta,
                                                           const fmt_::OpenLimits& limites) {
  // Most files are plain, and opened at once; a gzip-wrapped one is read from its image.
  auto directo = fmt_::open_path_unless_gzip(ruta, limites);
  if (!directo) return std::unexpected(FalloFichero{std::move(directo.error()), std::nullopt});
  if (*directo) return LectorDeFichero{nullptr, std::move(**directo)};
  auto imagen = imagen_inflada(estado, ruta);
  if (!imagen) return std::unexpected(std::move(imagen.error()));
  auto lector = *imagen ? fmt_::open_inflated((*imagen)->fichero(), limites) : fmt_::open_path(ruta, limites);
  if (!lector) return std::unexpected(FalloFichero{std::move(lector.error()), std::nullopt});
  return LectorDeFichero{std::move(*imagen), std::move(*lector)};
}

std::expected<Validacion, Fallo> validar_fichero(Estado& estado, const fs::path& ruta) {
  // A file that cannot be read (another program's write in the way, the disk, a folder in its place...) says
  // nothing of the document: the check could not be made, and why.
  const auto no_se_pudo = [&](const fmt_::FormatError& error) {
    return std::unexpected(fallo_de_rechazo(error, {{"ruta", mostrada(ruta)}}));
  };
  const auto validar = [&]() -> std::expected<Validacion, Fallo> {
    auto imagen = imagen_inflada(estado, ruta);
    if (!imagen) {
      if (imagen.error().propio) return std::unexpected(std::move(*imagen.error().propio));
      if (imagen.error().error.says_nothing_of_document()) return no_se_pudo(imagen.error().error);
      return Validacion{fmt_::validate_failed_opening(ruta, imagen.error().error), std::nullopt};
    }
    if (*imagen) return Validacion{fmt_::validate_inflated((*imagen)->fichero()), (*imagen)->identidad()};
    std::optional<fmt_::FileIdentity> fichero;
    auto informe = fmt_::try_validate_path(ruta, &fichero);
    if (!informe) return no_se_pudo(informe.error());
    return Validacion{std::move(*informe), fichero};
  };
  const auto clave = identidad(ruta);
  if (!clave) return validar();
  const auto ninguna = [](Inflados&) { return std::optional<std::expected<Validacion, Fallo>>(); };
  return una_vez(estado, &Inflados::validaciones, *clave, ninguna, validar,
                 [](Inflados&, const std::expected<Validacion, Fallo>&) {});
}

}  // namespace nerith
