/*
 * Answers the page's requests to read, save, copy and write files by calling the core and turning
 * its result into a command answer. Each body moves a failure out whole, so what it carries
 * reaches the page, and otherwise answers null or the text read. `registrar_anotaciones` binds the
 * bodies to command names and argument descriptors, sharing one `Estado` among those that need it.
 */
#include "comandos/anotaciones.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "json_puente.h"
#include "nucleo/anotaciones.h"
#include "nucleo/ficheros.h"
#include "rutas_texto.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

}  // namespace

Resultado cuerpo_leer_anotaciones(Estado& estado, std::string_view id) {
  auto texto = leer_anotaciones(estado, id);
  if (!texto) return std::unexpected(std::move(texto.error()));
  if (!*texto) return json::Valor();
  // The text is wrapped unparsed: a file holding {} reaches the page as a string of two
  // characters.
  return json::Valor(std::move(**texto));
}

Resultado cuerpo_guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                              bool apartar) {
  auto guardado = guardar_anotaciones(estado, id, json, apartar);
  if (!guardado) return std::unexpected(std::move(guardado.error()));
  return nada();
}

Resultado cuerpo_copiar_fichero(Estado& estado, std::string_view id, std::string_view destino) {
  auto copiado = copiar_documento(estado, id, ruta_de_texto(destino));
  if (!copiado) return std::unexpected(std::move(copiado.error()));
  return nada();
}

Resultado cuerpo_escribir_fichero(std::string_view ruta, const std::vector<std::uint8_t>& datos) {
  const fs::path destino = ruta_de_texto(ruta);
  // The view borrows the bytes of `datos` without a copy, and its explicit size carries NUL bytes
  // through.
  auto escrito = escribir_directo(destino, std::string_view(reinterpret_cast<const char*>(datos.data()), datos.size()));
  if (!escrito) return std::unexpected(std::move(escrito.error().con("accion", "guardar").con("ruta", ruta_mostrada(destino))));
  return nada();
}

void registrar_anotaciones(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  // The lambda keeps its own `shared_ptr`, so the state lives as long as the registered command.
  tabla.registrar(
      "leer_anotaciones", [estado](const std::string& id) { return cuerpo_leer_anotaciones(*estado, id); },
      arg::Texto{"id"});
  tabla.registrar(
      "guardar_anotaciones",
      [estado](const std::string& id, const std::string& json, const std::optional<bool>& apartar) {
        // A call without `apartar` saves as if it had sent false.
        return cuerpo_guardar_anotaciones(*estado, id, json, apartar.value_or(false));
      },
      arg::Texto{"id"}, arg::Texto{"json"}, arg::Opcional<arg::Booleano>{"apartar"});
  tabla.registrar(
      "copiar_fichero",
      [estado](const std::string& id, const std::string& destino) { return cuerpo_copiar_fichero(*estado, id, destino); },
      arg::Texto{"id"}, arg::Texto{"destino"});
  tabla.registrar(
      "escribir_fichero",
      [](const std::string& ruta, const std::vector<std::uint8_t>& datos) {
        return cuerpo_escribir_fichero(ruta, datos);
      },
      arg::Texto{"ruta"}, arg::Octetos{"datos"});
}

}  // namespace nerith
