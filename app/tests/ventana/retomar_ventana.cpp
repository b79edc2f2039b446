// Coming back to what was read and searched, in the real program's window: two generated documents are
// imported into a temporary data directory (never the user's), the first of forty units. The driver (argv[2],
// a script run in the page, window.__retomar: {a, b}) reads the first from unit 34 to 37 and opens it again
// from the library, types while a slow search runs, follows a library search's hits into each document and
// opens a hit and the document panel in an 820 pixel window. Its clicks and keys come through the window
// system ({"pulsar"} and {"tecla"} records); it asks for searches that answer late ({"retraso": ms}), for
// how many searches of a query the timing log holds ({"medidas": query}) and for the window's width
// ({"ancho": pixels}); each answer comes back through `window.__respuestaPrueba`. Built only with the tests.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>

#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/json_puente.h"
#include "ventana/shell.h"
#include "ventana/tabla_comandos.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::VentanaConducida ventana_;
fs::path raiz_;

// How late the program's search answers, in milliseconds: 0 until the driver asks for a slow one.
std::atomic<int> retraso_ms{0};

// The program's own commands over `raiz`, its search answering `retraso_ms` late: the time a semantic or a
// library search takes on a real library, in which the user goes on typing.
std::expected<void, std::string> preparar(TablaComandos& comandos, ServidorRecursos& recursos) {
  TablaComandos propios;
  auto estado = prueba::servir_programa(raiz_, propios, recursos);
  if (!estado) return std::unexpected(estado.error());
  for (const std::string& nombre : propios.nombres()) {
    Tarea tarea = *propios.buscar(nombre);
    if (nombre == "buscar") {
      tarea = [propia = std::move(tarea)](const Argumentos& a) {
        std::this_thread::sleep_for(std::chrono::milliseconds(retraso_ms.load()));
        return propia(a);
      };
    }
    comandos.registrar_tarea(nombre, std::move(tarea), *propios.firma(nombre));
  }
  return {};
}

bool atender(const json::Valor& registro) {
  if (prueba::pulsar_si_pide(ventana_.vista, registro)) return true;
  if (prueba::redimensionar_si_pide(ventana_.ventana, ventana_.vista, registro)) return true;
  if (registro.contains("retraso") && registro["retraso"].is_number_integer()) {
    retraso_ms = registro["retraso"].get<int>();
    const int ms = retraso_ms.load();
    prueba::en_principal([ms] { prueba::contestar(ventana_.vista, json::Valor{{"retraso", ms}}); });
    return true;
  }
  if (registro.contains("medidas") && registro["medidas"].is_string()) {
    const int n = prueba::medidas_de_consulta(raiz_, "buscar_documento", registro["medidas"].get<std::string>());
    prueba::en_principal([n] { prueba::contestar(ventana_.vista, json::Valor{{"medidas", n}}); });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "retomar");
  if (!inicio) return 2;
  ::setenv("TOLM_MEDIR", "1", 1);
  raiz_ = inicio->base / "datos";
  tolm::docgen::Options largo;
  largo.units = 40;
  largo.dims = 0;
  const auto a = prueba::importado_o_aviso(prueba::importar_generado(raiz_, largo), raiz_, "el documento largo", "retomar");
  if (!a) return 2;
  tolm::docgen::Options corto;
  corto.units = 8;
  corto.seed = 7;
  corto.dims = 0;
  const auto b = prueba::importado_o_aviso(prueba::importar_generado(raiz_, corto), raiz_, "el documento corto", "retomar");
  if (!b) return 2;

  prueba::Conductor conductor("retomar");
  conductor.tomar = atender;
  const std::string previo =
      std::string(prueba::kPaginaEnEspanol) + "window.__retomar = " + json::escribir(json::Valor{{"a", *a}, {"b", *b}}) + ";";
  const int estado = prueba::ejecutar_con_conductor(conductor, preparar, previo, inicio->guion, 160, ventana_);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return estado;
}
