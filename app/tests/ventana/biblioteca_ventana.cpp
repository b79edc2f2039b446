// The library screen of the real page over the program's own commands, driven as a user would drive it:
// a generated document is imported through the open dialog (its record, contents, figures and
// annotations looked at in the reader's document panel), put into a new collection, the collection is
// exported through the save dialog and imported again through the page's file chooser, and the document is
// removed after the question. The driver (argv[1], a script run in the page) reports each step through the
// "biblioteca" message handler; this program answers the dialogs, keeps a watchdog, and at the end checks
// the files the steps left. Data live in a temporary folder (XDG_DATA_HOME points there). Built only with
// the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contestar_dialogos.h"
#include "json_puente.h"
#include "nucleo/ficheros.h"
#include "nucleo/medidas.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"
#include "tolm/format/finish.h"
#include "ventana/configuracion.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

struct Corrida {
  fs::path documento;   // what the open dialog chooses
  fs::path manifiesto;  // what the save dialog and the page's file chooser choose
  std::vector<std::string> fallos;
};

Corrida corrida;

// The page's own file chooser (<input type=file>): the exported manifest.
gboolean elegir_fichero(WebKitWebView*, WebKitFileChooserRequest* peticion, gpointer) {
  const char* rutas[] = {corrida.manifiesto.c_str(), nullptr};
  webkit_file_chooser_request_select_files(peticion, rutas);
  return TRUE;
}

// The shell's native dialogs: the save dialog chooses the manifest, the open dialog the document.
gboolean contestar_dialogos(gpointer) {
  prueba::contestar_dialogos([](GtkFileChooser* fc) -> std::optional<std::string> {
    const bool guardar = gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_SAVE;
    return (guardar ? corrida.manifiesto : corrida.documento).string();
  });
  return G_SOURCE_CONTINUE;
}

void exigir(bool condicion, const std::string& fallo) {
  if (!condicion) corrida.fallos.push_back(fallo);
}

// What the steps must have left: the document in place, the library empty again, two collections with the
// document's work, and a manifest that names the work and the file.
void comprobar_ficheros(const fs::path& raiz) {
  exigir(fs::exists(corrida.documento), "the removed document's own file was deleted");
  const auto biblioteca = json::leer(prueba::leer_texto(raiz / "biblioteca.json"));
  exigir(biblioteca && biblioteca->is_array() && biblioteca->empty(), "the library is not empty after the removal");
  const auto manifiesto = json::leer(prueba::leer_texto(corrida.manifiesto));
  const std::string id = tolm::format::sha256_hex(prueba::leer_texto(corrida.documento));
  std::string obra;
  if (!manifiesto || !manifiesto->is_object()) {
    corrida.fallos.push_back("no manifest was written at " + corrida.manifiesto.string());
  } else {
    const auto& m = *manifiesto;
    exigir(m.value("tolm_library", "") == "1.0" && m.value("name", "") == "Tesis", "the manifest's head is wrong");
    const auto items = m.value("items", json::Valor::array());
    exigir(items.size() == 1 && items[0].value("file_sha256", "") == id, "the manifest does not name the file");
    if (items.size() == 1) obra = items[0].value("sha256", "");
  }
  const auto colecciones = json::leer(prueba::leer_texto(raiz / "colecciones.json"));
  exigir(colecciones && colecciones->is_array() && colecciones->size() == 2, "there are not two collections");
  if (colecciones && colecciones->is_array()) {
    for (const auto& c : *colecciones) {
      exigir(c.value("nombre", "") == "Tesis" && c.value("items", json::Valor::array()) == json::Valor::array({obra}),
             "a collection does not hold the work: " + json::escribir(c));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  inicio_proceso();
  const auto inicio = prueba::empezar_con_driver(argc, argv, "biblioteca");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  fs::create_directories(base / "docs");
  fs::create_directories(base / "fuera");
  corrida.documento = base / "docs" / "Obra generada.tolm";
  corrida.manifiesto = base / "fuera" / "Tesis.tolml.json";
  ::setenv("XDG_DATA_HOME", (base / "datos").c_str(), 1);

  // Six pages with a figure and a chapter of two sections; its profile asks for vectors it does not have,
  // which the validator reports as a warning.
  tolm::docgen::Options opciones;
  opciones.units = 6;
  opciones.dims = 0;
  auto escritor = tolm::docgen::build_document(opciones);
  if (!escritor) {
    std::fprintf(stderr, "biblioteca: %s\n", escritor.error().message().c_str());
    return 2;
  }
  escritor->meta()["profile"] = "semantic";
  if (auto escrito = tolm::format::save_to_path(*escritor, corrida.documento); !escrito) {
    std::fprintf(stderr, "biblioteca: %s\n", escrito.error().message().c_str());
    return 2;
  }

  fs::path raiz;
  WebKitWebView* vista = nullptr;
  // The driver's {"pulsar": [x, y]} asks for a click of the user's; its other records are steps.
  prueba::Conductor conductor("biblioteca");
  conductor.tomar = [&](const json::Valor& registro) { return prueba::pulsar_si_pide(vista, registro); };
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = prueba::preparar_en_datos(raiz),
      .antes_de_cargar =
          [&](const Ventana& v) {
            vista = v.vista;
            g_signal_connect(v.vista, "run-file-chooser", G_CALLBACK(elegir_fichero), nullptr);
            conductor.preparar(v, std::string(prueba::kPaginaEnEspanol), inicio->guion, 90);
            g_timeout_add(200, contestar_dialogos, nullptr);
          },
  });
  int estado = conductor.estado();
  if (salida != 0 && estado == 0) estado = salida;
  if (estado == 0) comprobar_ficheros(raiz);
  for (const auto& f : corrida.fallos) std::fprintf(stderr, "biblioteca: %s\n", f.c_str());
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  if (estado != 0) return estado;
  return corrida.fallos.empty() ? 0 : 1;
}
