/*
 * Turns the library's entries and collections into JSON text and back. Reading starts in
 * leer_lista: leer_arreglo parses the whole text and refuses repeated members, then a reader for
 * the record's type fetches each member through Objeto and stores it with tomar. The first failure
 * ends the read and travels up as text, gaining a prefix at each level, so that it ends up as the
 * element's index, the member's name and the reason. Writing builds one object per record and lays
 * out the array in texto_lista. No state outlives a call.
 */
#include "nucleo/biblioteca_json.h"

#include <fmt/core.h>

#include <optional>
#include <set>

#include "rutas_texto.h"

namespace nerith {
namespace {

namespace tf = tolm::format;

// Either the value or the text of what went wrong; the text gets its place (member, element) from
// the callers.
template <class T>
using Leido = std::expected<T, std::string>;

// Returns the bare unexpected, which converts to a Leido of any type, so that one helper serves
// every reader here.
std::unexpected<std::string> tipo_invalido(const Json& v, std::string_view esperado) {
  return std::unexpected(tolm::json::invalid_type(v, esperado));
}

// A record's object, read member by member; each failure names the member.
class Objeto {
 public:
  explicit Objeto(const Json& valor) : valor_(valor) {}

  // The member, or nullptr when it is missing or null.
  const Json* presente(std::string_view clave) const {
    const Json* v = tf::json_find(valor_, clave);
    return v && !v->is_null() ? v : nullptr;
  }

  Leido<std::string> texto(std::string_view clave) const {
    const Json* v = tf::json_find(valor_, clave);
    // Only an absent member counts as missing; a null one is found, and fails below as a value of
    // the wrong type.
    if (!v) return faltante(clave);
    if (const auto* s = tf::json_to_string(*v)) return *s;
    return en(clave, tipo_invalido(*v, "a string"));
  }

  Leido<std::optional<std::string>> texto_opcional(std::string_view clave) const {
    const Json* v = presente(clave);
    // An absent value is a success here: the result holds an empty optional, which tomar then
    // stores like any other value.
    if (!v) return std::nullopt;
    if (const auto* s = tf::json_to_string(*v)) return *s;
    return en(clave, tipo_invalido(*v, "a string"));
  }

  Leido<bool> booleano(std::string_view clave) const {
    const Json* v = tf::json_find(valor_, clave);
    if (!v) return faltante(clave);
    if (v->is_boolean()) return v->get<bool>();
    return en(clave, tipo_invalido(*v, "a boolean"));
  }

  Leido<std::int64_t> entero(std::string_view clave) const {
    const Json* v = tf::json_find(valor_, clave);
    if (!v) return faltante(clave);
    return i64(clave, *v);
  }

  Leido<std::optional<std::int64_t>> entero_opcional(std::string_view clave) const {
    const Json* v = presente(clave);
    if (!v) return std::nullopt;
    return i64(clave, *v);
  }

  Leido<std::uint64_t> cuenta(std::string_view clave) const {
    const Json* v = tf::json_find(valor_, clave);
    if (!v) return faltante(clave);
    // Two failures are kept apart: 5.0 or "5" is not an integer and fails by type, while -1 is one
    // but does not fit u64 and fails by value.
    if (!tf::json_is_integer(*v)) return en(clave, tipo_invalido(*v, "u64"));
    if (auto n = tf::json_to_u64(*v)) return *n;
    return en(clave, std::unexpected(tolm::json::invalid_value(*v, "u64")));
  }

  Leido<std::vector<std::string>> textos(std::string_view clave) const {
    const Json* v = tf::json_find(valor_, clave);
    if (!v) return faltante(clave);
    if (!v->is_array()) return en(clave, tipo_invalido(*v, "a sequence"));
    std::vector<std::string> lista;
    lista.reserve(v->size());
    for (const auto& e : *v) {
      const auto* s = tf::json_to_string(e);
      // One bad element fails the whole member; the text names the member, not the element's
      // position in it.
      if (!s) return en(clave, tipo_invalido(e, "a string"));
      lista.push_back(*s);
    }
    return lista;
  }

 private:
  static std::unexpected<std::string> faltante(std::string_view clave) {
    return std::unexpected(tolm::json::missing_field(clave));
  }
  // Puts the member's name before the reason. Nested readers add theirs in turn, so a bad `nodo`
  // inside `fichero` reads "`fichero`: `nodo`: ...".
  static std::unexpected<std::string> en(std::string_view clave, std::unexpected<std::string> e) {
    return std::unexpected(fmt::format("`{}`: {}", clave, e.error()));
  }
  static Leido<std::int64_t> i64(std::string_view clave, const Json& v) {
    if (!tf::json_is_integer(v)) return en(clave, tipo_invalido(v, "i64"));
    if (auto n = tf::json_to_i64(v)) return *n;
    return en(clave, std::unexpected(tolm::json::invalid_value(v, "i64")));
  }

