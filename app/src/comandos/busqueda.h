#pragma once
// The command `buscar`: one document or the whole library, lexically, by vectors or both.
#include <cstdint>
#include <memory>
#include <optional>

#include "comandos/lectura.h"
#include "ia/buscar.h"

namespace nerith {

// The failure that the command answers for a superseded search.
inline constexpr std::string_view kBusquedaSuperada = "Búsqueda sustituida por otra más reciente.";

// The JSON forms the page reads, members in order.
json::Valor a_json(const Acierto& acierto);
json::Valor a_json(const Aviso& aviso);
json::Valor a_json(const ResultadoBusqueda& resultado);

// The search of the request's scope (`buscar_en_ambito`); never fails.
ResultadoBusqueda cuerpo_buscar(Estado& estado, const PeticionBusqueda& peticion, const ConexionGemini& gemini = {},
                                const TurnoBusqueda& turno = {});

void registrar_busqueda(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
