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

// Runs the main loop until the window closes; returns the process's exit status.
int ejecutar_bucle();

}  // namespace nerith
