// The reader in the real program's window: a generated document is imported as a stored copy into a temporary
// data directory (never the user's), the program's own command table and `tolm` answers serve it, and the
// real page opens it, pages through it with the arrow key and reports how long each page turn took until
// the next unit's text and facsimile were shown, whether the panes stand side by side (wide windows) or one
// alone (narrow ones), and the web process's resident memory before and after. With TOLM_CAPTURA the shell
// saves a picture of the last unit shown. Built only with the tests.
//
// Environment: TOLM_PRUEBA_ANCHO (the window's width in pixels), TOLM_PRUEBA_UNIDADES (units of the
// generated document, 40 unless set), TOLM_PRUEBA_PASOS (page turns, 10 unless set) and TOLM_PRUEBA_PAUSA
// (milliseconds spent on each unit before the next turn, 0 unless set).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "memoria_web.h"
#include "tolm/docgen/docgen.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

int main() {
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-lector-ventana-{}", ::getpid());
  tolm::docgen::Options opciones;
  opciones.units = prueba::entero_del_entorno("TOLM_PRUEBA_UNIDADES", 40);
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento");
  if (!id) return 1;

  const int pasos = prueba::entero_del_entorno("TOLM_PRUEBA_PASOS", 10);
  const int pausa = prueba::entero_del_entorno("TOLM_PRUEBA_PAUSA", 0);
  return prueba::ejecutar_pedido(raiz, "lector", json::Valor{{"id", *id}, {"pasos", pasos}, {"pausa", pausa}},
                                 prueba::registrar_memoria);
}
