// A note made with the keyboard alone in the real program's window: a generated document is imported to stay
// where it is, in a temporary data directory (never the user's), and the driver (argv[2], run in the page
// after the drivers' shared helpers, argv[1]) reaches the text pane with Tab, selects its first three words
// with Control+Shift+Right, reaches the bubble's note button with Tab and the arrows, types the note and saves
// it with Tab and Enter: every key goes through the window system, none is a script's. The program then
// checks the sidecar beside the document: the note, and a range in code points that holds, in the unit's
// own text, the words the selection showed. TOLM_PRUEBA_LENGUA=en runs the page in English. Built only with
// the tests.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <regex>
#include <string>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/reader.h"
#include "tolm/format/unit.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNota = "leer otra vez";

// The text of the document's first unit, empty when it cannot be read.
std::string texto_primera(const fs::path& documento) {
  auto lector = tolm::format::open_path(documento);
  if (!lector) return {};
  auto unidades = tolm::format::read_units(*lector);
  if (!unidades || unidades->empty()) return {};
  return unidades->front().text;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "teclado");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path documento = base / "docs" / "Obra.tolm";
  const fs::path sidecar = base / "docs" / "Obra.tolma.json";
  fs::create_directories(base / "docs");
  fs::create_directories(raiz);
  const std::string lengua = prueba::lengua_pedida();

  tolm::docgen::Options opciones;
  opciones.units = 3;
  opciones.dims = 0;
  const auto id = prueba::importar_en_su_sitio(raiz, documento, opciones);
  if (!id) {
    std::fprintf(stderr, "teclado: %s\n", id.error().c_str());
    fs::remove_all(base);
    return 2;
  }

  prueba::Conductor conductor("teclado");
  prueba::VentanaConducida ventana;
  conductor.tomar = [&](const json::Valor& registro) { return ventana.vista && prueba::pulsar_si_pide(ventana.vista, registro); };
  const std::string previo =
      prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
      json::escribir(json::Valor(*id)) + " + '/1');window.__teclado = " + json::escribir(json::Valor{{"nota", std::string(kNota)}}) + ";";
  int resultado = prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 100, ventana);

  if (resultado == 0) {
    // The note is in the sidecar, over a range whose code points in the unit's text are the words selected.
    const auto fichero = json::leer(prueba::leer_texto(sidecar));
    const std::string texto = texto_primera(documento);
    std::string por_que;
    try {
      const auto& a = fichero.value().at("first").at("items").at(0);
      const std::string nota = a.at("body").value("value", "");
      const auto& selectores = a.at("target").at("selector");
      const std::string uri = selectores.at(0).value("value", "");
      const std::string exacto = selectores.at(1).value("exact", "");
      std::smatch m;
      if (fichero->value("total", 0) != 1) por_que = "not one annotation";
      else if (nota != kNota) por_que = "the note is \"" + nota + "\"";
      else if (!std::regex_search(uri, m, std::regex("char=([0-9]+),([0-9]+)"))) por_que = "no range in " + uri;
      else if (prueba::tramo(texto, std::stol(m[1]), std::stol(m[2])) != exacto || exacto.empty())
        por_que = "the range " + m[0].str() + " does not hold \"" + exacto + "\" in the unit's text";
      else if (std::count(exacto.begin(), exacto.end(), ' ') != 2) por_que = "\"" + exacto + "\" is not three words";
      else std::printf("teclado: sidecar holds the note over %s, \"%s\"\n", m[0].str().c_str(), exacto.c_str());
    } catch (const std::exception& e) {
      por_que = std::string("a member is missing: ") + e.what();
    }
    if (!por_que.empty()) {
      std::fprintf(stderr, "teclado: %s; sidecar:\n%s\n", por_que.c_str(), prueba::leer_texto(sidecar).c_str());
      resultado = 1;
    }
  }
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return resultado;
}
