// For the window tests that run the real program over a document: a generated document imported as a
// stored copy into a temporary data directory of the test's own (never the user's), and a script that the
// page runs before its own, to set its preferences and name the test it must play. Built only with the tests.
#pragma once

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "nucleo/importar.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "ventana/ventana.h"

namespace nerith::prueba {

/// A path under the temporary folder named after the test and this process: "<nombre>-<pid><extension>".
inline std::filesystem::path ruta_temporal(std::string_view nombre, std::string_view extension = "") {
  return std::filesystem::temp_directory_path() / fmt::format("{}-{}{}", nombre, ::getpid(), extension);
}

/// Writes a generated document of `unidades` pages without vectors to `ruta`; answers an error text, or ""
/// when written.
inline std::string escribir_generado(const std::filesystem::path& ruta, int unidades) {
  tolm::docgen::Options opciones;
  opciones.units = unidades;
  opciones.dims = 0;
  auto escritor = tolm::docgen::build_document(opciones);
  if (!escritor) return escritor.error().message();
  if (auto s = tolm::format::save_to_path(*escritor, ruta); !s) return s.error().message();
  return {};
}

/// Writes a document through `escribir` (which answers an error text, or "" when written) to a temporary
/// file, imports it as a stored copy named "obra.tolm" into the data directory `raiz` (made when missing)
/// and removes the temporary file. Answers the entry's id, or the failure's text (with `raiz` removed).
inline std::expected<std::string, std::string> importar_copia(
    const std::filesystem::path& raiz, std::string_view nombre,
    const std::function<std::string(const std::filesystem::path&)>& escribir) {
  const std::filesystem::path original = ruta_temporal(nombre, ".tolm");
  std::string id;
  std::string error = escribir(original);
  if (error.empty()) {
    auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
    if (!estado) {
      error = estado.error();
    } else {
      const auto importado = importar_documento(**estado, original, "obra.tolm", true);
      if (importado.ok) id = importado.entrada->id;
      error = importado.error.value_or("");
    }
  }
  std::error_code ignorado;
  std::filesystem::remove(original, ignorado);
  if (!error.empty()) {
    std::filesystem::remove_all(raiz, ignorado);
    return std::unexpected(error);
  }
  return id;
}

/// Runs `guion` in the page's top frame when its document starts, before the page's own scripts.
inline void guion_al_empezar(const Ventana& v, const std::string& guion) {
  WebKitUserScript* s = webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(v.contenido, s);
  webkit_user_script_unref(s);
}

}  // namespace nerith::prueba
