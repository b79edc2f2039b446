#pragma once
// The native window and its web view. Everything here runs on the GTK main thread.
#include <webkit2/webkit2.h>

#include <expected>
#include <string>

#include "ventana/modo_prueba.h"

namespace nerith {

struct OpcionesVentana {
  // The window test mode (ventana/modo_prueba.h); none by default.
  ModoPrueba prueba;
};

struct Ventana {
  GtkWindow* ventana = nullptr;
  WebKitWebView* vista = nullptr;
  WebKitWebContext* contexto = nullptr;
  WebKitUserContentManager* contenido = nullptr;
};

// Builds the window "main" with its web view and the page scheme, without loading the page yet, so that
// the caller can register its handlers first. Fails with a description when WebKit cannot be set up.
std::expected<Ventana, std::string> construir_ventana(const OpcionesVentana& opciones);

// Loads the page and shows the window.
void mostrar_pagina(const Ventana& v);

// Runs the main loop until the window closes; returns the process's exit status. When the view's web process
// ends (for any reason) the page is loaded again at the route it showed, told so by the query parameter
// "vista-reiniciada"; when it ends again within 30 seconds of that, the window asks the user, in the page's
// language, whether to load it once more or quit. In window test mode a run in which the web process ended
// another number of times than TOLM_PRUEBA_CAIDAS says fails (status 5 when it would have passed), saying so
// on standard error.
int ejecutar_bucle();

// How many times the view's web process has ended since the window was built.
int finales_proceso_web();

}  // namespace nerith
