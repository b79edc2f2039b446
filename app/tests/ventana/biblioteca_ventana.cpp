// The library screen of the real page over the program's own commands, driven as a user would drive it:
// a generated document is imported through the open dialog (its record, contents, figures and
// annotations looked at in the reader's document panel), put into a new collection, the collection is
// exported through the save dialog and imported again through the page's file chooser, and the document is
// removed after the question. The driver (argv[1], a script run in the page) reports each step through the
// "biblioteca" message handler; this program answers the dialogs, keeps a watchdog, and at the end checks
// the files the steps left. Data live in a temporary folder (XDG_DATA_HOME points there). Built only with
// the tests.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arranque.h"
#include "comandos/registro.h"
#include "nucleo/ficheros.h"
#include "nucleo/medidas.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"
#include "tolm/format/finish.h"
#include "ventana/configuracion.h"
#include "ventana/json_puente.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

struct Prueba {
  fs::path documento;   // what the open dialog chooses
  fs::path manifiesto;  // what the save dialog and the page's file chooser choose
  int estado = 3;       // 3 until the driver reports: the watchdog's status
  std::vector<std::string> fallos;
};

Prueba prueba;
WebKitWebView* vista = nullptr;

void terminar(int estado) {
  prueba.estado = estado;
  gtk_main_quit();
}

// A click of the mouse's first button at (x, y) of the view, as the window system would deliver it: a
// script's own clicks do not count as the user's, and the page's file chooser opens only for the user's.
void pulsar(double x, double y) {
  GdkWindow* ventana = gtk_widget_get_window(GTK_WIDGET(vista));
  GdkDevice* raton = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(ventana)));
  for (const GdkEventType tipo : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(tipo);
    e->button.window = GDK_WINDOW(g_object_ref(ventana));
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    gdk_event_set_device(e, raton);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// The driver's messages: {"pulsar": [x, y]} asks for a click; other records are steps, printed; the last
// one (with "estado") ends the run.
void recibir(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer) {
  char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
  auto valor = json::leer(texto ? texto : "");
  if (valor && valor->is_object() && valor->contains("pulsar")) {
    const auto& punto = (*valor)["pulsar"];
    pulsar(punto.at(0).get<double>(), punto.at(1).get<double>());
    g_free(texto);
    return;
  }
  std::printf("biblioteca: %s\n", texto ? texto : "");
  std::fflush(stdout);
  g_free(texto);
  if (!valor || !valor->is_object()) return terminar(1);
  if (valor->contains("estado")) terminar(valor->value("estado", 1));
}

// The page's own file chooser (<input type=file>): the exported manifest.
gboolean elegir_fichero(WebKitWebView*, WebKitFileChooserRequest* peticion, gpointer) {
  const char* rutas[] = {prueba.manifiesto.c_str(), nullptr};
  webkit_file_chooser_request_select_files(peticion, rutas);
  return TRUE;
}

// The shell's native dialogs, shown as GTK file chooser dialogs without a desktop portal: each is answered
// once it shows the file it must choose.
gboolean contestar_dialogos(gpointer) {
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v; v = v->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(v->data) || !gtk_widget_get_visible(GTK_WIDGET(v->data))) continue;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(v->data);
    const bool guardar = gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_SAVE;
    const fs::path& ruta = guardar ? prueba.manifiesto : prueba.documento;
    char* elegido = gtk_file_chooser_get_filename(fc);
    const bool listo = elegido && ruta == elegido;
    g_free(elegido);
    if (listo) {
      gtk_dialog_response(GTK_DIALOG(v->data), GTK_RESPONSE_ACCEPT);
    } else if (guardar) {
      gtk_file_chooser_set_current_folder(fc, ruta.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, ruta.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(fc, ruta.c_str());
    }
  }
  g_list_free(ventanas);
  return G_SOURCE_CONTINUE;
}

