#pragma once
// The client of the Gemini REST API (v1beta) with the user's own key: the one transport every Gemini call
// goes through (`peticion_gemini`), batched embeddings (`incrustar_gemini`), the judge (`juzgar_gemini`) and
// streamed generation (`generar_gemini`).
//
// The key travels only in the "x-goog-api-key" header of an HTTPS request with TLS verification on; it is
// never logged, written anywhere or put into a message. Redirects are not followed (the key would go with
// them). Where calls go is fixed in code (`ConexionGemini`): no environment variable can send the key to
// another host; proxy variables are honoured (the exchange stays TLS end to end).
//
// Every failure is a `Fallo` whose text is "Gemini: " followed by the cause for a request that was not sent,
// got no reply or got an error status; the HTTP client's own text, without prefix, for a reply body that could
// not be read. A request that got no reply, a server error status (5xx) and a transfer cut short have the
// code `codigo::red`: the service could not be reached; another error status `codigo::servicio_rechaza` with
// the status as "estado"; a reply that does not read `codigo::respuesta_ilegible`. Each names the service,
// "servicio" "Gemini". Nothing is retried.
//
// Thread-safety: no shared state; every function may run on any number of threads at once. Each call blocks
// its thread until the reply is read or the time limit passes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fallo.h"
#include "tolm/format/json.h"

namespace nerith {

// The API's address, version v1beta; a request's path goes after one "/".
inline constexpr std::string_view kGeminiBase = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view kModeloIncrustacionGemini = "gemini-embedding-2";
// The judge's model, and generation's when none is asked for.
inline constexpr std::string_view kModeloTextoGemini = "gemini-flash-latest";
inline constexpr std::size_t kTextosPorPeticionGemini = 100;
// Characters (code points) of one text sent for embedding; the rest is cut.
inline constexpr std::size_t kCaracteresPorTextoGemini = 24'000;
// Longest JSON reply body read whole, in bytes (10 MiB).
inline constexpr std::size_t kRespuestaJsonMaxGemini = 10 * 1024 * 1024;
inline constexpr std::string_view kPrefijoDocumentoGemini = "title: none | text: ";
inline constexpr std::string_view kPrefijoConsultaGemini = "task: search result | query: ";

// Where calls go and how long each may last. The default is the real service over HTTPS with 120 seconds
// for the whole call (connecting, sending, waiting and reading the body, also when the body is read later).
// `base` must be an https address; plain http is accepted only for the loopback address 127.0.0.1 (the
// tests' own server), which is also never reached through a proxy.
struct ConexionGemini {
  std::string base = std::string(kGeminiBase);
  std::chrono::milliseconds limite = std::chrono::seconds(120);
};

// A reply whose status is 2xx, with its body still to be read. Move-only; dropping it ends the transfer.
class RespuestaGemini {
 public:
  struct Impl;
  explicit RespuestaGemini(std::unique_ptr<Impl> impl);
  RespuestaGemini(RespuestaGemini&&) noexcept;
  RespuestaGemini& operator=(RespuestaGemini&&) noexcept;
  ~RespuestaGemini();

  long estado() const;

  // Up to `n` bytes of the body into `destino`, waiting until some arrive: how many were read, 0 at the end
  // of the body, or the HTTP client's error text when the transfer fails (the time limit included). Bytes
  // that arrived before a failure are all read before the failure is answered.
  std::expected<std::size_t, Fallo> leer(char* destino, std::size_t n);

