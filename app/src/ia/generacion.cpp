#include "ia/generacion.h"

#include <algorithm>
#include <utility>

#include "ia/modelos.h"
#include "ia/motores.h"
#include "tolm/format/json.h"
#include "tolm/format/text.h"
#include "tolm/infer/chat.h"
#include "tolm/infer/pieces.h"

namespace nerith {

namespace fmt_ = tolm::format;
namespace inf = tolm::infer;

namespace {

// A language model whose context the caller holds locked, sampling with `muestreador`.
class FuenteLlama final : public FuenteTokens {
 public:
  // Nothing is owned here: the model, the locked state and the sampler must all outlive this
  // object, which is why the caller declares it after them.
  FuenteLlama(const inf::LlamaModel& modelo, inf::GeneratorState& estado, llama_sampler* muestreador)
      : modelo_(modelo), estado_(estado), muestreador_(muestreador) {}

  inf::Token muestrear() override { return inf::sample_token(muestreador_, estado_); }
  bool es_fin(inf::Token token) const override { return inf::is_end_of_generation(modelo_, token); }
  std::string pieza(inf::Token token) const override { return inf::token_to_piece(modelo_, token, false); }
  std::expected<void, inf::InferError> evaluar(inf::Token token) override {
    return inf::evaluate_token(estado_, token);
  }
  // Counts the positions already taken: with a context of 4096, 4095 cached tokens still leave
  // room for one more and 4096 leave none.
  bool lleno() const override { return estado_.cached_tokens.size() >= estado_.context.n_ctx(); }

 private:
  const inf::LlamaModel& modelo_;
  inf::GeneratorState& estado_;
  llama_sampler* muestreador_;
};

std::expected<std::string, Fallo> generar_local(Estado& estado, const OpcionesGenerar& opciones,
                                                      std::string_view prompt, const SalidaTrozos& enviar) {
  const auto gestor = gestor_modelos(estado);
  if (!gestor) return std::unexpected(gestor.error());
  const auto generador = modelo_de_lenguaje(**gestor, opciones.modelo);
  if (!generador) return std::unexpected(generador.error());

  const std::uint32_t max_tokens = opciones.max_tokens.value_or(kMaxTokensLocal);
  const float temperatura = opciones.temperature.value_or(kTemperatura);
  std::vector<inf::ChatMessage> mensajes;
  // The system message goes in before the user's, since the chat text is built from this list in
  // order.
  if (opciones.system) mensajes.push_back({*opciones.system, inf::ChatRole::System});
  mensajes.push_back({std::string(prompt), inf::ChatRole::User});
  const std::string texto = inf::chat_prompt(generador->architecture(), mensajes, true);
  const auto tokens = inf::tokenize(generador->model(), texto, false, true);
  if (!tokens) return std::unexpected(fallo_de_inferencia(tokens.error()));

  // Taken only after the prompt is rendered and tokenised, so those steps do not keep others
  // waiting. It is held until the return, and so also while `enviar` runs: a slow receiver delays
  // the next local generation.
  const inf::Generator::Locked bloqueado = generador->lock();
  // A prompt that leaves fewer free positions than max_tokens is still answered: the answer ends when the
  // context is full. Only a prompt that does not fit at all is refused, by prefill.
  if (auto evaluado = inf::prefill(*bloqueado, *tokens); !evaluado) {
    return std::unexpected(fallo_de_inferencia(evaluado.error()));
  }
  // Built anew for each answer with a fixed seed, so no sampler state passes from one answer to
  // the next. This object keeps ownership; the token source only borrows the pointer.
  const inf::Sampler muestreador = inf::build_sampler(kTopK, kSemilla, temperatura, kTopP, kMinP);
  FuenteLlama fuente(generador->model(), *bloqueado, muestreador.get());
  auto respuesta = bucle_local(fuente, max_tokens, opciones.stop.value_or(std::vector<std::string>{}), enviar);
  if (!respuesta) return std::unexpected(fallo_de_inferencia(respuesta.error()));
  return std::move(*respuesta);
}

std::string generar_prueba(std::string_view prompt, const SalidaTrozos& enviar) {
  std::string respuesta = respuesta_de_prueba(prompt);
  // The 16 bytes of `kRespuestaVacia`, for example, go out as a piece of 12 and a piece of 4.
  // `substr` shortens the last piece by itself.
  for (std::size_t desde = 0; desde < respuesta.size(); desde += kTrozoPrueba) {
    // A piece may cut a character: its bytes then show as replacement marks, as the page receives them.
    if (!enviar(fmt_::utf8_sanitize(std::string_view(respuesta).substr(desde, kTrozoPrueba)))) break;
  }
  // The full answer is returned even when the receiver left halfway through the pieces.
  return respuesta;
}

std::expected<std::string, Fallo> generar_con_gemini(Estado& estado, const OpcionesGenerar& opciones,
                                                     std::string_view prompt, const SalidaTrozos& enviar,
                                                     const ConexionGemini& conexion) {
  const auto clave = clave_gemini(estado);
  if (!clave) return std::unexpected(clave.error());
  // Filled by position, so the order must follow the members of `OpcionesTextoGemini`. Absent
  // options stay absent, and the client puts in its own defaults.
  const OpcionesTextoGemini texto{opciones.modelo, opciones.max_tokens, opciones.temperature, opciones.system};
  bool escucha = true;
  return generar_gemini(
      *clave, prompt, texto,
      [&](std::string_view trozo) {
        // The client's callback returns nothing, so it cannot end the transfer. The flag makes the
        // first refusal final: `enviar` is not called again after it.
        if (escucha) escucha = enviar(trozo);
      },
      conexion);
}

// The lines of `texto`, cut at line feeds, a carriage return before a line feed removed; a line feed at
// the very end starts no new line.
std::vector<std::string_view> lineas(std::string_view texto) {
  // The parts are views into the caller's text and live no longer than it does. "a\r\n\nb\n" gives
  // "a", an empty line and "b".
  std::vector<std::string_view> partes;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    if (fin == std::string_view::npos) {
      texto = {};
    } else {
      texto.remove_prefix(fin + 1);
      // Done only when a line feed was found, so a carriage return that ends the text without one
      // stays in the last line.
      if (linea.ends_with('\r')) linea.remove_suffix(1);
    }
    partes.push_back(linea);
  }
  return partes;
}

}  // namespace

