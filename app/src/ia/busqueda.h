#pragma once
// Searching the library: one document lexically, by vectors or both (falling back to lexical search with
// a reason the page can show), several documents at once, and the merge of their hit lists by rank.
//
// A vector search needs an engine that reproduces one of the document's stored spaces. The engines are
// tried in the order "local" (the machine's embedding model, when downloaded), "gemini" (when a key is
// held), "prueba" (in test mode); the query vector of each (engine space, engine, query) is kept in
// `Estado::cache_consultas`, so a repeated query embeds nothing.
//
// Thread-safety: every function may be called from any thread at once. `buscar_en_documento` holds the
// document's reader lock for its whole run (a Gemini request included) and takes the fields of `Estado`
// under it, one at a time; a document that `buscar_en_documentos` opens for itself has a reader of its own
// thread and no lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ia/gemini.h"
#include "nucleo/estado.h"
#include "tolm/format/cite.h"
#include "tolm/format/json.h"

namespace nerith {

// The page's search request.
struct PeticionBusqueda {
  std::string ambito;                   // one entry id, or "biblioteca" for every entry
  std::string consulta;                 // the query as typed
  std::string modo;                     // "lexica", "semantica", "hibrida"; any other text is served hybrid
  std::optional<std::uint64_t> limite;  // the most hits wanted; kLimitePorDefecto when absent
  std::string lengua;                   // the page's language tag; chooses the language of citations
};

// Who asks for a search (a search panel of the page, say) and its turn: a search whose origin has since
// started one of a later turn is superseded and stops. An empty origin is never superseded.
struct TurnoBusqueda {
  std::string origen;
  std::uint64_t turno = 0;
};

inline constexpr std::uint64_t kLimitePorDefecto = 30;

// The request's `limite`, or kLimitePorDefecto when it has none.
std::uint64_t limite_de(const PeticionBusqueda& peticion);

// The language of the citations: Spanish when the part of `lengua` before its first "-" or "_" is "es" in
// any ASCII letter case ("es", "ES-mx", "es_AR"); English otherwise ("", "en", "spa", "e").
tolm::format::CitationLanguage lengua_de_citas(std::string_view lengua);

// One search hit as the page shows and cites it; members in the order of its JSON object.
struct Acierto {
  std::string fragment_id;
  std::int64_t n = 0;               // the fragment's number in its document
  double score = 0;                 // as the document's own search computed it; may be NaN
  std::vector<std::string> via;     // "lexical", "vector" or both, in that order
  tolm::format::Json anchor;        // the hit's anchor as stored
  std::string anchor_uri;
  std::string documento;            // the library entry id
  std::string texto;                // the fragment's text
  std::string contexto;             // the fragment's context
  std::int64_t unidad_ord = 1;      // the ord of the fragment's unit; 1 when the unit is unknown
  std::optional<std::string> folio;  // the anchor's "printed" text, when it is one
  std::string cita;                 // the short citation of the fragment
};

// A notice about one document of a search: a fallback reason, or the text of its failure with the failure's
// code.
struct Aviso {
  std::string documento;
  std::string motivo;
  std::optional<std::string> codigo = std::nullopt;  // of a failure; none for a fallback reason
  Parametros parametros = {};  // of a failure: what it concerns, and "lugar" "datos" for a data directory too deep
};

// Why a document asked for by vectors was searched lexically.
inline constexpr std::string_view kSinVectores = "sin-vectores";  // it stores no vector space
inline constexpr std::string_view kSinModelo = "sin-modelo";      // no engine is available at all
// No stored space matches an available engine, or every matching engine failed to embed the query for a
// reason of its own.
inline constexpr std::string_view kIncompatible = "incompatible";
// A failure's code names the reason instead when it says why a matching engine could not serve: `codigo::red`
// (the service could not be reached), `codigo::servicio_rechaza` (the service refused the request: the key, as
// a rule), `codigo::sin_clave` (a stored space is Gemini's and no key is held).

// How a document's search made its hits' own scores, which says which of two scores is the better match.
// The mode used decides it ("lexica", also after a fallback: lexical; "semantica": vector; any other: hybrid),
// and for a lexical search the way the document's candidates were found (`tolm::format::lexical_strategy`).
enum class Puntuacion : std::uint8_t {
  fusionada,  // hybrid: the fused score of the hit's ranks (every hit, whichever of "lexical" and "vector"
              // its `via` names); higher is better
  coseno,     // vector: the cosine similarity; higher is better
  bm25,       // lexical, through a full-text or trigram index: the bm25 value; smaller (more negative) is better
  elementos,  // lexical, by scanning the text: the number of the query's items found; higher is better
};

// What one document answered.
struct ResultadoDocumento {
  std::vector<Acierto> aciertos;  // in the order of the document's search, hits without a fragment left out
  std::string modo;               // "lexica" after a fallback, else the request's `modo` unchanged
  std::optional<std::string> motivo;  // the fallback reason, when there was one
  Puntuacion puntuacion = Puntuacion::bm25;  // how the hits' scores were made
};

// The key of a query vector in `cache_consultas`: "{engine space id}|{engine}|{query}".
std::string clave_cache_consulta(std::string_view espacio, std::string_view motor, std::string_view consulta);

// Searches the entry `id` for `peticion.consulta`, asking the document's search for at most `limite` hits.
// Mode "lexica" searches lexically and reads no space. Any other mode searches by vectors when a stored
// space (in id order) pairs with an engine (in the order above) that embeds the query: "semantica" by
// vectors alone, anything else by both; otherwise lexically, with reason kSinVectores, kSinModelo,
// kIncompatible, `codigo::red`, `codigo::servicio_rechaza` or `codigo::sin_clave`. Gemini is reached through `gemini`. Failures: those
// of `obtener_documento`, and the format's error (`fallo_de_formato`) when reading the spaces, searching or
// reading a hit's fragment fails (no partial result).
std::expected<ResultadoDocumento, Fallo> buscar_en_documento(Estado& estado, std::string_view id,
                                                                   const PeticionBusqueda& peticion,
                                                                   std::uint64_t limite,
                                                                   const ConexionGemini& gemini = {});

// How many processors the process may run on (its affinity mask), at least 1; the machine's count when the
// mask cannot be read.
std::size_t procesadores_disponibles();

// `buscar_en_documento` for every id, each answer at its id's position. Several ids are searched at once on
// the caller's thread and threads of its own, `procesadores_disponibles()` at most in all; a single id on the
// caller's thread. A query vector missing from `cache_consultas` is embedded once for the whole search,
// whatever the number of documents and threads that need it (the others wait for it), and one another search
// is embedding now is waited for. Blocks until all are done. Of several ids, a document the cache holds is
// searched there, any other through the documents kept for library searches (`lector_para_buscar`: no unit
// list, the cache left as it is); the answers are those of `buscar_en_documento` but for a document whose
// unit rows do not all read, which is searched instead of failing. The identities of files made sure meanwhile
// are saved once, at the end (`guardar_identidades`).
std::vector<std::expected<ResultadoDocumento, Fallo>> buscar_en_documentos(
    Estado& estado, std::span<const std::string> ids, const PeticionBusqueda& peticion, std::uint64_t limite,
    const ConexionGemini& gemini = {});

// What `buscar_y_fusionar` answers.
struct ResultadoVarios {
  // One document: its hits; several: the merge of theirs (`fusionar_resultados`), cut to the limit.
  std::vector<Acierto> aciertos;
  // Per id, at its position: the document's mode and reason (its hits are in `aciertos`), or its failure.
  std::vector<std::expected<ResultadoDocumento, Fallo>> documentos;
  std::size_t documentos_buscados = 0;  // documents whose search began (all of them unless superseded)
  bool superada = false;  // the search stopped because its origin began a later one; nothing else is set
};

// The search of the ids as the search command runs it. One id: `buscar_en_documento`. Several: each document
// ranked as `buscar_en_documentos` searches it (with its fallbacks and failures), the places merged as
// `fusionar_resultados` merges them, and only then the fragments of the places kept read, so that the hits
// and notices are those of searching every document and merging, but for a document whose failure to read a
// hit's fragment is found only when that hit is kept. A document not held by the open-document cache is
// searched through the documents kept for library searches (`lector_para_buscar`), which keep what the
// search learns of it for the next one; those of other ids are let go at the end, and the identities of files
// made sure meanwhile are saved then, once for the whole search (`guardar_identidades`). Between documents and
// between the steps of each, the search stops once the origin of `turno` has started a later turn
// (`superada`); a search superseded by its end lets go of no kept document (the later search does, as it
// ends).
ResultadoVarios buscar_y_fusionar(Estado& estado, std::span<const std::string> ids, const PeticionBusqueda& peticion,
                                  std::uint64_t limite, const ConexionGemini& gemini = {},
                                  const TurnoBusqueda& turno = {});

// Merges the hit lists of several documents' answers (in the order the documents were searched) into at most
// `limite` hits, by the rank of each hit in its own list: rank first (best first); at equal rank, by how the
// hits' scores were made (each answer's `puntuacion`), in the order fused, cosine, bm25, items found (scores
// of different kinds do not compare: in a library search by vectors, the hits of the mode asked for come before
// those of documents that fell back to lexical search); then, among scores of one kind, the better match
// first (the smaller bm25 value, the higher score of any other kind; a NaN compares equal to every score);
// then the earlier list, then the smaller `n`. Hits equal in all keep their order. Hits are returned
// unchanged; the answers' `modo` and `motivo` are not read.
std::vector<Acierto> fusionar_resultados(std::vector<ResultadoDocumento> resultados, std::uint64_t limite);

}  // namespace nerith
