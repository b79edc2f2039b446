// A key store that never answers, in the real program's window: on the test's own session bus this program
// owns the Secret Service's name and drops every call made to it, as a stuck keyring daemon (or one waiting
// for an unlock) does, then starts the program as it starts (the stored key left to be read once the window
// shows) over a temporary data directory. The driver (argv[2]) checks that the page's start-up is over in
// its usual time and that the settings say the key store did not answer, in TOLM_PRUEBA_LENGUA ("es" or
// "en"); the record that ends the run tells how many calls the fake store received (the driver asks with
// {"contar": true}, answered with that count and the milliseconds since this program started). Run under a session bus
// of its own (dbus-run-session). Built only with the tests.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "arranque.h"
#include "json_puente.h"
#include "llavero_mudo.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

std::atomic<int> llamadas_mudas{0};
const auto inicio_proceso_prueba = std::chrono::steady_clock::now();
prueba::VentanaConducida ventana_;

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "llavero");
  if (!inicio) return 2;
  if (const std::string fallo = prueba::llavero_mudo(llamadas_mudas); !fallo.empty()) {
    std::fprintf(stderr, "llavero: no se pudo hacer el llavero mudo: %s\n", fallo.c_str());
    return 2;
  }
  const fs::path raiz = inicio->base / "datos";
  const std::string lengua = prueba::lengua_pedida();

  prueba::Conductor conductor("llavero");
  conductor.tomar = [](const json::Valor& registro) {
    if (!registro.contains("contar")) return false;
    const int n = llamadas_mudas.load();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          inicio_proceso_prueba).count();
    prueba::en_principal([n, ms] { prueba::contestar(ventana_.vista, json::Valor{{"llamadas", n}, {"ms", ms}}); });
    return true;
  };
  std::shared_ptr<Estado> estado;
  // As the program starts, with what it does once its window shows.
  auto preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
    auto hecho = preparar_programa(raiz, {}, comandos, recursos);
    if (!hecho) return std::unexpected(hecho.error());
    estado = *hecho;
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer e) -> gboolean {
      al_mostrar_programa(**static_cast<std::shared_ptr<Estado>*>(e));
      return G_SOURCE_REMOVE;
    }, &estado, nullptr);
    return {};
  };
  const std::string previo =
      prueba::preferir_lengua(lengua) + "window.__llavero = " + json::escribir(json::Valor{{"lengua", lengua}}) + ";";
  const int salida = prueba::ejecutar_con_conductor(conductor, preparar, previo, inicio->guion, 90, ventana_);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return salida;
}
