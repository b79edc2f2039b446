/*
 * Builds the window test settings from environment variables and uses up the list of page files
 * due to fail. The seconds are read first, and without a valid number the defaults are returned
 * before any other variable is looked at.
 */
#include "ventana/modo_prueba.h"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace nerith {

std::expected<ModoPrueba, std::string> modo_prueba() {
  ModoPrueba modo;
  const char* segundos = std::getenv("TOLM_PRUEBA_VENTANA");
  if (!segundos) return modo;
  const std::string_view texto(segundos);
  int n = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  // The whole text must be the number: "30s" stops before the end and leaves the mode off.
  if (error != std::errc{} || fin != texto.data() + texto.size() || n <= 0) return modo;
  modo.segundos = n;
  if (const char* caidas = std::getenv("TOLM_PRUEBA_CAIDAS")) {
    const std::string_view c(caidas);
    int esperadas = 0;
    const auto [fin_c, error_c] = std::from_chars(c.data(), c.data() + c.size(), esperadas);
    if (error_c == std::errc{} && fin_c == c.data() + c.size() && esperadas >= 0) modo.caidas = esperadas;
  }
  if (const char* fallar = std::getenv("TOLM_PRUEBA_FALLAR_ACTIVO")) {
    std::string_view lista(fallar);
    while (!lista.empty()) {
      const auto coma = lista.find(',');
      const std::string_view nombre = lista.substr(0, coma);
      // Empty names, as in "A,,B", are dropped because an empty beginning would match every file.
      if (!nombre.empty()) modo.fallar_activos.emplace_back(nombre);
      lista = coma == std::string_view::npos ? std::string_view{} : lista.substr(coma + 1);
    }
  }
  const char* ruta = std::getenv("TOLM_PRUEBA_PAGINA");
  if (!ruta) return modo;
  // Only a regular file: reading a folder through a stream throws.
  std::error_code error_fs;
  if (std::filesystem::is_regular_file(ruta, error_fs)) {
    try {
      std::ifstream fichero(ruta, std::ios::binary);
      if (fichero) modo.guion.assign(std::istreambuf_iterator<char>(fichero), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      modo.guion.clear();
    }
  }
  // An empty script stands for every way of failing here: no such file, a folder, a read error or
  // a file with no bytes.
  if (modo.guion.empty()) return std::unexpected("no se pudo leer la prueba de la página " + std::string(ruta));
  return modo;
}

bool tomar_fallo_activo(std::vector<std::string>& pendientes, std::string_view ruta) {
  const std::string_view nombre = ruta.substr(ruta.rfind('/') == std::string_view::npos ? 0 : ruta.rfind('/') + 1);
  for (auto p = pendientes.begin(); p != pendientes.end(); ++p) {
    if (nombre.starts_with(*p)) {
      // Erasing invalidates `p`, so the loop must not go on. Only one entry goes per call: a name
      // listed twice fails two requests.
      pendientes.erase(p);
      return true;
    }
  }
  return false;
}

}  // namespace nerith
