/*
 * Keeps the commands in one sorted vector, so insertion and lookup use the same binary search.
 * Both kinds of registration end in one insertion routine, and the lookups by name share one
 * search, differing in what they take from the entry found.
 */
#include "ventana/tabla_comandos.h"

#include <algorithm>

namespace nerith {
namespace {

// Length decides first: "zeta" sorts before "abrir", and bytes count only between names of equal
// length.
bool antes(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

json::Valor parametros_json(const Parametros& parametros) {
  // Starting from an object makes an empty set of parameters `{}` instead of null.
  json::Valor objeto = json::Valor::object();
  for (const auto& [nombre, valor] : parametros) objeto[nombre] = valor;
  return objeto;
}

void TablaComandos::registrar_tarea(std::string nombre, Tarea tarea, std::vector<std::string> firma) {
  anadir(Comando{std::move(nombre), std::move(tarea), std::move(firma)});
}

void TablaComandos::registrar_tarea_de_texto(std::string nombre, Tarea tarea, std::vector<std::string> firma) {
  anadir(Comando{std::move(nombre), std::move(tarea), std::move(firma), true});
}

void TablaComandos::anadir(Comando comando) {
  std::string& nombre = comando.nombre;
  const auto it = std::lower_bound(comandos_.begin(), comandos_.end(), nombre,
                                   [](const Comando& c, std::string_view n) { return antes(c.nombre, n); });
  // A repeated name is only noted; the newcomer's task and signature are dropped.
  if (it != comandos_.end() && it->nombre == nombre) {
    repetidos_.push_back(std::move(nombre));
    return;
  }
  // Inserting at the search position keeps the order, but invalidates pointers that earlier
  // lookups returned.
  comandos_.insert(it, std::move(comando));
}

const TablaComandos::Comando* TablaComandos::hallar(std::string_view nombre) const {
  const auto it = std::lower_bound(comandos_.begin(), comandos_.end(), nombre,
                                   [](const Comando& c, std::string_view n) { return antes(c.nombre, n); });
  // The search gives the first name not before `nombre`, which may be a different one.
  if (it == comandos_.end() || it->nombre != nombre) return nullptr;
  return &*it;
}

const Tarea* TablaComandos::buscar(std::string_view nombre) const {
  const Comando* c = hallar(nombre);
  return c ? &c->tarea : nullptr;
}

bool TablaComandos::lee_su_texto(std::string_view nombre) const {
  const Comando* c = hallar(nombre);
  return c && c->lee_su_texto;
}

const std::vector<std::string>* TablaComandos::firma(std::string_view nombre) const {
  const Comando* c = hallar(nombre);
  return c ? &c->firma : nullptr;
}

std::vector<std::string> TablaComandos::nombres() const {
  std::vector<std::string> n;
  n.reserve(comandos_.size());
  for (const auto& c : comandos_) n.push_back(c.nombre);
  return n;
}

}  // namespace nerith
