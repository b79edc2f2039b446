#include "ventana/shell.h"

#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

std::chrono::steady_clock::time_point inicio_proceso() {
  static const auto inicio = std::chrono::steady_clock::now();
  return inicio;
}

int ejecutar_shell(int argc, char** argv, OpcionesShell opciones) {
  inicio_proceso();
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    const int estado = fallo_al_construir(error ? error->message : "sin pantalla");
    if (error) g_error_free(error);
    return estado;
  }
  auto ventana = construir_ventana({.segundos_prueba = segundos_de_prueba()});
  if (!ventana) return fallo_al_construir(ventana.error().c_str());
  auto puente = conectar_puente(*ventana, {std::move(opciones.comandos), std::move(opciones.recursos)});
  if (!puente) return fallo_al_construir(puente.error().c_str());
  if (opciones.antes_de_cargar) opciones.antes_de_cargar(*ventana);
  mostrar_pagina(*ventana);
  return ejecutar_bucle();
}

}  // namespace nerith
