#pragma once
// The shell's native file dialogs answered as a user answers them, for the window tests: without a desktop
// portal they are GTK file chooser dialogs. Such a dialog loads the folder it is told to show, and a save
// dialog checks the chosen name against its folder, both in the background; an accept given while that
// folder still loads is dropped without a word, and one given too often cancels the check before it ends.
// So each dialog is first given its file, accepted once it shows it, and accepted again only after pauses
// that double, until it closes. Main thread only; built only with the tests.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace nerith::prueba {

// What one dialog has been given so far, kept on the dialog itself and gone with it.
struct RespuestaDialogo {
  bool puesto = false;      // the file was given to it
  gint64 repetir = 0;       // when (monotonic microseconds) to give it again, or to accept again
  gint64 pausa = 500'000;   // the wait before that, doubled each time
};

// Answers every file dialog shown: `elegir` gives the path to choose in it, or nothing to cancel it. Call it
// every few tenths of a second until the dialogs close; answers how many were shown.
inline int contestar_dialogos(const std::function<std::optional<std::string>(GtkFileChooser*)>& elegir) {
  int vistos = 0;
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v; v = v->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(v->data) || !gtk_widget_get_visible(GTK_WIDGET(v->data))) continue;
    ++vistos;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(v->data);
    const auto ruta = elegir(fc);
    if (!ruta) {
      gtk_dialog_response(GTK_DIALOG(v->data), GTK_RESPONSE_CANCEL);
      continue;
    }
    auto* r = static_cast<RespuestaDialogo*>(g_object_get_data(G_OBJECT(v->data), "respuesta-de-prueba"));
    if (!r) {
      r = new RespuestaDialogo;
      g_object_set_data_full(G_OBJECT(v->data), "respuesta-de-prueba", r,
                             [](gpointer p) { delete static_cast<RespuestaDialogo*>(p); });
    }
    const gint64 ahora = g_get_monotonic_time();
    char* elegido = gtk_file_chooser_get_filename(fc);
    const bool muestra = elegido && *ruta == elegido;
    g_free(elegido);
    if (muestra ? ahora < r->repetir : r->puesto && ahora < r->repetir) continue;
    // Noted first: an accepted dialog may be gone, its note with it, once the answer returns.
    if (r->puesto || muestra) r->pausa *= 2;
    r->puesto = true;
    r->repetir = ahora + r->pausa;
    if (muestra) {
      gtk_dialog_response(GTK_DIALOG(v->data), GTK_RESPONSE_ACCEPT);
    } else if (gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      char* carpeta = g_path_get_dirname(ruta->c_str());
      char* nombre = g_path_get_basename(ruta->c_str());
      gtk_file_chooser_set_current_folder(fc, carpeta);
      gtk_file_chooser_set_current_name(fc, nombre);
      g_free(carpeta);
      g_free(nombre);
    } else {
      gtk_file_chooser_set_filename(fc, ruta->c_str());
    }
  }
  g_list_free(ventanas);
  return vistos;
}

// Answers yes to the save dialog's question whether to replace a file already at the chosen name, as a user
// who means it (every message dialog shown is taken for that question). Call it beside `contestar_dialogos`.
inline void aceptar_reemplazo() {
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v; v = v->next) {
    if (GTK_IS_MESSAGE_DIALOG(v->data) && gtk_widget_get_visible(GTK_WIDGET(v->data))) {
      gtk_dialog_response(GTK_DIALOG(v->data), GTK_RESPONSE_ACCEPT);
    }
  }
  g_list_free(ventanas);
}

}  // namespace nerith::prueba
