#include "json_puente.h"

#include <unordered_map>

namespace nerith::json {

namespace {

std::expected<Valor, std::string> leer_con(std::string_view texto, const tolm::json::ParseObserver& observar) {
  auto valor = tolm::json::parse(texto, kProfundidadMaxima, observar);
  if (!valor) return std::unexpected(std::move(valor.error().text));
  return std::move(*valor);
}

}  // namespace

std::expected<Valor, std::string> leer(std::string_view texto) { return leer_con(texto, nullptr); }

const std::vector<std::string>& Repetidos::de(const Valor& objeto) const {
  static const std::vector<std::string> ninguno;
  if (!raiz_ || !objeto.is_object()) return ninguno;
  for (const auto& [puntero, claves] : objetos_) {
    if (raiz_->contains(puntero) && &raiz_->at(puntero) == &objeto) return claves;
  }
  return ninguno;
}

std::expected<Valor, std::string> leer(std::string_view texto, Repetidos& repetidos) {
  using E = Valor::parse_event_t;
  using Puntero = Valor::json_pointer;
  // The containers open around the event, innermost last. An object: how often it has named each key, the
  // keys named again and the key being read; an array: how many elements it has finished.
  struct Abierto {
    bool objeto = false;
    std::unordered_map<std::string, std::size_t> claves;
    std::vector<std::string> repetidas;
    std::string clave;
    std::size_t elementos = 0;
  };
  std::vector<Abierto> abiertos;
  repetidos.raiz_ = nullptr;
  repetidos.objetos_.clear();
  // Where the innermost open container's current member lies.
  const auto aqui = [&] {
    Puntero p;
    for (const auto& a : abiertos) p = a.objeto ? p / a.clave : p / a.elementos;
    return p;
  };
  const auto acabado = [&] {
    if (!abiertos.empty() && !abiertos.back().objeto) ++abiertos.back().elementos;
  };
  return leer_con(texto, [&](int, E evento, Valor& valor) {
    switch (evento) {
      case E::object_start:
      case E::array_start:
        abiertos.emplace_back().objeto = evento == E::object_start;
        break;
      case E::key: {
        if (abiertos.empty() || !valor.is_string()) break;
        auto& o = abiertos.back();
        o.clave = valor.get_ref<const std::string&>();
        const std::size_t veces = ++o.claves[o.clave];
        if (veces == 1) break;
        if (veces == 2) o.repetidas.push_back(o.clave);
        // The member's earlier value is replaced: notes of objects inside it are of nothing left.
        const Puntero sustituido = aqui();
        std::erase_if(repetidos.objetos_, [&](const auto& n) {
          for (Puntero p = n.first; !p.empty(); p = p.parent_pointer()) {
            if (p == sustituido) return true;
          }
          return false;
        });
        break;
      }
      case E::object_end:
      case E::array_end: {
        if (abiertos.empty()) break;
        auto cerrado = std::move(abiertos.back());
        abiertos.pop_back();
        if (!cerrado.repetidas.empty()) repetidos.objetos_.emplace_back(aqui(), std::move(cerrado.repetidas));
        acabado();
        break;
      }
      case E::value:
        acabado();
        break;
    }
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
