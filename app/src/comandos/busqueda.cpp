/*
 * Runs the page's search and shapes the answer as JSON. The bridge decodes the request into
 * `RegistroBusqueda`, which the registered lambda splits in two: what to search for, and the turn
 * that tells this search from later ones of the same origin. `cuerpo_buscar` hands both to the
 * core, and the result is either refused as superseded or written out by the `a_json` overloads,
 * hits and warnings nested inside.
 */
#include "comandos/busqueda.h"

#include <cmath>

namespace nerith {

namespace {

// The page's search request as the bridge decodes it.
struct RegistroBusqueda {
  std::string ambito;
  std::string consulta;
  std::string modo;
  std::optional<std::uint64_t> limite;
  std::string lengua;
  std::optional<std::string> origen;
  std::optional<std::uint64_t> turno;

  static constexpr std::string_view nombre_registro = "PeticionBusqueda";
  // The descriptors stand in the order of the fields above, so a new field needs its descriptor at
  // the same place. Only `limite`, `origen` and `turno` may be absent.
  static constexpr auto miembros =
      std::make_tuple(arg::Texto{"ambito"}, arg::Texto{"consulta"}, arg::Texto{"modo"},
                      arg::Opcional<arg::Cuenta>{"limite"}, arg::Texto{"lengua"}, arg::TextoOpcional{"origen"},
                      arg::Opcional<arg::Cuenta>{"turno"});
};

}  // namespace

// Every key is written for every hit. A `score` that is NaN or infinite becomes null, since JSON
// has no such numbers, and so does a missing `folio`.
json::Valor a_json(const Acierto& a) {
  return json::Valor{{"fragment_id", a.fragment_id},
                     {"n", a.n},
                     {"score", std::isfinite(a.score) ? json::Valor(a.score) : json::Valor()},
                     {"via", a.via},
                     {"anchor", a.anchor},
                     {"anchor_uri", a.anchor_uri},
                     {"documento", a.documento},
                     {"texto", a.texto},
                     {"contexto", a.contexto},
                     {"unidad_ord", a.unidad_ord},
                     {"folio", a.folio ? json::Valor(*a.folio) : json::Valor()},
                     {"cita", a.cita}};
}

// Unlike a hit's `folio`, a missing `codigo` or an empty `parametros` leaves its key out instead
// of writing null.
json::Valor a_json(const Aviso& aviso) {
  json::Valor v{{"documento", aviso.documento}, {"motivo", aviso.motivo}};
  if (aviso.codigo) v["codigo"] = *aviso.codigo;
  if (!aviso.parametros.empty()) v["parametros"] = parametros_json(aviso.parametros);
  return v;
}

json::Valor a_json(const ResultadoBusqueda& r) {
  json::Valor aciertos = json::Valor::array();
  for (const auto& a : r.aciertos) aciertos.push_back(a_json(a));
  json::Valor avisos = json::Valor::array();
  for (const auto& a : r.avisos) avisos.push_back(a_json(a));
  return json::Valor{{"aciertos", std::move(aciertos)}, {"modo", r.modo}, {"avisos", std::move(avisos)}, {"ms", r.ms}, {"documentos", r.documentos}};
}

ResultadoBusqueda cuerpo_buscar(Estado& estado, const PeticionBusqueda& peticion, const ConexionGemini& gemini,
                                const TurnoBusqueda& turno) {
  return buscar_en_ambito(estado, peticion, gemini, turno);
}

void registrar_busqueda(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar(
      "buscar",
      [estado](RegistroBusqueda& p) -> Resultado {
        // The texts are moved out of `p`, so from here on only `origen` and `turno` may still be
        // read from it.
        const PeticionBusqueda peticion{std::move(p.ambito), std::move(p.consulta), std::move(p.modo), p.limite,
                                        std::move(p.lengua)};
        // A request that names neither gets an empty origin and turn 0.
        const TurnoBusqueda turno{std::move(p.origen).value_or(""), p.turno.value_or(0)};
        ResultadoBusqueda resultado = cuerpo_buscar(*estado, peticion, {}, turno);
        // The page has sent a later search from the same place and no longer waits for this answer.
        if (resultado.superada) return std::unexpected(Fallo(codigo::ocupado, std::string(kBusquedaSuperada)));
        return a_json(resultado);
      },
      arg::Registro<RegistroBusqueda>{"p"});
}

}  // namespace nerith
