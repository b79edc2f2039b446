/*
 * Connects the page's AI requests to the engines and turns the results into JSON. Arguments pass
 * through the range-checking readers in `arg`, generation options are moved into the form the
 * services take, and the bodies call the service functions with the shared `Estado`. A generation
 * answers twice over: in pieces on the channel while it runs, then as the whole text.
 */
#include "comandos/ia.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "ia/espacios.h"
#include "tolm/format/space.h"

namespace nerith {

namespace {

// A single-precision value as a JSON number that writes as its own shortest decimal: the double nearest to
// that decimal writes back as it.
json::Valor numero_simple(float x) {
  // JSON can write neither infinity nor NaN, so both become null.
  if (!std::isfinite(x)) return json::Valor();
  // The shortest decimal of a float takes about 15 characters at most ("-1.17549435e-38"), so 32
  // are enough and the result's error code need not be read.
  char texto[32];
  const auto escrito = std::to_chars(texto, texto + sizeof texto, x);
  // Widening alone would show digits the float never meant: 0.1f becomes 0.10000000149011612.
  // Going through the text "0.1" gives the double that writes as 0.1.
  double doble = x;
  std::from_chars(texto, escrito.ptr, doble);
  return json::Valor(doble);
}

}  // namespace

namespace arg {

Lectura<std::uint32_t> leer_cuenta32(const json::Valor& v, const EntornoLectura& entorno) {
  // Chooses the failure text: an integer out of range (-1 or 4294967296) is an invalid value,
  // whereas 1.5 or a string is a wrong type. The failure of `leer_cuenta` itself is dropped so
  // that the message names "u32".
  const bool entero = v.is_number_integer();
  auto n = leer_cuenta(v, entorno);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
    if (!entero) return std::unexpected(tipo_invalido(v, "u32"));
    return std::unexpected(FalloLectura{tolm::json::invalid_value(v, "u32")});
  }
  return static_cast<std::uint32_t>(*n);
}

Lectura<float> leer_numero32(const json::Valor& v, const EntornoLectura&) {
  // Integers count as numbers here, so a temperature sent as 1 is accepted as well as 1.0.
  if (!v.is_number()) return std::unexpected(tipo_invalido(v, "f32"));
  return static_cast<float>(v.get<double>());
}

}  // namespace arg

// Takes its argument by value so that the strings can be moved out. Designated initialisers must
// follow the declaration order of `OpcionesGenerar`.
OpcionesGenerar opciones_generar(OpcionesGenerarRecibidas recibidas) {
  return OpcionesGenerar{
      .motor = std::move(recibidas.motor),
      .modelo = std::move(recibidas.modelo),
      .max_tokens = recibidas.max_tokens,
      .temperature = recibidas.temperature,
      .system = std::move(recibidas.system),
      .stop = std::move(recibidas.stop),
  };
}

json::Valor a_json(const Veredicto& veredicto) {
  json::Valor o = json::Valor::object();
  o["supported"] = numero_simple(veredicto.supported);
  o["label"] = veredicto.label;
  return o;
}

json::Valor cuerpo_espacio_de(Estado& estado, std::string_view motor, std::uint64_t dims) {
  const auto espacio = espacio_para_motor(estado, motor, dims);
  return espacio ? tolm::format::to_json(*espacio) : json::Valor();
}

std::expected<Veredicto, Fallo> cuerpo_juzgar(Estado& estado, std::string_view afirmacion,
                                              std::string_view pasaje, std::string_view motor,
                                              const ConexionGemini& conexion) {
  return juzgar(estado, afirmacion, pasaje, motor, conexion);
}

std::expected<std::string, Fallo> cuerpo_generar(Estado& estado, std::string_view prompt,
                                                 const OpcionesGenerar& opciones, Canal& canal,
                                                 const ConexionGemini& conexion) {
  // Runs on the generating call and borrows `canal`, which must outlive `generar_texto`. It
  // returns true for any piece, because `enviar` yields nothing here that could be a reason to
  // stop.
  const SalidaTrozos enviar = [&canal](std::string_view trozo) {
    canal.enviar(json::Valor(std::string(trozo)));
    return true;
  };
  return generar_texto(estado, opciones, prompt, enviar, conexion);
}

void registrar_ia(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  // The third argument, `modelo`, is read and type-checked but has no name in the lambda: it does
  // not change the answer.
  tabla.registrar(
      "espacio_de",
      [estado](const std::string& motor, std::uint64_t dims, const std::optional<std::string>&) -> Resultado {
        return cuerpo_espacio_de(*estado, motor, dims);
      },
      arg::Texto{"motor"}, arg::Cuenta{"dims"}, arg::TextoOpcional{"modelo"});
  tabla.registrar(
      "juzgar",
      [estado](const std::string& afirmacion, const std::string& pasaje, const std::string& motor)
          -> Resultado {
        auto veredicto = cuerpo_juzgar(*estado, afirmacion, pasaje, motor);
        if (!veredicto) return std::unexpected(std::move(veredicto.error()));
        return a_json(*veredicto);
      },
      arg::Texto{"afirmacion"}, arg::Texto{"pasaje"}, arg::Texto{"motor"});
  // The options are moved out of `o`, which is not to be read after this call.
  tabla.registrar(
      "generar",
      [estado](const std::string& prompt, OpcionesGenerarRecibidas& o, nerith::Canal& canal) -> Resultado {
        auto texto = cuerpo_generar(*estado, prompt, opciones_generar(std::move(o)), canal);
        if (!texto) return std::unexpected(std::move(texto.error()));
        return json::Valor(std::move(*texto));
      },
      arg::Texto{"prompt"}, arg::Registro<OpcionesGenerarRecibidas>{"o"}, arg::Canal{"canal"});
}

}  // namespace nerith
