#pragma once
// Judges: whether a passage supports a claim. The local judge asks a chat model of the catalogue; the
// lexical judge ("prueba") measures how many of the claim's words the passage holds. The Gemini judge lives
// with the Gemini client. All answer a `Veredicto`; `juzgar` chooses the judge by the engine's name.
//
// Thread-safety: every function may be called from several threads at once. Local judging runs one call at
// a time per manager: `loaded_judge` stays locked from the look-up to the end of the judgement, and
// `loaded_generator` is taken briefly inside it (never the other way round).
#include <set>
#include <string>
#include <string_view>
#include <expected>

#include "fallo.h"
#include "ia/gemini.h"
#include "nucleo/estado.h"
#include "tolm/infer/manager.h"

namespace nerith {

// A judge's answer.
struct Veredicto {
  float supported = 0.0F;  // the probability that the passage supports the claim, 0 to 1
  std::string label;       // one of the seven relation labels (kEtiquetas)
  friend bool operator==(const Veredicto&, const Veredicto&) = default;
};

// The words of `texto`: lower-cased with full Unicode lower-casing, cut at every character that is neither
// Alphabetic nor a number (Nd, Nl, No), runs of fewer than 3 characters dropped, duplicates collapsed.
std::set<std::string> palabras(std::string_view texto);

// The share of the claim's words found in the passage, computed in 32-bit floats: "APOYO_DIRECTO" when it is
// above 0.6 (as a 32-bit float, so 3 words of 5 are not), else "CONTEXTO"; a claim without words gives 0
// and "CONTEXTO". Never fails.
Veredicto juzgar_lexico(std::string_view afirmacion, std::string_view pasaje);

// Judges with a local model: the loaded language model when its entry can judge, else the model chosen for
// judging. The judge is kept in the manager's `loaded_judge`; it shares the loaded language model when that
// is the same id. The label is the verdict's most probable relation, `supported` its support probability.
// Failures, as display texts: "No hay modelo del juez en el catálogo.", "El modelo del juez no está
// descargado.", or the inference error's text when loading or judging fails.
std::expected<Veredicto, Fallo> juzgar_local(const tolm::infer::ModelManager& gestor,
                                                   std::string_view afirmacion, std::string_view pasaje);

// The Gemini judge's answer as every judge gives it.
Veredicto veredicto_de(const JuicioGemini& juicio);

// Judges the claim against the passage: "local" with the machine's judge model, "gemini" with the held key
// (copied, the lock released before the request), "prueba" with the lexical judge in any mode. Failures, as
// display texts: "En este dispositivo no hay juez local: usa Gemini con tu clave." (any other engine, the
// empty one included), "Falta la clave de Gemini." (code `sin_clave`), the text of `gestor_modelos`, and the
// judges' texts (Gemini's with the code `red` when the service could not be reached).
std::expected<Veredicto, Fallo> juzgar(Estado& estado, std::string_view afirmacion, std::string_view pasaje,
                                       std::string_view motor, const ConexionGemini& conexion = {});

}  // namespace nerith
