// The reader as a user meets it, in the real program's window: two generated documents are imported into a
// temporary data directory (never the user's), the first with long units whose ords skip and repeat (0, 1,
// 1, 7, 8, 40, 41, 1000). The driver (argv[2], a script run in the page) cites, annotates, turns pages,
// opens search hits, searches the library and looks at the citation dialog and the export menu; its
// clicks and keys come through the window system ({"pulsar"} and {"tecla"} records), the desktop clipboard
// is written and read back with xclip for it ({"portapapeles": "poner" | "leer"}), and the window is
// resized on request ({"ancho": pixels}); each answer comes back through `window.__respuestaPrueba`. At the
// end the timing log must hold the library search the driver made through the panel, and its own. A second
// start of the program plays a start-up script that opens a third document: the library screen must then
// list all three. Each run is a process of its own. Built only with the tests.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "json_puente.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// The ords of the first document's eight units, in their order.
constexpr int kOrds[] = {0, 1, 1, 7, 8, 40, 41, 1000};

prueba::VentanaConducida ventana_;

// The first document: eight long units (fourteen passages each) renumbered with the ords above.
std::string escribir_con_ords(const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = 8;
  opciones.fragments_per_unit = 14;
  opciones.dims = 0;
  if (auto escrito = tolm::docgen::write_document(opciones, ruta); !escrito) return escrito.error().message();
  std::string sql;
  for (std::size_t i = 0; i < std::size(kOrds); ++i) {
    sql += fmt::format("UPDATE units SET ord = {} WHERE id = 'u{:04}';", kOrds[i], i + 1);
  }
  if (auto hecho = tolm::format::testing::run_sql(ruta, sql); !hecho) return hecho.error().message();
  return {};
}

// The standard output of a fixed command line (no outside text reaches it).
std::string salida_de(const std::string& orden) {
  std::string texto;
  if (FILE* f = ::popen(orden.c_str(), "r")) {
    char trozo[4096];
    for (std::size_t n; (n = std::fread(trozo, 1, sizeof trozo, f)) > 0;) texto.append(trozo, n);
    ::pclose(f);
  }
  return texto;
}

std::string leer_portapapeles(const char* destino) {
  return salida_de(fmt::format("timeout 5 xclip -o -selection clipboard -t {} 2>/dev/null", destino));
}

// Another program's text on the clipboard, as a copy made elsewhere would leave it: true once xclip's
// background process, which owns it from then on, answers with it.
bool poner_en_portapapeles(const std::string& texto) {
  FILE* f = ::popen("timeout 5 xclip -i -selection clipboard", "w");
  if (!f) return false;
  std::fwrite(texto.data(), 1, texto.size(), f);
  if (::pclose(f) != 0) return false;
  for (int i = 0; i < 40; ++i) {
    if (leer_portapapeles("UTF8_STRING") == texto) return true;
    ::usleep(50'000);
  }
  return false;
}

// The clipboard is read in another thread: the program that owns it must keep answering xclip meanwhile.
void portapapeles(const std::string& accion, const std::string& texto) {
  std::thread([accion, texto] {
    json::Valor r = json::Valor::object();
    if (accion == "poner") {
      r["puesto"] = poner_en_portapapeles(texto);
    } else {
      for (const char* destino : {"UTF8_STRING", "text/plain", "text/html", "TARGETS"}) {
        r[destino] = leer_portapapeles(destino);
      }
    }
    prueba::en_principal([r] { prueba::contestar(ventana_.vista, r); });
  }).detach();
}

bool atender(const json::Valor& registro) {
  if (prueba::pulsar_si_pide(ventana_.vista, registro)) return true;
  if (prueba::redimensionar_si_pide(ventana_.ventana, ventana_.vista, registro)) return true;
  if (!registro.contains("portapapeles") || !registro["portapapeles"].is_string()) return false;
  portapapeles(registro["portapapeles"].get<std::string>(), registro.value("texto", std::string()));
  return true;
}

// One run of the program over `raiz`, with the driver in the phase `pedido`["fase"]; when `guion` is not
// empty, the program starts with that start-up script (TOLM_GUION). Checks the timing log after the
// reading phase. Answers the run's status.
int ejecutar(const fs::path& raiz, const std::string& driver, const json::Valor& pedido, const fs::path& guion) {
  if (!guion.empty()) ::setenv("TOLM_GUION", guion.c_str(), 1);
  prueba::Conductor conductor("lectura");
  conductor.tomar = atender;
  std::string consulta_biblioteca;
  conductor.al_final = [&](const json::Valor& r) { consulta_biblioteca = r.value("consultaBiblioteca", std::string()); };
  const std::string previo = std::string(prueba::kPaginaEnEspanol) + "window.__lectura = " + json::escribir(pedido) + ";";
  int estado = prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, driver, 200, ventana_);
  if (estado == 0 && pedido.value("fase", std::string()) == "leer") {
    // The panel's search and the driver's own, made to compare the panel's list with the core's answer.
    const int medidas =
        consulta_biblioteca.empty() ? 0 : prueba::medidas_de_consulta(raiz, "buscar_biblioteca", consulta_biblioteca);
    std::printf("lectura: the timing log holds %d library searches of «%s»\n", medidas, consulta_biblioteca.c_str());
    if (medidas != 2) estado = 1;
  }
  return estado;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "lectura");
  if (!inicio) return 2;
  ::setenv("TOLM_MEDIR", "1", 1);
  const fs::path raiz = inicio->base / "datos";
  const auto primero = prueba::importado_o_aviso(prueba::importar_generado(raiz, escribir_con_ords), raiz, "el documento de ords");
  if (!primero) return 2;
  tolm::docgen::Options otras;
  otras.units = 3;
  otras.seed = 5;
  otras.dims = 0;
  const auto segundo = prueba::importado_o_aviso(prueba::importar_generado(raiz, otras), raiz, "el segundo documento");
  if (!segundo) return 2;

  // First run: reading. Second run: a start-up script opens a third document, which the library must list.
  int estado = prueba::en_proceso_propio([&] {
    return ejecutar(raiz, inicio->guion, json::Valor{{"fase", "leer"}, {"id", *primero}, {"otro", *segundo}}, {});
  });
  const fs::path tercero = inicio->base / "tercero.tolm";
  const fs::path guion = inicio->base / "guion.json";
  tolm::docgen::Options opciones;
  opciones.units = 2;
  opciones.seed = 9;
  opciones.dims = 0;
  std::ofstream(guion) << json::escribir(json::Valor::array({json::Valor{{"esperar", 100}}, json::Valor{{"abrir", tercero.string()}}}));
  int segunda = tolm::docgen::write_document(opciones, tercero) ? 0 : 2;
  if (segunda == 0) {
    segunda = prueba::en_proceso_propio([&] { return ejecutar(raiz, inicio->guion, json::Valor{{"fase", "guion"}}, guion); });
  }
  if (estado == 0) estado = segunda;
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return estado;
}
