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
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

std::atomic<int> llamadas_mudas{0};
const auto inicio_proceso_prueba = std::chrono::steady_clock::now();
prueba::VentanaConducida ventana_;

// Owns "org.freedesktop.secrets" on a connection of its own and never answers a call made to it. Answers
// the failure's text, empty once it owns the name.
std::string llavero_mudo() {
  GError* error = nullptr;
  gchar* direccion = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!direccion) {
    std::string texto = error ? error->message : "sin bus de sesión";
    g_clear_error(&error);
    return texto;
  }
  GDBusConnection* conexion = g_dbus_connection_new_for_address_sync(
      direccion,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(direccion);
  if (!conexion) {
    std::string texto = error ? error->message : "sin conexión";
    g_clear_error(&error);
    return texto;
  }
  g_dbus_connection_add_filter(
      conexion,
      [](GDBusConnection*, GDBusMessage* mensaje, gboolean entrante, gpointer) -> GDBusMessage* {
        if (entrante && g_dbus_message_get_message_type(mensaje) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_interface(mensaje), "org.freedesktop.DBus.Peer") != 0) {
          ++llamadas_mudas;
          g_object_unref(mensaje);
          return nullptr;  // dropped: no answer, ever
        }
        return mensaje;
      },
      nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(conexion, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!r) {
    std::string texto = error ? error->message : "RequestName";
    g_clear_error(&error);
    return texto;
  }
  guint32 respuesta = 0;
  g_variant_get(r, "(u)", &respuesta);
  g_variant_unref(r);
  if (respuesta != 1) return "el nombre del llavero ya tiene dueño";
  return {};  // the connection lives until the process ends
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "llavero");
  if (!inicio) return 2;
  if (const std::string fallo = llavero_mudo(); !fallo.empty()) {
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
