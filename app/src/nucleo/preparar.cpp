#include "nucleo/preparar.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <thread>

#include "nucleo/diario.h"
#include "nucleo/ficheros.h"
#include "nucleo/inflados.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absoluta_del_entorno(const char* variable) {
  const char* valor = std::getenv(variable);
  if (!valor || valor[0] != '/') return std::nullopt;
  return fs::path(valor);
}

std::optional<fs::path> hogar() {
  if (auto h = absoluta_del_entorno("HOME")) return h;
  std::vector<char> buffer(16384);
  passwd registro{};
  passwd* hallado = nullptr;
  if (::getpwuid_r(::getuid(), &registro, buffer.data(), buffer.size(), &hallado) != 0 || !hallado) return std::nullopt;
  if (!hallado->pw_dir || hallado->pw_dir[0] != '/') return std::nullopt;
  return fs::path(hallado->pw_dir);
}

bool nombra_documento(const std::string& ruta) {
  const std::string minusculas = tolm::format::lower_full(ruta);
  return minusculas.ends_with(".tolm") || minusculas.ends_with(".tolm.gz");
}

std::expected<std::optional<std::string>, Fallo> clave_leida(const LeerClave& leer_clave) {
  if (!leer_clave) return std::nullopt;
  try {
    auto clave = leer_clave();
    if (!clave) return std::unexpected(Fallo(codigo::llavero, std::move(clave.error().mensaje)));
    if (*clave && (*clave)->empty()) return std::nullopt;
    return clave;
  } catch (const std::exception& e) {
    return std::unexpected(Fallo(codigo::llavero, std::string("llavero: ") + e.what()));
  } catch (...) {
    return std::unexpected(Fallo(codigo::llavero, "llavero: unknown error"));
  }
}

}  // namespace

std::expected<fs::path, std::string> directorio_datos(std::string_view identificador) {
  std::optional<fs::path> datos = absoluta_del_entorno("XDG_DATA_HOME");
  if (!datos) {
    const auto h = hogar();
    if (!h) return std::unexpected(std::string("no hay directorio de datos del usuario: no encuentro su carpeta personal"));
    datos = *h / ".local" / "share";
  }
  return *datos / identificador;
}

std::vector<std::string> filtrar_argumentos(std::span<const std::string> argumentos) {
  std::vector<std::string> elegidos;
  for (std::size_t i = 1; i < argumentos.size(); ++i) {
    if (nombra_documento(argumentos[i])) elegidos.push_back(argumentos[i]);
  }
  return elegidos;
}

std::size_t encolar_rutas(Estado& estado, std::span<const std::string> rutas) {
  std::vector<std::string> elegidos;
  std::copy_if(rutas.begin(), rutas.end(), std::back_inserter(elegidos), nombra_documento);
  if (elegidos.empty()) return 0;
  estado.pendientes.con([&](std::vector<std::string>& pendientes) {
    pendientes.insert(pendientes.end(), elegidos.begin(), elegidos.end());
  });
  return elegidos.size();
}

std::string nombre_en_bus(std::string_view identificador, const fs::path& raiz) {
  // The folder's real path: reached through a link (a linked $XDG_DATA_HOME, say), it is the same folder, and
  // its copies must meet under one name. A part that does not exist yet is taken as written.
  const auto real = [](const fs::path& ruta) {
    std::error_code error;
    fs::path resuelta = fs::weakly_canonical(ruta, error);
    return error ? ruta.lexically_normal() : resuelta;
  };
  const fs::path carpeta = real(raiz);
  if (const auto h = hogar(); h && real(*h / ".local" / "share" / identificador) == carpeta) {
    return std::string(identificador);
  }
  // FNV-1a of the path's bytes: the same directory always gives the same name.
  std::uint64_t digesto = 0xcbf29ce484222325ULL;
  for (const unsigned char c : carpeta.native()) {
    digesto ^= c;
    digesto *= 0x100000001b3ULL;
  }
  return fmt::format("{}.d{:016x}", identificador, digesto);
}

std::expected<Descriptor, std::string> reservar_carpeta_datos(const fs::path& raiz) {
  std::error_code error;
  fs::create_directories(raiz, error);
  if (error) return std::unexpected(fmt::format("{}: {}", raiz.string(), texto_error_os(error.value())));
  Descriptor fd(::open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.abierto()) return std::unexpected(fmt::format("{}: {}", raiz.string(), texto_error_os(errno)));
  int resultado;
  while ((resultado = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (resultado != 0 && errno == EWOULDBLOCK) {
    return std::unexpected(fmt::format(
        "el programa ya se está ejecutando con la carpeta de datos {}: sigue en su ventana (esta copia se "
        "cierra sin escribir nada)",
        raiz.string()));
  }
  // Any other failure: the file system keeps no locks (one over the network, say); the copy goes on.
  return fd;
}

std::vector<fs::path> carpetas_de_temporales(const Biblioteca& biblioteca) {
  std::vector<fs::path> carpetas{biblioteca.raiz, biblioteca.raiz / "ficheros", biblioteca.raiz / "anotaciones",
                                 biblioteca.raiz / kCarpetaInflados, biblioteca.raiz / kCarpetaEnCurso};
  for (const Entrada& e : biblioteca.entradas) {
    if (!e.ruta) continue;
    fs::path carpeta = fs::path(*e.ruta).parent_path();
    if (carpeta.empty() || std::find(carpetas.begin(), carpetas.end(), carpeta) != carpetas.end()) continue;
    carpetas.push_back(std::move(carpeta));
  }
  return carpetas;
}

std::expected<std::shared_ptr<Estado>, std::string> preparar_estado(const fs::path& raiz, const LeerClave& leer_clave,
                                                                    std::span<const std::string> argumentos) {
  std::error_code error;
  fs::create_directories(raiz, error);
  if (error) return std::unexpected(fmt::format("{}: {}", raiz.string(), texto_error_os(error.value())));

  auto leida = clave_leida(leer_clave);
  const std::optional<std::string> clave = leida ? std::move(*leida) : std::nullopt;

  // A folder that cannot be made now makes the operations that write there fail later, with their own text.
  fs::create_directories(raiz / "ficheros", error);
  fs::create_directories(raiz / "anotaciones", error);

  auto estado = std::make_shared<Estado>(raiz);
  Biblioteca biblioteca = leer_biblioteca(raiz);
  // A file that did not read goes aside at once, so the page can tell the user where it is.
  apartar_ilegibles(biblioteca);
  // What a crash interrupted is finished or undone before any command sees the library.
  reparar_escrituras(biblioteca);
  estado->biblioteca.poner(std::move(biblioteca));
  std::vector<fs::path> carpetas = estado->biblioteca.con(carpetas_de_temporales);
  // The images' folder is never reached through a link (nucleo/inflados.h): what lies where one leads is not ours.
  std::erase_if(carpetas, [&](const fs::path& c) { return c == raiz / kCarpetaInflados && fs::is_symlink(c, error); });
  std::thread([carpetas = std::move(carpetas)] { limpiar_temporales(carpetas); }).detach();
  estado->clave_en_llavero.poner(clave.has_value());
  estado->clave.poner(clave);
  if (!leida) estado->fallo_llavero.poner(std::move(leida.error()));
  if (!argumentos.empty()) encolar_rutas(*estado, argumentos.subspan(1));
  return estado;
}

}  // namespace nerith
