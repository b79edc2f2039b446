#pragma once
// A click of the mouse's first button at (x, y) of a web view, as the window system would deliver it: a
// script's own clicks do not count as the user's, and some things happen only for the user's (the page's
// file chooser opens, a medium starts playing). Main thread only; built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "ventana/json_puente.h"

namespace nerith::prueba {

inline void pulsar(WebKitWebView* vista, double x, double y) {
  GdkWindow* ventana = gtk_widget_get_window(GTK_WIDGET(vista));
  GdkDevice* raton = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(ventana)));
  for (const GdkEventType tipo : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(tipo);
    e->button.window = GDK_WINDOW(g_object_ref(ventana));
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    gdk_event_set_device(e, raton);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// A driver's request for a click of the user's where only one will do: {"pulsar": [x, y]} in view
// coordinates. Answers whether `registro` was one (and then clicks when its point is well formed).
inline bool pulsar_si_pide(WebKitWebView* vista, const json::Valor& registro) {
  if (!registro.is_object() || !registro.contains("pulsar")) return false;
  const auto& punto = registro["pulsar"];
  if (punto.is_array() && punto.size() == 2 && punto[0].is_number() && punto[1].is_number()) {
    pulsar(vista, punto[0].get<double>(), punto[1].get<double>());
  }
  return true;
}

}  // namespace nerith::prueba