std::expected<std::string, inf::InferError> bucle_local(FuenteTokens& fuente, std::uint32_t max_tokens,
                                                       const std::vector<std::string>& stop,
                                                       const SalidaTrozos& enviar) {
  // Holds the answer so far and decides what may be sent; the loop passes on only what it
  // releases.
  inf::AnswerStream respuesta(stop);
  bool escucha = true;
  const auto mandar = [&](const std::string& trozo) {
    // While bytes are held back as a possible stop text there may be nothing to send. Skipping the
    // empty piece keeps the promise that `enviar` never gets one, and does not count as a refusal.
    if (!trozo.empty() && !enviar(trozo)) escucha = false;
  };
  // With `max_tokens` 0 nothing is sampled and the answer is empty.
  for (std::uint32_t muestreados = 0; muestreados < max_tokens; ++muestreados) {
    const inf::Token token = fuente.muestrear();
    // Leaves by `break`, not by returning, so that text still held back is sent below; the end
    // token itself adds no text.
    if (fuente.es_fin(token)) break;
    mandar(respuesta.add(fuente.pieza(token)));
    // Returns without `finish`: after a stop text the held bytes must not go out, and without a
    // receiver nobody is left to take them.
    if (respuesta.stopped() || !escucha) return respuesta.text();
    // A full context cannot take the token: the answer ends here, as at max_tokens.
    if (fuente.lleno()) break;
    // The token must be evaluated before the next draw, which uses the scores of the last
    // evaluated position. On an error the text still held back is not sent.
    if (auto evaluado = fuente.evaluar(token); !evaluado) return std::unexpected(std::move(evaluado.error()));
  }
  // No stop text can be completed any more, so the bytes held back as its possible start are
  // ordinary text and go out now.
  mandar(respuesta.finish());
  return respuesta.text();
}

std::string respuesta_de_prueba(std::string_view prompt) {
  const std::vector<std::string_view> partes = lineas(prompt);
  const auto marca = std::ranges::find_if(partes, [](std::string_view l) { return l.starts_with("[P"); });
  // A marker on the last line has no passage after it; this check also makes reading `marca + 1`
  // below valid.
  if (marca == partes.end() || marca + 1 == partes.end()) return std::string(kRespuestaVacia);

  const std::string_view resto = marca->substr(2);
  // For the line "[P3] Title" the rest is "3] Title" and the label "P3". Without a closing bracket
  // the whole rest of the line becomes the label.
  const std::string etiqueta = "P" + std::string(resto.substr(0, resto.find(']')));
  const std::string_view pasaje = *(marca + 1);
  // The sentence runs through the first of these marks, whatever its role: "Mide 3.5 m." gives
  // "Mide 3.". A passage with none of them is taken whole.
  const std::size_t punto = pasaje.find_first_of(".:;");
  const std::string frase(
      fmt_::trim_white_space(punto == std::string_view::npos ? pasaje : pasaje.substr(0, punto + 1)));

  fmt_::Json cita = fmt_::Json::object();
  cita["afirmacion"] = frase;
  cita["pasaje"] = etiqueta;
  cita["cita_literal"] = frase;
  fmt_::Json respuesta = fmt_::Json::object();
  respuesta["respuesta"] = fmt_::Json::array({cita});
  return fmt_::json_compact(respuesta);
}

std::expected<std::string, Fallo> generar_texto(Estado& estado, const OpcionesGenerar& opciones,
                                                std::string_view prompt, const SalidaTrozos& enviar,
                                                const ConexionGemini& conexion) {
  // An unknown name gives an empty optional, which equals none of the engines below and so falls
  // through to the final failure.
  const std::optional<Motor> motor = motor_por_nombre(opciones.motor);
  if (motor == Motor::local) {
    auto local = generar_local(estado, opciones, prompt, enviar);
    if (!local) return std::unexpected(std::move(local.error()));
    return std::move(*local);
  }
  if (motor == Motor::gemini) return generar_con_gemini(estado, opciones, prompt, enviar, conexion);
  // The comparison comes first because `*motor` may be read only when a value is present. A
  // refused test engine ends in the same failure as an unknown one.
  if (motor == Motor::prueba && motor_permitido(estado, *motor)) return generar_prueba(prompt, enviar);
  return std::unexpected(Fallo(codigo::sin_modelo_lenguaje, std::string(kSinModeloDeLenguaje)));
}

}  // namespace nerith
