// A library search's hits each name their work, in the real program's window: into a temporary data directory
// (never the user's) go, as stored copies, a generated document whose citations run longer than the search
// panel is wide (two long author names) and whose title is long, another generated document, and the real
// manual named by TOLM_PRUEBA_DOCUMENTO when that file is there (the Debian Reference in Spanish, whose
// citations name long sections; without it the test says so and searches the two others). The driver (argv[2],
// run in the page after the drivers' shared helpers, argv[1]) searches the library from the library screen and
// from the reader's panel, at the width TOLM_PRUEBA_ANCHO (1320 when unset), and checks that every hit shows
// its work's whole title inside the hit. Built only with the tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::VentanaConducida ventana_;

constexpr const char* kTituloLargo =
    "Manual de referencia de la administración de sistemas para quienes llegan al software libre desde otros "
    "sistemas operativos";

bool atender(const json::Valor& registro) {
  if (!ventana_.vista) return false;
  if (prueba::pulsar_si_pide(ventana_.vista, registro)) return true;
  return prueba::redimensionar_si_pide(ventana_.ventana, ventana_.vista, registro);
}

// The generated document with the long title and two long author names, which every citation carries.
std::string escribir_largo(const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = 12;
  opciones.images = false;
  opciones.dims = 0;
  if (auto escrito = tolm::docgen::write_document(opciones, ruta); !escrito) return escrito.error().message();
  const std::string sql = "UPDATE documents SET metadata = json_set(metadata, '$.title', '" + std::string(kTituloLargo) +
                          "', '$.author', json('[{\"literal\":\"Comisión de documentación del proyecto de "
                          "distribución\"},{\"literal\":\"Grupo de traducción al castellano de la referencia\"}]'))";
  auto cambiado = tolm::format::testing::run_sql(ruta, sql);
  return cambiado ? std::string() : cambiado.error().message();
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "aciertos");
  if (!inicio) return 2;
  const fs::path raiz = inicio->base / "datos";
  const char* ancho_entorno = std::getenv("TOLM_PRUEBA_ANCHO");
  const int ancho = ancho_entorno && *ancho_entorno ? std::atoi(ancho_entorno) : 1320;
  const char* manual_entorno = std::getenv("TOLM_PRUEBA_DOCUMENTO");
  const fs::path manual = manual_entorno ? manual_entorno : "";
  const auto terminar = [&](int estado) {
    std::error_code ignorado;
    fs::remove_all(inicio->base, ignorado);
    return estado;
  };

  const auto largo = prueba::importado_o_aviso(prueba::importar_generado(raiz, escribir_largo), raiz, "el documento largo", "aciertos");
  if (!largo) return terminar(2);
  tolm::docgen::Options opciones;
  opciones.units = 12;
  opciones.images = false;
  opciones.dims = 0;
  opciones.seed = 2;
  const auto otro = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el otro documento", "aciertos");
  if (!otro) return terminar(2);
  json::Valor documentos = json::Valor::array({*largo, *otro});
  if (!manual.empty() && fs::is_regular_file(manual)) {
    const auto id = prueba::importado_o_aviso(prueba::importar_copia(raiz, manual), raiz, manual.string(), "aciertos");
    if (!id) return terminar(2);
    documentos.push_back(*id);
  } else {
    std::printf("aciertos: sin el manual real (%s): se buscan los dos documentos generados\n",
                manual.empty() ? "TOLM_PRUEBA_DOCUMENTO sin dar" : manual.c_str());
  }

  prueba::Conductor conductor("aciertos");
  conductor.tomar = atender;
  const json::Valor pedido{{"ancho", ancho}, {"largo", *largo}, {"titulo", kTituloLargo}, {"documentos", documentos}};
  const std::string previo = prueba::preferir_lengua("es") + "window.__aciertos = " + json::escribir(pedido) + ";";
  const int resultado =
      prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 150, ventana_);
  return terminar(resultado);
}
