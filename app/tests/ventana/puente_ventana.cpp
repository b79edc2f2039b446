// The window shell with test commands, a test resolver and the test page of tests/puente_ventana/ in place
// of the application's: the page drives the command bridge, channels, dialogs and the `tolm` scheme in the
// real web view and reports through the window test hook. Built only with the tests.
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contestar_dialogos.h"
#include "ventana/configuracion.h"
#include "ventana/guiones_puente.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"

using namespace nerith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A record argument with an optional member, decoded like the application's records.
struct Muestra {
  std::string id;
  std::optional<std::uint64_t> limite;
  std::vector<std::string> items;

  static constexpr std::string_view nombre_registro = "Muestra";
  static constexpr auto miembros =
      std::make_tuple(arg::Texto{"id"}, arg::Opcional<arg::Cuenta>{"limite"}, arg::Textos{"items"});
};

// "reunir": each call waits until `n` calls are inside at once, so it only answers when bodies run
// concurrently.
std::mutex cerrojo_reunion;
std::condition_variable aviso_reunion;
std::uint64_t dentro = 0;

// Every `tolm` answer as the program gave it, with whether it was computed off the main thread.
std::mutex cerrojo_respuestas;
json::Valor respuestas = json::Valor::array();
std::thread::id hilo_principal;

// Runs `f` on the main thread and waits for its value.
template <class F>
auto en_principal(F f) -> decltype(f()) {
  using T = decltype(f());
  std::packaged_task<T()> tarea(std::move(f));
  auto futuro = tarea.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::packaged_task<T()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      &tarea, nullptr);
  return futuro.get();
}

// The run's own home folder (with the documents folder its configuration names) and a folder to save in.
fs::path carpetas;

// The folder and name the shown file dialog holds, or null when none is shown.
json::Valor inicio_de_dialogo() {
  json::Valor inicio;
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v; v = v->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(v->data) || !gtk_widget_get_visible(GTK_WIDGET(v->data))) continue;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(v->data);
    char* carpeta = gtk_file_chooser_get_current_folder(fc);
    char* nombre = gtk_file_chooser_get_current_name(fc);
    inicio = {{"carpeta", carpeta ? carpeta : ""}, {"nombre", nombre ? nombre : ""}};
    g_free(carpeta);
    g_free(nombre);
  }
  g_list_free(ventanas);
  return inicio;
}

TablaComandos comandos_de_prueba() {
  TablaComandos t;
  t.registrar("eco", [](json::Valor& v) -> Resultado { return std::move(v); }, arg::Valor{"valor"});
  t.registrar("fallar", [](std::string& m) -> Resultado { return std::unexpected(Fallo(codigo::documento_ilegible, std::move(m))); },
              arg::Texto{"mensaje"});
  t.registrar(
      "tipos",
      [](std::string& t, std::optional<std::string>& to, bool b, std::int64_t e, std::uint64_t c, double x,
         std::vector<std::uint8_t>& o, std::vector<std::string>& l, json::Valor& v,
         std::optional<json::Valor>& vo, Muestra& m, Canal& k) -> Resultado {
        json::Valor r;
        r["t"] = t;
        r["to"] = to ? json::Valor(*to) : json::Valor();
        r["b"] = b;
        r["e"] = e;
        r["c"] = c;
        r["x"] = x;
        r["o"] = o;
        r["l"] = l;
        r["v"] = v;
        r["vo"] = vo ? *vo : json::Valor();
        r["m"] = {{"id", m.id}, {"limite", m.limite ? json::Valor(*m.limite) : json::Valor()}, {"items", m.items}};
        r["k"] = k.numero();
        return r;
      },
      arg::Texto{"t"}, arg::TextoOpcional{"to"}, arg::Booleano{"b"}, arg::Entero{"e"}, arg::Cuenta{"c"},
      arg::Numero{"x"}, arg::Octetos{"o"}, arg::Textos{"l"}, arg::Valor{"v"}, arg::ValorOpcional{"vo"},
      arg::Registro<Muestra>{"m"}, arg::Canal{"k"});
  t.registrar(
      "contar",
      [](std::uint64_t n, Canal& canal) -> Resultado {
        for (std::uint64_t i = 0; i < n; ++i) canal.enviar({{"i", i}});
        return n;
      },
      arg::Cuenta{"n"}, arg::Canal{"canal"});
  t.registrar(
      "reunir",
      [](std::uint64_t n) -> Resultado {
        std::unique_lock bloqueo(cerrojo_reunion);
        const auto llegados = ++dentro;
        aviso_reunion.notify_all();
        if (!aviso_reunion.wait_for(bloqueo, 30s, [&] { return dentro >= n; })) {
          return std::unexpected(Fallo(codigo::sistema, "no se reunieron"));
        }
        return llegados;
      },
      arg::Cuenta{"n"});
  t.registrar(
      "dormir",
      [](std::uint64_t ms) -> Resultado {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
      },
      arg::Cuenta{"ms"});
  t.registrar("carpetas_prueba", []() -> Resultado {
    return json::Valor{{"documentos", (carpetas / "casa" / "Documentos").string()},
                       {"otra", (carpetas / "otra").string()}};
  });
  t.registrar(
      "responder_dialogo",
      [](std::optional<std::string>& ruta, std::optional<std::string>& carpeta) -> Resultado {
        // With `carpeta`: the folder and name the dialog starts with, once it shows that folder (it loads a
        // folder in the background), or what it shows after ten seconds.
        json::Valor inicio = true;
        for (int intento = 0; carpeta && intento < 100; ++intento) {
          if (intento > 0) std::this_thread::sleep_for(100ms);
          const json::Valor visto = en_principal([] { return inicio_de_dialogo(); });
          if (visto.is_null()) continue;
          inicio = visto;
          if (visto["carpeta"] == *carpeta) break;
        }
        // The dialog opens on the main thread when its call arrives: answered until it closes (it chooses
        // `ruta`, or is cancelled), for half a minute at most.
        bool visto = false;
        for (int intento = 0; intento < 300; ++intento) {
          const int abiertos = en_principal([&] { return prueba::contestar_dialogos([&](GtkFileChooser*) { return ruta; }); });
          if (visto && abiertos == 0) return inicio;
          visto = visto || abiertos > 0;
          std::this_thread::sleep_for(100ms);
        }
        return std::unexpected(
            Fallo(codigo::sistema, visto ? "el diálogo no se cerró al contestarlo" : "no hay diálogo abierto"));
      },
      arg::TextoOpcional{"ruta"}, arg::TextoOpcional{"carpeta"});
  t.registrar("respuestas_tolm", []() -> Resultado {
    std::lock_guard bloqueo(cerrojo_respuestas);
    return respuestas;
  });
  return t;
}

