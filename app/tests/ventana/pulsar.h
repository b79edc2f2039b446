#pragma once
// A click of the mouse's first button at (x, y) of a web view, as the window system would deliver it: a
// script's own clicks do not count as the user's, and some things happen only for the user's (the page's
// file chooser opens, a medium starts playing). Main thread only; built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace nerith::prueba
