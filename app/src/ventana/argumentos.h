#pragma once
// Argument kinds of the command bridge and how one named argument is decoded from the call's JSON
// argument object. No kind converts between JSON types: a number in a string, a boolean given as 0 or 1
// or a float where an integer is expected are refused. Thread-safe: no shared state.
//
// A kind is a small struct naming the argument's key, e.g. `arg::Entero{"ord"}`; its `Tipo` is what the
// command body receives. Records are structs that declare their members as kinds:
//
//   struct Coleccion {
//     std::string id, nombre;
//     std::vector<std::string> items;
//     static constexpr std::string_view nombre_registro = "Coleccion";
//     static constexpr auto miembros = std::make_tuple(arg::Texto{"id"}, arg::Texto{"nombre"},
//                                                      arg::Textos{"items"});
//   };
//
// and are decoded from an object by member name (undeclared members ignored; a declared one named twice
// refused, when the call's reading noted it) or from an array of the member values in declaration order.
#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_puente.h"
#include "ventana/buzon.h"
#include "ventana/canal.h"

namespace nerith {

// Why a value did not decode: a detail that the "invalid args" frame wraps, or a whole message (the
// malformed channel text stands alone).
struct FalloLectura {
  std::string texto;
  bool completo = false;
};

template <class T>
using Lectura = std::expected<T, FalloLectura>;

// What decoding needs besides the value: the mailbox of the web view that made the call, for a channel
// (none: the channel's records go nowhere), and the members the call's objects named twice, for a record
// (none: no repeat is known).
struct EntornoLectura {
  std::shared_ptr<Buzon> buzon;
  const json::Repetidos* repetidos = nullptr;
};

// "invalid type: {found}, expected {expected}".
FalloLectura tipo_invalido(const json::Valor& hallado, std::string_view esperado);

namespace arg {

// A kind whose values `lector` decodes.
template <class T, Lectura<T> (*lector)(const json::Valor&, const EntornoLectura&)>
struct Tipado {
  std::string_view clave;
  using Tipo = T;
  static constexpr bool opcional = false;
  static Lectura<Tipo> leer(const json::Valor& v, const EntornoLectura& entorno) { return lector(v, entorno); }
};

Lectura<std::string> leer_texto(const json::Valor& v, const EntornoLectura&);
Lectura<bool> leer_booleano(const json::Valor& v, const EntornoLectura&);
Lectura<std::int64_t> leer_entero(const json::Valor& v, const EntornoLectura&);
Lectura<std::uint64_t> leer_cuenta(const json::Valor& v, const EntornoLectura&);
Lectura<double> leer_numero(const json::Valor& v, const EntornoLectura&);
Lectura<std::vector<std::uint8_t>> leer_octetos(const json::Valor& v, const EntornoLectura&);
// One element of a byte list: an integer from 0 to 255 ("invalid value: integer `256`, expected u8").
Lectura<std::uint8_t> leer_octeto(const json::Valor& v);
Lectura<json::Valor> leer_valor(const json::Valor& v, const EntornoLectura&);
Lectura<nerith::Canal> leer_canal(const json::Valor& v, const EntornoLectura& entorno);

using Texto = Tipado<std::string, leer_texto>;
using Booleano = Tipado<bool, leer_booleano>;
// A number written without fraction or exponent, in the signed 64-bit range.
using Entero = Tipado<std::int64_t, leer_entero>;
// A number written without fraction or exponent, from 0 to 2^64-1.
using Cuenta = Tipado<std::uint64_t, leer_cuenta>;
// Any number, with or without fraction.
using Numero = Tipado<double, leer_numero>;
// An array whose every element is an integer from 0 to 255.
using Octetos = Tipado<std::vector<std::uint8_t>, leer_octetos>;
// Any JSON value, null included; the key must be present.
using Valor = Tipado<json::Valor, leer_valor>;
// A channel to the web view that made the call, from its text form; its index starts at 0.
using Canal = Tipado<nerith::Canal, leer_canal>;

// An array whose every element fits the kind `K`, in array order.
template <class K>
struct Lista {
  std::string_view clave;
  using Tipo = std::vector<typename K::Tipo>;
  static constexpr bool opcional = false;
  static Lectura<Tipo> leer(const json::Valor& v, const EntornoLectura& entorno) {
    if (!v.is_array()) return std::unexpected(tipo_invalido(v, "a sequence"));
    Tipo lista;
    lista.reserve(v.size());
    for (const auto& e : v) {
      auto r = K::leer(e, entorno);
      if (!r) return std::unexpected(std::move(r.error()));
      lista.push_back(std::move(*r));
    }
    return lista;
  }
};

// The key absent or null means absent; anything else must fit the kind `K`.
template <class K>
struct Opcional {
  std::string_view clave;
  using Interior = K;
  using Tipo = std::optional<typename K::Tipo>;
  static constexpr bool opcional = true;
  static Lectura<Tipo> leer(const json::Valor& v, const EntornoLectura& entorno) {
    if (v.is_null()) return Tipo{};
    auto r = K::leer(v, entorno);
    if (!r) return std::unexpected(std::move(r.error()));
    return Tipo{std::move(*r)};
  }
};

using Textos = Lista<Texto>;  // a list of texts
using TextoOpcional = Opcional<Texto>;
using ValorOpcional = Opcional<Valor>;

template <class R>
struct Registro {
  std::string_view clave;
  using Tipo = R;
  static constexpr bool opcional = false;
  static Lectura<Tipo> leer(const json::Valor& v, const EntornoLectura& entorno);
};

// What a kind accepts, in the words of the command index: "text", "opt text", "integer", "count",
// "number", "boolean", "byte list", "list of texts", "JSON value", "opt JSON value", "channel",
// "record Coleccion".
template <class K>
std::string describir() {
  if constexpr (std::is_same_v<K, Texto>) return "text";
  else if constexpr (std::is_same_v<K, Booleano>) return "boolean";
  else if constexpr (std::is_same_v<K, Entero>) return "integer";
  else if constexpr (std::is_same_v<K, Cuenta>) return "count";
  else if constexpr (std::is_same_v<K, Numero>) return "number";
  else if constexpr (std::is_same_v<K, Octetos>) return "byte list";
  else if constexpr (std::is_same_v<K, Valor>) return "JSON value";
  else if constexpr (std::is_same_v<K, Canal>) return "channel";
  else if constexpr (std::is_same_v<K, Textos>) return "list of texts";
  else if constexpr (requires { typename K::Interior; }) return "opt " + describir<typename K::Interior>();
  else return "record " + std::string(K::Tipo::nombre_registro);
}

}  // namespace arg

namespace detalle {

template <class K>
Lectura<typename K::Tipo> leer_miembro(const K& kind, const json::Valor& registro, std::size_t posicion,
                                       const EntornoLectura& entorno) {
  const json::Valor* v = nullptr;
  if (registro.is_array()) {
    v = &registro[posicion];
  } else if (const auto it = registro.find(kind.clave); it != registro.end()) {
    v = &*it;
  }
  if (!v) {
    if constexpr (K::opcional) return typename K::Tipo{};
    return std::unexpected(FalloLectura{tolm::json::missing_field(kind.clave)});
  }
  return K::leer(*v, entorno);
}

template <class R, std::size_t... I>
Lectura<R> leer_registro(const json::Valor& v, const EntornoLectura& entorno, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  const std::string nombre(R::nombre_registro);
  if (v.is_array() && v.size() != n) {
    return std::unexpected(
        FalloLectura{fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), nombre, n)});
  }
  if (!v.is_array() && !v.is_object()) return std::unexpected(tipo_invalido(v, "struct " + nombre));
  // A member named twice is refused, not taken from its last naming; members the record lacks may repeat.
  if (v.is_object() && entorno.repetidos) {
    for (const auto& clave : entorno.repetidos->de(v)) {
      if (((std::get<I>(R::miembros).clave == clave) || ...)) {
        return std::unexpected(FalloLectura{tolm::json::duplicate_field(clave)});
      }
    }
  }
  std::tuple<std::optional<typename std::tuple_element_t<I, std::decay_t<decltype(R::miembros)>>::Tipo>...>
      valores;
  std::optional<FalloLectura> fallo;
  const auto uno = [&](const auto& kind, auto& destino, std::size_t posicion) {
    auto r = leer_miembro(kind, v, posicion, entorno);
    if (!r) {
      fallo = std::move(r.error());
      return false;
    }
    destino.emplace(std::move(*r));
    return true;
  };
  if (!(uno(std::get<I>(R::miembros), std::get<I>(valores), I) && ...)) return std::unexpected(std::move(*fallo));
  return R{std::move(*std::get<I>(valores))...};
}

}  // namespace detalle

