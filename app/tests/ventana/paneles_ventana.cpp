// The search and ask panels in the real program's window, in test mode: a generated document is imported as
// a stored copy into a temporary data directory (never the user's), the program's own command table serves
// it, and the real page searches a word of its first page through the search panel (the hits list their
// citations and open the reader at their anchors) and asks the test engine a question through the ask panel
// (the answer streams in and keeps one claim). The page reports through the test hook; the shell's
// watchdog (TOLM_PRUEBA_VENTANA) ends a run that hangs. Built only with the tests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "ventana/json_puente.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// Six pages without vectors: the ask panel's hybrid search goes lexical.
std::string escribir_documento(const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = 6;
  opciones.dims = 0;
  auto escritor = tolm::docgen::build_document(opciones);
  if (!escritor) return escritor.error().message();
  if (auto s = tolm::format::save_to_path(*escritor, ruta); !s) return s.error().message();
  return {};
}

}  // namespace

int main() {
  // Test mode: the window asks for it in its address and `iniciar` grants it only with this variable.
  ::setenv("TOLM_PRUEBAS", "1", 1);
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-paneles-ventana-{}", ::getpid());
  const auto id = prueba::importar_generado(raiz, escribir_documento);
  if (!id) {
    std::fprintf(stderr, "prueba: no se pudo importar el documento: %s\n", id.error().c_str());
    fs::remove_all(raiz);
    return 1;
  }

  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = prueba::preparar_programa(raiz),
      .antes_de_cargar = [&](const Ventana& v) { prueba::pedir_a_la_pagina(v, "paneles", json::Valor{{"id", *id}}); },
  });
  fs::remove_all(raiz);
  return salida;
}
