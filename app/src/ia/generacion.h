#pragma once
// Text generation: an answer for a prompt from the local language model, Gemini or the deterministic test
// engine, streamed piece by piece while it is produced, and returned whole.
//
// Thread-safety: `generar_texto` may run on several threads at once. The local engine holds the language
// model's lock from the prompt's evaluation to the end of the answer, so a second local generation waits;
// Gemini and test-engine calls share nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ia/gemini.h"
#include "nucleo/estado.h"
#include "tolm/infer/error.h"
#include "tolm/infer/generate.h"

namespace nerith {

// The options of a generation; all but `motor` optional.
struct OpcionesGenerar {
  std::string motor;                        // "local", "gemini" or "prueba", compared byte for byte
  std::optional<std::string> modelo;        // local: the catalogue id; Gemini: the model name
  std::optional<std::uint32_t> max_tokens;  // local: sampled tokens (700); Gemini: "maxOutputTokens" (1200)
  std::optional<float> temperature;         // 0.2 for both engines
  std::optional<std::string> system;        // the system instruction
  std::optional<std::vector<std::string>> stop;  // stop texts; the local engine only
};

// Sends one piece of the answer (valid UTF-8, never empty) to whoever waits for it, and answers whether
// that receiver is still there. The command layer binds it to the command's channel.
using SalidaTrozos = std::function<bool(std::string_view trozo)>;

inline constexpr std::string_view kSinModeloDeLenguaje =
    "En este dispositivo no hay modelo de lenguaje local: usa Gemini con tu clave.";

// The local sampler and defaults.
inline constexpr std::int32_t kTopK = 64;
inline constexpr float kTopP = 0.95F;
inline constexpr float kMinP = 0.0F;
inline constexpr std::uint32_t kSemilla = 0xC0FFEE;
inline constexpr std::uint32_t kMaxTokensLocal = 700;
inline constexpr float kTemperatura = 0.2F;
// The test engine's answer without a passage, and the size of its pieces in bytes.
inline constexpr std::string_view kRespuestaVacia = R"({"respuesta":[]})";
inline constexpr std::size_t kTrozoPrueba = 12;

// Generates an answer for `prompt` with the engine of `opciones`, sending it piece by piece to `enviar`,
// and returns the whole answer (the concatenation of the pieces sent).
// - "local": the language model of `modelo_de_lenguaje`, sampling up to `max_tokens` tokens; the answer ends
//   at an end-of-generation token or where the first stop text occurs (nothing of a stop text is ever
//   sent: the last bytes that might start one are held back), or when the context is full, as it ends at
//   `max_tokens` (a prompt that leaves fewer free positions than `max_tokens` is answered; one that does
//   not fit the context at all fails with the context-fit error before anything is sent). When `enviar`
//   answers that the receiver is gone, the answer ends at that token and the model is free for the next
//   request.
// - "gemini": the Gemini streamed generation with the held key, through `conexion` (stop texts are not
//   applied); once the receiver is gone the rest of the reply is read but no longer sent.
// - "prueba" (test mode only): an answer made from the prompt's first passage marker, sent in pieces of 12
//   bytes.
// Failures, as display texts: kSinModeloDeLenguaje for any other engine and for "prueba" outside test
// mode; "Falta la clave de Gemini."; the texts of `gestor_modelos`, `modelo_de_lenguaje` and the Gemini
// client (code `red` when the service could not be reached); the inference error's text (tokenising,
// evaluating; pieces already sent stay sent). "Falta la clave de Gemini." has the code `sin_clave`.
std::expected<std::string, Fallo> generar_texto(Estado& estado, const OpcionesGenerar& opciones,
                                                std::string_view prompt, const SalidaTrozos& enviar,
                                                const ConexionGemini& conexion = {});

// What the local loop needs of a model; the real one is a language model with its context held locked.
class FuenteTokens {
 public:
  virtual ~FuenteTokens() = default;
  // The next token drawn from the scores of the last evaluated position.
  virtual tolm::infer::Token muestrear() = 0;
  // Whether `token` ends a generation.
  virtual bool es_fin(tolm::infer::Token token) const = 0;
  // The bytes of the token's text (control tokens not rendered).
  virtual std::string pieza(tolm::infer::Token token) const = 0;
  // Evaluates `token` at the next position.
  virtual std::expected<void, tolm::infer::InferError> evaluar(tolm::infer::Token token) = 0;
  // Whether the context has no free position left for another token.
  virtual bool lleno() const = 0;
};

// The local loop over a prompt already evaluated: samples at most `max_tokens` tokens, streams the answer
// through `enviar` holding back what may start a stop text, and returns it. A sampled token that a full
// context cannot take ends the answer (its text kept) as the last of `max_tokens` does. Errors: those of
// `evaluar`.
std::expected<std::string, tolm::infer::InferError> bucle_local(FuenteTokens& fuente, std::uint32_t max_tokens,
                                                               const std::vector<std::string>& stop,
                                                               const SalidaTrozos& enviar);

// The test engine's answer to `prompt` (before it is cut into pieces).
std::string respuesta_de_prueba(std::string_view prompt);

}  // namespace nerith
