// The search and ask panels in the real program's window, in test mode: a generated document is imported as
// a stored copy into a temporary data directory (never the user's), the program's own command table serves
// it, and the real page searches a word of its first page through the search panel (the hits list their
// citations and open the reader at their anchors) and asks the test engine a question through the ask panel
// (the answer streams in and keeps one claim). The page reports through the test hook; the shell's
// watchdog (TOLM_PRUEBA_VENTANA) ends a run that hangs. Built only with the tests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

int main() {
  // Test mode: the window asks for it in its address and `iniciar` grants it only with this variable.
  ::setenv("TOLM_PRUEBAS", "1", 1);
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-paneles-ventana-{}", ::getpid());
  // Six pages without vectors: the ask panel's hybrid search goes lexical.
  tolm::docgen::Options opciones;
  opciones.units = 6;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento");
  if (!id) return 1;

  return prueba::ejecutar_pedido(raiz, "paneles", json::Valor{{"id", *id}});
}
