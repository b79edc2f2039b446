#pragma once
// The vector space each embedding engine produces, embedding with the local and test engines, embedding the
// passages of a document with any engine, and the one conversion between the inference library's space
// description and the format's stored `Space` record.
//
// Engines are named as ia/motores.h says: "gemini" (the Gemini API), "prueba" (the deterministic test engine,
// 768 native dimensions) and "local" (the local embedding model of the catalogue run by llama.cpp); any other
// name is refused.
//
// Thread-safety: every function may be called from several threads at once. No lock is held while a model
// loads, texts are embedded or a request travels; the local embedder serialises its own use of llama.cpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fallo.h"
#include "ia/gemini.h"
#include "nucleo/estado.h"
#include "tolm/format/space.h"
#include "tolm/infer/embed.h"
#include "tolm/infer/space.h"

namespace nerith {

inline constexpr std::uint64_t kDimsGemini = 3072;  // the Gemini embedding model's native width
inline constexpr std::string_view kModeloVectoresLocal = "embeddinggemma-2";
inline constexpr std::string_view kVersionVectoresLocal = "914f7f89";  // when the entry names none
inline constexpr std::uint64_t kDimsLocal = 768;    // the local model's native width, whatever the entry
inline constexpr std::size_t kDimsPrueba = 768;
// How Gemini's task prefixes name the task ("taskType=RETRIEVAL_QUERY"), when it is told in a member of its
// request rather than written into the text.
inline constexpr std::string_view kTareaGemini = "taskType=";

// How the local embedding model is loaded: model "embeddinggemma-2", version "914f7f89" (the catalogue
// entry's space version replaces it), threads as llama.cpp chooses, 280 image tokens, 2048 tokens of
// context, GPU on, no projector.
inline const tolm::infer::EmbedOptions OPCIONES_EMBED{
    .model = std::string(kModeloVectoresLocal),
    .version = std::string(kVersionVectoresLocal),
    .threads = std::nullopt,
    .image_max_tokens = 280,
    .n_ctx = 2048,
    .gpu = true,
    .multimodal = false,
};

// The `Space` that `motor` produces for `d` dimensions, or none:
// - "gemini": id "gemini-embedding-2@<d>", provider "google", version "gemini-embedding-2", truncated from
//   3072 below it, the Gemini task prefixes ("query", then "document");
// - "prueba": the test embedder's space (id "tolm-fake@<d>"), in any mode;
// - "local": the local model's space (id "embeddinggemma-2@<d>", version the chosen entry's space version),
//   computed from the catalogue without loading the model; none when the model manager cannot be made, no
//   embedding model is chosen, or the chosen model is unknown or not downloaded;
// - any other name: none.
std::optional<tolm::format::Space> espacio_para_motor(Estado& estado, std::string_view motor, std::uint64_t d);

// Vectors of the local or test engine and the space they live in.
struct Incrustacion {
  std::vector<std::vector<float>> vectores;  // one per text, in order
  tolm::format::Space espacio;
};

// Embeds `textos` with the local or test engine, as search queries when `is_query` is set, else as passages
// of a document titled `titulo`; each vector cut to `d` values and of unit length. The local embedder is
// loaded on first use and kept in the model manager's `loaded_embedders`.
// Failures, as display texts, in check order: `motor_desconocido` (a name other than "local" and "prueba");
// "El modelo de pruebas solo existe en modo pruebas." ("prueba" outside test mode); the text of
// `gestor_modelos`; "No hay modelo de vectores en el catálogo."; "El modelo de vectores no está descargado.";
// the inference error's text when loading or embedding fails.
std::expected<Incrustacion, Fallo> incrustar_local(Estado& estado, std::string_view motor,
                                                         std::span<const std::string> textos, bool is_query,
                                                         const std::optional<std::string>& titulo,
                                                         std::uint64_t d);

// One vector per passage of a document titled `titulo`, with any engine ("gemini" with the held key,
// task-type mode and the title, through `conexion`). Failures: "Falta la clave de Gemini." (gemini without
// a key, code `sin_clave`), the Gemini client's (code `red` when the service could not be reached), or the
// texts of `incrustar_local`.
std::expected<std::vector<std::vector<float>>, Fallo> incrustar_documentos(
    Estado& estado, std::string_view motor, std::span<const std::string> textos,
    const std::optional<std::string>& titulo, std::uint64_t d, const ConexionGemini& conexion = {});

// The vector of the search query `consulta` with any engine, to compare with vectors stored under
// `guardado`: as wide as it, and from Gemini (no title) in task-type mode exactly when `modo_tarea`
// (guardado). Failures as `incrustar_documentos`.
std::expected<std::vector<float>, Fallo> incrustar_consulta(Estado& estado, std::string_view motor,
                                                           const tolm::format::Space& guardado,
                                                           const std::string& consulta,
                                                           const ConexionGemini& conexion = {});

// Whether a space's vectors were made telling Gemini the task in a member of the request: one of its task
// prefixes (an object of texts) begins with kTareaGemini.
bool modo_tarea(const tolm::format::Space& espacio);

// Whether vectors stored under `guardado` can be compared with those of an engine's space `del_motor`. Two
// spaces of Gemini's embedding model compare when their widths are equal, whatever version or prefixes a
// file recorded; any other pair when the inference library's `compare_spaces` finds them the same space or
// engine variants of one checkpoint.
bool espacios_compatibles(const tolm::format::Space& guardado, const tolm::format::Space& del_motor);

// The stored form of a space description: modalities as a JSON array of texts, task prefixes as a JSON
// object of texts in key order, no creation time. Dims beyond the signed 64-bit range are clamped to it.
tolm::format::Space espacio_a_formato(const tolm::infer::SpaceDescription& descripcion);

// The space description of a stored space: the text elements of `modalities` in order (others skipped; none
// when it is not an array); task prefixes only when `task_prefixes` is an object whose members are all
// texts; a negative `dims` or `truncated_from` (as a file may store them) becomes 0.
tolm::infer::SpaceDescription espacio_a_inferencia(const tolm::format::Space& espacio);

}  // namespace nerith
