#include "rutas_texto.h"

#include <glib.h>

#include <memory>

#include "tolm/utf8/utf8.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

using Texto = std::unique_ptr<char, decltype(&g_free)>;

constexpr std::string_view kEsquema = "file:";

}  // namespace

std::string texto_de_ruta(const fs::path& ruta) {
  const std::string& bytes = ruta.native();
  if (tolm::utf8::valid(bytes) && !bytes.starts_with(kEsquema)) {
    return bytes;
  }
  std::error_code error;
  const fs::path absoluta = ruta.is_absolute() ? ruta : fs::absolute(ruta, error);
  const Texto direccion(g_filename_to_uri(absoluta.c_str(), nullptr, nullptr), g_free);
  // Only a relative path without a working directory has no address; its bytes then go repaired.
  if (!direccion) return ruta_mostrada(ruta);
  return direccion.get();
}

fs::path ruta_de_texto(std::string_view texto) {
  if (!texto.starts_with("file://")) return fs::path(std::string(texto));
  const std::string direccion(texto);
  char* anfitrion = nullptr;
  const Texto ruta(g_filename_from_uri(direccion.c_str(), &anfitrion, nullptr), g_free);
  const Texto de_anfitrion(anfitrion, g_free);
  if (ruta) {
    // Another machine's file is none of this one's.
    if (anfitrion && std::string_view(anfitrion) != "localhost") return fs::path(direccion);
    return fs::path(ruta.get());
  }
  // An escape GLib will not undo (a NUL, a "/"): each "%" with two hexadecimal digits is that byte all the
  // same, so that the path is refused for what it holds rather than taken for another.
  std::string_view resto = texto.substr(std::string_view("file://").size());
  const auto barra = resto.find('/');
  const std::string_view maquina = resto.substr(0, barra);
  if (barra == std::string_view::npos || (!maquina.empty() && maquina != "localhost")) return fs::path(direccion);
  resto.remove_prefix(barra);
  const auto cifra = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < resto.size(); ++i) {
    if (resto[i] == '%' && i + 2 < resto.size() && cifra(resto[i + 1]) >= 0 && cifra(resto[i + 2]) >= 0) {
      bytes += static_cast<char>(cifra(resto[i + 1]) * 16 + cifra(resto[i + 2]));
      i += 2;
    } else {
      bytes += resto[i];
    }
  }
  return fs::path(std::move(bytes));
}

std::string ruta_mostrada(const fs::path& ruta) { return tolm::utf8::lossy(ruta.native()); }

}  // namespace nerith
