#include "ventana/configuracion.h"

#include "ventana/activos.h"

namespace nerith::configuracion {

std::string direccion_pagina(bool pruebas) {
  std::string direccion(pagina_inicial);
  if (pruebas) direccion += "?pruebas";
  return direccion;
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
