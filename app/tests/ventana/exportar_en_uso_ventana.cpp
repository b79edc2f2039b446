// Exports saved onto files that another program holds under a lease (a sync client reading a file, a file
// server holding one for its client), in the real program's window, in Spanish or in English
// (TOLM_PRUEBA_LENGUA=en): a generated document kept where the user has it is open in the reader, and each file
// an export goes to lies under a lease taken by a child process before the program starts, kept until this
// program has the holders let go: "notas.md", "referencia.csl.json" and "copia.tolm" under read leases (an open
// for writing breaks them), "anotaciones.tolma.json" and "referencia.bib" under write leases (any open does).
// The driver (argv[2]) saves, with the user's clicks, every export of the reader's export menu (the notes'
// Markdown, the annotations, CSL-JSON, BibTeX, a copy of the document) and both of the document panel's
// annotations tab onto them, through the native save dialog, which this program answers with the file the driver
// names ({"destino": name}) and whose question whether to replace it is answered yes; then the notes' Markdown
// again from the menu of a window 800 pixels wide ({"ancho": 800}). Each save must be refused
// at once with one error notice, in the window's language, that names the file and says that another program is
// using it and that trying again in a few seconds will work; the files keep their bytes. Then the holders let go
// ({"soltar": true}) and the notes' export from the menu writes its file ({"leer": name} hands its text back).
// Built only with the tests.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "contestar_dialogos.h"
#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/lease_holder.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;
using tolm::format::testing::LeaseHolder;

namespace {

constexpr std::string_view kPrevio = "lo que había antes\n";

fs::path g_destino;  // what the save dialog chooses

gboolean contestar_dialogos(gpointer) {
  prueba::contestar_dialogos([](GtkFileChooser*) -> std::optional<std::string> { return g_destino.string(); });
  prueba::aceptar_reemplazo();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "exportar_en_uso");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path salida = base / "salida";
  const std::string lengua = prueba::lengua_pedida();
  const fs::path documento = base / "docs" / "Obra.tolm";
  fs::create_directories(documento.parent_path());
  fs::create_directories(raiz);
  fs::create_directories(salida);

  tolm::docgen::Options opciones;
  opciones.units = 3;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_en_su_sitio(raiz, documento, opciones), raiz,
                                            "el documento", "exportar_en_uso");
  if (!id) {
    fs::remove_all(base);
    return 2;
  }

  // Each held file and its holder, which keeps its lease past the run's end unless this program asks it to let
  // go: a read lease (an open for writing breaks it) and a write lease (any open does).
  struct Retenido {
    const char* nombre;
    LeaseHolder::Kind tipo;
    std::optional<LeaseHolder> titular = {};
  };
  std::vector<Retenido> retenidos;
  for (const auto& [nombre, tipo] : {std::pair{"notas.md", LeaseHolder::Kind::read},
                                     {"anotaciones.tolma.json", LeaseHolder::Kind::write},
                                     {"referencia.csl.json", LeaseHolder::Kind::read},
                                     {"referencia.bib", LeaseHolder::Kind::write},
                                     {"copia.tolm", LeaseHolder::Kind::read}}) {
    retenidos.push_back({nombre, tipo});
  }
  for (Retenido& r : retenidos) {
    const fs::path ruta = salida / r.nombre;
    std::ofstream(ruta, std::ios::binary) << kPrevio;
    auto tomado = LeaseHolder::start(ruta, r.tipo, std::chrono::minutes(2));
    if (!tomado) {
      std::fprintf(stderr, "exportar_en_uso: no lease on %s: %s\n", r.nombre, tomado.error().why.c_str());
      fs::remove_all(base);
      return tomado.error().unsupported ? 77 : 2;
    }
    r.titular.emplace(std::move(*tomado));
  }
  g_destino = salida / retenidos.front().nombre;

  const auto aviso = [&](const std::string& f) {
    return lengua == "en" ? "Could not save “" + f + "”: another program is using “" + f +
                                "” (a file server, a sync client) and has been asked to let go of it; try again in a "
                                "few seconds"
                          : "No se pudo guardar «" + f + "»: otro programa tiene en uso «" + f +
                                "» (un servidor de ficheros, un cliente de sincronización) y ya se le ha pedido que lo "
                                "suelte; vuelve a intentarlo en unos segundos";
  };
  const json::Valor textos =
      lengua == "en" ? json::Valor{{"exportar", "Export"},
                                   {"notas", "Export the notes (.md)"},
                                   {"anotaciones", "Export the annotations (.tolma.json)"},
                                   {"csl", "CSL-JSON"},
                                   {"bibtex", "BibTeX"},
                                   {"copia", "Save a copy of the TOLM"},
                                   {"ficha", "Record"},
                                   {"pestana", "Annotations"},
                                   {"cerrar", "Close"}}
                     : json::Valor{{"exportar", "Exportar"},
                                   {"notas", "Exportar las notas (.md)"},
                                   {"anotaciones", "Exportar las anotaciones (.tolma.json)"},
                                   {"csl", "CSL-JSON"},
                                   {"bibtex", "BibTeX"},
                                   {"copia", "Guardar una copia del TOLM"},
                                   {"ficha", "Ficha"},
                                   {"pestana", "Anotaciones"},
                                   {"cerrar", "Cerrar"}};
  json::Valor avisos = json::Valor::object();
  for (const Retenido& r : retenidos) avisos[r.nombre] = aviso(r.nombre);
  const json::Valor pedido{{"textos", textos}, {"avisos", avisos}, {"previo", std::string(kPrevio)}};
  const std::string previo = prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(*id)) + ");window.__exportar_en_uso = " +
                             json::escribir(pedido) + ";";

  prueba::Conductor conductor("exportar_en_uso");
  prueba::VentanaConducida ventana;
  const auto responder = [&](json::Valor respuesta) {
    prueba::en_principal([vista = ventana.vista, respuesta = std::move(respuesta)] { prueba::contestar(vista, respuesta); });
  };
  conductor.tomar = [&](const json::Valor& registro) {
    if (!ventana.vista) return false;
    if (prueba::redimensionar_si_pide(ventana.ventana, ventana.vista, registro)) return true;
    if (registro.contains("destino")) {
      g_destino = salida / registro.value("destino", "");
      responder(json::Valor{{"destino", g_destino.string()}});
      return true;
    }
    if (registro.contains("leer")) {
      responder(json::Valor{{"texto", prueba::leer_texto(salida / registro.value("leer", ""))}});
      return true;
    }
    if (!registro.contains("soltar")) return prueba::pulsar_si_pide(ventana.vista, registro);
    // Each holder lets go; then the files are read (an open here would wait for a write lease's holder), which
    // must have kept their bytes: each save was refused.
    for (Retenido& r : retenidos) r.titular->let_go();
    bool soltados = true;
    for (Retenido& r : retenidos) soltados = r.titular->broken(std::chrono::seconds(10)) && soltados;
    json::Valor intactos = json::Valor::object();
    for (const Retenido& r : retenidos) intactos[r.nombre] = prueba::leer_texto(salida / r.nombre) == kPrevio;
    responder(json::Valor{{"soltado", soltados}, {"intactos", intactos}});
    return true;
  };
  g_timeout_add(200, contestar_dialogos, nullptr);
  const int resultado = prueba::ejecutar_con_conductor(
      conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 120, ventana);
  retenidos.clear();
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return resultado;
}
