#include "ventana/json_puente.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>

namespace nerith::json {

namespace {

// Thrown by the parser's callback on the first array or object past the limit: the parse stops there.
struct DemasiadoHondo {};

// Refuses a container that opens past the limit. The parser itself keeps its nesting on the heap, but copying,
// comparing, writing and destroying a value recurse once per level: a deep enough text would overflow the
// stack of whoever touches the value.
void comprobar_hondura(int nivel, Valor::parse_event_t evento) {
  // `nivel` counts the containers already open around the one that starts.
  if ((evento == Valor::parse_event_t::object_start || evento == Valor::parse_event_t::array_start) &&
      nivel >= static_cast<int>(kProfundidadMaxima)) {
    throw DemasiadoHondo{};
  }
}

std::expected<Valor, std::string> leer_con(std::string_view texto, const Valor::parser_callback_t& hondura) {
  try {
    return Valor::parse(texto.begin(), texto.end(), hondura);
  } catch (const DemasiadoHondo&) {
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", kProfundidadMaxima));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<Valor, std::string> leer(std::string_view texto) {
  return leer_con(texto, [](int nivel, Valor::parse_event_t evento, Valor&) {
    comprobar_hondura(nivel, evento);
    return true;
  });
}

std::expected<Valor, std::string> leer_desviando(std::string_view texto, std::string_view clave, Desvio& desvio) {
  using E = Valor::parse_event_t;
  // Where the reader stands: `nivel` counts the containers open around an event, so the top-level object's
  // members come at 1 and the elements of the member's array at 2. `tras_clave`: the next value at level 1
  // is the member's; `dentro`: the member's array is being read.
  bool tras_clave = false;
  bool dentro = false;
  return leer_con(texto, [&](int nivel, E evento, Valor& valor) {
    comprobar_hondura(nivel, evento);
    const bool elemento = dentro && nivel == 2;
    switch (evento) {
      case E::key:
        if (nivel == 1) tras_clave = valor.is_string() && valor.get_ref<const std::string&>() == clave;
        return true;
      case E::array_start:
      case E::object_start:
        if (elemento) {
          // Skipped whole: only its kind matters to the element's reader.
          desvio.elemento(evento == E::array_start ? Valor::array() : Valor::object());
          return false;
        }
        if (evento == E::array_start && nivel == 1 && tras_clave) {
          dentro = true;
          desvio.empezar();
        }
        if (nivel == 1) tras_clave = false;
        return true;
      case E::value:
        if (elemento) {
          desvio.elemento(valor);
          return false;
        }
        if (nivel == 1) tras_clave = false;
        return true;
      case E::array_end:
        if (dentro && nivel == 1) dentro = false;
        return true;
      case E::object_end:
        return true;
    }
    return true;
  });
}

std::string escribir(const Valor& valor) {
  try {
    return valor.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only allocation can fail here; an answer must still be given.
    return "null";
  }
}

std::string cadena(std::string_view texto) { return escribir(Valor(std::string(texto))); }

std::string texto_decimal(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  const auto [fin, error] = std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, error == std::errc{} ? fin : buf);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string describir(const Valor& valor) {
  switch (valor.type()) {
    case Valor::value_t::null:
      return "null";
    case Valor::value_t::boolean:
      return fmt::format("boolean `{}`", valor.get<bool>() ? "true" : "false");
    case Valor::value_t::number_integer:
      return fmt::format("integer `{}`", valor.get<std::int64_t>());
    case Valor::value_t::number_unsigned:
      return fmt::format("integer `{}`", valor.get<std::uint64_t>());
    case Valor::value_t::number_float:
      return fmt::format("floating point `{}`", texto_decimal(valor.get<double>()));
    case Valor::value_t::string:
      return fmt::format("string {}", escribir(valor));
    case Valor::value_t::array:
      return "sequence";
    case Valor::value_t::object:
      return "map";
    case Valor::value_t::binary:
    case Valor::value_t::discarded:
      break;
  }
  return "unit value";
}

}  // namespace nerith::json
