#include "nucleo/biblioteca.h"

#include <sys/stat.h>

#include "nucleo/biblioteca_json.h"
#include "nucleo/ficheros.h"
#include "tolm/format/finish.h"
#include "tolm/format/json.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

// A stored copy's file is named by its id's digits and this.
constexpr std::string_view kExtensionDeCopia = ".tolm";
constexpr std::size_t kLargoId = 64;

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

constexpr std::string_view kSufijoNotas = ".tolma.json";

// The stem that names a sidecar annotation file: the name cut before its last ".", less a final ".tolm".
// Names that differ only in their last extension ("Obra.tolm", "Obra.tolm.gz", "Obra") share it.
std::string raiz_del_nombre(const std::optional<std::string>& nombre) {
  if (!nombre) return "documento";
  const auto punto = nombre->rfind('.');
  std::string raiz = punto == std::string::npos || punto == 0 ? *nombre : nombre->substr(0, punto);
  if (!tolm::format::utf8_valid(raiz)) return "documento";
  if (raiz.ends_with(".tolm")) raiz.resize(raiz.size() - 5);
  return raiz;
}

// True when `nombre` is the name that the shared stem is made for: the stem itself followed by ".tolm", or
// the stem alone ("Obra.tolm" or "Obra" for "Obra").
bool nombre_natural(const std::optional<std::string>& nombre) {
  if (!nombre) return false;
  const std::string raiz = raiz_del_nombre(nombre);
  return *nombre == raiz + ".tolm" || *nombre == raiz;
}

bool existe(const fs::path& ruta) {
  struct stat info {};
  return ::stat(ruta.c_str(), &info) == 0;
}

// Whose notes an annotation file holds, by the work its annotations' targets name ("tolm:sha256-" and the
// work's `source_sha256`, as the page writes them): `nuestra` when one names the work, `ajena` when they
// name works and none is this one, `ninguna` when they name none (no annotations, a file that is not JSON).
enum class Obra { nuestra, ajena, ninguna };

Obra obra_de_notas(const fs::path& ruta, std::string_view source_sha256) {
  const FicheroLeido fichero = leer_fichero(ruta);
  if (fichero.lectura != LecturaFichero::leido) return Obra::ninguna;
  const auto valor = tolm::format::parse_json(fichero.bytes);
  if (!valor) return Obra::ninguna;
  namespace tf = tolm::format;
  // Where the page's reader looks for annotations: the value itself, the first page's items, or items.
  const tf::Json* lista = &*valor;
  if (!lista->is_array()) lista = &tf::json_member(tf::json_member(*valor, "first"), "items");
  if (!lista->is_array()) lista = &tf::json_member(*valor, "items");
  if (!lista->is_array()) return Obra::ninguna;
  const std::string nuestra = "tolm:sha256-" + std::string(source_sha256);
  Obra obra = Obra::ninguna;
  for (const tf::Json& anotacion : *lista) {
    const std::string* fuente = tf::json_to_string(tf::json_member(tf::json_member(anotacion, "target"), "source"));
    if (!fuente) continue;
    if (*fuente == nuestra) return Obra::nuestra;
    obra = Obra::ajena;
  }
  return obra;
}

// True when the sidecar under the shared stem belongs to another entry of the same work, whose notes the
// file could equally be: the one whose name the stem is made for ("Obra.tolm" rather than "Obra.tolm.gz").
bool comun_de_otra(const Biblioteca& b, const Entrada& entrada, const fs::path& notas) {
  for (const auto& otra : b.entradas) {
    if (!otra.ruta || otra.ruta == entrada.ruta || otra.source_sha256 != entrada.source_sha256) continue;
    const Partes p = partes(fs::path(*otra.ruta));
    if (p.carpeta && nombre_natural(p.nombre) &&
        *p.carpeta / (raiz_del_nombre(p.nombre) + std::string(kSufijoNotas)) == notas) {
      return true;
    }
  }
  return false;
}

