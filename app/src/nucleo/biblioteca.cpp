#include "nucleo/biblioteca.h"

#include <sys/stat.h>

#include "nucleo/biblioteca_json.h"
#include "nucleo/ficheros.h"
#include "tolm/format/finish.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFicheroBiblioteca = "biblioteca.json";
constexpr std::string_view kFicheroColecciones = "colecciones.json";

// The last name of a path and the folder that holds it, read as written: a trailing "/" or "." adds
// nothing; a path ending in a root or ".." has no name; the folder is absent when nothing comes before.
struct Partes {
  std::optional<std::string> nombre;
  std::optional<fs::path> carpeta;
};

Partes partes(const fs::path& ruta) {
  std::vector<fs::path> elementos(ruta.begin(), ruta.end());
  while (!elementos.empty() && (elementos.back().empty() || elementos.back() == ".")) elementos.pop_back();
  if (elementos.empty()) return {};
  Partes p;
  const fs::path& ultimo = elementos.back();
  if (ultimo != ".." && ultimo != ruta.root_directory() && ultimo != ruta.root_name()) p.nombre = ultimo.native();
  if (elementos.size() > 1) {
    fs::path carpeta;
    for (std::size_t i = 0; i + 1 < elementos.size(); ++i) carpeta /= elementos[i];
    p.carpeta = std::move(carpeta);
  }
  return p;
}

// The stem that names a sidecar annotation file.
std::string raiz_del_nombre(const std::optional<std::string>& nombre) {
  if (!nombre) return "documento";
  const auto punto = nombre->rfind('.');
  std::string raiz = punto == std::string::npos || punto == 0 ? *nombre : nombre->substr(0, punto);
  if (!tolm::format::utf8_valid(raiz)) return "documento";
  if (raiz.ends_with(".tolm")) raiz.resize(raiz.size() - 5);
  return raiz;
}

bool existe(const fs::path& ruta) {
  struct stat info {};
  return ::stat(ruta.c_str(), &info) == 0;
}

std::expected<void, std::string> guardar(Biblioteca& b, std::string_view nombre, bool& ilegible,
                                         const std::string& texto) {
  const fs::path ruta = b.raiz / nombre;
  if (ilegible) {
    // The file that did not read is kept under a name of its own before anything takes its place.
    auto apartado = apartar_fichero(ruta, ".ilegible-" + tolm::format::utc_timestamp());
    if (!apartado) return std::unexpected(std::move(apartado.error()));
    if (*apartado) b.apartados.push_back(std::move(**apartado));
    ilegible = false;
  }
  return escribir_atomico(ruta, texto);
}

template <class T, class Leer>
std::vector<T> leer_lista(const fs::path& ruta, Leer leer, bool& ilegible) {
  const FicheroLeido fichero = leer_fichero(ruta);
  if (fichero.lectura == LecturaFichero::no_existe) return {};
  if (fichero.lectura == LecturaFichero::leido) {
    if (auto lista = leer(fichero.bytes)) return std::move(*lista);
  }
  ilegible = true;
  return {};
}

}  // namespace

bool id_valido(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<fs::path> ruta_documento(const Biblioteca& biblioteca, const Entrada& entrada) {
  if (entrada.ruta) return fs::path(*entrada.ruta);
  if (!id_valido(entrada.id)) return std::nullopt;
  return biblioteca.raiz / "ficheros" / (entrada.id + ".tolm");
}

std::optional<fs::path> ruta_anotaciones(const Biblioteca& biblioteca, const Entrada& entrada) {
  if (!entrada.ruta) {
    if (!id_valido(entrada.id)) return std::nullopt;
    return biblioteca.raiz / "ficheros" / (entrada.id + ".tolma.json");
  }
  const Partes p = partes(fs::path(*entrada.ruta));
  if (p.carpeta) {
    fs::path candidata = *p.carpeta / (raiz_del_nombre(p.nombre) + ".tolma.json");
    if (existe(candidata) || carpeta_admite_ficheros(*p.carpeta)) return candidata;
  }
  if (!id_valido(entrada.id)) return std::nullopt;
  return biblioteca.raiz / "anotaciones" / (entrada.id + ".tolma.json");
}

std::expected<void, std::string> guardar_biblioteca(Biblioteca& biblioteca) {
  return guardar(biblioteca, kFicheroBiblioteca, biblioteca.biblioteca_ilegible, texto_entradas(biblioteca.entradas));
}

std::expected<void, std::string> guardar_colecciones(Biblioteca& biblioteca) {
  return guardar(biblioteca, kFicheroColecciones, biblioteca.colecciones_ilegible,
                 texto_colecciones(biblioteca.colecciones));
}

Biblioteca leer_biblioteca(const fs::path& raiz) {
  Biblioteca b;
  b.raiz = raiz;
  b.entradas = leer_lista<Entrada>(raiz / kFicheroBiblioteca, leer_entradas, b.biblioteca_ilegible);
  b.colecciones = leer_lista<Coleccion>(raiz / kFicheroColecciones, leer_colecciones, b.colecciones_ilegible);
  return b;
}

}  // namespace nerith
