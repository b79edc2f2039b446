/*
 * Embeds documents and queries with one of the engines and describes the vector space each engine
 * produces, so that a query can be paired with the vectors a document stores. Engines are chosen
 * by name: Gemini goes over its connection with the key held in the state, the others through an
 * embedder in this process. A query takes its width and its task-type mode from the stored space,
 * while documents sent to Gemini always use task-type mode. Spaces exist in two forms, the
 * format's record and the inference library's description, and the conversions at the end carry
 * both through a single list of fields. The state shared between calls is the model manager's
 * cache of loaded embedders.
 */
#include "ia/espacios.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "ia/modelos.h"
#include "ia/motores.h"
#include "tolm/format/json.h"

namespace nerith {

namespace fmt_ = tolm::format;
namespace inf = tolm::infer;

namespace {

// Clamps before the cast, while the value is still unsigned: 2^63 becomes 2^63 - 1, where a bare
// cast would give a negative width.
std::int64_t a_con_signo(std::uint64_t valor) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(valor, std::numeric_limits<std::int64_t>::max()));
}

// A negative width, which a stored record can hold, becomes 0: -1 gives 0, not 2^64 - 1.
std::uint64_t sin_signo(std::int64_t valor) { return valor < 0 ? 0 : static_cast<std::uint64_t>(valor); }

// Built from constants and the width alone, so it needs neither a key nor a request.
fmt_::Space espacio_gemini(std::uint64_t d) {
  fmt_::Space espacio = fmt_::new_text_space("google", kModeloIncrustacionGemini, d);
  espacio.version = std::string(kModeloIncrustacionGemini);
  // Set only for a width below the native one; at the native width or above, the vectors count as
  // not truncated.
  if (d < kDimsGemini) espacio.truncated_from = a_con_signo(kDimsGemini);
  // Both texts start with kTareaGemini, which is what `modo_tarea` looks for, so a space built
  // here reads back as task-type mode. The doubled braces leave a literal {title} in the document
  // text.
  espacio.task_prefixes = fmt_::Json::object();
  (*espacio.task_prefixes)["query"] = fmt::format("{}RETRIEVAL_QUERY", kTareaGemini);
  (*espacio.task_prefixes)["document"] = fmt::format("{}RETRIEVAL_DOCUMENT; title={{title}}", kTareaGemini);
  return espacio;
}

// The local model's space from the catalogue alone: the name and native width are the model's whichever
// entry serves it; only the version comes from the entry.
fmt_::Space espacio_local(const inf::CatalogEntry& entrada, std::uint64_t d) {
  inf::SpaceDescription descripcion;
  descripcion.id = fmt::format("{}@{}", kModeloVectoresLocal, d);
  descripcion.provider = "google";
  descripcion.model = std::string(kModeloVectoresLocal);
  descripcion.version = entrada.space_version.value_or(std::string(kVersionVectoresLocal));
  descripcion.dims = d;
  descripcion.dtype = "f32";
  descripcion.normalized = true;
  // As for Gemini, the native width is recorded only when the vectors are cut below it.
  if (d < kDimsLocal) descripcion.truncated_from = kDimsLocal;
  descripcion.modalities = {"text"};
  descripcion.task_prefixes = inf::task_prefixes();
  return espacio_a_formato(descripcion);
}

// The local embedder of the chosen model: from the manager's cache, else loaded (with no lock held) and
// put there, replacing whatever another call put there meanwhile.
std::expected<std::shared_ptr<inf::Embedder>, Fallo> embedder_local(const inf::ModelManager& gestor) {
  const std::optional<std::string> id = elegir_modelo(gestor, inf::ModelKind::embed, std::nullopt);
  if (!id) return std::unexpected(Fallo(codigo::sin_modelo_vectores, "No hay modelo de vectores en el catálogo."));
  if (!gestor.is_downloaded(*id)) return std::unexpected(
        Fallo(codigo::sin_modelo_vectores, {{"modelo", *id}}, "El modelo de vectores no está descargado."));

  // The lock covers just the lookup; the shared pointer copied out keeps the embedder alive even
  // if another call replaces the entry afterwards.
  auto hallado = gestor.loaded_embedders().with([&](auto& cache) -> std::shared_ptr<inf::Embedder> {
    const auto it = cache.find(*id);
    return it == cache.end() ? nullptr : it->second;
  });
  if (hallado) return hallado;
  // Loading runs outside the lock, so two callers that both miss may each load the model. The
  // later one takes the cache entry, and the earlier one goes on with its own copy.
  auto cargado = inf::load_embedder(gestor, *id, OPCIONES_EMBED);
  if (!cargado) return std::unexpected(fallo_de_inferencia(cargado.error()));
  std::shared_ptr<inf::Embedder> embedder = std::move(*cargado);
  gestor.loaded_embedders().with([&](auto& cache) { cache.insert_or_assign(*id, embedder); });
  return embedder;
}

}  // namespace

