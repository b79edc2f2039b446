#include "ventana/shell.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "ventana/configuracion.h"
#include "ventana/puente_gtk.h"
#include "ventana/ventana.h"

namespace nerith {
namespace {

int fallo_al_construir(const char* causa) {
  std::fprintf(stderr, "no se pudo construir el Nerith TOLM: %s\n", causa);
  return EXIT_FAILURE;
}

// The title of the window in which a launch that cannot start says why.
std::string titulo_sin_empezar() { return std::string(configuracion::nombre_producto) + ": no se pudo empezar"; }

// A launch that cannot start says why in a window too, and waits until it is closed: started from a file
// manager or a desktop menu, no one reads its standard error. Never in window test mode, where no one would
// close it.
void decir_en_ventana(const std::string& causa) {
  GtkWidget* dialogo = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                              "%s", titulo_sin_empezar().c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialogo), "%s", causa.c_str());
  gtk_window_set_title(GTK_WINDOW(dialogo), titulo_sin_empezar().c_str());
  gtk_dialog_run(GTK_DIALOG(dialogo));
  gtk_widget_destroy(dialogo);
}

// The running copy's side of the one copy per session bus: what later launches hand over waits here until
// the page is loading, then goes to the program.
struct Unico {
  GtkWindow* ventana = nullptr;  // brought to the front once shown
  std::function<void(std::vector<std::string>, const EmitirEvento&)> recibir;
  EmitirEvento emitir;
  std::vector<std::vector<std::string>> retenidas;
  bool listo = false;

  void llegan(std::vector<std::string> rutas) {
    if (ventana && listo) gtk_window_present(ventana);
    if (!recibir) return;
    if (!listo) {
      retenidas.push_back(std::move(rutas));
      return;
    }
    recibir(std::move(rutas), emitir);
  }

  void abrir_paso() {
    listo = true;
    for (auto& rutas : std::exchange(retenidas, {})) {
      if (recibir) recibir(std::move(rutas), emitir);
    }
  }
};

// The path of a handed-over file, or its address when it has none.
std::string ruta_de(GFile* fichero) {
  char* texto = g_file_get_path(fichero);
  if (!texto) texto = g_file_get_uri(fichero);
  std::string ruta = texto ? texto : "";
  g_free(texto);
  return ruta;
}

void al_activar(GApplication*, gpointer p) {
  try {
    static_cast<Unico*>(p)->llegan({});
  } catch (...) {
    // Nothing may unwind through GLib.
  }
}

void al_abrir(GApplication*, GFile** ficheros, gint cuantos, gchar*, gpointer p) {
  try {
    std::vector<std::string> rutas;
    for (gint i = 0; i < cuantos; ++i) rutas.push_back(ruta_de(ficheros[i]));
    static_cast<Unico*>(p)->llegan(std::move(rutas));
  } catch (...) {
    // Nothing may unwind through GLib.
  }
}

// Another copy runs under the name: hands it the arguments (the files, else just a wake-up) and waits until
// the message has left.
void entregar_a_la_otra(GApplication* aplicacion, const std::vector<std::string>& argumentos) {
  std::vector<GFile*> ficheros;
  for (std::size_t i = 1; i < argumentos.size(); ++i) {
    ficheros.push_back(g_file_new_for_commandline_arg(argumentos[i].c_str()));
  }
  if (ficheros.empty()) {
    g_application_activate(aplicacion);
  } else {
    g_application_open(aplicacion, ficheros.data(), static_cast<gint>(ficheros.size()), "");
  }
  if (GDBusConnection* bus = g_application_get_dbus_connection(aplicacion)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  for (GFile* f : ficheros) g_object_unref(f);
}

}  // namespace

int ejecutar_shell(OpcionesShell opciones) {
  // The toolkit gets no arguments: they belong to the program, and a document named "-x.tolm" or an
  // argument "--help" must not stop the start or print the toolkit's options.
  g_set_prgname(std::string(configuracion::nombre_programa).c_str());
  g_set_application_name(std::string(configuracion::nombre_producto).c_str());
  configuracion::elegir_composicion();
  if (!gtk_init_check(nullptr, nullptr)) return fallo_al_construir("sin pantalla");

  // One copy per name on the session bus: the first to register it runs, every later launch hands over.
  Unico unico;
  unico.recibir = std::move(opciones.recibir_rutas);
  GtkApplication* aplicacion = nullptr;
  // However the shell ends, no handler of the name may reach `unico` once it is gone.
  struct Soltar {
    GtkApplication*& aplicacion;
    Unico* unico;
    ~Soltar() {
      if (aplicacion) g_signal_handlers_disconnect_by_data(aplicacion, unico);
    }
  } soltar{aplicacion, &unico};
  if (!opciones.nombre_unico.empty() && g_application_id_is_valid(opciones.nombre_unico.c_str())) {
    aplicacion = gtk_application_new(opciones.nombre_unico.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(aplicacion, "activate", G_CALLBACK(al_activar), &unico);
    g_signal_connect(aplicacion, "open", G_CALLBACK(al_abrir), &unico);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(aplicacion), nullptr, &error)) {
      // The name could not be had (a broken bus): this launch runs on its own.
      std::fprintf(stderr, "Nerith TOLM: sin nombre único en el bus de sesión: %s\n", error ? error->message : "");
      g_clear_error(&error);
      g_signal_handlers_disconnect_by_data(aplicacion, &unico);
      g_clear_object(&aplicacion);
    } else if (g_application_get_is_remote(G_APPLICATION(aplicacion))) {
      entregar_a_la_otra(G_APPLICATION(aplicacion), opciones.argumentos);
      return EXIT_SUCCESS;
    }
  }

  auto prueba = modo_prueba();
  if (!prueba) return fallo_al_construir(prueba.error().c_str());
  const bool en_prueba = prueba->segundos > 0;
  auto ventana = construir_ventana({.prueba = std::move(*prueba)});
  if (!ventana) return fallo_al_construir(ventana.error().c_str());
  if (opciones.preparar) {
    auto preparado = opciones.preparar(opciones.comandos, opciones.recursos);
    if (!preparado) {
      // The data directory is another copy's (one without a bus to hand over to), or cannot be had.
      const int salida = fallo_al_construir(preparado.error().c_str());
      if (!en_prueba) decir_en_ventana(preparado.error());
      return salida;
    }
  }
  auto puente = conectar_puente(*ventana, {std::move(opciones.comandos), std::move(opciones.recursos)});
  if (!puente) return fallo_al_construir(puente.error().c_str());
  if (opciones.antes_de_cargar) opciones.antes_de_cargar(*ventana);
  mostrar_pagina(*ventana);
  unico.ventana = ventana->ventana;
  unico.emitir = [p = puente->get()](std::string_view evento, const json::Valor& carga) {
    emitir_evento(*p, evento, carga);
  };
  unico.abrir_paso();
  if (opciones.al_mostrar) opciones.al_mostrar();
  return ejecutar_bucle();
}

}  // namespace nerith
