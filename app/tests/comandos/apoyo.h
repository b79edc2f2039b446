#pragma once
// What the command tests share: a data directory in a temporary folder, library entries for generated
// documents, and calling a registered command as the bridge would.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "comandos/registro.h"
#include "nucleo/apoyo.h"
#include "tolm/docgen/docgen.h"

namespace nerith::prueba {

// A fresh data directory with its `Estado` and the real command table; the folder is removed at the end.
class Entorno : public RaizPrueba {
 public:
  Entorno() : RaizPrueba("nerith-comandos-") { registrar_comandos(tabla, estado); }

  // Writes a generated document to <raiz>/<nombre> and adds it to the library, kept in place; answers
  // its entry id (the file's SHA-256).
  std::string anadir(const tolm::docgen::Options& opciones, std::string_view nombre = "doc.tolm") {
    return anadir_fichero(generar(opciones, nombre));
  }

  // Calls a registered command with its argument object as JSON text, as the bridge would.
  Contestacion invocar(std::string_view nombre, std::string_view argumentos) const {
    const Tarea* tarea = tabla.buscar(nombre);
    if (!tarea) return std::unexpected("Command " + std::string(nombre) + " not found");
    if (tabla.lee_su_texto(nombre)) return (*tarea)(Argumentos{nombre, nullptr, {}, argumentos}).resultado;
    const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
    return (*tarea)(Argumentos{nombre, &valor, {}, argumentos}).resultado;
  }

  TablaComandos tabla;
};

// A command's answer as JSON text, or "rechazo: " and its refusal.
inline std::string texto(const Contestacion& r) { return r ? json::escribir(*r) : "rechazo: " + r.error(); }
// A body's answer as JSON text, or "rechazo: " and its failure's text.
inline std::string texto(const Resultado& r) { return r ? json::escribir(*r) : "rechazo: " + r.error().mensaje; }

// The keys of a JSON object, in its order.
inline std::vector<std::string> claves(const json::Valor& objeto) {
  std::vector<std::string> c;
  for (const auto& [clave, valor] : objeto.items()) c.push_back(clave);
  return c;
}

}  // namespace nerith::prueba
