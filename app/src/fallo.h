#pragma once
// A failure as it travels from the core to the page: what happened (`codigo`, one code a condition), what it
// concerns (`parametros`: which file, which document) and a text for logs (`mensaje`, also what the page
// shows when it has no wording of the code). The page words a failure from its code and parameters in the
// window's language; the text stays as it always was, for peers and tests that read it.
//
// Most of the core still fails with a text alone; `fallo_de_texto` gives such a text its code where the text
// itself says the condition: the system's " (os error N)" and the core's own look-up failure.
//
// Header only: every layer uses it, the window shell's command table included. Thread-safe (values only).
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerith {

// Entries are looked up by id, compared byte for byte; the first equal one wins. Every look-up that finds
// none fails with this text (code `codigo::no_en_biblioteca`).
inline constexpr std::string_view kNoEstaEnBiblioteca = "El documento ya no está en la biblioteca.";

// The codes: the page holds a wording of each in both languages (its table test lists them all). A
// validation code of the format ("E002"…) is a code too, with the same name as in the format.
namespace codigo {
inline constexpr std::string_view no_encontrado = "no_encontrado";        // no file or folder by that name
inline constexpr std::string_view no_en_biblioteca = "no_en_biblioteca";  // no library entry by that id
inline constexpr std::string_view solo_lectura = "solo_lectura";          // a read-only file system
inline constexpr std::string_view sin_permiso = "sin_permiso";            // the system refused the access
inline constexpr std::string_view sin_espacio = "sin_espacio";            // no space (or quota) left
inline constexpr std::string_view nombre_largo = "nombre_largo";          // a name or path too long
inline constexpr std::string_view no_es_carpeta = "no_es_carpeta";        // a part of the path is a file
inline constexpr std::string_view es_carpeta = "es_carpeta";              // the target is a folder
inline constexpr std::string_view no_es_fichero = "no_es_fichero";        // a pipe, a socket or a device, not a file
inline constexpr std::string_view ya_existe = "ya_existe";                // a name already taken
inline constexpr std::string_view entrada_salida = "entrada_salida";      // the device failed to read or write
inline constexpr std::string_view red = "red";                            // a service could not be reached
inline constexpr std::string_view sin_clave = "sin_clave";                // no API key is stored
inline constexpr std::string_view llavero = "llavero";                    // the key store failed
inline constexpr std::string_view llavero_sin_respuesta = "llavero_sin_respuesta";  // the key store did not answer
inline constexpr std::string_view ya_en_biblioteca = "ya_en_biblioteca";  // the content is another entry's
inline constexpr std::string_view ya_tiene_espacio = "ya_tiene_espacio";  // the document has that space's vectors
inline constexpr std::string_view enlace_simbolico = "enlace_simbolico";  // a link where a folder of the program's own should be
}  // namespace codigo

// A parameter's name and value.
using Parametros = std::vector<std::pair<std::string, std::string>>;

struct Fallo {
  Fallo(std::string texto) : mensaje(std::move(texto)) {}  // NOLINT: a plain failure converts
  Fallo(std::string codigo_, std::string texto) : codigo(std::move(codigo_)), mensaje(std::move(texto)) {}
  Fallo(std::string codigo_, Parametros parametros_, std::string texto)
      : codigo(std::move(codigo_)), parametros(std::move(parametros_)), mensaje(std::move(texto)) {}
  std::string codigo;  // empty when no code applies
  Parametros parametros;
  std::string mensaje;
};

// The code of an operating-system error number; empty for one without its own code.
inline std::string_view codigo_de_errno(int numero) {
  switch (numero) {
    case ENOENT: return codigo::no_encontrado;
    case EROFS: return codigo::solo_lectura;
    case EACCES:
    case EPERM: return codigo::sin_permiso;
    case ENOSPC:
    case EDQUOT: return codigo::sin_espacio;
    case ENAMETOOLONG: return codigo::nombre_largo;
    case ENOTDIR: return codigo::no_es_carpeta;
    case EISDIR: return codigo::es_carpeta;
    case EEXIST: return codigo::ya_existe;
    case EIO: return codigo::entrada_salida;
    default: return {};
  }
}

// The code a failure text says by itself: the system's text ending in " (os error N)", the core's look-up
// failure; empty otherwise.
inline std::string_view codigo_de_texto(std::string_view texto) {
  if (texto == kNoEstaEnBiblioteca) return codigo::no_en_biblioteca;
  constexpr std::string_view marca = " (os error ";
  const auto pos = texto.rfind(marca);
  if (pos == std::string_view::npos || !texto.ends_with(')')) return {};
  const std::string_view cifras = texto.substr(pos + marca.size(), texto.size() - pos - marca.size() - 1);
  int numero = 0;
  const auto [fin, error] = std::from_chars(cifras.data(), cifras.data() + cifras.size(), numero);
  if (error != std::errc() || fin != cifras.data() + cifras.size()) return {};
  return codigo_de_errno(numero);
}

// A failure text with the code it says by itself (see `codigo_de_texto`) and `parametros`.
inline Fallo fallo_de_texto(std::string texto, Parametros parametros = {}) {
  std::string c(codigo_de_texto(texto));
  return Fallo(std::move(c), std::move(parametros), std::move(texto));
}

}  // namespace nerith
