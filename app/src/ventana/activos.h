#pragma once
// Serving the page files held in the program. Thread-safe: the table is constant.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nerith {

struct ActivoServido {
  std::string bytes;  // the plain file
  std::string tipo;   // content type for the response
};

// Looks a page file up by its exact path ("/index.html") and decodes it. No value when the table has no
// such path (or, which a correct build never gives, its stream does not decode).
std::optional<ActivoServido> servir_activo(std::string_view ruta);

// Content type of a page file, chosen by its extension; "application/octet-stream" when unknown.
std::string_view tipo_de_activo(std::string_view ruta);

// The CSP hash sources of every script file of the table, sorted as texts.
std::span<const std::string_view> hashes_de_scripts();

}  // namespace nerith
