// A long shelf in the real program's window: a library of many generated documents (each its own work, with
// its thumbnail) is imported as stored copies into a temporary data directory (never the user's) before the
// program starts on it; the page scrolls the shelf to its end and back, checks that the cards drawn always
// cover the view and that the shelf keeps its height, then pages down with the keyboard from a card (the
// keys the window system delivers, asked for through the "pulsar" handler) past the point where that card
// is left out, and reports. With TOLM_CAPTURA the shell saves a
// picture of the middle of the shelf. Built only with the tests.
//
// Environment: TOLM_PRUEBA_DOCUMENTOS (how many documents, 150 unless set), TOLM_PRUEBA_ANCHO (the
// window's width in pixels).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "nucleo/importar.h"
#include "nucleo/preparar.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// Imports `cuantos` one-page documents, seeds 1 to `cuantos`, into the data directory `raiz`; an error text
// on the first failure.
std::string llenar_biblioteca(const fs::path& raiz, int cuantos) {
  auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
  if (!estado) return estado.error();
  const fs::path fuentes = raiz.string() + "-fuentes";
  fs::create_directories(fuentes);
  std::string error;
  for (int i = 1; i <= cuantos && error.empty(); ++i) {
    tolm::docgen::Options opciones;
    opciones.units = 1;
    opciones.dims = 0;
    opciones.figure_every = 0;
    opciones.seed = static_cast<std::uint64_t>(i);
    const fs::path ruta = fuentes / fmt::format("obra-{}.tolm", i);
    if (auto escrito = tolm::docgen::write_document(opciones, ruta); !escrito) {
      error = escrito.error().message();
    } else if (const auto importado = importar_documento(**estado, ruta, ruta.filename().string(), true);
               !importado.ok) {
      error = importado.error.value_or("no importado");
    }
  }
  std::error_code ignorado;
  fs::remove_all(fuentes, ignorado);
  return error;
}

}  // namespace

int main() {
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-estante-ventana-{}", ::getpid());
  const int documentos = prueba::entero_del_entorno("TOLM_PRUEBA_DOCUMENTOS", 150);
  if (const std::string error = llenar_biblioteca(raiz, documentos); !error.empty()) {
    std::fprintf(stderr, "estante: no se pudo llenar la biblioteca: %s\n", error.c_str());
    fs::remove_all(raiz);
    return 1;
  }
  return prueba::ejecutar_pedido(raiz, "estante", json::Valor{{"documentos", documentos}}, {},
                                 [](const Ventana& v) { prueba::atender_pulsar(v.contenido, v.vista); });
}
