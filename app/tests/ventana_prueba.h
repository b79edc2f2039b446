#pragma once
// What the tests of the real program's window share: a generated document imported as a stored copy into a
// temporary data directory (never the user's) before the program starts on it, the program's own commands
// and `tolm` answers over that directory, the scripts the page starts with, and the driver of the tests
// whose script (run in the page) reports through a message handler under a watchdog. Main thread only;
// built only with the tests.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "arranque.h"
#include "comandos/registro.h"
#include "entorno_prueba.h"
#include "json_puente.h"
#include "nucleo/importar.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/configuracion.h"
#include "ventana/pulsar.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"

namespace nerith::prueba {

// Writes a document with `escribir` (which answers an error text, empty on success) to a temporary file,
// imports it as a stored copy into the data directory `raiz` through one start of the core, and removes the
// temporary file: the copy is what a later start serves. Answers the entry's id.
inline std::expected<std::string, std::string> importar_generado(
    const std::filesystem::path& raiz, const std::function<std::string(const std::filesystem::path&)>& escribir) {
  const std::filesystem::path original = raiz.string() + ".tolm";
  std::string error = escribir(original);
  std::string id;
  if (error.empty()) {
    auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
    if (!estado) {
      error = estado.error();
    } else {
      const auto importado = importar_documento(**estado, original, "obra.tolm", true);
      if (importado.ok) id = importado.entrada->id;
      error = importado.error.value_or("");
    }
  }
  std::error_code ignorado;
  std::filesystem::remove(original, ignorado);
  if (!error.empty()) return std::unexpected(error);
  return id;
}

// The same for the document the generator writes with `opciones`.
inline std::expected<std::string, std::string> importar_generado(const std::filesystem::path& raiz,
                                                                 const tolm::docgen::Options& opciones) {
  return importar_generado(raiz, [&](const std::filesystem::path& ruta) -> std::string {
    auto escrito = tolm::docgen::write_document(opciones, ruta);
    return escrito ? std::string() : escrito.error().message();
  });
}

// The document file `documento` imported to stay where it is (its sidecar of annotations then lies beside it)
// into the data directory `raiz`. Answers the entry's id.
inline std::expected<std::string, std::string> importar_en_su_sitio(const std::filesystem::path& raiz,
                                                                    const std::filesystem::path& documento) {
  auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
  if (!estado) return std::unexpected(estado.error());
  const auto importado = importar_documento(**estado, documento, documento.filename().string(), false);
  if (!importado.ok) return std::unexpected(importado.error.value_or("import failed"));
  return importado.entrada->id;
}

// The document file `documento` imported as a stored copy into the data directory `raiz`. Answers the entry's id.
inline std::expected<std::string, std::string> importar_copia(const std::filesystem::path& raiz,
                                                              const std::filesystem::path& documento) {
  auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
  if (!estado) return std::unexpected(estado.error());
  const auto importado = importar_documento(**estado, documento, documento.filename().string(), true);
  if (!importado.ok) return std::unexpected(importado.error.value_or("import failed"));
  return importado.entrada->id;
}

// The document the generator writes with `opciones`, written at `documento` and imported to stay where it is.
inline std::expected<std::string, std::string> importar_en_su_sitio(const std::filesystem::path& raiz,
                                                                    const std::filesystem::path& documento,
                                                                    const tolm::docgen::Options& opciones) {
  if (auto escrito = tolm::docgen::write_document(opciones, documento); !escrito) {
    return std::unexpected(escrito.error().message());
  }
  return importar_en_su_sitio(raiz, documento);
}

// The code points [desde, hasta) of `texto` (valid UTF-8), empty when the range does not fit.
inline std::string tramo(const std::string& texto, long desde, long hasta) {
  std::size_t inicio = std::string::npos, fin = std::string::npos, i = 0;
  for (long punto = 0;; ++punto) {
    if (punto == desde) inicio = i;
    if (punto == hasta) fin = i;
    if (i >= texto.size()) break;
    do ++i;  // past the lead byte and its continuation bytes
    while (i < texto.size() && (static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80);
  }
  if (inicio == std::string::npos || fin == std::string::npos || fin < inicio) return {};
  return texto.substr(inicio, fin - inicio);
}

// The id an import answered or, when it failed, nothing after saying why on the error stream
// ("<quien>: no se pudo importar <que>: <error>") and removing the data directory `raiz`.
inline std::optional<std::string> importado_o_aviso(const std::expected<std::string, std::string>& importado,
                                                    const std::filesystem::path& raiz, std::string_view que,
                                                    std::string_view quien = "prueba") {
  if (importado) return *importado;
  fmt::print(stderr, "{}: no se pudo importar {}: {}\n", quien, que, importado.error());
  std::error_code ignorado;
  std::filesystem::remove_all(raiz, ignorado);
  return std::nullopt;
}

// The interface's language a window test asks for in TOLM_PRUEBA_LENGUA: "en", or "es" for anything else.
inline std::string lengua_pedida() {
  const char* pedida = std::getenv("TOLM_PRUEBA_LENGUA");
  return pedida && std::string_view(pedida) == "en" ? "en" : "es";
}

// A script line that stores the user's preferences with `lengua` as the interface's language, for the page to
// read on its start.
inline std::string preferir_lengua(std::string_view lengua) {
  return "localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: " +
         json::escribir(json::Valor(std::string(lengua))) + " }));";
}

inline std::string leer_texto(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The program's own start over the data directory `raiz`: its command table and `tolm` answers, without a
// stored key. Answers the core's state, for the commands a test adds of its own.
inline std::expected<std::shared_ptr<Estado>, std::string> servir_programa(const std::filesystem::path& raiz,
                                                                           TablaComandos& comandos,
                                                                           ServidorRecursos& recursos) {
  auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
  if (!estado) return std::unexpected(estado.error());
  registrar_comandos(comandos, *estado);
  recursos = servidor_recursos(*estado);
  return *estado;
}

// The shell's `preparar` for a test of the program over `raiz`; `mas` registers the test's own commands.
inline auto preparar_programa(std::filesystem::path raiz, std::function<void(TablaComandos&)> mas = {}) {
  return [raiz = std::move(raiz), mas = std::move(mas)](
             TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
    auto estado = servir_programa(raiz, comandos, recursos);
    if (!estado) return std::unexpected(estado.error());
    if (mas) mas(comandos);
    return {};
  };
}

// The shell's `preparar` for a test of the program over its own data directory, found as the program finds
// it (XDG_DATA_HOME set by the test); the directory is left in `raiz` for the test to read.
inline auto preparar_en_datos(std::filesystem::path& raiz) {
  return [&raiz](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
    auto datos = directorio_datos(configuracion::identificador);
    if (!datos) return std::unexpected(datos.error());
    raiz = *datos;
    return preparar_programa(raiz)(comandos, recursos);
  };
}

// The page starts in Spanish, whatever the machine's language: the tests read its texts.
inline constexpr std::string_view kPaginaEnEspanol =
    "localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));";

// A script the page's top frame runs at `momento`.
inline void inyectar(WebKitUserContentManager* contenido, const std::string& texto,
                     WebKitUserScriptInjectionTime momento) {
  WebKitUserScript* s =
      webkit_user_script_new(texto.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, momento, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenido, s);
  webkit_user_script_unref(s);
}

// The page in Spanish, with the test's request `pedido` stored under "tolm-prueba:<clave>", where the page's
// own test hook reads it when it starts.
inline void pedir_a_la_pagina(const Ventana& v, std::string_view clave, const json::Valor& pedido) {
  const std::string guardar =
      fmt::format("localStorage.setItem('tolm-prueba:{}', {});", clave, json::escribir(json::escribir(pedido)));
  inyectar(v.contenido, std::string(kPaginaEnEspanol) + guardar, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
}

// Starts the program over the data directory `raiz` (its own commands, with `mas` added) with the page asked
// for the test `clave` with `pedido` (`pedir_a_la_pagina`), in a window TOLM_PRUEBA_ANCHO pixels wide where
// that is set; `antes` sees the window before the page loads. Removes `raiz` afterwards and answers the
// program's exit status.
inline int ejecutar_pedido(const std::filesystem::path& raiz, std::string_view clave, const json::Valor& pedido,
                           std::function<void(TablaComandos&)> mas = {},
                           const std::function<void(const Ventana&)>& antes = {}) {
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = preparar_programa(raiz, std::move(mas)),
      .antes_de_cargar =
          [&](const Ventana& v) {
            pedir_a_la_pagina(v, clave, pedido);
            gtk_window_set_default_size(v.ventana, entero_del_entorno("TOLM_PRUEBA_ANCHO", configuracion::ancho_inicial),
                                        configuracion::alto_inicial);
            if (antes) antes(v);
          },
  });
  std::error_code ignorado;
  std::filesystem::remove_all(raiz, ignorado);
  return salida;
}

// A test whose driver (a script run in the page) reports through the message handler `nombre`. Each record
// is printed as "<nombre>: <record>"; the one with "estado" ends the run with that status (with status 0 and
// TOLM_CAPTURA=<file.png> set, once a picture of the view is saved there, for a person to look at); a record
// that is not a JSON object ends it with 1; the watchdog ends it with 3 when the driver does not finish in
// time, naming the step the driver last told ({"paso": …}, which is not printed).
class Conductor {
 public:
  explicit Conductor(std::string nombre) : nombre_(std::move(nombre)) {}

  // 3 until the driver reports: the watchdog's status.
  int estado() const { return estado_; }

  void terminar(int estado) {
    estado_ = estado;
    gtk_main_quit();
  }

  // A record the test takes for itself (true: taken, neither printed nor ending the run).
  std::function<bool(const json::Valor&)> tomar;
  // Sees the record that ends the run.
  std::function<void(const json::Valor&)> al_final;
  // Called when the view's web process ends, before the program loads the page again; unset, the test
  // leaves it to the program.
  std::function<void(WebKitWebProcessTerminationReason)> al_caer;

  // Sets up the view before the page loads: its console to stdout, the handler, `previo` run at the
  // document's start and `guion` (the driver) at its end, and a watchdog of `segundos`.
  void preparar(const Ventana& v, const std::string& previo, const std::string& guion, unsigned segundos) {
    vista_ = v.vista;
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(v.vista), TRUE);
    webkit_user_content_manager_register_script_message_handler(v.contenido, nombre_.c_str());
    g_signal_connect(v.contenido, ("script-message-received::" + nombre_).c_str(), G_CALLBACK(recibir), this);
    inyectar(v.contenido, previo, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    inyectar(v.contenido, guion, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    if (al_caer) {
      g_signal_connect(v.vista, "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason razon, gpointer yo) {
                         static_cast<Conductor*>(yo)->al_caer(razon);
                       }),
                       this);
    }
    g_timeout_add_seconds(segundos, +[](gpointer yo) -> gboolean {
      auto* c = static_cast<Conductor*>(yo);
      std::fprintf(stderr, "%s: the driver did not finish in time (its step: %s)\n", c->nombre_.c_str(),
                   c->paso_.empty() ? "none told" : c->paso_.c_str());
      c->terminar(3);
      return G_SOURCE_REMOVE;
    }, this);
  }

 private:
  static void recibir(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer yo) {
    auto* c = static_cast<Conductor*>(yo);
    char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
    const auto valor = json::leer(texto ? texto : "");
    // The driver's step under way, told whenever it changes: named if the run ends for lack of time.
    if (valor && valor->is_object() && valor->size() == 1 && valor->contains("paso")) {
      c->paso_ = (*valor)["paso"].is_string() ? (*valor)["paso"].get<std::string>() : valor->dump();
      g_free(texto);
      return;
    }
    if (valor && valor->is_object() && c->tomar && c->tomar(*valor)) {
      g_free(texto);
      return;
    }
    std::printf("%s: %s\n", c->nombre_.c_str(), texto ? texto : "");
    std::fflush(stdout);
    g_free(texto);
    if (!valor || !valor->is_object()) return c->terminar(1);
    if (valor->contains("estado")) {
      if (c->al_final) c->al_final(*valor);
      const int estado = valor->value("estado", 1);
      const char* captura = std::getenv("TOLM_CAPTURA");
      if (estado == 0 && captura && *captura && c->vista_) return c->capturar_y_terminar(captura);
      c->terminar(estado);
    }
  }

  // Saves the visible view as PNG at `ruta`, says where, and ends the run with 0 (4 when no picture came).
  void capturar_y_terminar(std::string ruta) {
    struct Peticion {
      Conductor* conductor;
      std::string ruta;
    };
    webkit_web_view_get_snapshot(
        vista_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* fuente, GAsyncResult* resultado, gpointer datos) {
          auto* p = static_cast<Peticion*>(datos);
          cairo_surface_t* imagen = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(fuente), resultado, nullptr);
          const bool guardada = imagen && cairo_surface_write_to_png(imagen, p->ruta.c_str()) == CAIRO_STATUS_SUCCESS;
          if (imagen) cairo_surface_destroy(imagen);
          std::printf("captura: %s%s\n", p->ruta.c_str(), guardada ? "" : " (not saved)");
          std::fflush(stdout);
          p->conductor->terminar(guardada ? 0 : 4);
          delete p;
        },
        new Peticion{this, std::move(ruta)});
  }

  WebKitWebView* vista_ = nullptr;
  std::string nombre_;
  int estado_ = 3;
  std::string paso_;
};

