/*
 * Turns the JSON values of a call into the C++ types that commands receive, and words the
 * refusals. A reader checks the JSON type first and then, for integers, the range; it answers the
 * value or a `FalloLectura`, whose text `leer_argumento` puts inside the "invalid args" frame
 * unless it is marked complete. The integer readers handle both the signed and the unsigned form
 * in which the JSON library may hold a number.
 */
#include "ventana/argumentos.h"

#include <fmt/core.h>

#include <limits>

namespace nerith {
namespace {

using V = json::Valor::value_t;

// For a value of the right JSON type but out of range; a wrong type goes to `tipo_invalido`.
FalloLectura valor_invalido(const json::Valor& hallado, std::string_view esperado) {
  return {tolm::json::invalid_value(hallado, esperado)};
}

}  // namespace

FalloLectura tipo_invalido(const json::Valor& hallado, std::string_view esperado) {
  return {tolm::json::invalid_type(hallado, esperado)};
}

std::string texto_args_invalidos(std::string_view clave, std::string_view comando, std::string_view detalle) {
  return fmt::format("invalid args `{}` for command `{}`: {}", clave, comando, detalle);
}

// `leer_argumento` passes this text as the detail of `texto_args_invalidos`, so a missing key
// "ord" names both the command and the key twice in the final message.
std::string texto_falta_clave(std::string_view comando, std::string_view clave) {
  return fmt::format("command {} missing required key {}", comando, clave);
}

namespace arg {

Lectura<std::uint8_t> leer_octeto(const json::Valor& v) {
  if (v.type() == V::number_unsigned) {
    // Compared at 64 bits before narrowing: a cast of 256 would give 0.
    if (v.get<std::uint64_t>() > 255) return std::unexpected(valor_invalido(v, "u8"));
    return static_cast<std::uint8_t>(v.get<std::uint64_t>());
  }
  if (v.type() == V::number_integer) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return std::unexpected(valor_invalido(v, "u8"));
    return static_cast<std::uint8_t>(n);
  }
  // Floats end here as well, so 3.0 is refused although its value is whole.
  return std::unexpected(tipo_invalido(v, "u8"));
}

Lectura<std::string> leer_texto(const json::Valor& v, const EntornoLectura&) {
  if (!v.is_string()) return std::unexpected(tipo_invalido(v, "a string"));
  return v.get<std::string>();
}

Lectura<bool> leer_booleano(const json::Valor& v, const EntornoLectura&) {
  if (!v.is_boolean()) return std::unexpected(tipo_invalido(v, "a boolean"));
  return v.get<bool>();
}

Lectura<std::int64_t> leer_entero(const json::Valor& v, const EntornoLectura&) {
  if (v.type() == V::number_integer) return v.get<std::int64_t>();
  if (v.type() == V::number_unsigned) {
    // The reader keeps non-negative integers unsigned; above the signed range they do not fit.
    const auto n = v.get<std::uint64_t>();
    // 9223372036854775807 still passes; one more is refused, as the cast would turn it negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(valor_invalido(v, "i64"));
    }
    return static_cast<std::int64_t>(n);
  }
  return std::unexpected(tipo_invalido(v, "i64"));
}

Lectura<std::uint64_t> leer_cuenta(const json::Valor& v, const EntornoLectura&) {
  if (v.type() == V::number_unsigned) return v.get<std::uint64_t>();
  if (v.type() == V::number_integer) {
    const auto n = v.get<std::int64_t>();
    // Without this check -1 would become 18446744073709551615.
    if (n < 0) return std::unexpected(valor_invalido(v, "u64"));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(tipo_invalido(v, "u64"));
}

Lectura<double> leer_numero(const json::Valor& v, const EntornoLectura&) {
  // Integers are accepted too, but above 2^53 they may be rounded: 9007199254740993 is read as
  // 9007199254740992.
  if (!v.is_number()) return std::unexpected(tipo_invalido(v, "f64"));
  return v.get<double>();
}

Lectura<std::vector<std::uint8_t>> leer_octetos(const json::Valor& v, const EntornoLectura&) {
  if (!v.is_array()) return std::unexpected(tipo_invalido(v, "a sequence"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(v.size());
  for (const auto& e : v) {
    // The first element that does not fit fails the whole list; the message shows its value, not
    // its position.
    auto b = leer_octeto(e);
    if (!b) return std::unexpected(std::move(b.error()));
    bytes.push_back(*b);
  }
  return bytes;
}

Lectura<json::Valor> leer_valor(const json::Valor& v, const EntornoLectura&) { return v; }

Lectura<nerith::Canal> leer_canal(const json::Valor& v, const EntornoLectura& entorno) {
  if (!v.is_string()) return std::unexpected(tipo_invalido(v, "a string"));
  const auto& texto = v.get_ref<const std::string&>();
  const auto numero = numero_de_canal(texto);
  if (!numero) {
    // The `true` marks the message as whole, so it reaches the caller without the frame, even from
    // inside a list or record.
    return std::unexpected(FalloLectura{
        fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", texto, prefijo_canal),
        true});
  }
  return nerith::Canal(*numero, entorno.buzon);
}

}  // namespace arg
}  // namespace nerith
