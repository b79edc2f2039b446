#pragma once
// A key store that never answers, as a stuck keyring daemon (or one waiting for an unlock) is: on the session
// bus, a connection of its own owns the Secret Service's name and drops every call made to it. For tests run
// under a session bus of their own (dbus-run-session).
#include <gio/gio.h>

#include <atomic>
#include <string>

namespace nerith::prueba {

// Owns "org.freedesktop.secrets" and never answers a call made to it, counting each in `llamadas`, which
// must outlive the process's use of the bus (the connection lives until the process ends). Answers the
// failure's text, empty once it owns the name.
inline std::string llavero_mudo(std::atomic<int>& llamadas) {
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
      [](GDBusConnection*, GDBusMessage* mensaje, gboolean entrante, gpointer cuenta) -> GDBusMessage* {
        if (entrante && g_dbus_message_get_message_type(mensaje) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_interface(mensaje), "org.freedesktop.DBus.Peer") != 0) {
          ++*static_cast<std::atomic<int>*>(cuenta);
          g_object_unref(mensaje);
          return nullptr;  // dropped: no answer, ever
        }
        return mensaje;
      },
      &llamadas, nullptr);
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

}  // namespace nerith::prueba
