// The search and ask panels in the real program's window, in test mode: a generated document is imported as
// a stored copy into a temporary data directory (never the user's), the program's own command table serves
// it, and the real page searches a word of its first page through the search panel (the hits list their
// citations and open the reader at their anchors) and asks the test engine a question through the ask panel
// (the answer streams in and keeps one claim). The page reports through the test hook; the shell's
// watchdog (TOLM_PRUEBA_VENTANA) ends a run that hangs. Built only with the tests.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "arranque.h"
#include "comandos/registro.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "ventana/json_puente.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// Six pages without vectors: the ask panel's hybrid search goes lexical.
std::string escribir_documento(const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = 6;
  opciones.dims = 0;
  auto escritor = tolm::docgen::build_document(opciones);
  if (!escritor) return escritor.error().message();
  if (auto s = tolm::format::save_to_path(*escritor, ruta); !s) return s.error().message();
  return {};
}

}  // namespace

int main() {
  // Test mode: the window asks for it in its address and `iniciar` grants it only with this variable.
  ::setenv("TOLM_PRUEBAS", "1", 1);
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-paneles-ventana-{}", ::getpid());
  const auto id = prueba::importar_generado(raiz, escribir_documento);
  if (!id) {
    std::fprintf(stderr, "prueba: no se pudo importar el documento: %s\n", id.error().c_str());
    fs::remove_all(raiz);
    return 1;
  }

  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
        if (!estado) return std::unexpected(estado.error());
        registrar_comandos(comandos, *estado);
        recursos = servidor_recursos(*estado);
        return {};
      },
      .antes_de_cargar =
          [&](const Ventana& v) {
            const json::Valor pedido{{"id", *id}};
            const std::string guion = "localStorage.setItem('tolm-nerith:prefs', '{\"idioma\":\"es\"}');"
                                      "localStorage.setItem('tolm-prueba:paneles', " +
                                      json::escribir(json::escribir(pedido)) + ");";
            WebKitUserScript* g = webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(v.contenido, g);
            webkit_user_script_unref(g);
          },
  });
  fs::remove_all(raiz);
  return salida;
}
