#pragma once
// The command `buscar`: one document or the whole library, lexically, by vectors or both.
#include <cstdint>
#include <memory>
#include <optional>

#include "comandos/lectura.h"
#include "ia/busqueda.h"

namespace nerith {

// The answer of a search: the hits, the mode to report, one notice per document that failed or fell back
// (in library order), and the time taken.
struct ResultadoBusqueda {
  std::vector<Acierto> aciertos;
  std::string modo;
  std::vector<Aviso> avisos;
  std::uint64_t ms = 0;
  bool superada = false;  // stopped for a later search of the same origin: nothing else is set, nor timed
};

// The failure that the command answers for a superseded search.
inline constexpr std::string_view kBusquedaSuperada = "Búsqueda sustituida por otra más reciente.";

// The JSON forms the page reads, members in order.
json::Valor a_json(const Acierto& acierto);
json::Valor a_json(const Aviso& aviso);
json::Valor a_json(const ResultadoBusqueda& resultado);

// Milliseconds rounded to the nearest whole number, halves away from zero, saturating at 0 and at the
// largest unsigned 64-bit value.
std::uint64_t ms_enteros(double ms);

// Never fails: a document that cannot be searched becomes a notice; a search superseded by a later one of its
// origin stops and answers only `superada`. One document (an id, or a library of
// one entry) answers its own hits and mode; several are fused by rank and cut to the limit, and report
// "lexica" when every one of them failed or fell back. Timed as "buscar_documento" or "buscar_biblioteca".
ResultadoBusqueda cuerpo_buscar(Estado& estado, const PeticionBusqueda& peticion, const ConexionGemini& gemini = {},
                                const TurnoBusqueda& turno = {});

void registrar_busqueda(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
