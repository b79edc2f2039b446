#pragma once
// What a picture of the window shows, for the window tests: whether the page painted anything beyond a
// plain background. Window-free; thread-safe (pure functions).
#include <cstddef>
#include <cstdint>
#include <span>

namespace nerith {

struct InformeCaptura {
  double fraccion_dominante = 1;  // share of the pixels that have the commonest colour, 0 to 1
  std::size_t colores = 0;        // distinct colours, each channel reduced to its top 5 bits
  bool pintada = false;           // more than a plain view: several colours, none covering nearly all
};

// Reads `alto` rows of `ancho` pixels, 4 bytes each, rows `paso` bytes apart (cairo's ARGB32 layout; the
// alpha byte is ignored). An empty or malformed picture reports not painted.
InformeCaptura analizar_captura(std::span<const std::uint8_t> pixeles, int ancho, int alto, int paso);

}  // namespace nerith
