#pragma once
// What the tests of the real program's window share: a generated document imported as a stored copy into a
// temporary data directory (never the user's) before the program starts on it.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "entorno_prueba.h"
#include "nucleo/importar.h"
#include "nucleo/preparar.h"

namespace nerith::prueba {

// Writes a document with `escribir` (which answers an error text, empty on success) to a temporary file,
// imports it as a stored copy into the data directory `raiz` through one start of the core, and removes the
// temporary file: the copy is what a later start serves. Answers the entry's id.
inline std::expected<std::string, std::string> importar_generado(
    const std::filesystem::path& raiz, const std::function<std::string(const std::filesystem::path&)>& escribir) {
  const std::filesystem::path original = raiz.string() + ".tolm";
  std::string error = escribir(original);
  std::string id;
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
  if (!error.empty()) return std::unexpected(error);
  return id;
}

}  // namespace nerith::prueba