const std::string png_1x1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00"
    "\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

std::optional<Recurso> resolver_de_prueba(std::string_view entrada, std::string_view clave, const ElegirTramo& elegir) {
  if (entrada == "doc" && clave == "diez") return recurso_de_bytes("text/plain", "0123456789", elegir);
  if (entrada == "doc" && clave == "vacio") return recurso_de_bytes("application/octet-stream", "", elegir);
  if (entrada == "doc" && clave == "pagina.html") {
    return recurso_de_bytes("text/html", "<script>parent.postMessage('documento', '*')</script>", elegir);
  }
  if (entrada == "ab12" && clave == "img/p 1.png") return recurso_de_bytes("image/png", png_1x1, elegir);
  return std::nullopt;
}

RespuestaRecurso servir_y_anotar(const PeticionRecurso& p) {
  RespuestaRecurso r = servir_recurso(p, resolver_de_prueba);
  json::Valor cabeceras = json::Valor::array();
  for (const auto& [n, v] : r.cabeceras) cabeceras.push_back({n, v});
  json::Valor anotada = {{"uri", p.uri},
                         {"rango", p.rango ? json::Valor(*p.rango) : json::Valor()},
                         {"estado", r.estado},
                         {"cabeceras", cabeceras},
                         {"cuerpo", r.cabeceras.front().second == "image/png" ? "" : r.cuerpo},
                         {"hilo_propio", std::this_thread::get_id() != hilo_principal}};
  std::lock_guard bloqueo(cerrojo_respuestas);
  respuestas.push_back(std::move(anotada));
  return r;
}

// Puts the shell's page scripts, and a caller, into the test page's frames "ajeno.html": documents that
// the program never gives the bridge, so that their calls show the program's own refusal.
void guiones_de_marcos(const Ventana& v) {
  const std::string marco = fmt::format("{}/ajeno.html*", configuracion::origen_pagina);
  const char* permitidas[] = {marco.c_str(), nullptr};
  const std::string mundo(configuracion::mundo_puente), pagina(guiones::pagina), puente(guiones::mundo);
  const char* llamar = R"(
    (async () => {
      const informe = { origen: self.origin, manejador: !!window.webkit?.messageHandlers?.nerith };
      try {
        await window.__nerith.invocar('eco', { valor: 1 });
        informe.eco = 'resuelta';
      } catch (error) {
        informe.eco = error;
      }
      parent.postMessage(JSON.stringify(informe), '*');
    })();)";
  WebKitUserScript* guiones[] = {
      webkit_user_script_new_for_world(puente.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mundo.c_str(), permitidas, nullptr),
      webkit_user_script_new(pagina.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidas, nullptr),
      webkit_user_script_new(llamar, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                             permitidas, nullptr)};
  for (WebKitUserScript* g : guiones) {
    webkit_user_content_manager_add_script(v.contenido, g);
    webkit_user_script_unref(g);
  }
}

}  // namespace

int main() {
  hilo_principal = std::this_thread::get_id();
  // A home of its own, whose configuration names its documents folder, so that the save dialog's start is
  // known; the program runs from another folder, as a user may start it from anywhere.
  std::string plantilla = (fs::temp_directory_path() / "nerith-puente-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) return 2;
  carpetas = plantilla;
  for (const char* c : {"casa/Documentos", "config", "otra", "trabajo"}) fs::create_directories(carpetas / c);
  std::ofstream(carpetas / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
  ::setenv("HOME", (carpetas / "casa").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (carpetas / "config").c_str(), 1);
  fs::current_path(carpetas / "trabajo");
  const int salida = ejecutar_shell(
      {.comandos = comandos_de_prueba(),
       .recursos = servir_y_anotar,
       .preparar = {},
       .antes_de_cargar = guiones_de_marcos});
  std::error_code ignorado;
  fs::remove_all(carpetas, ignorado);
  return salida;
}
