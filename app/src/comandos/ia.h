#pragma once
// The commands that put the AI services in the page's hands: `espacio_de` (the vector space an engine would
// give vectors of a width), `juzgar` (whether a passage supports a claim) and `generar` (text for a prompt,
// streamed piece by piece on the command's channel). Bodies run on the blocking pool and may run at once;
// none holds a lock of `Estado` while a model runs or a request travels.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ia/gemini.h"
#include "ia/generacion.h"
#include "ia/jueces.h"
#include "json_puente.h"
#include "nucleo/estado.h"
#include "ventana/argumentos.h"
#include "ventana/canal.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

namespace arg {

// An integer written without fraction or exponent, from 0 to 4294967295.
Lectura<std::uint32_t> leer_cuenta32(const json::Valor& v, const EntornoLectura& entorno);
// Any number, rounded to the nearest single-precision value.
Lectura<float> leer_numero32(const json::Valor& v, const EntornoLectura& entorno);

using Cuenta32 = Tipado<std::uint32_t, leer_cuenta32>;
using Numero32 = Tipado<float, leer_numero32>;

}  // namespace arg

// The generation options as the page sends them under the key `o`: by member name (others ignored) or as
// the array of the six member values; only `motor` is required, the others may be absent or null.
struct OpcionesGenerarRecibidas {
  std::string motor;
  std::optional<std::string> modelo;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<std::string> system;
  std::optional<std::vector<std::string>> stop;

  static constexpr std::string_view nombre_registro = "OpcionesGenerar";
  static constexpr auto miembros = std::make_tuple(
      arg::Texto{"motor"}, arg::TextoOpcional{"modelo"}, arg::Opcional<arg::Cuenta32>{"max_tokens"},
      arg::Opcional<arg::Numero32>{"temperature"}, arg::TextoOpcional{"system"}, arg::Opcional<arg::Textos>{"stop"});
};

OpcionesGenerar opciones_generar(OpcionesGenerarRecibidas recibidas);

// {"supported":…,"label":…}: `supported` as the shortest decimal that reads back as the same
// single-precision value (one as 1.0), null when it is not finite.
json::Valor a_json(const Veredicto& veredicto);

// The `Space` object that `motor` would give vectors of `dims` dimensions, or null (a local engine without
// its downloaded embedding model). Never fails.
json::Valor cuerpo_espacio_de(Estado& estado, std::string_view motor, std::uint64_t dims);

// Judges the claim against the passage with the engine named (`juzgar`).
std::expected<Veredicto, Fallo> cuerpo_juzgar(Estado& estado, std::string_view afirmacion,
                                              std::string_view pasaje, std::string_view motor,
                                              const ConexionGemini& conexion = {});

// Generates the answer with `generar_texto`, sending each piece on `canal` as a JSON string as soon as it
// exists, and answers the whole text (the concatenation of the pieces). Failures: those of `generar_texto`;
// pieces already sent stay sent. The channel cannot tell whether its page still listens, so a generation
// runs to its end.
std::expected<std::string, Fallo> cuerpo_generar(Estado& estado, std::string_view prompt,
                                                 const OpcionesGenerar& opciones, Canal& canal,
                                                 const ConexionGemini& conexion = {});

void registrar_ia(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