// What a test with a driver starts from: the scripts named on its command line (the drivers' shared helpers,
// then the driver), read into one, and a fresh temporary folder named after the test.
struct ConDriver {
  std::string guion;
  std::filesystem::path base;
};

// Empty, after saying why, when the scripts or the folder are missing.
inline std::optional<ConDriver> empezar_con_driver(int argc, char** argv, std::string_view nombre) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s conductor.js driver.js\n", argv[0]);
    return std::nullopt;
  }
  const std::string comun = leer_texto(argv[1]);
  const std::string propio = leer_texto(argv[2]);
  std::string plantilla = fmt::format("/tmp/nerith-{}-ventana-XXXXXX", nombre);
  if (comun.empty() || propio.empty() || !::mkdtemp(plantilla.data())) {
    fmt::print(stderr, "{}: no driver script or temporary folder\n", nombre);
    return std::nullopt;
  }
  return ConDriver{comun + "\n" + propio, plantilla};
}

// The driver's window: its view and window, once the shell has made them.
struct VentanaConducida {
  WebKitWebView* vista = nullptr;
  GtkWindow* ventana = nullptr;
};

// Runs the shell with `preparar` in a window of 1320 by 900 pixels whose view takes the driver's requests for
// the user's clicks and keys, with `conductor` set up on it (`previo`, the driver `guion`, a watchdog of
// `segundos`); `ventana` receives the window before the page loads. Answers the run's status: the driver's,
// or the shell's when that failed and the driver did not.
inline int ejecutar_con_conductor(Conductor& conductor, std::function<std::expected<void, std::string>(TablaComandos&, ServidorRecursos&)> preparar,
                                  const std::string& previo, const std::string& guion, unsigned segundos,
                                  VentanaConducida& ventana) {
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = std::move(preparar),
      .antes_de_cargar =
          [&](const Ventana& v) {
            ventana = {v.vista, v.ventana};
            gtk_window_set_default_size(v.ventana, 1320, 900);
            atender_pulsar(v.contenido, v.vista);
            conductor.preparar(v, previo, guion, segundos);
          },
  });
  const int estado = conductor.estado();
  return salida != 0 && estado == 0 ? salida : estado;
}

