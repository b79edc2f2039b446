#pragma once
// The page files held inside the program. The table itself is generated at build time from the page's
// build output (tools/embed_assets); each file is one Brotli stream.
#include <cstddef>
#include <span>
#include <string_view>

namespace nerith::activos {

struct Activo {
  std::string_view ruta;                     // absolute path inside the page, e.g. "/index.html"
  std::span<const unsigned char> comprimido;  // one Brotli stream; files with equal bytes share one
  std::size_t tam_plano;                     // size of the decoded bytes
};

extern const Activo tabla[];  // sorted by `ruta` (byte order)
extern const std::size_t cantidad;
extern const std::string_view hashes_script[];  // "'sha256-…'" of every script file, sorted as texts
extern const std::size_t cantidad_hashes;
// The window's icon: 32 by 32 opaque pixels, 4 bytes each (red, green, blue, alpha) by rows; empty when the
// table was made without one.
extern const std::span<const unsigned char> icono_ventana;

}  // namespace nerith::activos
