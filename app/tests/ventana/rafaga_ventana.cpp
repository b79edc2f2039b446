// A page key held down in the real program's window: a document is imported as a stored copy into a temporary
// data directory (never the user's) and the driver (argv[2], a script run in the page after the drivers' shared
// helpers, argv[1]) opens its reader and asks for a burst of presses of one key ({"rafaga": ["Right", n]}),
// which this program hands to the view all at once, as the window system does with the presses of a key held
// down while the page is busy drawing, and then answers {"rafaga": n}. The view passes them to the page one by
// one, each once the page has handled the last. The environment chooses:
//   TOLM_PRUEBA_DOCUMENTO  the document; when it names no file the test is skipped (status 77). Unset, a
//                          generated document of long units.
//   TOLM_PRUEBA_ANCHO      the window's width in pixels (1320 when unset)
//   TOLM_PRUEBA_LENGUA     the interface's language, "es" or "en"
// Built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::VentanaConducida ventana_;

// {"rafaga": [key name, presses]}: every press (and its release) handed to the view before the answer.
bool rafaga_si_pide(const json::Valor& registro) {
  if (!registro.contains("rafaga")) return false;
  const auto& r = registro["rafaga"];
  if (!r.is_array() || r.size() != 2 || !r[0].is_string() || !r[1].is_number_integer()) return true;
  const guint tecla = gdk_keyval_from_name(r[0].get<std::string>().c_str());
  const int veces = r[1].get<int>();
  for (int i = 0; i < veces && tecla != GDK_KEY_VoidSymbol; ++i) prueba::teclear(ventana_.vista, tecla);
  prueba::contestar(ventana_.vista, json::Valor{{"rafaga", veces}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* pedido_doc = std::getenv("TOLM_PRUEBA_DOCUMENTO");
  const std::string documento = pedido_doc ? pedido_doc : "";
  if (!documento.empty() && !fs::is_regular_file(documento)) {
    std::printf("rafaga: SKIPPED: no document at %s\n", documento.c_str());
    return 77;
  }
  const auto inicio = prueba::empezar_con_driver(argc, argv, "rafaga");
  if (!inicio) return 2;
  const fs::path raiz = inicio->base / "datos";
  std::expected<std::string, std::string> importado;
  if (documento.empty()) {
    // Units of twenty paragraphs: each turn lays out a long text.
    tolm::docgen::Options opciones;
    opciones.units = 60;
    opciones.fragments_per_unit = 20;
    opciones.images = false;
    opciones.dims = 0;
    importado = prueba::importar_generado(raiz, opciones);
  } else {
    importado = prueba::importar_generado(raiz, [&](const fs::path& copia) -> std::string {
      std::error_code error;
      fs::copy_file(documento, copia, fs::copy_options::overwrite_existing, error);
      return error ? error.message() : std::string();
    });
  }
  const auto id = prueba::importado_o_aviso(importado, raiz, documento.empty() ? "el documento" : documento, "rafaga");
  if (!id) return 2;

  const char* ancho = std::getenv("TOLM_PRUEBA_ANCHO");
  const std::string lengua = prueba::lengua_pedida();
  const json::Valor pedido{{"id", *id}, {"ancho", ancho ? std::atoi(ancho) : 1320}};
  prueba::Conductor conductor("rafaga");
  conductor.tomar = [](const json::Valor& registro) {
    return rafaga_si_pide(registro) || prueba::pulsar_si_pide(ventana_.vista, registro) ||
           prueba::redimensionar_si_pide(ventana_.ventana, ventana_.vista, registro);
  };
  const std::string previo = prueba::preferir_lengua(lengua) + "window.__rafaga = " + json::escribir(pedido) + ";";
  const int estado = prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 100, ventana_);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return estado;
}
