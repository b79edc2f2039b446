// A large document dropped on the real page: the driver (argv[2]) takes a File from the page's own file
// chooser (answered by this program with a generated document grown past what the bridge could carry as a
// list of numbers, 64 MB by default, TOLM_PRUEBA_SOLTAR_MB megabytes when set), drops it on the window as the
// web view would (a drop event carrying it) and waits for the reader. The page hands it over in pieces
// through the real bridge. At the end this program checks the library keeps a stored copy of exactly those
// bytes (no `ruta`), that no temporary file is left, and prints how much its peak resident memory grew from
// the drop's start to its end ("soltar: pico +N MB"), which must stay under 100 MB. Built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json_puente.h"
#include "nucleo/importar.h"
#include "nucleo/medidas.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "ventana/configuracion.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

fs::path g_documento;

// The peak resident memory of this process so far, in MB (VmHWM).
double pico_mb() {
  std::ifstream estado("/proc/self/status");
  std::string linea;
  while (std::getline(estado, linea)) {
    if (linea.starts_with("VmHWM:")) return std::stod(linea.substr(6)) / 1024.0;
  }
  return 0;
}

gboolean elegir_fichero(WebKitWebView*, WebKitFileChooserRequest* peticion, gpointer) {
  const char* rutas[] = {g_documento.c_str(), nullptr};
  webkit_file_chooser_request_select_files(peticion, rutas);
  return TRUE;
}

bool crecer(const fs::path& ruta, std::uint64_t megas) {
  const std::string sql = "INSERT INTO blobs (key, mime, sha256, data) VALUES ('relleno', "
                          "'application/octet-stream', '', zeroblob(" + std::to_string(megas << 20) + "))";
  return tolm::format::testing::run_sql(ruta, sql).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  inicio_proceso();
  const auto inicio = prueba::empezar_con_driver(argc, argv, "soltar");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  fs::create_directories(base / "docs");
  g_documento = base / "docs" / "Obra grande.tolm";
  ::setenv("XDG_DATA_HOME", (base / "datos").c_str(), 1);
  const char* megas = std::getenv("TOLM_PRUEBA_SOLTAR_MB");
  tolm::docgen::Options opciones;
  opciones.units = 4;
  opciones.images = false;
  if (!tolm::docgen::write_document(opciones, g_documento) || !crecer(g_documento, megas ? std::stoull(megas) : 64)) {
    std::fprintf(stderr, "soltar: the document could not be made\n");
    return 2;
  }

  fs::path raiz;
  WebKitWebView* vista = nullptr;
  double pico_inicial = 0;
  double pico_final = 0;
  prueba::Conductor conductor("soltar");
  conductor.tomar = [&](const json::Valor& registro) {
    if (registro.value("medir", "") == "antes") {
      pico_inicial = pico_mb();
      return true;
    }
    return prueba::pulsar_si_pide(vista, registro);
  };
  conductor.al_final = [&](const json::Valor&) { pico_final = pico_mb(); };
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = prueba::preparar_en_datos(raiz),
      .antes_de_cargar =
          [&](const Ventana& v) {
            vista = v.vista;
            g_signal_connect(v.vista, "run-file-chooser", G_CALLBACK(elegir_fichero), nullptr);
            conductor.preparar(v, std::string(prueba::kPaginaEnEspanol), inicio->guion, 240);
          },
  });
  int estado = conductor.estado();
  if (salida != 0 && estado == 0) estado = salida;
  std::vector<std::string> fallos;
  if (estado == 0) {
    const auto id = sha256_fichero(g_documento);
    const auto biblioteca = json::leer(prueba::leer_texto(raiz / "biblioteca.json"));
    if (!id || !biblioteca || !biblioteca->is_array() || biblioteca->size() != 1 || (*biblioteca)[0].value("id", "") != *id ||
        (*biblioteca)[0].contains("ruta")) {
      fallos.push_back("the library does not hold one stored copy of the dropped file");
    } else if (const auto copia = sha256_fichero(raiz / "ficheros" / (*id + ".tolm")); !copia || *copia != *id) {
      fallos.push_back("the stored copy is not the dropped file");
    }
    for (const auto& f : fs::directory_iterator(raiz)) {
      if (f.path().filename().string().starts_with(".import")) fallos.push_back("left behind: " + f.path().string());
    }
    std::printf("soltar: %.0f MB dropped, pico +%.1f MB\n", static_cast<double>(fs::file_size(g_documento)) / 1e6,
                pico_final - pico_inicial);
    if (pico_final - pico_inicial >= 100) fallos.push_back("the peak memory grew by 100 MB or more");
  }
  for (const auto& f : fallos) std::fprintf(stderr, "soltar: %s\n", f.c_str());
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  if (estado != 0) return estado;
  return fallos.empty() ? 0 : 1;
}