// The sidecar of a document kept in place, or none when its folder has none for it and takes no new file.
std::optional<fs::path> notas_junto_al_documento(const Biblioteca& b, const Entrada& entrada) {
  const Partes p = partes(fs::path(*entrada.ruta));
  if (!p.carpeta) return std::nullopt;
  // A name longer than the folder takes can never be a sidecar: the notes go to the data directory.
  const std::size_t maximo = largo_maximo_nombre(*p.carpeta);
  const std::string nombre_comun = raiz_del_nombre(p.nombre) + std::string(kSufijoNotas);
  if (nombre_comun.size() > maximo) return std::nullopt;
  const fs::path comun = *p.carpeta / nombre_comun;
  // A name of the document's own, for when the shared one holds another's notes: "Obra.tolm.gz.tolma.json".
  const fs::path propia = p.nombre && tolm::format::utf8_valid(*p.nombre) &&
                                  p.nombre->size() + kSufijoNotas.size() <= maximo
                              ? *p.carpeta / (*p.nombre + std::string(kSufijoNotas))
                              : comun;
  const auto ajena = [&](const fs::path& notas) {
    return obra_de_notas(notas, entrada.source_sha256) == Obra::ajena;
  };
  const bool propia_existe = propia != comun && existe(propia);
  if (propia_existe && !ajena(propia)) return propia;
  const bool comun_existe = existe(comun);
  if (comun_existe && !ajena(comun) && (nombre_natural(p.nombre) || !comun_de_otra(b, entrada, comun))) return comun;
  if (!carpeta_admite_ficheros(*p.carpeta)) return std::nullopt;
  if (!comun_existe) return comun;
  if (propia != comun && !propia_existe) return propia;
  return std::nullopt;
}

// Keeps the list file that did not read under a name of its own, before anything takes its place.
std::expected<void, Fallo> apartar_si_ilegible(Biblioteca& b, std::string_view nombre, bool& ilegible) {
  if (!ilegible) return {};
  const fs::path ruta = b.raiz / nombre;
  auto apartado = apartar_fichero(ruta, ".ilegible-" + tolm::format::utc_timestamp());
  if (!apartado) return std::unexpected(std::move(apartado.error()));
  if (*apartado) b.apartados.push_back({ruta, std::move(**apartado)});
  ilegible = false;
  return {};
}

std::expected<void, Fallo> guardar(Biblioteca& b, std::string_view nombre, bool& ilegible,
                                         const std::string& texto) {
  const fs::path ruta = b.raiz / nombre;
  const auto con_ruta = [&](Fallo f) {
    return std::unexpected(std::move(f.con("accion", "guardar").con("ruta", ruta.string())));
  };
  if (auto apartado = apartar_si_ilegible(b, nombre, ilegible); !apartado) return con_ruta(std::move(apartado.error()));
  if (auto escrito = escribir_atomico(ruta, texto); !escrito) return con_ruta(std::move(escrito.error()));
  return {};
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
  if (id.size() != kLargoId) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

fs::path ruta_de_copia(const fs::path& raiz, std::string_view id) {
  return raiz / "ficheros" / (std::string(id) + std::string(kExtensionDeCopia));
}

std::size_t largo_nombre_de_copia() { return kLargoId + kExtensionDeCopia.size(); }

std::optional<fs::path> ruta_documento(const Biblioteca& biblioteca, const Entrada& entrada) {
  if (entrada.ruta) return fs::path(*entrada.ruta);
  if (!id_valido(entrada.id)) return std::nullopt;
  return ruta_de_copia(biblioteca.raiz, entrada.id);
}

std::optional<fs::path> ruta_anotaciones(const Biblioteca& biblioteca, const Entrada& entrada) {
  if (!entrada.ruta) {
    if (!id_valido(entrada.id)) return std::nullopt;
    return biblioteca.raiz / "ficheros" / (entrada.id + ".tolma.json");
  }
  if (auto junto = notas_junto_al_documento(biblioteca, entrada)) return junto;
  if (!id_valido(entrada.id)) return std::nullopt;
  return biblioteca.raiz / "anotaciones" / (entrada.id + ".tolma.json");
}

std::expected<void, Fallo> guardar_biblioteca(Biblioteca& biblioteca) {
  auto guardada =
      guardar(biblioteca, kFicheroBiblioteca, biblioteca.biblioteca_ilegible, texto_entradas(biblioteca.entradas));
  if (guardada) biblioteca.identidades_por_guardar = false;
  return guardada;
}

std::expected<void, Fallo> guardar_colecciones(Biblioteca& biblioteca) {
  return guardar(biblioteca, kFicheroColecciones, biblioteca.colecciones_ilegible,
                 texto_colecciones(biblioteca.colecciones));
}

void apartar_ilegibles(Biblioteca& biblioteca) {
  // A failure leaves the mark, which the page is told of as a file left where it is.
  (void)apartar_si_ilegible(biblioteca, kFicheroBiblioteca, biblioteca.biblioteca_ilegible);
  (void)apartar_si_ilegible(biblioteca, kFicheroColecciones, biblioteca.colecciones_ilegible);
}

std::optional<std::size_t> posicion_por_id(std::span<const Entrada> entradas, std::string_view id) {
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    if (entradas[i].id == id) return i;
  }
  return std::nullopt;
}

