// Re-vectorising in the real program's window, in test mode: a generated document without vectors is
// imported as a stored copy into a temporary data directory (never the user's), the program's own command
// table and `tolm` answers serve it, and a driver (argv[1], a script run in the page) opens it, re-vectorises
// it through the reader's export menu and the dialog with the test engine at 256 dimensions, checks that
// the dialog shows the progress and refuses to close while the work runs, and waits for the reader to open
// the result. This program keeps a watchdog and then checks the new file: a stored copy beside the
// original's, valid for the format's validator, with one vector of 256 dimensions per fragment in the new
// space, and recorded first in the library. Built only with the tests.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/validate.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

constexpr int kUnidades = 60;
constexpr int kFragmentosPorUnidad = 3;
constexpr int kDimensiones = 256;

struct Corrida {
  std::string nuevo;  // the entry the reader opened, from the driver's last record
  std::vector<std::string> fallos;
};

Corrida corrida;

void exigir(bool condicion, const std::string& fallo) {
  if (!condicion) corrida.fallos.push_back(fallo);
}

// One integer answered by `sql` on the file, or -1.
long long contar(const tolm::format::testing::Database& db, const std::string& sql) {
  auto n = db.query_value(sql);
  const auto* entero = n ? std::get_if<std::int64_t>(&*n) : nullptr;
  return entero ? *entero : -1;
}

// What the work must have left: the new entry first in the library, its file a stored copy beside the
// original's (which is untouched), valid, holding the one new space with a vector per fragment.
void comprobar_ficheros(const fs::path& raiz, const std::string& id_original) {
  const auto biblioteca = json::leer(prueba::leer_texto(raiz / "biblioteca.json"));
  if (!biblioteca || !biblioteca->is_array() || biblioteca->size() != 2) {
    corrida.fallos.push_back("the library does not hold two entries");
    return;
  }
  const auto& nueva = (*biblioteca)[0];
  exigir(nueva.value("id", "") == corrida.nuevo, "the first entry is not the one the reader opened");
  exigir(!nueva.contains("ruta"), "the new entry of a stored copy names a path");
  exigir((*biblioteca)[1].value("id", "") == id_original, "the original entry is not second");
  const auto espacios = nueva.value("espacios", json::Valor::array());
  exigir(espacios.size() == 1, "the new entry does not name one space: " + json::escribir(espacios));
  const fs::path ruta = raiz / "ficheros" / (corrida.nuevo + ".tolm");
  exigir(fs::exists(ruta), "the new file is not stored at " + ruta.string());
  exigir(fs::exists(raiz / "ficheros" / (id_original + ".tolm")), "the original's stored copy is gone");

  const auto informe = tolm::format::validate_path(ruta);
  std::string errores;
  for (const auto& e : informe.errors) errores += " " + e.code;
  exigir(informe.valid, "the new file is not valid:" + errores);

  auto db = tolm::format::testing::Database::open_read_only(ruta);
  if (!db) {
    corrida.fallos.push_back("the new file does not open");
  } else {
    const long long fragmentos = contar(*db, "SELECT count(*) FROM fragments");
    exigir(fragmentos == kUnidades * kFragmentosPorUnidad, fmt::format("the new file has {} fragments", fragmentos));
    exigir(contar(*db, "SELECT count(*) FROM spaces") == 1, "the new file does not hold one space");
    exigir(contar(*db, "SELECT dims FROM spaces") == kDimensiones, "the new space is not 256 wide");
    exigir(contar(*db, "SELECT count(*) FROM vectors WHERE target = 'fragment'") == fragmentos,
           "the new file does not hold one vector per fragment");
    exigir(contar(*db, fmt::format("SELECT count(*) FROM vectors WHERE length(data) <> 4 * {}", kDimensiones)) == 0,
           "a vector is not 256 single-precision values");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "revectorizar");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  // The test engine answers only in test mode, which the page asks for when this is set.
  ::setenv("TOLM_PRUEBAS", "1", 1);

  tolm::docgen::Options opciones;
  opciones.units = kUnidades;
  opciones.fragments_per_unit = kFragmentosPorUnidad;
  opciones.dims = 0;
  const auto id =
      prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento", "revectorizar");
  if (!id) {
    fs::remove_all(base);
    return 2;
  }

  prueba::Conductor conductor("revectorizar");
  conductor.al_final = [](const json::Valor& registro) { corrida.nuevo = registro.value("nuevo", ""); };
  const std::string previo = std::string(prueba::kPaginaEnEspanol) + "window.__revectorizar = " +
                             json::escribir(json::Valor{{"id", *id}}) + ";";
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = prueba::preparar_programa(raiz),
      .antes_de_cargar = [&](const Ventana& v) { conductor.preparar(v, previo, inicio->guion, 100); },
  });
  int estado = conductor.estado();
  if (salida != 0 && estado == 0) estado = salida;
  if (estado == 0) comprobar_ficheros(raiz, *id);
  for (const auto& f : corrida.fallos) std::fprintf(stderr, "revectorizar: %s\n", f.c_str());
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  if (estado != 0) return estado;
  return corrida.fallos.empty() ? 0 : 1;
}
