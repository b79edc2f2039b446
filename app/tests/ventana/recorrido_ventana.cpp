// A whole document walked through in the real program's window, to find text the view cannot lay out: the
// document is imported as a stored copy into a temporary data directory (never the user's) and the driver
// (argv[2], a script run in the page) pages through it with the user's own keys, or opens and closes the
// side panels and dialogs on some of its units, as the environment asks:
//   TOLM_PRUEBA_DOCUMENTO  the document to walk; when it names no file the test is skipped (status 77). Unset,
//                          a document of three units, written here, whose second holds a command listing (lines
//                          cut by line feeds, one of them long enough to wrap), the kind of text that once
//                          made the view's web process abort while laying it out; each unit has a figure on
//                          the web, with a description.
//   TOLM_PRUEBA_VISTA      the reader's view, "ambos" (facsimile and text) or "texto"
//   TOLM_PRUEBA_ANCHO      the window's width in pixels (1320 when unset)
//   TOLM_PRUEBA_UNIDADES   "<first>-<last>": the units paged through, one key press each
//   TOLM_PRUEBA_CONSULTA   a query searched first: its first hit is opened and the search panel closed
//   TOLM_PRUEBA_PANELES    "<unit>,<unit>,…": the units on which each side panel and dialog is opened and
//                          closed (the search panel with one of its hits opened)
//   TOLM_PRUEBA_TAMANOS    with the generated document: its document panel with the figures waiting for
//                          consent, the wheel turned over each tab; the reading sizes, "<from>-<to>" pixels by
//                          quarter pixels, that its second unit is laid out at; then the library screen (a
//                          collection holding it, a library search) is checked as laid out and for its Escape key
// The run fails at once when the view's web process ends, naming the unit, view and width it was at; the
// driver reports each unit it has shown ({"en"}, kept, not printed). Built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json_puente.h"
#include "nucleo/importar.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "tolm/format/digest.h"
#include "tolm/format/figure.h"
#include "tolm/format/text.h"
#include "tolm/format/writer.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// The generated document's second unit: a short paragraph, then a command listing whose lines are kept by
// line feeds, one of them (with a UUID) too long for the column.
constexpr const char* kListado =
    "La entrada del menú de arranque queda así:\n\n"
    "menuentry 'Debian GNU/Linux' {\n"
    "    insmod ext2\n"
    "    echo 'Cargando Linux 6.1.0-13-amd64 ...'\n"
    "    linux /boot/vmlinuz-6.1.0-13-amd64 root=UUID=3b4f1c2a-9d8e-4f60-b1a2-7c3d5e6f8a90 ro quiet splash\n"
    "    initrd /boot/initrd.img-6.1.0-13-amd64\n"
    "}\n\n"
    "El núcleo monta la partición raíz que nombra su UUID y sigue con el arranque.";

// A title longer than a search hit's line.
constexpr const char* kTitulo =
    "Arranque del sistema: el cargador, el núcleo y la partición raíz explicados paso a paso para quien empieza";

// The generated document: three units, the second one's text being the listing, each unit one passage.
std::string escribir_listado(const fs::path& ruta) {
  namespace f = tolm::format;
  auto writer = f::create_writer();
  if (!writer) return writer.error().message();
  const f::Document documento{
      .id = "listado",
      .kind = "book",
      .metadata = f::Json{{"type", "book"}, {"title", kTitulo}, {"language", "es"}},
      .source_sha256 = f::sha256_hex("listado de arranque"),
      .mime = "text/plain",
      .bytes = 1000,
      .unit_count = 3,
      .created = "2026-01-01T00:00:00Z",
      .updated = "2026-01-01T00:00:00Z",
      .title = kTitulo,
      .language = "es",
  };
  if (auto r = f::insert_document(*writer, documento); !r) return r.error().message();
  const std::string textos[] = {
      "El cargador de arranque lee su configuración antes de cargar el núcleo.",
      kListado,
      "Con esto el sistema ya puede seguir arrancando por sí mismo.",
  };
  for (std::int64_t ord = 1; ord <= 3; ++ord) {
    const std::string id = "u" + std::to_string(ord);
    const f::Unit unidad{.id = id,
                         .document = "listado",
                         .ord = ord,
                         .anchor = f::Json{{"type", "page"}, {"unit", id}},
                         .text = textos[ord - 1],
                         .reader = "prueba"};
    if (auto r = f::insert_unit(*writer, unidad); !r) return r.error().message();
    // One citable passage per unit, its whole text, so that a search finds it.
    const f::Fragment pasaje{.n = ord,
                             .id = id + "-p1",
                             .document = "listado",
                             .unit = id,
                             .ord = ord,
                             .text = unidad.text,
                             .context = "Arranque",
                             .anchor = f::Json{{"type", "page"},
                                               {"unit", id},
                                               {"chars", f::Json::array({0, f::code_point_count(unidad.text)})}}};
    if (auto r = f::insert_fragment(*writer, pasaje); !r) return r.error().message();
    // A figure on the web, with a description (read aloud, hidden from sight), shown only once the reader
    // agrees to load it.
    const f::Figure figura{.id = "fig-" + id,
                           .document = "listado",
                           .unit = id,
                           .image = "https://imagenes.example.org/arranque-" + id + ".png",
                           .caption = "Pantalla de arranque " + std::to_string(ord),
                           .description = "Captura del menú del cargador en el paso " + std::to_string(ord),
                           .anchor = f::Json{{"type", "page"}, {"unit", id}}};
    if (auto r = f::insert_figure(*writer, figura); !r) return r.error().message();
  }
  const auto guardado = f::save_to_path(*writer, ruta);
  return guardado ? std::string() : guardado.error().message();
}

