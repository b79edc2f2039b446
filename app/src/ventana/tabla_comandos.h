#pragma once
// The name table of the application's commands. Each command is a task that decodes its named arguments
// in order (the first that fails refuses the call and the body does not run), runs the body, closes the
// call's channels and hands back the outcome. Registration happens before the shell starts; lookups are
// then thread-safe.
//
//   tabla.registrar("recordar_posicion",
//                   [](const std::string& id, std::int64_t ord) -> Resultado { ... },
//                   arg::Texto{"id"}, arg::Entero{"ord"});
//
// The body receives each decoded argument as an lvalue (take it by const reference, by reference to move
// out of it, or by value); a channel argument arrives as `Canal&`.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fallo.h"
#include "json_puente.h"
#include "ventana/argumentos.h"

namespace nerith {

// A body's outcome: the result value (null for a body that returns nothing) or its failure, which rejects
// the page's promise with the failure's text, code and parameters. A failure always has its code (`Fallo`).
using Resultado = std::expected<json::Valor, Fallo>;

inline Resultado nada() { return json::Valor(); }

// What the page is answered: the value, or the text its promise is rejected with.
using Contestacion = std::expected<json::Valor, std::string>;

// A command task's outcome and the channels that the task closed (their end marks are already posted).
struct Desenlace {
  Contestacion resultado;
  std::vector<std::uint32_t> canales;
  // With a failed `resultado`: the body's failure's code and parameters; the code is empty only for the
  // shell's own refusal of the call's arguments ("invalid args…"), which rejects with the text alone.
  std::string codigo = {};
  Parametros parametros = {};
};

// A failure's parameters as the page reads them, wherever a failure is answered (a rejection, a file of an
// import, a document of a search): one JSON object, each parameter a text member.
json::Valor parametros_json(const Parametros& parametros);

using Tarea = std::function<Desenlace(const Argumentos&)>;

class TablaComandos {
 public:
  // Adds a command. `cuerpo` is called with one decoded value per kind, in the order given. A name
  // registered twice keeps its first task.
  template <class Cuerpo, class... Kinds>
  void registrar(std::string nombre, Cuerpo cuerpo, Kinds... kinds);

  // Adds a command given as a ready task (decodes its own arguments). `firma` lists its arguments as
  // "key kind" texts, in decoding order (see `arg::describir`).
  void registrar_tarea(std::string nombre, Tarea tarea, std::vector<std::string> firma = {});
  // Adds a ready task that reads the call's argument text itself (`Argumentos::texto`): the bridge decodes no
  // value for it (`Argumentos::valor` is null), for an argument too large to be held as a decoded value.
  void registrar_tarea_de_texto(std::string nombre, Tarea tarea, std::vector<std::string> firma);

  // The task of a name, matched exactly (every byte and letter case count); null when no command has it.
  const Tarea* buscar(std::string_view nombre) const;
  // True when the command of `nombre` reads its argument text itself (`registrar_tarea_de_texto`).
  bool lee_su_texto(std::string_view nombre) const;

  std::size_t cantidad() const { return comandos_.size(); }

  // The registered names, shortest first, then in byte order.
  std::vector<std::string> nombres() const;
  // The arguments of a command as "key kind" texts in decoding order; null for an unknown name.
  const std::vector<std::string>* firma(std::string_view nombre) const;
  // Names that were registered more than once (each extra registration once), in registration order.
  const std::vector<std::string>& repetidos() const { return repetidos_; }

 private:
  struct Comando {
    std::string nombre;
    Tarea tarea;
    std::vector<std::string> firma;
    bool lee_su_texto = false;
  };
  const Comando* hallar(std::string_view nombre) const;
  void anadir(Comando comando);
  std::vector<Comando> comandos_;  // sorted by name length, then name, so a miss costs few comparisons
  std::vector<std::string> repetidos_;
};

namespace detalle {

inline void asentar(Desenlace& d, Resultado r) {
  if (r) {
    d.resultado = std::move(*r);
    return;
  }
  d.codigo = std::string(r.error().codigo.texto());
  d.parametros = std::move(r.error().parametros);
  d.resultado = std::unexpected(std::move(r.error().mensaje));
}

inline void anotar_canal(const auto&, std::vector<std::uint32_t>&) {}
inline void anotar_canal(Canal& c, std::vector<std::uint32_t>& canales) {
  c.cerrar();
  canales.push_back(c.numero());
}

template <class Cuerpo, class Kinds, std::size_t... I>
Desenlace ejecutar(const Cuerpo& cuerpo, const Kinds& kinds, const Argumentos& a, std::index_sequence<I...>) {
  std::tuple<std::optional<typename std::tuple_element_t<I, Kinds>::Tipo>...> valores;
  std::optional<std::string> fallo;
  [[maybe_unused]] const auto uno = [&](const auto& kind, auto& destino) {
    auto r = leer_argumento(kind, a);
    if (!r) {
      fallo = std::move(r.error());
      return false;
    }
    destino.emplace(std::move(*r));
    return true;
  };
  Desenlace d;
  if ((uno(std::get<I>(kinds), std::get<I>(valores)) && ...)) {
    asentar(d, cuerpo(*std::get<I>(valores)...));
  } else {
    d.resultado = std::unexpected(std::move(*fallo));
  }
  // A channel lives until the body returns; one decoded before a refusal is closed empty.
  [[maybe_unused]] const auto cerrar = [&](auto& v) {
    if (v) anotar_canal(*v, d.canales);
  };
  (cerrar(std::get<I>(valores)), ...);
  return d;
}

}  // namespace detalle

template <class Cuerpo, class... Kinds>
void TablaComandos::registrar(std::string nombre, Cuerpo cuerpo, Kinds... kinds) {
  static_assert(std::is_same_v<std::invoke_result_t<const Cuerpo&, typename Kinds::Tipo&...>, Resultado>,
                "the body must take one value per argument kind and return a Resultado (its failure a Fallo)");
  registrar_tarea(std::move(nombre),
                  [cuerpo = std::move(cuerpo), kinds = std::make_tuple(kinds...)](const Argumentos& a) {
                    return detalle::ejecutar(cuerpo, kinds, a, std::index_sequence_for<Kinds...>{});
                  },
                  {(std::string(kinds.clave) + " " + arg::describir<Kinds>())...});
}

}  // namespace nerith
