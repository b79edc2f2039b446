#include "nucleo/anotaciones.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "json_puente.h"
#include "nucleo/biblioteca.h"
#include "nucleo/ficheros.h"
#include "tolm/format/finish.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

std::unexpected<Fallo> no_en_biblioteca(std::string_view id) {
  return std::unexpected(Fallo(codigo::no_en_biblioteca, {{"id", std::string(id)}}, std::string(kNoEstaEnBiblioteca)));
}

// A system call would stop at the NUL and act on another name.
bool con_nul(std::string_view ruta) { return ruta.find('\0') != std::string_view::npos; }

// What an annotation file may hold, the one rule of every save and every read: nothing but white space (nothing
// to lose, nothing to show), or one JSON value in UTF-8 that the bridge's reader takes, so no deeper than
// json::kProfundidadMaxima. Answers why not.
std::expected<void, std::string> admisible(std::string_view bytes) {
  const bool en_blanco = std::all_of(bytes.begin(), bytes.end(),
                                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (en_blanco) return {};
  if (!tolm::format::utf8_valid(bytes)) return std::unexpected(std::string("not valid UTF-8"));
  auto valor = json::leer(bytes);
  if (!valor) return std::unexpected(std::move(valor.error()));
  return {};
}

// The refusal of a found annotation file that cannot be read, or holds what the rule above refuses (then with
// the code that lets the page ask for it to be set aside); none for a file that may be read and replaced.
std::optional<Fallo> rechazo_de(const FicheroLeido& fichero, const fs::path& ruta) {
  if (fichero.lectura == LecturaFichero::no_existe) return std::nullopt;
  // Held by another program, told to let go: the file reads, or is replaced, once it has.
  if (fichero.lectura == LecturaFichero::en_uso_por_otro) return fallo_fichero_en_uso(ruta);
  // Something else at the file's name is told as what it is: it holds no annotations to keep or set aside.
  if (fichero.lectura == LecturaFichero::ilegible && fichero.error == 0 && fichero.tipo != fs::file_type::none &&
      fichero.tipo != fs::file_type::regular) {
    const bool carpeta = fichero.tipo == fs::file_type::directory;
    const std::string mostrada = tolm::format::utf8_sanitize(ruta.native());
    return Fallo(carpeta ? codigo::es_carpeta : codigo::no_es_fichero, {{"ruta", mostrada}},
                 texto_anotaciones_no_fichero(mostrada, fichero.tipo));
  }
  // A name whose links go round in a loop leads to no file: nothing to read, and nothing a save may replace.
  if (fichero.lectura == LecturaFichero::ilegible && fichero.error == ELOOP) return fallo_enlaces_en_bucle(ruta);
  if (fichero.lectura == LecturaFichero::ilegible && fichero.error != 0) {
    return Fallo(codigo_de_errno(fichero.error), {{"ruta", ruta.string()}},
                 texto_anotaciones_sin_leer(ruta.string(), fichero.error));
  }
  if (fichero.lectura == LecturaFichero::leido && admisible(fichero.bytes)) return std::nullopt;
  return Fallo(codigo::anotaciones_ilegibles, {{"ruta", ruta.string()}}, texto_anotaciones_ilegibles(ruta.string()));
}

}  // namespace

std::string texto_anotaciones_ilegibles(std::string_view ruta) {
  return "El fichero de anotaciones que ya existe no es JSON válido y no se sobrescribe: " + std::string(ruta);
}

std::string texto_anotaciones_no_fichero(std::string_view ruta, fs::file_type tipo) {
  const char* que = tipo == fs::file_type::directory ? "una carpeta"
                    : tipo == fs::file_type::fifo    ? "una tubería con nombre (FIFO)"
                    : tipo == fs::file_type::socket  ? "un socket"
                    : tipo == fs::file_type::block || tipo == fs::file_type::character ? "un dispositivo"
                                                                                      : "algo que no es un fichero";
  return "Donde va el fichero de anotaciones hay " + std::string(que) + ", no un fichero: no se lee ni se sobrescribe: " +
         std::string(ruta);
}

std::string texto_anotaciones_sin_leer(std::string_view ruta, int error) {
  return "No puedo leer el fichero de anotaciones que ya existe, y no se sobrescribe: " + std::string(ruta) + ": " +
         texto_error_os(error);
}

std::string texto_anotaciones_rechazadas(std::string_view motivo) {
  return "Las anotaciones no se guardan: no se podrían volver a leer (" + std::string(motivo) + ").";
}

std::expected<std::optional<std::string>, Fallo> leer_anotaciones(Estado& estado, std::string_view id) {
  return estado.biblioteca.con([&](const Biblioteca& b) -> std::expected<std::optional<std::string>, Fallo> {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return no_en_biblioteca(id);
    const auto ruta = ruta_anotaciones(b, *entrada);
    if (!ruta) return std::nullopt;
    FicheroLeido fichero = leer_fichero(*ruta);
    if (auto rechazo = rechazo_de(fichero, *ruta)) return std::unexpected(std::move(*rechazo));
    if (fichero.lectura == LecturaFichero::no_existe) return std::nullopt;
    return std::move(fichero.bytes);
  });
}

std::expected<void, Fallo> guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                               bool apartar) {
  // What could not be read back is never written: the next save would have to refuse it.
  if (auto valido = admisible(json); !valido) {
    return std::unexpected(Fallo(codigo::datos_no_validos, texto_anotaciones_rechazadas(valido.error())));
  }
  return estado.biblioteca.con([&](const Biblioteca& b) -> std::expected<void, Fallo> {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return no_en_biblioteca(id);
    const auto ruta = ruta_anotaciones(b, *entrada);
    if (!ruta) return std::unexpected(fallo_de_errno(ENOENT, {{"id", std::string(id)}}));  // its id names no file
    if (con_nul(ruta->native())) return std::unexpected(Fallo(codigo::datos_no_validos, std::string(kNombreConNul)));
    // Annotations that the page could not read came to it as a refusal; a save must not replace them unseen.
    if (auto rechazo = rechazo_de(leer_fichero(*ruta), *ruta)) {
      if (!apartar || rechazo->codigo != codigo::anotaciones_ilegibles) return std::unexpected(std::move(*rechazo));
      // Asked for by the page once it told the user: the old file keeps its bytes under a name of its own.
      auto apartado = apartar_fichero(*ruta, ".ilegible-" + tolm::format::utc_timestamp());
      if (!apartado) return std::unexpected(std::move(apartado.error().con("ruta", ruta->string())));
    }
    auto escrito = escribir_atomico(*ruta, json);
    if (!escrito) return std::unexpected(std::move(escrito.error().con("accion", "guardar").con("ruta", ruta->string())));
    return {};
  });
}

}  // namespace nerith