// Runs `correr` in a child process, so that each run of the program in it is a fresh start; answers what
// `correr` answered (2 when the process could not be made, 4 when it did not end by itself).
inline int en_proceso_propio(const std::function<int()>& correr) {
  std::fflush(stdout);  // or the child would print again what the parent has not yet written
  const pid_t hijo = ::fork();
  if (hijo < 0) return 2;
  if (hijo == 0) {
    const int r = correr();
    std::fflush(stdout);
    ::_exit(r);
  }
  int estado = 0;
  if (::waitpid(hijo, &estado, 0) < 0) return 2;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 4;
}

// Runs `f` on the main loop.
inline void en_principal(std::function<void()> f) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Hands `respuesta` to the driver's pending request, through the page's `window.__respuestaPrueba`.
inline void contestar(WebKitWebView* vista, const json::Valor& respuesta) {
  const std::string js = fmt::format("window.__respuestaPrueba && window.__respuestaPrueba({});", json::escribir(respuesta));
  webkit_web_view_evaluate_javascript(vista, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A driver's request {"ancho": pixels}: the window takes that width and the answer {"ancho"} follows.
// Answers whether `registro` was one.
inline bool redimensionar_si_pide(GtkWindow* ventana, WebKitWebView* vista, const json::Valor& registro) {
  if (!registro.is_object() || !registro.contains("ancho") || !registro["ancho"].is_number_integer()) return false;
  const int ancho = registro["ancho"].get<int>();
  int actual = 0;
  int alto = 0;
  gtk_window_get_size(ventana, &actual, &alto);
  gtk_window_resize(ventana, ancho, alto);
  en_principal([vista, ancho] { contestar(vista, json::Valor{{"ancho", ancho}}); });
  return true;
}

// How many measures `medida` (such as "buscar_documento") the timing log under `raiz` holds for the
// query `consulta`: those whose detail begins with the query and " · ".
inline int medidas_de_consulta(const std::filesystem::path& raiz, std::string_view medida, const std::string& consulta) {
  const std::string log = leer_texto(raiz / "medidas.jsonl");
  const std::string marca = fmt::format("\"medida\":\"{}\"", medida);
  const std::string detalle = "\"detalle\":" + json::cadena(consulta + " · ");
  const std::string_view buscado(detalle.data(), detalle.size() - 1);  // without the closing quote
  int cuantas = 0;
  for (std::size_t i = log.find(marca); i != std::string::npos; i = log.find(marca, i + 1)) {
    const std::size_t fin = log.find('\n', i);
    if (std::string_view(log).substr(i, fin - i).find(buscado) != std::string_view::npos) ++cuantas;
  }
  return cuantas;
}

}  // namespace nerith::prueba
