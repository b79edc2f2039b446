// The view's web process killed in the real program's window: a generated document is imported into a
// temporary data directory (never the user's) and opened at a unit by the driver (argv[2]). On its request
// ({"matar": true}) this program kills the web process with SIGKILL; the program loads the page again and
// the driver, run anew in the new page, finds the same document at the same unit with the notice that the
// view was restarted. Killed again at once, the window asks with its own message (the page is not loaded in
// a loop): this program reads the question, answers "load again", and the page comes back once more.
// The driver asks which run of the page it is in ({"fase": true}: how many times the view ended, what it
// kept with {"guardar": value}, and the question's texts once seen). The interface speaks TOLM_PRUEBA_LENGUA
// ("es" or "en"). Run in window test mode with two ends expected (TOLM_PRUEBA_CAIDAS=2), so the run fails
// when the view ends any other number of times. Built only with the tests.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::VentanaConducida ventana_;
json::Valor memoria_;         // what the driver kept across the page's runs
json::Valor pregunta_;        // the window's question once seen: {"titulo", "detalle", "botones"}

// The parent process of `pid` and its command name, from /proc; 0 when it cannot be read.
pid_t padre_de(pid_t pid, std::string* nombre = nullptr) {
  std::ifstream f(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string linea;
  if (!std::getline(f, linea)) return 0;
  const auto abre = linea.find('('), cierra = linea.rfind(')');
  if (abre == std::string::npos || cierra == std::string::npos || cierra + 4 > linea.size()) return 0;
  if (nombre) *nombre = linea.substr(abre + 1, cierra - abre - 1);
  return static_cast<pid_t>(std::atoi(linea.c_str() + cierra + 4));
}

// The web processes this program started (directly or through a sandbox), by their ids.
std::vector<pid_t> procesos_web() {
  std::vector<pid_t> hallados;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc", error)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string nombre;
    pid_t p = padre_de(std::stoi(n), &nombre);
    if (nombre.rfind("WebKitWebProces", 0) != 0) continue;
    for (int saltos = 0; p > 1 && saltos < 8; ++saltos) {
      if (p == ::getpid()) {
        hallados.push_back(std::stoi(n));
        break;
      }
      p = padre_de(p);
    }
  }
  return hallados;
}

// The window's own question, once it shows: read, then answered "load again" (left unanswered with
// TOLM_PRUEBA_SIN_RESPUESTA set, for the program's watchdog to end the run).
gboolean buscar_pregunta(gpointer) {
  GList* ventanas = gtk_window_list_toplevels();
  bool vista = false;
  for (GList* v = ventanas; v; v = v->next) {
    if (!GTK_IS_MESSAGE_DIALOG(v->data) || !gtk_widget_get_visible(GTK_WIDGET(v->data))) continue;
    GtkDialog* d = GTK_DIALOG(v->data);
    gchar* titulo = nullptr;
    gchar* detalle = nullptr;
    g_object_get(d, "text", &titulo, "secondary-text", &detalle, nullptr);
    json::Valor botones = json::Valor::array();
    for (const int r : {GTK_RESPONSE_CLOSE, GTK_RESPONSE_ACCEPT}) {
      GtkWidget* b = gtk_dialog_get_widget_for_response(d, r);
      botones.push_back(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
    }
    pregunta_ = json::Valor{{"titulo", titulo ? titulo : ""},
                            {"detalle", detalle ? detalle : ""},
                            {"botones", botones},
                            {"nombre", gtk_widget_get_name(GTK_WIDGET(d))}};
    g_free(titulo);
    g_free(detalle);
    std::printf("vista: la ventana pregunta %s\n", json::escribir(pregunta_).c_str());
    std::fflush(stdout);
    if (!std::getenv("TOLM_PRUEBA_SIN_RESPUESTA")) gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
    vista = true;
    break;
  }
  g_list_free(ventanas);
  return vista ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

bool atender(const json::Valor& registro) {
  if (registro.contains("fase")) {
    const json::Valor r{{"fase", finales_proceso_web()}, {"memoria", memoria_}, {"pregunta", pregunta_}};
    prueba::en_principal([r] { prueba::contestar(ventana_.vista, r); });
    return true;
  }
  if (registro.contains("guardar")) {
    memoria_ = registro["guardar"];
    prueba::en_principal([] { prueba::contestar(ventana_.vista, json::Valor{{"guardado", true}}); });
    return true;
  }
  if (registro.contains("matar")) {
    const auto procesos = procesos_web();
    std::printf("vista: se matan %zu procesos web\n", procesos.size());
    std::fflush(stdout);
    for (const pid_t p : procesos) ::kill(p, SIGKILL);
    // The second end makes the window ask; look for its question from now on.
    if (finales_proceso_web() >= 1) g_timeout_add(100, buscar_pregunta, nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "vista");
  if (!inicio) return 2;
  const fs::path raiz = inicio->base / "datos";
  tolm::docgen::Options opciones;
  opciones.units = 12;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento", "vista");
  if (!id) return 2;
  const std::string lengua = prueba::lengua_pedida();

  prueba::Conductor conductor("vista");
  conductor.tomar = atender;
  const std::string previo = prueba::preferir_lengua(lengua) + "window.__vista = " +
                             json::escribir(json::Valor{{"id", *id}, {"lengua", lengua}}) + ";";
  const int estado =
      prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 150, ventana_);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return estado;
}
