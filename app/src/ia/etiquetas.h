#pragma once
// The seven relation labels of the judges, in their fixed order.
#include <array>
#include <string_view>

namespace nerith {

inline constexpr std::array<std::string_view, 7> kEtiquetas = {
    "APOYO_DIRECTO",    "APLICACION_DE_MARCO", "CONTEXTO",           "CONTRADICCION",
    "IMPOSIBLE_TEMPORAL", "OPINION_REFERIDA",  "AFIRMACION_NEGATIVA",
};

// True when `etiqueta` is one of the seven, compared byte for byte.
bool etiqueta_conocida(std::string_view etiqueta);

}  // namespace nerith
