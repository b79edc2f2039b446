/*
 * Judges whether a picture shows real content by counting its reduced colours and the share of the
 * commonest one.
 */
#include "ventana/captura.h"

#include <algorithm>
#include <unordered_map>

namespace nerith {

InformeCaptura analizar_captura(std::span<const std::uint8_t> pixeles, int ancho, int alto, int paso) {
  InformeCaptura informe;
  // The last row needs no padding: 10 pixels by 3 rows with a stride of 64 need 64 * 2 + 40 = 168
  // bytes.
  if (ancho <= 0 || alto <= 0 || paso < ancho * 4 ||
      pixeles.size() < static_cast<std::size_t>(paso) * static_cast<std::size_t>(alto - 1) + ancho * 4u) {
    return informe;
  }
  std::unordered_map<std::uint32_t, std::size_t> cuenta;
  for (int y = 0; y < alto; ++y) {
    const std::uint8_t* fila = pixeles.data() + static_cast<std::size_t>(y) * paso;
    for (int x = 0; x < ancho; ++x) {
      const std::uint8_t* p = fila + x * 4;
      // The three colour bytes, whatever their order, reduced so that faint noise does not count.
      ++cuenta[(static_cast<std::uint32_t>(p[0] >> 3) << 10) | (static_cast<std::uint32_t>(p[1] >> 3) << 5) |
               static_cast<std::uint32_t>(p[2] >> 3)];
    }
  }
  std::size_t mayor = 0;
  for (const auto& [color, n] : cuenta) mayor = std::max(mayor, n);
  informe.colores = cuenta.size();
  informe.fraccion_dominante = static_cast<double>(mayor) / (static_cast<double>(ancho) * alto);
  // In a 100 by 100 picture, 9,960 pixels of one colour give 0.996, so it counts as plain however
  // many colours the rest have.
  informe.pintada = informe.colores >= 8 && informe.fraccion_dominante < 0.995;
  return informe;
}

}  // namespace nerith
