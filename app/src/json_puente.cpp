#include "json_puente.h"

namespace nerith::json {

namespace {

std::expected<Valor, std::string> leer_con(std::string_view texto, const tolm::json::ParseObserver& observar) {
  auto valor = tolm::json::parse(texto, kProfundidadMaxima, observar);
  if (!valor) return std::unexpected(std::move(valor.error().text));
  return std::move(*valor);
}

}  // namespace

std::expected<Valor, std::string> leer(std::string_view texto) { return leer_con(texto, nullptr); }

std::expected<Valor, std::string> leer_desviando(std::string_view texto, std::string_view clave, Desvio& desvio) {
  using E = Valor::parse_event_t;
  // Where the reader stands: `nivel` counts the containers open around an event, so the top-level object's
  // members come at 1 and the elements of the member's array at 2. `tras_clave`: the next value at level 1
  // is the member's; `dentro`: the member's array is being read.
  bool tras_clave = false;
  bool dentro = false;
  return leer_con(texto, [&](int nivel, E evento, Valor& valor) {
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
    return tolm::json::write_compact(valor);
  } catch (const std::exception&) {
    // Only allocation can fail here; an answer must still be given.
    return "null";
  }
}

std::string cadena(std::string_view texto) { return escribir(Valor(std::string(texto))); }

std::string describir(const Valor& valor) { return tolm::json::describe(valor); }

}  // namespace nerith::json