// Answers without loading a model or embedding anything. No value means that the name is unknown,
// the manager could not be had, or the local model is missing from the catalogue or not
// downloaded; the reason is not passed on.
std::optional<fmt_::Space> espacio_para_motor(Estado& estado, std::string_view nombre, std::uint64_t d) {
  const std::optional<Motor> motor = motor_por_nombre(nombre);
  if (!motor) return std::nullopt;
  // Answered before the manager is asked for, so a manager that fails does not rule Gemini out.
  if (motor == Motor::gemini) return espacio_gemini(d);
  const auto gestor = gestor_modelos(estado);
  if (!gestor) return std::nullopt;
  if (motor == Motor::prueba) return espacio_a_formato(inf::FakeEmbedder(kDimsPrueba).space(d));

  const std::optional<std::string> id = elegir_modelo(**gestor, inf::ModelKind::embed, std::nullopt);
  if (!id) return std::nullopt;
  const inf::CatalogEntry* entrada = (*gestor)->entry(*id);
  if (entrada == nullptr || !(*gestor)->is_downloaded(*id)) return std::nullopt;
  return espacio_local(*entrada, d);
}

// Serves every engine but Gemini, whose name is refused here just like an unknown one. The checks
// run from cheap to costly: name, permission, manager, and only then the embedder, which may have
// to be loaded.
std::expected<Incrustacion, Fallo> incrustar_local(Estado& estado, std::string_view nombre,
                                                         std::span<const std::string> textos, bool is_query,
                                                         const std::optional<std::string>& titulo,
                                                         std::uint64_t d) {
  const std::optional<Motor> motor = motor_por_nombre(nombre);
  if (!motor || motor == Motor::gemini) return std::unexpected(motor_desconocido(nombre));
  if (auto permitido = motor_permitido(estado, *motor); !permitido) return std::unexpected(permitido.error());
  const bool prueba = motor == Motor::prueba;
  const auto gestor = gestor_modelos(estado);
  if (!gestor) return std::unexpected(gestor.error());

  std::shared_ptr<inf::Embedder> embedder;
  if (prueba) {
    embedder = std::make_shared<inf::FakeEmbedder>(kDimsPrueba);
  } else {
    auto local = embedder_local(**gestor);
    if (!local) return std::unexpected(std::move(local.error()));
    embedder = std::move(*local);
  }

  const inf::EmbedTask tarea = is_query ? inf::EmbedTask::query() : inf::EmbedTask::document(titulo);
  // A width that does not fit in memory could not be embedded anyway: it is refused as out of range.
  const auto dims = static_cast<std::size_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::size_t>::max()));
  auto vectores = embedder->embed(textos, tarea, dims);
  if (!vectores) return std::unexpected(fallo_de_inferencia(vectores.error()));
  // The space comes from the embedder that made the vectors, asked at the same width, so the two
  // describe each other.
  return Incrustacion{std::move(*vectores), espacio_a_formato(embedder->space(dims))};
}

namespace {

// One vector per text with any engine; Gemini in task-type mode when `modo_tarea` is set.
std::expected<std::vector<std::vector<float>>, Fallo> incrustar_textos(
    Estado& estado, std::string_view nombre, std::span<const std::string> textos, bool is_query,
    const std::optional<std::string>& titulo, std::uint64_t d, bool modo_tarea, const ConexionGemini& conexion) {
  // An unknown name is not Gemini either, so it falls through to `incrustar_local`, which refuses
  // it. The task mode and the connection matter to Gemini alone.
  if (motor_por_nombre(nombre) == Motor::gemini) {
    const auto clave = clave_gemini(estado);
    if (!clave) return std::unexpected(clave.error());
    return incrustar_gemini(*clave, std::vector<std::string>(textos.begin(), textos.end()), is_query, d,
                            modo_tarea, titulo, conexion);
  }
  auto hecho = incrustar_local(estado, nombre, textos, is_query, titulo, d);
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  return std::move(hecho->vectores);
}

}  // namespace

std::expected<std::vector<std::vector<float>>, Fallo> incrustar_documentos(
    Estado& estado, std::string_view motor, std::span<const std::string> textos,
    const std::optional<std::string>& titulo, std::uint64_t d, const ConexionGemini& conexion) {
  return incrustar_textos(estado, motor, textos, false, titulo, d, true, conexion);
}

// The query must land in the space of the stored vectors, hence the width and the task mode are
// read from `guardado`: for a stored space of 768 dimensions whose prefixes carry kTareaGemini,
// the engine is asked for 768 in task-type mode. A negative stored width is asked for as 0.
std::expected<std::vector<float>, Fallo> incrustar_consulta(Estado& estado, std::string_view motor,
                                                           const fmt_::Space& guardado, const std::string& consulta,
                                                           const ConexionGemini& conexion) {
  const std::vector<std::string> textos{consulta};
  auto vectores = incrustar_textos(estado, motor, textos, true, std::nullopt, sin_signo(guardado.dims),
                                   modo_tarea(guardado), conexion);
  if (!vectores) return std::unexpected(std::move(vectores.error()));
  // Calling `back` on an empty list is undefined, so an answer without vectors has to become a
  // failure first.
  if (vectores->empty()) return std::unexpected(Fallo(codigo::inferencia, "El motor no dio ningún vector."));
  return std::move(vectores->back());
}

