#include "ventana/tabla_comandos.h"

#include <algorithm>

namespace nerith {
namespace {

bool antes(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

void TablaComandos::registrar_tarea(std::string nombre, Tarea tarea) {
  const auto it = std::lower_bound(comandos_.begin(), comandos_.end(), nombre,
                                   [](const Comando& c, std::string_view n) { return antes(c.nombre, n); });
  if (it != comandos_.end() && it->nombre == nombre) return;
  comandos_.insert(it, Comando{std::move(nombre), std::move(tarea)});
}

const Tarea* TablaComandos::buscar(std::string_view nombre) const {
  const auto it = std::lower_bound(comandos_.begin(), comandos_.end(), nombre,
                                   [](const Comando& c, std::string_view n) { return antes(c.nombre, n); });
  if (it == comandos_.end() || it->nombre != nombre) return nullptr;
  return &it->tarea;
}

}  // namespace nerith
