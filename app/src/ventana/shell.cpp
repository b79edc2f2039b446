#include "ventana/shell.h"

#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ventana/configuracion.h"
#include "ventana/puente_gtk.h"
#include "ventana/ventana.h"

namespace nerith {
namespace {

int segundos_de_prueba() {
  const char* valor = std::getenv("TOLM_PRUEBA_VENTANA");
  if (!valor) return 0;
  const std::string_view texto(valor);
  int segundos = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), segundos);
  return error == std::errc{} && fin == texto.data() + texto.size() && segundos > 0 ? segundos : 0;
}

int fallo_al_construir(const char* causa) {
  std::fprintf(stderr, "no se pudo construir el Nerith TOLM: %s\n", causa);
  return EXIT_FAILURE;
}

}  // namespace

int ejecutar_shell(OpcionesShell opciones) {
  // The toolkit gets no arguments: they belong to the program, and a document named "-x.tolm" or an
  // argument "--help" must not stop the start or print the toolkit's options.
  g_set_prgname(std::string(configuracion::nombre_programa).c_str());
  g_set_application_name(std::string(configuracion::nombre_producto).c_str());
  configuracion::elegir_composicion();
  if (!gtk_init_check(nullptr, nullptr)) return fallo_al_construir("sin pantalla");
  auto ventana = construir_ventana({.segundos_prueba = segundos_de_prueba()});
  if (!ventana) return fallo_al_construir(ventana.error().c_str());
  if (opciones.preparar) {
    auto preparado = opciones.preparar(opciones.comandos, opciones.recursos);
    if (!preparado) return fallo_al_construir(preparado.error().c_str());
  }
  auto puente = conectar_puente(*ventana, {std::move(opciones.comandos), std::move(opciones.recursos)});
  if (!puente) return fallo_al_construir(puente.error().c_str());
  if (opciones.antes_de_cargar) opciones.antes_de_cargar(*ventana);
  mostrar_pagina(*ventana);
  return ejecutar_bucle();
}

}  // namespace nerith
