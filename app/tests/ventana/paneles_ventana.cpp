// The search and ask panels in the real program's window, in test mode: a generated document is imported as
// a stored copy into a temporary data directory (never the user's), the program's own command table serves
// it, and the real page searches a word of its first page through the search panel (the hits list their
// citations and open the reader at their anchors) and asks the test engine a question through the ask panel
// (the answer streams in and keeps one claim). The page reports through the test hook; the shell's
// watchdog (TOLM_PRUEBA_VENTANA) ends a run that hangs. Built only with the tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "arranque.h"
#include "comandos/registro.h"
#include "ventana/copia_prueba.h"
#include "ventana/json_puente.h"
#include "ventana/shell.h"

using namespace nerith;
namespace fs = std::filesystem;

int main() {
  // Test mode: the window asks for it in its address and `iniciar` grants it only with this variable.
  ::setenv("TOLM_PRUEBAS", "1", 1);
  const fs::path raiz = prueba::ruta_temporal("nerith-paneles-ventana");
  // Six pages without vectors: the ask panel's hybrid search goes lexical.
  const auto id = prueba::importar_copia(raiz, "nerith-paneles-ventana",
                                         [](const fs::path& ruta) { return prueba::escribir_generado(ruta, 6); });
  if (!id) {
    std::fprintf(stderr, "prueba: no se pudo importar el documento: %s\n", id.error().c_str());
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
            prueba::guion_al_empezar(v, "localStorage.setItem('tolm-nerith:prefs', '{\"idioma\":\"es\"}');"
                                        "localStorage.setItem('tolm-prueba:paneles', " +
                                            json::escribir(json::escribir(pedido)) + ");");
          },
  });
  fs::remove_all(raiz);
  return salida;
}
