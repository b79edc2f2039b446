#include "ventana/configuracion.h"

#include <cstdlib>
#include <system_error>

#include "ventana/activos.h"

namespace nerith::configuracion {

std::string direccion_pagina(bool pruebas) {
  std::string direccion(pagina_inicial);
  if (pruebas) direccion += "?pruebas";
  return direccion;
}

bool hay_nodo_render(const std::filesystem::path& carpeta) {
  std::error_code error;
  for (std::filesystem::directory_iterator e(carpeta, error), fin; !error && e != fin; e.increment(error)) {
    if (e->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void elegir_composicion(const std::filesystem::path& carpeta_dri) {
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || hay_nodo_render(carpeta_dri)) return;
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

std::string politica_seguridad() {
  // The http forms let the same policy hold where a web view maps custom schemes to http.
  std::string scripts = "'self' 'wasm-unsafe-eval'";
  for (std::string_view h : hashes_de_scripts()) {
    scripts += ' ';
    scripts += h;
  }
  return "default-src 'self' ipc: http://ipc.localhost; "
         "base-uri 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost tolm: http://tolm.localhost; "
         "font-src 'self' data:; "
         "img-src 'self' tolm: http://tolm.localhost blob: data: https:; "
         "media-src 'self' tolm: http://tolm.localhost blob: https:; "
         "object-src 'none'; "
         "script-src " + scripts + "; "
         "style-src 'self' 'unsafe-inline'";
}

}  // namespace nerith::configuracion
