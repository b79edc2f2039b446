/*
 * Scores how well a passage supports a claim and names the relation, using a local judge model,
 * Gemini or plain word overlap. The local route settles on a model id, refuses one that is not
 * downloaded, and then works inside the judge's slot, where the judge is kept between calls and
 * replaced when the id changes. The language model's slot is taken inside the judge's, so code
 * that needs both must take them in that order to avoid a deadlock.
 */
#include "ia/jueces.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "ia/modelos.h"
#include "ia/motores.h"
#include "tolm/format/text.h"
#include "tolm/infer/catalog.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/judge.h"

namespace nerith {

namespace fmt_ = tolm::format;
namespace inf = tolm::infer;

namespace {

// Counted in characters, not bytes: "año" has three and is kept, although it takes four bytes in
// UTF-8.
constexpr std::size_t kLetrasMinimas = 3;
// The share must be strictly above this: 3 of 5 words found is still "CONTEXTO", 2 of 3 is
// "APOYO_DIRECTO".
constexpr float kUmbralApoyo = 0.6F;

// Alphabetic, or a number of the categories Nd, Nl and No.
bool alfanumerico(char32_t cp) {
  // Digits are not alphabetic, so "7" or "½" passes only through the category test that follows.
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  const fmt_::GeneralCategory categoria = fmt_::general_category(cp);
  return categoria == fmt_::GeneralCategory::Nd || categoria == fmt_::GeneralCategory::Nl ||
         categoria == fmt_::GeneralCategory::No;
}

// The model that judges: the loaded language model when its entry can judge, else the one chosen for judging.
std::expected<std::string, Fallo> modelo_del_juez(const inf::ModelManager& gestor) {
  // The id is copied out while the slot is held, so it stays valid if another thread then changes
  // the loaded model.
  const std::optional<std::string> cargado = gestor.loaded_generator().with(
      [](const std::optional<inf::Loaded<inf::Generator>>& ranura) -> std::optional<std::string> {
        if (!ranura) return std::nullopt;
        return ranura->id;
      });
  if (cargado) {
    const inf::CatalogEntry* entrada = gestor.entry(*cargado);
    // Preferring a loaded model that can judge lets `nuevo_juez` build on it instead of loading
    // another.
    if (entrada != nullptr && std::ranges::find(entrada->kinds, inf::ModelKind::judge) != entrada->kinds.end()) {
      return *cargado;
    }
  }
  std::optional<std::string> elegido = elegir_modelo(gestor, inf::ModelKind::judge, std::nullopt);
  if (!elegido) return std::unexpected(Fallo(codigo::sin_modelo_juez, "No hay modelo del juez en el catálogo."));
  return std::move(*elegido);
}

// A judge for `id`: over the loaded language model when it is that model, else loaded with its own.
std::expected<inf::Judge, inf::InferError> nuevo_juez(const inf::ModelManager& gestor, const std::string& id) {
  // The slot is read again here because the loaded model may have changed since the id was chosen;
  // if it no longer matches, the judge is loaded by itself.
  const std::optional<inf::Generator> generador = gestor.loaded_generator().with(
      [&](const std::optional<inf::Loaded<inf::Generator>>& ranura) -> std::optional<inf::Generator> {
        if (!ranura || ranura->id != id) return std::nullopt;
        return ranura->engine;
      });
  if (!generador) return inf::load_judge(gestor, id);
  auto juez = inf::new_judge(*generador);
  if (!juez) return juez;
  const inf::CatalogEntry* entrada = gestor.entry(id);
  // `new_judge` receives only the engine, so the catalogue's calibration for this id has to be
  // applied separately.
  if (entrada != nullptr && entrada->judge_calibration) juez->set_calibration(*entrada->judge_calibration);
  return juez;
}

}  // namespace

// Lower-cases first and then cuts, so all byte positions refer to the lower-cased copy, whose
// length may differ from the input's. "El agua, el AGUA y 1000 m" gives "agua" and "1000": repeats
// merge and short runs drop out.
std::set<std::string> palabras(std::string_view texto) {
  const std::string minusculas = fmt_::lower_full(texto);
  std::set<std::string> conjunto;
  std::size_t inicio = 0;  // byte where the current run starts
  std::size_t largo = 0;   // characters in the current run
  const auto cerrar = [&](std::size_t fin) {
    // `fin` is the byte just after the run. Closing when no run is open does nothing, as `largo`
    // is then 0, so consecutive separators are harmless.
    if (largo >= kLetrasMinimas) conjunto.emplace(minusculas.substr(inicio, fin - inicio));
    largo = 0;
  };
  std::size_t pos = 0;
  while (pos < minusculas.size()) {
    // `utf8_next` moves `pos` past the character, so its first byte is remembered for the start or
    // end of a run.
    const std::size_t antes = pos;
    const char32_t cp = fmt_::utf8_next(minusculas, pos);
    if (alfanumerico(cp)) {
      if (largo == 0) inicio = antes;
      ++largo;
    } else {
      cerrar(antes);
    }
  }
  // A word that reaches the end of the text has no separator after it to close it.
  cerrar(minusculas.size());
  return conjunto;
}

Veredicto juzgar_lexico(std::string_view afirmacion, std::string_view pasaje) {
  const std::set<std::string> de_afirmacion = palabras(afirmacion);
  // Without this a claim with no countable words would divide zero by zero below.
  if (de_afirmacion.empty()) return Veredicto{0.0F, "CONTEXTO"};
  const std::set<std::string> de_pasaje = palabras(pasaje);
  // Only the claim's words are counted, so extra words in a passage cost nothing: a claim of four
  // distinct words with three in the passage scores 0.75.
  const auto halladas = std::ranges::count_if(de_afirmacion, [&](const std::string& p) { return de_pasaje.contains(p); });
  const float parte = static_cast<float>(halladas) / static_cast<float>(de_afirmacion.size());
  return Veredicto{parte, parte > kUmbralApoyo ? "APOYO_DIRECTO" : "CONTEXTO"};
}

std::expected<Veredicto, Fallo> juzgar_local(const inf::ModelManager& gestor, std::string_view afirmacion,
                                                   std::string_view pasaje) {
  const auto id = modelo_del_juez(gestor);
  if (!id) return std::unexpected(id.error());
  // Checked before the slot is taken, so this failure does not wait for a judgement in progress.
  if (!gestor.is_downloaded(*id)) {
    return std::unexpected(Fallo(codigo::sin_modelo_juez, {{"modelo", *id}}, "El modelo del juez no está descargado."));
  }

  // One judgement at a time: the judge's slot stays locked to the end, the language model's is taken inside.
  return gestor.loaded_judge().with(
      [&](std::optional<inf::Loaded<inf::Judge>>& ranura) -> std::expected<Veredicto, Fallo> {
        // Building the judge under the lock makes a second caller wait and then find it ready,
        // instead of loading it again. If building fails, the slot keeps the judge it had.
        if (!ranura || ranura->id != *id) {
          auto juez = nuevo_juez(gestor, *id);
          if (!juez) return std::unexpected(fallo_de_inferencia(juez.error()));
          ranura.emplace(inf::Loaded<inf::Judge>{*id, std::move(*juez)});
        }
        const auto veredicto = inf::judge_citation(ranura->engine, afirmacion, pasaje, std::nullopt);
        if (!veredicto) return std::unexpected(fallo_de_inferencia(veredicto.error()));
        return Veredicto{veredicto->support, std::string(inf::relation_name(veredicto->best))};
      });
}

// The two types list their members in opposite order, so they are matched by name here. The label
// passes on as the service wrote it.
Veredicto veredicto_de(const JuicioGemini& juicio) { return Veredicto{juicio.supported, juicio.label}; }

std::expected<Veredicto, Fallo> juzgar(Estado& estado, std::string_view afirmacion, std::string_view pasaje,
                                       std::string_view motor, const ConexionGemini& conexion) {
  const std::optional<Motor> cual = motor_por_nombre(motor);
  if (cual == Motor::local) {
    const auto gestor = gestor_modelos(estado);
    if (!gestor) return std::unexpected(gestor.error());
    return juzgar_local(**gestor, afirmacion, pasaje);
  }
  if (cual == Motor::gemini) {
    const auto clave = clave_gemini(estado);
    if (!clave) return std::unexpected(clave.error());
    auto juicio = juzgar_gemini(*clave, afirmacion, pasaje, conexion);
    if (!juicio) return std::unexpected(std::move(juicio.error()));
    return veredicto_de(*juicio);
  }
  // The lexical judge needs no model: the test engine judges in any mode.
  if (cual == Motor::prueba) return juzgar_lexico(afirmacion, pasaje);
  // Reached only for a name that is none of the three engines.
  return std::unexpected(
      Fallo(codigo::sin_modelo_juez, "En este dispositivo no hay juez local: usa Gemini con tu clave."));
}

}  // namespace nerith
