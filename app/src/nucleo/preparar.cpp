#include "nucleo/preparar.h"

#include <fmt/core.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "nucleo/ficheros.h"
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

std::optional<std::string> clave_leida(const LeerClave& leer_clave) {
  if (!leer_clave) return std::nullopt;
  try {
    auto clave = leer_clave();
    if (clave && clave->empty()) return std::nullopt;
    return clave;
  } catch (...) {
    return std::nullopt;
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
    const std::string minusculas = tolm::format::lower_full(argumentos[i]);
    if (minusculas.ends_with(".tolm") || minusculas.ends_with(".tolm.gz")) elegidos.push_back(argumentos[i]);
  }
  return elegidos;
}

std::vector<fs::path> carpetas_de_temporales(const Biblioteca& biblioteca) {
  std::vector<fs::path> carpetas{biblioteca.raiz, biblioteca.raiz / "ficheros", biblioteca.raiz / "anotaciones"};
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

  const std::optional<std::string> clave = clave_leida(leer_clave);

  // A folder that cannot be made now makes the operations that write there fail later, with their own text.
  fs::create_directories(raiz / "ficheros", error);
  fs::create_directories(raiz / "anotaciones", error);

  auto estado = std::make_shared<Estado>(raiz);
  Biblioteca biblioteca = leer_biblioteca(raiz);
  // A file that did not read goes aside at once, so the page can tell the user where it is.
  apartar_ilegibles(biblioteca);
  estado->biblioteca.poner(std::move(biblioteca));
  std::thread([carpetas = estado->biblioteca.con(carpetas_de_temporales)] { limpiar_temporales(carpetas); }).detach();
  estado->clave_en_llavero.poner(clave.has_value());
  estado->clave.poner(clave);
  if (auto elegidos = filtrar_argumentos(argumentos); !elegidos.empty()) {
    estado->pendientes.con([&](std::vector<std::string>& pendientes) {
      pendientes.insert(pendientes.end(), elegidos.begin(), elegidos.end());
    });
  }
  return estado;
}

}  // namespace nerith
