/*
 * Turns a scope into document ids, has `buscar_y_fusionar` search them, then condenses the outcome
 * of each document into one mode and a list of notices. The time measured covers resolving the
 * scope, searching and assembling the answer; it goes to the log and, rounded, to the page.
 */
#include "ia/buscar.h"

#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "nucleo/medidas.h"

namespace nerith {

std::vector<std::string> documentos_del_ambito(Estado& estado, std::string_view ambito) {
  std::vector<std::string> ids;
  if (ambito == "biblioteca") {
    estado.biblioteca.con([&](const Biblioteca& b) {
      ids.reserve(b.entradas.size());
      for (const auto& e : b.entradas) ids.push_back(e.id);
    });
  } else {
    ids.emplace_back(ambito);
  }
  return ids;
}

ResultadoBusqueda resultado_de_busqueda(std::span<const std::string> ids, ResultadoVarios varios, std::string_view modo) {
  ResultadoBusqueda resultado;
  resultado.modo = modo;
  resultado.documentos = ids.size();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // `varios.documentos` runs parallel to `ids`. `at` throws if it is shorter, as it can be after
    // a superseded search, so `buscar_en_ambito` returns before coming here in that case.
    auto& r = varios.documentos.at(i);
    if (!r) {
      resultado.avisos.push_back({ids[i], std::move(r.error().mensaje), std::string(r.error().codigo.texto()),
                                  std::move(r.error().parametros)});
      continue;
    }
    if (r->motivo) resultado.avisos.push_back({ids[i], *r->motivo});
    if (ids.size() == 1) resultado.modo = r->modo;
  }
  // A document adds at most one notice, so equal counts mean that each one failed or fell back:
  // with three ids, one failure and two fallbacks give "lexica", while two notices keep `modo`.
  // The size test keeps out an empty scope, where 0 equals 0.
  if (ids.size() >= 2 && resultado.avisos.size() == ids.size()) resultado.modo = "lexica";
  resultado.aciertos = std::move(varios.aciertos);
  return resultado;
}

std::uint64_t ms_enteros(double ms) {
  if (std::isnan(ms) || ms <= 0) return 0;
  const double redondeado = std::round(ms);  // halves away from zero
  // The bound is 2^64, the first double past the range; converting it or anything larger to the
  // integer type would be undefined.
  if (redondeado >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(redondeado);
}

ResultadoBusqueda buscar_en_ambito(Estado& estado, const PeticionBusqueda& peticion, const ConexionGemini& gemini,
                                   const TurnoBusqueda& turno) {
  const auto inicio = std::chrono::steady_clock::now();
  const std::vector<std::string> ids = documentos_del_ambito(estado, peticion.ambito);

  ResultadoVarios varios = buscar_y_fusionar(estado, ids, peticion, limite_de(peticion), gemini, turno);
  if (varios.superada) {
    ResultadoBusqueda superada;
    superada.superada = true;
    return superada;
  }
  ResultadoBusqueda resultado = resultado_de_busqueda(ids, std::move(varios), peticion.modo);

  const double ms = milisegundos_entre(inicio, std::chrono::steady_clock::now());
  registrar_medida(estado.raiz, ids.size() == 1 ? "buscar_documento" : "buscar_biblioteca",
                   fmt::format("{} · {} · {} aciertos · {} documentos", peticion.consulta, resultado.modo,
                               resultado.aciertos.size(), ids.size()),
                   ms);
  resultado.ms = ms_enteros(ms);
  return resultado;
}

}  // namespace nerith
