// The floor of the window start-up benchmark: a bare GTK window with a WebKit view loading a one-line page
// whose script reports when it ran (milliseconds since the epoch) and ends the program. It makes the
// program's own compositing choice (`configuracion::elegir_composicion`), so both windows paint alike.
//
//   ventana_desnuda    prints "prueba: <ms>" and exits 0; exits 3 when the page does not report in 60 s
#include <webkit2/webkit2.h>

#include <cstdio>

#include "ventana/configuracion.h"

int main(int argc, char** argv) {
  nerith::configuracion::elegir_composicion();
  gtk_init(&argc, &argv);
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(contenido, "prueba");
  g_signal_connect(contenido, "script-message-received::prueba",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                     char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                     std::printf("prueba: %s\n", texto);
                     std::fflush(stdout);
                     g_free(texto);
                     gtk_main_quit();
                   }),
                   nullptr);
  auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(contenido));
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(ventana), 1320, 860);
  gtk_container_add(GTK_CONTAINER(ventana), GTK_WIDGET(vista));
  webkit_web_view_load_html(
      vista,
      "<script>webkit.messageHandlers.prueba.postMessage(String(performance.timeOrigin + performance.now()))</script>",
      "about:blank");
  gtk_widget_show_all(ventana);
  g_timeout_add_seconds(60, +[](gpointer) -> gboolean { std::exit(3); }, nullptr);
  gtk_main();
  return 0;
}