std::string entorno(const char* nombre, std::string_view si_no) {
  const char* v = std::getenv(nombre);
  return v && *v ? std::string(v) : std::string(si_no);
}

// "<a>-<b>" as a JSON pair of numbers, or null.
json::Valor rango(const std::string& texto) {
  const auto guion = texto.find('-');
  if (guion == std::string::npos) return nullptr;
  return json::Valor::array({std::atof(texto.substr(0, guion).c_str()), std::atof(texto.substr(guion + 1).c_str())});
}

json::Valor lista(const std::string& texto) {
  json::Valor l = json::Valor::array();
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t coma = texto.find(',', i);
    const std::string pieza = texto.substr(i, coma == std::string::npos ? std::string::npos : coma - i);
    if (!pieza.empty()) l.push_back(std::atoi(pieza.c_str()));
    if (coma == std::string::npos) break;
    i = coma + 1;
  }
  return l;
}

prueba::VentanaConducida ventana_;
json::Valor donde_ = "el arranque de la página";

bool atender(const json::Valor& registro) {
  if (registro.contains("en")) {
    donde_ = registro["en"];
    return true;
  }
  if (prueba::pulsar_si_pide(ventana_.vista, registro)) return true;
  return prueba::redimensionar_si_pide(ventana_.ventana, ventana_.vista, registro);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string documento = entorno("TOLM_PRUEBA_DOCUMENTO", "");
  if (!documento.empty() && !fs::is_regular_file(documento)) {
    std::printf("recorrido: SKIPPED: no document at %s (the real manual lies beside the repository in shared/repro)\n",
                documento.c_str());
    return 77;
  }
  const auto inicio = prueba::empezar_con_driver(argc, argv, "recorrido");
  if (!inicio) return 2;
  const fs::path raiz = inicio->base / "datos";
  const auto importado = documento.empty() ? prueba::importar_generado(raiz, escribir_listado)
                                           : prueba::importar_copia(raiz, documento);
  const auto id = prueba::importado_o_aviso(importado, raiz, documento.empty() ? "el listado" : documento, "recorrido");
  if (!id) return 2;

  const std::string vista = entorno("TOLM_PRUEBA_VISTA", "ambos");
  const json::Valor pedido{
      {"id", *id},
      {"vista", vista},
      {"ancho", std::atoi(entorno("TOLM_PRUEBA_ANCHO", "1320").c_str())},
      {"unidades", rango(entorno("TOLM_PRUEBA_UNIDADES", ""))},
      {"consulta", entorno("TOLM_PRUEBA_CONSULTA", "")},
      {"paneles", lista(entorno("TOLM_PRUEBA_PANELES", ""))},
      {"tamanos", rango(entorno("TOLM_PRUEBA_TAMANOS", ""))},
  };
  prueba::Conductor conductor("recorrido");
  conductor.tomar = atender;
  conductor.al_caer = [&](WebKitWebProcessTerminationReason razon) {
    std::printf("recorrido: {\"estado\":1,\"mensaje\":\"el proceso web de la vista terminó\",\"razon\":%d,\"en\":%s}\n",
                static_cast<int>(razon), json::escribir(donde_).c_str());
    std::fflush(stdout);
    conductor.terminar(1);
  };
  const std::string previo = "localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es', vista: " +
                             json::escribir(vista) + " }));" + "window.__recorrido = " + json::escribir(pedido) + ";";
  const int estado = prueba::ejecutar_con_conductor(
      conductor, prueba::preparar_programa(raiz), previo, inicio->guion,
      static_cast<unsigned>(std::atoi(entorno("TOLM_PRUEBA_PLAZO", "110").c_str())), ventana_);
  if (estado == 3) std::printf("recorrido: the driver was last at %s\n", json::escribir(donde_).c_str());
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return estado;
}