template <class R>
Lectura<R> arg::Registro<R>::leer(const json::Valor& v, const EntornoLectura& entorno) {
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(R::miembros)>>;
  return detalle::leer_registro<R>(v, entorno, std::make_index_sequence<n>{});
}

// The argument object of one call, as the command task reads it.
struct Argumentos {
  std::string_view comando;
  // The decoded argument value, or the reader's description when the call's argument text is not JSON; null
  // for a command that reads its argument text itself (`TablaComandos::registrar_tarea_de_texto`).
  const std::expected<json::Valor, std::string>* valor = nullptr;
  EntornoLectura entorno;
  // The call's argument text as the page sent it (empty when the caller gives only `valor`).
  std::string_view texto = {};
};

// The refusal texts of the bridge.
std::string texto_args_invalidos(std::string_view clave, std::string_view comando, std::string_view detalle);
std::string texto_falta_clave(std::string_view comando, std::string_view clave);

// Decodes the argument of kind `kind` from the call; fails with the whole refusal message.
template <class K>
std::expected<typename K::Tipo, std::string> leer_argumento(const K& kind, const Argumentos& a) {
  if (!a.valor || !*a.valor) {
    const std::string detalle = a.valor ? a.valor->error() : std::string("no arguments");
    return std::unexpected(texto_args_invalidos(kind.clave, a.comando, detalle));
  }
  const json::Valor& objeto = **a.valor;
  const json::Valor* v = nullptr;
  if (objeto.is_object()) {
    if (const auto it = objeto.find(kind.clave); it != objeto.end()) v = &*it;
  }
  if (!v) {
    if constexpr (K::opcional) return typename K::Tipo{};
    return std::unexpected(
        texto_args_invalidos(kind.clave, a.comando, texto_falta_clave(a.comando, kind.clave)));
  }
  auto r = K::leer(*v, a.entorno);
  if (!r) {
    if (r.error().completo) return std::unexpected(std::move(r.error().texto));
    return std::unexpected(texto_args_invalidos(kind.clave, a.comando, r.error().texto));
  }
  return std::move(*r);
}

}  // namespace nerith