  // A reference, not a copy: the value must outlive this object. The readers below keep to that by
  // making it a local over their own parameter.
  const Json& valor_;
};

// Moves a read member into place, or keeps the first failure.
template <class T>
bool tomar(Leido<T>&& leido, T& destino, std::string& error) {
  // The bool lets calls be chained with &&: the first false stops the chain before later members
  // are read, so `error` is written at most once and `destino` keeps its old value on failure.
  if (!leido) {
    error = std::move(leido.error());
    return false;
  }
  destino = std::move(*leido);
  return true;
}

// The identity of an entry's file: an object of its five whole numbers.
Leido<std::optional<tf::FileIdentity>> identidad_de_json(const Json* valor) {
  // No identity is a success with an empty optional, so an entry without the member still reads.
  if (valor == nullptr || valor->is_null()) return std::nullopt;
  if (!valor->is_object()) return tipo_invalido(*valor, "struct FileIdentity");
  const Objeto o(*valor);
  tf::FileIdentity f;
  std::string error;
  if (!(tomar(o.cuenta("dispositivo"), f.device, error) && tomar(o.cuenta("nodo"), f.inode, error) &&
        tomar(o.entero("bytes"), f.size, error) && tomar(o.entero("modificado_ns"), f.modified_ns, error) &&
        tomar(o.entero("cambiado_ns"), f.changed_ns, error))) {
    return std::unexpected(std::move(error));
  }
  return f;
}

// Parses a file's text as one JSON value, noting a member given twice in an element of the outer array
// (the parser itself would keep the last one silently).
Leido<Json> leer_arreglo(std::string_view texto) {
  // One entry per open array or object: the member names of an object, nothing for an array.
  std::vector<std::optional<std::set<std::string, std::less<>>>> pila;
  // Only the first repeat is kept, and parsing goes on after it.
  std::optional<std::string> repetida;
  std::size_t elementos = 0;  // values begun inside the outer array
  const auto observar = [&](int, Json::parse_event_t evento, Json& v) {
    // A stack of one means that only the outermost container is open, so the value now beginning
    // is one of its own. This must run before the switch below, where object_start or array_start
    // would already have raised the size to 2.
    if (pila.size() == 1 && (evento == Json::parse_event_t::object_start ||
                             evento == Json::parse_event_t::array_start || evento == Json::parse_event_t::value)) {
      ++elementos;
    }
    switch (evento) {
      case Json::parse_event_t::object_start:
        // An empty set, ready for names; the plain emplace_back for an array adds a nullopt
        // instead, since arrays have no member names.
        pila.emplace_back(std::in_place);
        break;
      case Json::parse_event_t::array_start:
        pila.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!pila.empty()) pila.pop_back();
        break;
      case Json::parse_event_t::key:
        // Size 2 with a set on top is an object directly inside the outermost container: a record.
        // For [{"id":"a","id":"b"}] the second "id" does not insert, `elementos` is 1, and the
        // text names element 0. Opening that object has already been counted, so the subtraction
        // cannot wrap. Objects nested deeper sit at size 3 or more and are not checked.
        if (pila.size() == 2 && pila.back() && !repetida) {
          const auto* clave = v.get_ptr<const std::string*>();
          if (clave && !pila.back()->insert(*clave).second) {
            repetida = fmt::format("element {}: {}", elementos - 1, tolm::json::duplicate_field(*clave));
          }
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    // True keeps the value just parsed; false would make the parser drop it from the result.
    return true;
  };
  auto leido = tolm::json::parse(texto, tf::json_max_depth, observar);
  // The order of these checks decides which failure is told: broken syntax first, then a repeated
  // member, then a text that is not an array.
  if (!leido) return std::unexpected(std::move(leido.error().text));
  Json valor = std::move(*leido);
  if (repetida) return std::unexpected(std::move(*repetida));
  if (!valor.is_array()) return tipo_invalido(valor, "a sequence");
  return valor;
}

template <class T, class Leer>
Leido<std::vector<T>> leer_lista(std::string_view texto, Leer leer) {
  auto arreglo = leer_arreglo(texto);
  if (!arreglo) return std::unexpected(std::move(arreglo.error()));
  std::vector<T> lista;
  lista.reserve(arreglo->size());
  for (std::size_t i = 0; i < arreglo->size(); ++i) {
    auto registro = leer((*arreglo)[i]);
    // Counted from zero, as in leer_arreglo, so both kinds of failure point at an element in the
    // same way.
    if (!registro) return std::unexpected(fmt::format("element {}: {}", i, registro.error()));
    lista.push_back(std::move(*registro));
  }
  return lista;
}

template <class T, class AJson>
std::string texto_lista(const std::vector<T>& lista, const AJson& a_json_de) {
  // Made an array from the start: a default Json is null, and an empty list would be written as
  // "null" instead of "[]".
  Json arreglo = Json::array();
  for (const auto& r : lista) arreglo.push_back(a_json_de(r));
  return tf::json_indented(arreglo, 2);
}

}  // namespace

Json a_json(const Entrada& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["source_sha256"] = e.source_sha256;
  o["nombre"] = e.nombre;
  o["titulo"] = e.titulo;
  o["autores"] = e.autores;
  o["anio"] = e.anio ? tf::json_integer(*e.anio) : Json(nullptr);
  o["tipo"] = e.tipo;
  o["version"] = e.version;
  o["legacy"] = e.legacy;
  o["unidades"] = tf::json_integer(e.unidades);
  o["bytes"] = e.bytes;
  o["espacios"] = Json(e.espacios);
  // JSON holds UTF-8 only: a path of other bytes is written as an address that keeps them.
  if (e.ruta) o["ruta"] = texto_de_ruta(*e.ruta);
  o["anadido"] = e.anadido;
  if (e.abierto) o["abierto"] = *e.abierto;
  if (e.ultimaUnidad) o["ultimaUnidad"] = tf::json_integer(*e.ultimaUnidad);
  if (e.miniatura) o["miniatura"] = *e.miniatura;
  return o;
}

Json a_json_guardada(const Entrada& e) {
  // Built on the page's form, so a member added there reaches the file too; `fichero` is added
  // after the rest.
  Json o = a_json(e);
  if (e.fichero) {
    Json f = Json::object();
    f["dispositivo"] = e.fichero->device;
    f["nodo"] = e.fichero->inode;
    f["bytes"] = tf::json_integer(e.fichero->size);
    f["modificado_ns"] = tf::json_integer(e.fichero->modified_ns);
    f["cambiado_ns"] = tf::json_integer(e.fichero->changed_ns);
    o["fichero"] = std::move(f);
  }
  return o;
}

Json a_json(const Coleccion& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["nombre"] = c.nombre;
  o["items"] = Json(c.items);
  return o;
}

std::expected<Entrada, std::string> entrada_de_json(const Json& valor) {
  if (!valor.is_object()) return tipo_invalido(valor, "struct Entrada");
  const Objeto o(valor);
  Entrada e;
  std::string error;
  // Evaluation stops at the first member that fails, so `error` tells of the earliest one in this
  // order, whatever the order in the text. A new required member added here makes every file
  // written without it fail to read.
  const bool bien = tomar(o.texto("id"), e.id, error) && tomar(o.texto("source_sha256"), e.source_sha256, error) &&
                    tomar(o.texto("nombre"), e.nombre, error) && tomar(o.texto("titulo"), e.titulo, error) &&
                    tomar(o.texto("autores"), e.autores, error) && tomar(o.entero_opcional("anio"), e.anio, error) &&
                    tomar(o.texto("tipo"), e.tipo, error) && tomar(o.texto("version"), e.version, error) &&
                    tomar(o.booleano("legacy"), e.legacy, error) && tomar(o.entero("unidades"), e.unidades, error) &&
                    tomar(o.cuenta("bytes"), e.bytes, error) && tomar(o.textos("espacios"), e.espacios, error) &&
                    tomar(o.texto_opcional("ruta"), e.ruta, error) && tomar(o.texto("anadido"), e.anadido, error) &&
                    tomar(o.texto_opcional("abierto"), e.abierto, error) &&
                    tomar(o.entero_opcional("ultimaUnidad"), e.ultimaUnidad, error) &&
                    tomar(o.texto_opcional("miniatura"), e.miniatura, error);
  if (!bien) return std::unexpected(std::move(error));
  // Read apart from the chain because it is an object with members of its own, whose failures need
  // the `fichero` prefix.
  auto fichero = identidad_de_json(tf::json_find(valor, "fichero"));
  if (!fichero) return std::unexpected(fmt::format("`fichero`: {}", fichero.error()));
  e.fichero = *fichero;
  // Until here `ruta` holds the JSON text; from here on it holds the path's own bytes, which
  // a_json turns back into text with texto_de_ruta.
  if (e.ruta) e.ruta = ruta_de_texto(*e.ruta).native();
  return e;
}

std::expected<Coleccion, std::string> coleccion_de_json(const Json& valor) {
  if (!valor.is_object()) return tipo_invalido(valor, "struct Coleccion");
  const Objeto o(valor);
  Coleccion c;
  std::string error;
  if (!(tomar(o.texto("id"), c.id, error) && tomar(o.texto("nombre"), c.nombre, error) &&
        tomar(o.textos("items"), c.items, error))) {
    return std::unexpected(std::move(error));
  }
  return c;
}

std::string texto_entradas(const std::vector<Entrada>& entradas) {
  // The stored form, not the page's: with a_json here the files' identities would be lost at each
  // save.
  return texto_lista(entradas, [](const Entrada& e) { return a_json_guardada(e); });
}
std::string texto_colecciones(const std::vector<Coleccion>& colecciones) {
  // a_json is overloaded, so its bare name could not be passed as the template argument; the
  // lambda picks the overload.
  return texto_lista(colecciones, [](const Coleccion& c) { return a_json(c); });
}

std::expected<std::vector<Entrada>, std::string> leer_entradas(std::string_view texto) {
  return leer_lista<Entrada>(texto, entrada_de_json);
}

std::expected<std::vector<Coleccion>, std::string> leer_colecciones(std::string_view texto) {
  return leer_lista<Coleccion>(texto, coleccion_de_json);
}

}  // namespace nerith