std::expected<std::size_t, std::size_t> poner_entrada(Biblioteca& b, Entrada nueva,
                                                      std::optional<std::size_t> en_lugar_de) {
  for (std::size_t i = 0; i < b.entradas.size(); ++i) {
    if (i != en_lugar_de && b.entradas[i].id == nueva.id) return std::unexpected(i);
  }
  if (!en_lugar_de) {
    b.entradas.insert(b.entradas.begin(), std::move(nueva));
    return 0;
  }
  Entrada& vieja = b.entradas.at(*en_lugar_de);
  nueva.anadido = vieja.anadido;
  nueva.abierto = vieja.abierto;
  nueva.ultimaUnidad = vieja.ultimaUnidad;
  if (vieja.id != nueva.id) {
    for (auto& [antes, ahora] : b.renombradas)
      if (ahora == vieja.id) ahora = nueva.id;
    b.renombradas.insert_or_assign(vieja.id, nueva.id);
  }
  vieja = std::move(nueva);
  return *en_lugar_de;
}

std::optional<std::size_t> posicion_actual(const Biblioteca& b, std::string_view id) {
  if (const auto posicion = posicion_por_id(b.entradas, id)) return posicion;
  const auto renombrada = b.renombradas.find(id);
  if (renombrada == b.renombradas.end()) return std::nullopt;
  return posicion_por_id(b.entradas, renombrada->second);
}

const Entrada* entrada_por_id(const Biblioteca& biblioteca, std::string_view id) {
  const auto posicion = posicion_por_id(biblioteca.entradas, id);
  return posicion ? &biblioteca.entradas[*posicion] : nullptr;
}

Entrada* entrada_por_id(Biblioteca& biblioteca, std::string_view id) {
  const auto posicion = posicion_por_id(biblioteca.entradas, id);
  return posicion ? &biblioteca.entradas[*posicion] : nullptr;
}

std::expected<EntradaHallada, Fallo> hallar_entrada(const Biblioteca& biblioteca, std::string_view id) {
  const Entrada* entrada = entrada_por_id(biblioteca, id);
  if (!entrada) return std::unexpected(Fallo(codigo::no_en_biblioteca, {{"id", std::string(id)}}, std::string(kNoEstaEnBiblioteca)));
  return EntradaHallada{*entrada, ruta_documento(biblioteca, *entrada)};
}

Biblioteca leer_biblioteca(const fs::path& raiz) {
  Biblioteca b;
  b.raiz = raiz;
  b.entradas = leer_lista<Entrada>(raiz / kFicheroBiblioteca, leer_entradas, b.biblioteca_ilegible);
  b.colecciones = leer_lista<Coleccion>(raiz / kFicheroColecciones, leer_colecciones, b.colecciones_ilegible);
  return b;
}

}  // namespace nerith
