#pragma once
// A click of the mouse's first button at (x, y) of a web view, or a key pressed in it, as the window system
// would deliver them: a script's own clicks and keys do not count as the user's, and some things happen
// only for the user's (the page's file chooser opens, a medium starts playing, a key scrolls). Main thread
// only; built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string>

#include "json_puente.h"

namespace nerith::prueba {

// Delivers one event of each of `tipos` in turn (a press, then its release) to the window `ventana` from
// `dispositivo`, as the window system would; `rellenar` sets each event's own fields.
template <class Rellenar>
void entregar(GdkWindow* ventana, GdkDevice* dispositivo, std::initializer_list<GdkEventType> tipos, Rellenar rellenar) {
  for (const GdkEventType tipo : tipos) {
    GdkEvent* e = gdk_event_new(tipo);
    e->any.window = GDK_WINDOW(g_object_ref(ventana));
    e->any.send_event = TRUE;
    rellenar(e);
    gdk_event_set_device(e, dispositivo);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

inline void pulsar(WebKitWebView* vista, double x, double y) {
  GdkWindow* ventana = gtk_widget_get_window(GTK_WIDGET(vista));
  GdkDevice* raton = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(ventana)));
  entregar(ventana, raton, {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}, [&](GdkEvent* e) {
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
  });
}

// `pasos` turns of the mouse's wheel at (x, y) of a web view, away from the user (the content moving up) when
// `pasos` is positive, towards the user when negative, one notch per event as a wheel without smooth
// scrolling sends them.
inline void girar_rueda(WebKitWebView* vista, double x, double y, int pasos) {
  GdkWindow* ventana = gtk_widget_get_window(GTK_WIDGET(vista));
  GdkDevice* raton = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(ventana)));
  for (int i = 0; i < (pasos < 0 ? -pasos : pasos); ++i) {
    entregar(ventana, raton, {GDK_SCROLL}, [&](GdkEvent* e) {
      e->scroll.time = GDK_CURRENT_TIME;
      e->scroll.x = x;
      e->scroll.y = y;
      e->scroll.direction = pasos > 0 ? GDK_SCROLL_DOWN : GDK_SCROLL_UP;
    });
  }
}

// The pointer moved to (x, y) of a web view, as the window system would tell it: the view then learns what lies
// under the pointer (its tooltip among it).
inline void mover(WebKitWebView* vista, double x, double y) {
  GdkWindow* ventana = gtk_widget_get_window(GTK_WIDGET(vista));
  GdkDevice* raton = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(ventana)));
  entregar(ventana, raton, {GDK_MOTION_NOTIFY}, [&](GdkEvent* e) {
    e->motion.time = GDK_CURRENT_TIME;
    e->motion.x = x;
    e->motion.y = y;
  });
}

// The key `tecla` (a GDK key value) pressed and released in the web view with the modifiers `con` held,
// the view taking the focus first.
inline void teclear(WebKitWebView* vista, guint tecla, GdkModifierType con = static_cast<GdkModifierType>(0)) {
  gtk_widget_grab_focus(GTK_WIDGET(vista));
  GdkWindow* ventana = gtk_widget_get_window(GTK_WIDGET(vista));
  GdkDisplay* pantalla = gdk_window_get_display(ventana);
  GdkDevice* teclado = gdk_seat_get_keyboard(gdk_display_get_default_seat(pantalla));
  GdkKeymapKey* claves = nullptr;
  gint cuantas = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(pantalla), tecla, &claves, &cuantas);
  entregar(ventana, teclado, {GDK_KEY_PRESS, GDK_KEY_RELEASE}, [&](GdkEvent* e) {
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = tecla;
    e->key.state = con;
    if (cuantas > 0) {
      e->key.hardware_keycode = static_cast<guint16>(claves[0].keycode);
      e->key.group = static_cast<guint8>(claves[0].group);
    }
  });
  g_free(claves);
}

// A driver's request for a click or a key of the user's where only one will do: {"pulsar": [x, y]} in view
// coordinates, {"sobre": [x, y]} for the pointer moved there, {"tecla": "<GDK key name>"} such as "Page_Down",
// with modifiers held written before it as GTK writes accelerators ("<Shift><Control>Right"), or
// {"rueda": [x, y, notches]} (see `girar_rueda`). Answers whether `registro` was one (and then clicks, moves,
// presses or turns the wheel when it is well formed).
inline bool pulsar_si_pide(WebKitWebView* vista, const json::Valor& registro) {
  if (!registro.is_object()) return false;
  if (registro.contains("tecla")) {
    const auto& nombre = registro["tecla"];
    if (!nombre.is_string()) return true;
    const std::string texto = nombre.get<std::string>();
    guint tecla = GDK_KEY_VoidSymbol;
    GdkModifierType con = static_cast<GdkModifierType>(0);
    if (texto.starts_with("<")) {
      gtk_accelerator_parse(texto.c_str(), &tecla, &con);
      if (tecla == 0) tecla = GDK_KEY_VoidSymbol;
    } else {
      tecla = gdk_keyval_from_name(texto.c_str());
    }
    if (tecla != GDK_KEY_VoidSymbol) teclear(vista, tecla, con);
    return true;
  }
  if (registro.contains("rueda")) {
    const auto& r = registro["rueda"];
    if (r.is_array() && r.size() == 3 && r[0].is_number() && r[1].is_number() && r[2].is_number()) {
      girar_rueda(vista, r[0].get<double>(), r[1].get<double>(), r[2].get<int>());
    }
    return true;
  }
  const bool mueve = registro.contains("sobre");
  if (!mueve && !registro.contains("pulsar")) return false;
  const auto& punto = registro[mueve ? "sobre" : "pulsar"];
  if (punto.is_array() && punto.size() == 2 && punto[0].is_number() && punto[1].is_number()) {
    (mueve ? mover : pulsar)(vista, punto[0].get<double>(), punto[1].get<double>());
  }
  return true;
}

// Takes the page's requests for the user's clicks and keys (the records above) through the message handler
// "pulsar" of `contenido`, for `vista`.
inline void atender_pulsar(WebKitUserContentManager* contenido, WebKitWebView* vista) {
  webkit_user_content_manager_register_script_message_handler(contenido, "pulsar");
  g_signal_connect(contenido, "script-message-received::pulsar",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer v) {
                     char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
                     const auto valor = json::leer(texto ? texto : "");
                     g_free(texto);
                     if (valor) pulsar_si_pide(WEBKIT_WEB_VIEW(v), *valor);
                   }),
                   vista);
}

}  // namespace nerith::prueba
