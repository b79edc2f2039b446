#pragma once
// A search as the page asks for it: its scope turned into the documents to search, their search and
// merge (`buscar_y_fusionar`), a notice per document that failed or fell back, the mode to report, and the
// search timed in the timing log.
//
// Thread-safety: as `buscar_y_fusionar`; every function may be called from any thread at once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ia/busqueda.h"

namespace nerith {

// What a search answers: the hits, the mode to report, one notice per document that failed or fell back
// (in the order of the documents searched), and the time taken.
struct ResultadoBusqueda {
  std::vector<Acierto> aciertos;
  std::string modo;
  std::vector<Aviso> avisos;
  std::uint64_t ms = 0;
  // How many documents the scope named: those without a failure's notice were searched, so a page can tell a
  // search that found nothing from one that could search nothing.
  std::uint64_t documentos = 0;
  bool superada = false;  // stopped for a later search of the same origin: nothing else is set, nor timed
};

// The ids a search's scope names: every library entry, in library order (newest first), for "biblioteca";
// otherwise the scope itself as one id, whether or not an entry has it.
std::vector<std::string> documentos_del_ambito(Estado& estado, std::string_view ambito);

// The answer of a search from what `buscar_y_fusionar` answered for `ids` (not superseded), untimed: its
// hits; a notice per id, in order, with its failure's text or its fallback reason; and the mode: of one id,
// the mode its document answered (the request's `modo` when it failed); of several, "lexica" when every one
// failed or fell back, `modo` otherwise (as of none); `documentos`, the number of ids.
ResultadoBusqueda resultado_de_busqueda(std::span<const std::string> ids, ResultadoVarios varios, std::string_view modo);

// Milliseconds rounded to the nearest whole number, halves away from zero, saturating at 0 and at the
// largest unsigned 64-bit value.
std::uint64_t ms_enteros(double ms);

// Searches the documents of `peticion.ambito` and merges their hits. Never fails: a document that cannot be
// searched (an id that names no entry included) becomes a notice with its failure's text; a search
// superseded by a later one of its origin stops and answers only `superada`. One document (an id, or a
// library of one entry) answers its own hits and mode, with a notice when it fell back; several are fused by
// rank and cut to the limit, and report "lexica" when every one of them failed or fell back, the requested
// mode otherwise. An empty library answers nothing in the requested mode. Timed as "buscar_documento" (one
// document) or "buscar_biblioteca", detail "<query> · <mode> · <n> aciertos · <m> documentos".
ResultadoBusqueda buscar_en_ambito(Estado& estado, const PeticionBusqueda& peticion, const ConexionGemini& gemini = {},
                                   const TurnoBusqueda& turno = {});

}  // namespace nerith