// One text member starting with kTareaGemini is enough, whatever its key; members that are not
// texts are passed over. Absent prefixes, or prefixes that are not an object, mean no task mode.
bool modo_tarea(const fmt_::Space& espacio) {
  if (!espacio.task_prefixes || !espacio.task_prefixes->is_object()) return false;
  for (const auto& [clave, valor] : espacio.task_prefixes->items()) {
    const std::string* texto = fmt_::json_to_string(valor);
    if (texto != nullptr && texto->starts_with(kTareaGemini)) return true;
  }
  return false;
}

bool espacios_compatibles(const fmt_::Space& guardado, const fmt_::Space& del_motor) {
  // Gemini's vectors of one model and width compare whatever version or prefixes a file recorded.
  if (guardado.model == kModeloIncrustacionGemini && del_motor.model == kModeloIncrustacionGemini) {
    // Width is the whole test here: 768 against 768 matches even if the versions differ, 768
    // against 1536 does not.
    return guardado.dims == del_motor.dims;
  }
  const auto comparacion = inf::compare_spaces(espacio_a_inferencia(guardado), espacio_a_inferencia(del_motor));
  // Every outcome short of Incompatible is accepted, so a match that is less than exact still
  // pairs the two spaces.
  return comparacion.kind != inf::SpaceMatch::Kind::Incompatible;
}

namespace {

// A value of one form as the other's: equal types copied; widths clamped to the other's range (a negative
// stored width becomes 0); modalities and task prefixes between JSON and texts.
template <class T>
void convertir(const T& de, T& a) {
  a = de;
}

void convertir(std::uint64_t de, std::int64_t& a) { a = a_con_signo(de); }
void convertir(std::int64_t de, std::uint64_t& a) { a = sin_signo(de); }

void convertir(const std::optional<std::uint64_t>& de, std::optional<std::int64_t>& a) {
  // An absent width stays absent instead of turning into 0, which would claim a truncation from
  // nothing.
  a = de ? std::optional(a_con_signo(*de)) : std::nullopt;
}

void convertir(const std::optional<std::int64_t>& de, std::optional<std::uint64_t>& a) {
  a = de ? std::optional(sin_signo(*de)) : std::nullopt;
}

// Modalities: a JSON array of texts; the text elements of an array, others skipped.
void convertir(const std::vector<std::string>& de, fmt_::Json& a) { a = fmt_::Json(de); }

// The target is emptied first, so a value that is not an array gives an empty list; ["text", 3]
// gives just "text".
void convertir(const fmt_::Json& de, std::vector<std::string>& a) {
  a.clear();
  if (!de.is_array()) return;
  for (const fmt_::Json& elemento : de) {
    if (const std::string* texto = fmt_::json_to_string(elemento)) a.push_back(*texto);
  }
}

// Task prefixes: a JSON object of texts; only an object whose members are all texts.
using Prefijos = std::map<std::string, std::string>;

void convertir(const std::optional<Prefijos>& de, std::optional<fmt_::Json>& a) {
  a = de ? std::optional(fmt_::Json(*de)) : std::nullopt;
}

// All or nothing, unlike the modalities: {"query": "a", "document": 3} gives no prefixes at all,
// not the query's alone. The result is built aside and moved in at the end, so an early return
// leaves the target without a value.
void convertir(const std::optional<fmt_::Json>& de, std::optional<Prefijos>& a) {
  a.reset();
  if (!de || !de->is_object()) return;
  Prefijos prefijos;
  for (const auto& [clave, valor] : de->items()) {
    const std::string* texto = fmt_::json_to_string(valor);
    if (texto == nullptr) return;
    prefijos.insert_or_assign(clave, *texto);
  }
  a = std::move(prefijos);
}

// The fields the two forms share, in the record's order: the one list both conversions follow.
template <class Formato, class Descripcion, class Paso>
void por_campos(Formato& f, Descripcion& d, Paso&& paso) {
  paso(f.id, d.id);
  paso(f.provider, d.provider);
  paso(f.model, d.model);
  paso(f.version, d.version);
  paso(f.dims, d.dims);
  paso(f.dtype, d.dtype);
  paso(f.normalized, d.normalized);
  paso(f.truncated_from, d.truncated_from);
  paso(f.modalities, d.modalities);
  paso(f.task_prefixes, d.task_prefixes);
}

}  // namespace

fmt_::Space espacio_a_formato(const inf::SpaceDescription& descripcion) {
  fmt_::Space espacio;
  por_campos(espacio, descripcion, [](auto& f, const auto& d) { convertir(d, f); });
  // The description has no counterpart for `created` in the shared fields, so a space converted to
  // a description and back loses its creation value.
  espacio.created = std::nullopt;
  return espacio;
}

inf::SpaceDescription espacio_a_inferencia(const fmt_::Space& espacio) {
  inf::SpaceDescription descripcion;
  por_campos(espacio, descripcion, [](const auto& f, auto& d) { convertir(f, d); });
  return descripcion;
}

}  // namespace nerith
