/*
 * Starts the GTK shell in a fixed order: start time, GTK, window, page, then the loop, whose
 * result is returned. A failure in GTK or the window goes to stderr and ends with EXIT_FAILURE.
 */
#include "lib.h"

#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ventana.h"

namespace nerith {
namespace {

int segundos_de_prueba() {
  const char* valor = std::getenv("TOLM_PRUEBA_VENTANA");
  if (!valor) return 0;
  const std::string_view texto(valor);
  int segundos = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), segundos);
  // The whole text must be a positive int: "15" gives 15, while "15s", "-3" or an overflowing
  // number gives 0, as when unset.
  return error == std::errc{} && fin == texto.data() + texto.size() && segundos > 0 ? segundos : 0;
}

}  // namespace

std::chrono::steady_clock::time_point inicio_proceso() {
  static const auto inicio = std::chrono::steady_clock::now();
  return inicio;
}

int arrancar(int argc, char** argv) {
  // Called for its effect: the first call fixes the static moment, so it comes before GTK's
  // start-up.
  inicio_proceso();
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "no se pudo construir el Nerith TOLM: %s\n", error ? error->message : "sin pantalla");
    if (error) g_error_free(error);
    return EXIT_FAILURE;
  }
  auto ventana = construir_ventana({.segundos_prueba = segundos_de_prueba()});
  if (!ventana) {
    std::fprintf(stderr, "no se pudo construir el Nerith TOLM: %s\n", ventana.error().c_str());
    return EXIT_FAILURE;
  }
  mostrar_pagina(*ventana);
  return ejecutar_bucle();
}

}  // namespace nerith
