/*
 * Turns the page's dialog options into typed values, builds and checks the extension filters,
 * picks where a save dialog starts, and turns the chosen paths into JSON answers. The functions
 * keep no state between calls; the starting folder depends on what the file system holds at that
 * moment.
 */
#include "ventana/dialogos.h"

#include "rutas_texto.h"

namespace nerith {

std::expected<OpcionesDialogo, std::string> leer_opciones_dialogo(const Argumentos& a) {
  auto opciones = leer_argumento(arg::Opcional<arg::Registro<OpcionesDialogo>>{"options"}, a);
  if (!opciones) return std::unexpected(std::move(opciones.error()));
  return opciones->value_or(OpcionesDialogo{});
}

// Each letter becomes a two-case set and other characters stay, so "mp3" gives "*.[mM][pP]3".
std::string patron_de_extension(std::string_view extension) {
  std::string patron = "*.";
  for (const char c : extension) {
    // ASCII letters only: the process locale must not change what a pattern matches.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      patron += '[';
      // ASCII upper and lower case differ only in bit 0x20: setting it gives the small letter,
      // clearing it the capital.
      patron += static_cast<char>(c | 0x20);
      patron += static_cast<char>(c & ~0x20);
      patron += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob characters in an extension are taken literally.
      patron += '[';
      patron += c;
      patron += ']';
    } else {
      patron += c;
    }
  }
  return patron;
}

bool nombre_con_extension(std::string_view nombre, const std::vector<std::string>& extensiones) {
  const auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  for (const std::string& extension : extensiones) {
    // The extra character is the dot: "tolm" needs at least five, so ".tolm" itself matches.
    if (nombre.size() < extension.size() + 1) continue;
    const std::string_view cola = nombre.substr(nombre.size() - extension.size() - 1);
    if (cola.front() != '.') continue;
    bool igual = true;
    for (std::size_t i = 0; i < extension.size() && igual; ++i) igual = minuscula(cola[i + 1]) == minuscula(extension[i]);
    if (igual) return true;
  }
  return false;
}

namespace {

bool es_carpeta(const std::filesystem::path& ruta) {
  std::error_code error;
  // With an error code, a path that cannot be examined counts as no folder instead of throwing.
  return ruta.is_absolute() && std::filesystem::is_directory(ruta, error);
}

}  // namespace

InicioGuardar inicio_guardar(const std::optional<std::string>& ruta_inicial, const CarpetasGuardar& carpetas) {
  InicioGuardar inicio;
  if (ruta_inicial && !ruta_inicial->empty()) {
    const std::filesystem::path ruta = ruta_de_texto(*ruta_inicial);
    if (es_carpeta(ruta)) {
      inicio.carpeta = ruta;
      return inicio;
    }
    // Empty when the path ends in a slash, in which case no name is proposed.
    const std::filesystem::path nombre = ruta.filename();
    if (!nombre.empty() && nombre != "." && nombre != "..") inicio.nombre = ruta_mostrada(nombre);
    // A bare "a.tolm" has an empty parent, which is not absolute, so the name is kept and the
    // folder comes from the candidates below.
    if (es_carpeta(ruta.parent_path())) {
      inicio.carpeta = ruta.parent_path();
      return inicio;
    }
  }
  for (const auto* candidata : {&carpetas.ultima, &carpetas.documentos, &carpetas.casa}) {
    if (*candidata && es_carpeta(**candidata)) {
      inicio.carpeta = **candidata;
      break;
    }
  }
  return inicio;
}

json::Valor respuesta_abrir(const std::vector<std::string>& rutas, bool multiple) {
  // Checked before `multiple`, so a cancelled multiple choice answers null, not an empty list.
  if (rutas.empty()) return nullptr;
  if (!multiple) return texto_de_ruta(rutas.front());
  json::Valor lista = json::Valor::array();
  for (const std::string& ruta : rutas) lista.push_back(texto_de_ruta(ruta));
  return lista;
}

json::Valor respuesta_guardar(const std::optional<std::string>& ruta) {
  if (!ruta) return nullptr;
  return texto_de_ruta(*ruta);
}

}  // namespace nerith
