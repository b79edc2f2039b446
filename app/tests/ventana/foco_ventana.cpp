// Where the keyboard's focus goes in the real program's window: a generated document is imported as a stored
// copy into a temporary data directory (never the user's) and a driver (argv[2], a script run in the page
// after the drivers' shared helpers, argv[1]) walks the reader with clicks and keys of the window system,
// checking after each step what holds the focus: the reader's main content after opening the document, its
// card after going back to the library (where the back button's tooltip must not stay), the search button
// after Escape closes the search panel, the export menu's button after Escape closes the citation dialog
// opened from its menu, the text pane after the note dialog closes (and no tooltip of the search panel's
// close button once a click on it closed the panel), the menu's items under the arrow keys, and the settings'
// language choice under Tab, the arrows and Enter. Built only with the tests.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "foco");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  tolm::docgen::Options opciones;
  opciones.units = 6;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento", "foco");
  if (!id) {
    fs::remove_all(base);
    return 2;
  }

  prueba::Conductor conductor("foco");
  WebKitWebView* vista = nullptr;
  // {"globo": true}: whether the view offers a tooltip where the pointer is, answered as {"globo": bool}.
  conductor.tomar = [&](const json::Valor& registro) {
    if (!vista) return false;
    if (registro.contains("globo")) {
      prueba::contestar(vista, json::Valor{{"globo", gtk_widget_get_has_tooltip(GTK_WIDGET(vista)) != FALSE}});
      return true;
    }
    return prueba::pulsar_si_pide(vista, registro);
  };
  const std::string previo = std::string(prueba::kPaginaEnEspanol) + "window.__foco = " +
                             json::escribir(json::Valor{{"id", *id}}) + ";";
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = prueba::preparar_programa(raiz),
      .antes_de_cargar =
          [&](const Ventana& v) {
            vista = v.vista;
            gtk_window_set_default_size(v.ventana, 1320, 900);
            conductor.preparar(v, previo, inicio->guion, 100);
          },
  });
  int estado = conductor.estado();
  if (salida != 0 && estado == 0) estado = salida;
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return estado;
}