 private:
  std::unique_ptr<Impl> impl_;
};

// POSTs `cuerpo` as compact JSON to `conexion.base` + "/" + `ruta` with the key (exactly as given, the
// empty text included) in "x-goog-api-key". Answers the reply when its status is 2xx. Failures:
//   - request not sent or no reply (address, connection, TLS, time-out; a key that cannot be an HTTP header
//     value): "Gemini: " + the client's text; code `red` when it was sent and got no reply;
//   - any other status: "Gemini: " + the text at "/error/message" of the JSON body (read under 10 MiB) when
//     there is one, else "Gemini: " + the status in decimal digits; code `red` for a status from 500 up.
std::expected<RespuestaGemini, Fallo> peticion_gemini(std::string_view clave, std::string_view ruta,
                                                      const tolm::format::Json& cuerpo,
                                                      const ConexionGemini& conexion = {});

// The whole body of `respuesta` as JSON, read under 10 MiB. Failure: the client's text (a transfer failure,
// code `red`; a body over the limit, or text that is not JSON), without prefix.
std::expected<tolm::format::Json, Fallo> leer_json_gemini(RespuestaGemini& respuesta);

// One vector per text, in the order of the texts, with the model "gemini-embedding-2" and `dims` dimensions.
// Each vector has unit length, except an all-zero one, returned as it is; an element of the reply without
// "values" gives an empty vector. Texts go in consecutive requests of at most 100, one after another, each
// text cut to its first 24,000 code points.
//   - `is_query`: the texts are search queries (else document passages);
//   - `task_type_mode`: tell the task with a "taskType" member (and, for documents only, a "title" member
//     when `titulo` is given); otherwise with a prefix written before the text, and `titulo` is unused.
// No texts: no request, an empty list. Failures: the message of `peticion_gemini` or of `leer_json_gemini`
// (vectors of earlier batches are dropped), or "Gemini devolvió {} vectores para {} textos".
std::expected<std::vector<std::vector<float>>, Fallo> incrustar_gemini(
    std::string_view clave, const std::vector<std::string>& textos, bool is_query, std::uint64_t dims,
    bool task_type_mode, const std::optional<std::string>& titulo, const ConexionGemini& conexion = {});

// What the judge answers: one of the seven relation labels as the service wrote it (not checked), and the
// probability that the passage supports the claim, in [0, 1].
struct JuicioGemini {
  std::string label = {};
  float supported = 0;
};

// Asks "gemini-flash-latest" whether `pasaje` supports `afirmacion`, with a JSON response schema. An answer
// that is missing, not JSON or without its members is no failure: label "CONTEXTO" and/or supported 0.
// Failures: the message of `peticion_gemini` or of `leer_json_gemini`.
std::expected<JuicioGemini, Fallo> juzgar_gemini(std::string_view clave, std::string_view afirmacion,
                                                 std::string_view pasaje, const ConexionGemini& conexion = {});

// The generation settings the Gemini engine uses; absent ones take their defaults.
struct OpcionesTextoGemini {
  std::optional<std::string> modelo = std::nullopt;        // default "gemini-flash-latest"
  std::optional<std::uint32_t> max_tokens = std::nullopt;  // "maxOutputTokens", default 1200
  std::optional<float> temperature = std::nullopt;         // default 0.2
  std::optional<std::string> system = std::nullopt;        // the system instruction, sent only when given
};

// Receives each piece of generated text, in order.
using EnviarTrozo = std::function<void(std::string_view trozo)>;

// Generates an answer to `prompt`, streamed as server-sent events: every text part of every event goes to
// `enviar` as one piece as soon as its line arrives, and the whole text (the pieces joined) is answered.
// Events that are not JSON or carry no text parts are skipped. The caller reads the key from the state (and
// answers "Falta la clave de Gemini." when there is none). Failures:
//   - a model name other than letters, digits, ".", "_" and "-": "Gemini: nombre de modelo no válido";
//   - the message of `peticion_gemini`;
//   - while reading: the client's text (code `red`), or "stream did not contain valid UTF-8" for a line that is not
//     UTF-8; the pieces sent before stay sent.
std::expected<std::string, Fallo> generar_gemini(std::string_view clave, std::string_view prompt,
                                                 const OpcionesTextoGemini& opciones, const EnviarTrozo& enviar,
                                                 const ConexionGemini& conexion = {});

// True when `modelo` is a non-empty run of ASCII letters, digits, ".", "_" and "-", so it may enter a path.
bool modelo_gemini_valido(std::string_view modelo);

}  // namespace nerith
