// The media player in the real program's window: a generated recording (time segments with word timings and
// its own WAV medium) is imported as a stored copy into a temporary data directory (never the user's), the
// program's own command table and `tolm` answers serve it, and the real page opens it and checks that the
// medium loads and reports its length, that a turn's time button moves the medium there, and that the lit
// word follows the medium's `currentTime`, sought while paused and while it plays. No sound device is needed:
// the media back end falls back to a sink that plays in silence. It reports which address played (the
// `tolm` one or a blob fetched through it) and the resident memory of the web processes and of this program
// before the medium loaded, once loaded and after it played. Built only with the tests.
//
// Environment: TOLM_PRUEBA_UNIDADES (time segments, 3 unless set), TOLM_PRUEBA_SEGUNDOS (seconds per
// segment, 10 unless set; 120 segments of 30 s make a one-hour recording of 57.6 MB).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "json_puente.h"
#include "memoria_web.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

int main() {
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-medio-ventana-{}", ::getpid());
  tolm::docgen::Options opciones;
  opciones.units = static_cast<std::uint64_t>(std::max(1, prueba::entero_del_entorno("TOLM_PRUEBA_UNIDADES", 3)));
  opciones.seconds_per_unit = std::max(1, prueba::entero_del_entorno("TOLM_PRUEBA_SEGUNDOS", 10));
  opciones.timed = true;
  opciones.audio = true;
  opciones.dims = 0;
  opciones.images = false;
  opciones.figure_every = 0;
  opciones.fragments_per_unit = 1;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "la grabación");
  if (!id) return 1;

  const json::Valor pedido{{"id", *id},
                           {"unidades", opciones.units},
                           {"duracion", static_cast<double>(opciones.units) * opciones.seconds_per_unit}};
  return prueba::ejecutar_pedido(raiz, "medio", pedido, prueba::registrar_memoria,
                                 [](const Ventana& v) { prueba::atender_pulsar(v.contenido, v.vista); });
}