std::string leer_texto(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void exigir(bool condicion, const std::string& fallo) {
  if (!condicion) prueba.fallos.push_back(fallo);
}

// What the steps must have left: the document in place, the library empty again, two collections with the
// document's work, and a manifest that names the work and the file.
void comprobar_ficheros(const fs::path& raiz) {
  exigir(fs::exists(prueba.documento), "the removed document's own file was deleted");
  const auto biblioteca = json::leer(leer_texto(raiz / "biblioteca.json"));
  exigir(biblioteca && biblioteca->is_array() && biblioteca->empty(), "the library is not empty after the removal");
  const auto manifiesto = json::leer(leer_texto(prueba.manifiesto));
  const std::string id = tolm::format::sha256_hex(leer_texto(prueba.documento));
  std::string obra;
  if (!manifiesto || !manifiesto->is_object()) {
    prueba.fallos.push_back("no manifest was written at " + prueba.manifiesto.string());
  } else {
    const auto& m = *manifiesto;
    exigir(m.value("tolm_library", "") == "1.0" && m.value("name", "") == "Tesis", "the manifest's head is wrong");
    const auto items = m.value("items", json::Valor::array());
    exigir(items.size() == 1 && items[0].value("file_sha256", "") == id, "the manifest does not name the file");
    if (items.size() == 1) obra = items[0].value("sha256", "");
  }
  const auto colecciones = json::leer(leer_texto(raiz / "colecciones.json"));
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s driver.js\n", argv[0]);
    return 2;
  }
  const std::string guion = leer_texto(argv[1]);
  char plantilla[] = "/tmp/nerith-biblioteca-ventana-XXXXXX";
  if (guion.empty() || !::mkdtemp(plantilla)) {
    std::fprintf(stderr, "biblioteca: no driver script or temporary folder\n");
    return 2;
  }
  const fs::path base = plantilla;
  fs::create_directories(base / "docs");
  fs::create_directories(base / "fuera");
  prueba.documento = base / "docs" / "Obra generada.tolm";
  prueba.manifiesto = base / "fuera" / "Tesis.tolml.json";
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
  if (auto escrito = tolm::format::save_to_path(*escritor, prueba.documento); !escrito) {
    std::fprintf(stderr, "biblioteca: %s\n", escrito.error().message().c_str());
    return 2;
  }

  fs::path raiz;
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        auto datos = directorio_datos(configuracion::identificador);
        if (!datos) return std::unexpected(datos.error());
        raiz = *datos;
        auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
        if (!estado) return std::unexpected(estado.error());
        registrar_comandos(comandos, *estado);
        recursos = servidor_recursos(*estado);
        return {};
      },
      .antes_de_cargar =
          [&](const Ventana& v) {
            vista = v.vista;
            webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(v.vista), TRUE);
            webkit_user_content_manager_register_script_message_handler(v.contenido, "biblioteca");
            g_signal_connect(v.contenido, "script-message-received::biblioteca", G_CALLBACK(recibir), nullptr);
            g_signal_connect(v.vista, "run-file-chooser", G_CALLBACK(elegir_fichero), nullptr);
            // The page starts in Spanish, whatever the machine's language: the driver reads its texts.
            WebKitUserScript* idioma = webkit_user_script_new(
                "localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));",
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(v.contenido, idioma);
            webkit_user_script_unref(idioma);
            WebKitUserScript* s = webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(v.contenido, s);
            webkit_user_script_unref(s);
            g_timeout_add(200, contestar_dialogos, nullptr);
            g_timeout_add_seconds(90, +[](gpointer) -> gboolean {
              std::fprintf(stderr, "biblioteca: the driver did not finish in time\n");
              terminar(3);
              return G_SOURCE_REMOVE;
            }, nullptr);
          },
  });
  if (salida != 0 && prueba.estado == 0) prueba.estado = salida;
  if (prueba.estado == 0) comprobar_ficheros(raiz);
  for (const auto& f : prueba.fallos) std::fprintf(stderr, "biblioteca: %s\n", f.c_str());
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  if (prueba.estado != 0) return prueba.estado;
  return prueba.fallos.empty() ? 0 : 1;
}
