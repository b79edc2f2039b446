#include "ventana/ventana.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ventana/activos.h"
#include "ventana/activos_tabla.h"
#include "ventana/captura.h"
#include "ventana/configuracion.h"
#include "ventana/vista_caida.h"

namespace nerith {
namespace {

int estado_salida = 0;
// The window test mode's expectations (none outside it).
ModoPrueba modo_de_prueba;
// The ends of the view's web process, and the page's language as it last told it ("" until it does).
CaidasVista caidas_vista;
std::string lengua_de_pagina;
// The page's last address (its route in the fragment): the view forgets it once its web process is gone.
std::string direccion_vista;
// Whether the window's own question after the view ended again is showing, unanswered.
bool pregunta_abierta = false;

void terminar(int estado) {
  estado_salida = estado;
  gtk_main_quit();
}

// Answers a request for a page file from the table; the page document carries the security policy.
void servir_pagina(WebKitURISchemeRequest* peticion, gpointer) {
  const char* ruta = webkit_uri_scheme_request_get_path(peticion);
  const std::string_view host = [&] {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(peticion);
    const auto inicio = uri.find("://");
    if (inicio == std::string_view::npos) return std::string_view{};
    const auto resto = uri.substr(inicio + 3);
    return resto.substr(0, resto.find('/'));
  }();
  auto activo = host == "main" && ruta ? servir_activo(ruta) : std::nullopt;
  if (activo && modo_de_prueba.segundos > 0 && tomar_fallo_activo(modo_de_prueba.fallar_activos, ruta)) {
    std::fprintf(stderr, "prueba: %s no se sirve esta vez\n", ruta);
    activo.reset();
  }
  if (!activo) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no está");
    webkit_uri_scheme_request_finish_error(peticion, error);
    g_error_free(error);
    return;
  }
  const auto tam = static_cast<gint64>(activo->bytes.size());
  auto* datos = new std::string(std::move(activo->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(datos->data(), datos->size(),
                                             [](gpointer d) { delete static_cast<std::string*>(d); }, datos);
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* respuesta = webkit_uri_scheme_response_new(flujo, tam);
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type goes inside the headers: setting headers replaces what set_content_type gave.
  soup_message_headers_replace(cabeceras, "Content-Type", activo->tipo.c_str());
  if (std::string_view(ruta).ends_with(".html")) {
    soup_message_headers_replace(cabeceras, "Content-Security-Policy",
                                 configuracion::politica_seguridad().c_str());
  }
  webkit_uri_scheme_response_set_content_type(respuesta, activo->tipo.c_str());
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);
  webkit_uri_scheme_request_finish_with_response(peticion, respuesta);
  g_object_unref(respuesta);
  g_object_unref(flujo);
}

bool es_web(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

void abrir_fuera(WebKitWebView* vista, const char* uri) {
  GtkWidget* raiz = gtk_widget_get_toplevel(GTK_WIDGET(vista));
  gtk_show_uri_on_window(GTK_IS_WINDOW(raiz) ? GTK_WINDOW(raiz) : nullptr, uri, GDK_CURRENT_TIME, nullptr);
}

// The page never leaves its origin: web links open in the desktop's browser, everything else is refused.
gboolean decidir_politica(WebKitWebView* vista, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                          gpointer) {
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* accion = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
  const std::string_view destino = uri ? uri : "";
  const std::string propio = fmt::format("{}/", configuracion::origen_pagina);
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && destino.starts_with(propio)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (es_web(destino) && webkit_navigation_action_is_user_gesture(accion)) abrir_fuera(vista, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GdkPixbuf* icono() {
  constexpr int lado = 32;
  auto* px = static_cast<guchar*>(g_malloc(lado * lado * 4));
  if (activos::icono_ventana.size() == lado * lado * 4) {
    // The page's own icon, rasterised when the program was built.
    std::copy(activos::icono_ventana.begin(), activos::icono_ventana.end(), px);
    return gdk_pixbuf_new_from_data(px, GDK_COLORSPACE_RGB, TRUE, 8, lado, lado, lado * 4,
                                    [](guchar* d, gpointer) { g_free(d); }, nullptr);
  }
  // A table without an icon (test pages): a page of paper with a dark margin line and a header rule.
  for (int y = 0; y < lado; ++y) {
    for (int x = 0; x < lado; ++x) {
      guchar* p = px + (y * lado + x) * 4;
      const bool borde = x < 2 || y < 2 || x >= lado - 2 || y >= lado - 2;
      const bool tinta = borde || (y >= 8 && y < 10 && x >= 6 && x < 26) || (x >= 15 && x < 17 && y >= 10 && y < 26);
      p[0] = tinta ? 0x2b : configuracion::fondo_rgb[0];
      p[1] = tinta ? 0x26 : configuracion::fondo_rgb[1];
      p[2] = tinta ? 0x20 : configuracion::fondo_rgb[2];
      p[3] = 0xff;
    }
  }
  return gdk_pixbuf_new_from_data(px, GDK_COLORSPACE_RGB, TRUE, 8, lado, lado, lado * 4,
                                  [](guchar* d, gpointer) { g_free(d); }, nullptr);
}

// Saves the visible view as PNG at `ruta` and ends the test with `estado`, or with 4 when the picture shows
// nothing beyond a plain background.
void capturar_y_terminar(WebKitWebView* vista, const char* ruta, int estado) {
  struct Peticion {
    std::string ruta;
    int estado;
  };
  webkit_web_view_get_snapshot(
      vista, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* fuente, GAsyncResult* resultado, gpointer datos) {
        auto* peticion = static_cast<Peticion*>(datos);
        GError* error = nullptr;
        cairo_surface_t* imagen = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(fuente), resultado, &error);
        int estado = peticion->estado;
        if (!imagen) {
          std::fprintf(stderr, "captura: %s\n", error ? error->message : "sin imagen");
          if (error) g_error_free(error);
          estado = 4;
        } else {
          cairo_surface_flush(imagen);
          const int ancho = cairo_image_surface_get_width(imagen);
          const int alto = cairo_image_surface_get_height(imagen);
          const int paso = cairo_image_surface_get_stride(imagen);
          const unsigned char* pixeles = cairo_image_surface_get_data(imagen);
          const auto informe = pixeles ? analizar_captura({pixeles, static_cast<std::size_t>(paso) * alto}, ancho,
                                                          alto, paso)
                                       : InformeCaptura{};
          const bool guardada = cairo_surface_write_to_png(imagen, peticion->ruta.c_str()) == CAIRO_STATUS_SUCCESS;
          std::printf("captura: %s %dx%d, %zu colores, dominante %.3f%s\n", peticion->ruta.c_str(), ancho, alto,
                      informe.colores, informe.fraccion_dominante, informe.pintada ? "" : ", sin pintar");
          std::fflush(stdout);
          if (!informe.pintada || !guardada) estado = 4;
          cairo_surface_destroy(imagen);
        }
        delete peticion;
        terminar(estado);
      },
      new Peticion{ruta, estado});
}

void recibir_prueba(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer vista) {
  JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
  char* texto = jsc_value_to_string(valor);
  const std::string_view json = texto ? texto : "";
  // The page sends {"estado":N,"mensaje":"…"}; the status is the first number after "estado".
  int estado = 1;
  if (const auto p = json.find("\"estado\":"); p != std::string_view::npos) {
    const char* inicio = json.data() + p + 9;
    std::from_chars(inicio, json.data() + json.size(), estado);
  }
  std::printf("prueba: %s\n", texto ? texto : "");
  std::fflush(stdout);
  g_free(texto);
  const char* captura = std::getenv("TOLM_CAPTURA");
  if (estado == 0 && captura && *captura) return capturar_y_terminar(WEBKIT_WEB_VIEW(vista), captura, estado);
  terminar(estado);
}

const char* razon_fin(WebKitWebProcessTerminationReason razon) {
  switch (razon) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "se cerró de golpe";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "pasó del límite de memoria";
    default:
      return "terminó";
  }
}

void seguir_direccion(WebKitWebView* vista, GParamSpec*, gpointer) {
  const char* uri = webkit_web_view_get_uri(vista);
  if (uri && *uri) direccion_vista = uri;
  // The view learns what is under the pointer only when the pointer moves: after a click or a key that
  // changed the screen, it would go on showing (or, once the hover delay is over, show) the tooltip of a
  // button that is gone. The view's next hit test, at the pointer's next move, sets the tooltip anew.
  gtk_widget_set_has_tooltip(GTK_WIDGET(vista), FALSE);
  gtk_widget_trigger_tooltip_query(GTK_WIDGET(vista));
}

// The same within a screen: a click that takes away the element under the pointer (a panel's close button)
// would leave its tooltip drawn, or draw it once the hover delay is over (the view learns the tooltip of the
// pointer's last move only after it has taken the click in), until the pointer moves. So after each release
// of a mouse button the view is told that the pointer is still where it was, once the release is handed to
// it: it then looks again at what lies there, after the click has done its work.
gboolean mirar_tras_soltar(GtkWidget* vista, GdkEventButton* suelta, gpointer) {
  GdkEvent* movimiento = gdk_event_new(GDK_MOTION_NOTIFY);
  movimiento->motion.window = GDK_WINDOW(g_object_ref(suelta->window));
  movimiento->motion.send_event = TRUE;
  movimiento->motion.time = suelta->time;
  movimiento->motion.x = suelta->x;
  movimiento->motion.y = suelta->y;
  movimiento->motion.x_root = suelta->x_root;
  movimiento->motion.y_root = suelta->y_root;
  movimiento->motion.state = suelta->state & ~(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                               GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
  gdk_event_set_device(movimiento, gdk_event_get_device(reinterpret_cast<GdkEvent*>(suelta)));
  gdk_event_set_source_device(movimiento, gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(suelta)));
  struct Pendiente {
    GtkWidget* vista;
    GdkEvent* movimiento;
  };
  // The view takes the release itself after this handler: the move follows it, at the next idle moment.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        const auto* p = static_cast<Pendiente*>(d);
        gtk_widget_event(p->vista, p->movimiento);
        return G_SOURCE_REMOVE;
      },
      new Pendiente{GTK_WIDGET(g_object_ref(vista)), movimiento},
      [](gpointer d) {
        auto* p = static_cast<Pendiente*>(d);
        gdk_event_free(p->movimiento);
        g_object_unref(p->vista);
        delete p;
      });
  return FALSE;
}

void recargar_tras_caida(WebKitWebView* vista) {
  caidas_vista.al_recargar(CaidasVista::Reloj::now());
  const std::string direccion = direccion_tras_caida(direccion_vista,
                                                     configuracion::direccion_pagina(std::getenv("TOLM_PRUEBAS") != nullptr),
                                                     configuracion::origen_pagina);
  std::fprintf(stderr, "vista: la página se carga de nuevo en %s\n", direccion.c_str());
  webkit_web_view_load_uri(vista, direccion.c_str());
}

// The view ended again soon after it was loaded anew: a plain question of the window's own (the page is
// gone), in the page's language, instead of loading in a loop.
void preguntar_tras_caida(WebKitWebView* vista) {
  const auto textos = textos_vista_caida(lengua_ventana(lengua_de_pagina, g_get_language_names()));
  GtkWidget* raiz = gtk_widget_get_toplevel(GTK_WIDGET(vista));
  const std::string titulo(textos.titulo), detalle(textos.detalle), recargar(textos.recargar), salir(textos.salir);
  GtkWidget* dialogo = gtk_message_dialog_new(GTK_IS_WINDOW(raiz) ? GTK_WINDOW(raiz) : nullptr,
                                              static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_WARNING,
                                              GTK_BUTTONS_NONE, "%s", titulo.c_str());
  gtk_widget_set_name(dialogo, "vista-caida");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialogo), "%s", detalle.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialogo), salir.c_str(), GTK_RESPONSE_CLOSE, recargar.c_str(), GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialogo), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialogo, "response", G_CALLBACK(+[](GtkDialog* d, gint respuesta, gpointer v) {
                     pregunta_abierta = false;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Any other answer (closing the question too) leaves a window with nothing in it: the
                     // program ends, having lost nothing that was saved.
                     if (respuesta == GTK_RESPONSE_ACCEPT) return recargar_tras_caida(WEBKIT_WEB_VIEW(v));
                     terminar(estado_salida);
                   }),
                   vista);
  pregunta_abierta = true;
  gtk_widget_show_all(dialogo);
}

// Whatever ended the view's web process, the window never stays with a dead view.
void al_terminar_proceso_web(WebKitWebView* vista, WebKitWebProcessTerminationReason razon, gpointer) {
  const auto decision = caidas_vista.al_terminar(CaidasVista::Reloj::now());
  std::fprintf(stderr, "vista: el proceso web de la página %s (vez %d)\n", razon_fin(razon), caidas_vista.veces());
  if (decision == CaidasVista::Decision::recargar) return recargar_tras_caida(vista);
  preguntar_tras_caida(vista);
}

// The page's language, told by the script below whenever the page sets it on its document element.
void recibir_lengua(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer) {
  char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
  const std::string_view lengua = texto ? texto : "";
  if (lengua == "es") lengua_de_pagina = "es";
  if (lengua == "en") lengua_de_pagina = "en";
  g_free(texto);
}

constexpr const char* kGuionLengua =
    "(() => { const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nerithLengua;"
    " if (!h) return; const raiz = document.documentElement; const decir = () => h.postMessage(raiz.lang || '');"
    " new MutationObserver(decir).observe(raiz, { attributes: true, attributeFilter: ['lang'] }); decir(); })();";

}  // namespace

int finales_proceso_web() { return caidas_vista.veces(); }

std::expected<Ventana, std::string> construir_ventana(const OpcionesVentana& opciones) {
  Ventana v;
  v.contexto = webkit_web_context_get_default();
  if (!v.contexto) return std::unexpected("no hay contexto web");
  const std::string esquema(configuracion::esquema_pagina);
  webkit_web_context_register_uri_scheme(v.contexto, esquema.c_str(), servir_pagina, nullptr, nullptr);
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(v.contexto);
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, esquema.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, esquema.c_str());

  v.contenido = webkit_user_content_manager_new();
  v.vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", v.contexto,
                                         "user-content-manager", v.contenido, nullptr));
  if (!v.vista) return std::unexpected("no se pudo crear la vista web");
  g_object_unref(v.contenido);  // the view holds it

  WebKitSettings* ajustes = webkit_web_view_get_settings(v.vista);
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  if (opciones.prueba.segundos > 0) webkit_settings_set_enable_write_console_messages_to_stdout(ajustes, TRUE);

  const GdkRGBA fondo{configuracion::fondo_rgb[0] / 255.0, configuracion::fondo_rgb[1] / 255.0,
                      configuracion::fondo_rgb[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(v.vista, &fondo);
  g_signal_connect(v.vista, "decide-policy", G_CALLBACK(decidir_politica), nullptr);
  g_signal_connect(v.vista, "web-process-terminated", G_CALLBACK(al_terminar_proceso_web), nullptr);
  g_signal_connect(v.vista, "notify::uri", G_CALLBACK(seguir_direccion), nullptr);
  g_signal_connect(v.vista, "button-release-event", G_CALLBACK(mirar_tras_soltar), nullptr);
  webkit_user_content_manager_register_script_message_handler(v.contenido, "nerithLengua");
  g_signal_connect(v.contenido, "script-message-received::nerithLengua", G_CALLBACK(recibir_lengua), nullptr);
  {
    WebKitUserScript* lengua = webkit_user_script_new(kGuionLengua, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(v.contenido, lengua);
    webkit_user_script_unref(lengua);
  }

  v.ventana = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(v.ventana), std::string(configuracion::etiqueta_ventana).c_str());
  gtk_window_set_title(v.ventana, std::string(configuracion::nombre_producto).c_str());
  gtk_window_set_default_size(v.ventana, configuracion::ancho_inicial, configuracion::alto_inicial);
  GdkGeometry minimo{};
  minimo.min_width = configuracion::ancho_minimo;
  minimo.min_height = configuracion::alto_minimo;
  gtk_window_set_geometry_hints(v.ventana, nullptr, &minimo, GDK_HINT_MIN_SIZE);
  GdkPixbuf* imagen = icono();
  gtk_window_set_icon(v.ventana, imagen);
  g_object_unref(imagen);
  gtk_container_add(GTK_CONTAINER(v.ventana), GTK_WIDGET(v.vista));
  g_signal_connect(v.ventana, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  modo_de_prueba = opciones.prueba;
  if (opciones.prueba.segundos > 0) {
    webkit_user_content_manager_register_script_message_handler(v.contenido, "prueba");
    g_signal_connect(v.contenido, "script-message-received::prueba", G_CALLBACK(recibir_prueba), v.vista);
    if (!opciones.prueba.guion.empty()) {
      // The page's half of the window test, run in the top frame once the page document is parsed.
      WebKitUserScript* guion =
          webkit_user_script_new(opciones.prueba.guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(v.contenido, guion);
      webkit_user_script_unref(guion);
    }
    // The question after the view ended again never holds up the main loop: this still ends a test that
    // leaves it unanswered, saying so.
    g_timeout_add_seconds(static_cast<guint>(opciones.prueba.segundos), +[](gpointer) -> gboolean {
      std::fprintf(stderr, pregunta_abierta ? "prueba: nadie contestó a la pregunta de la ventana tras el fin de la vista\n"
                                            : "prueba: la página no respondió a tiempo\n");
      terminar(3);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  return v;
}

void mostrar_pagina(const Ventana& v) {
  webkit_web_view_load_uri(v.vista, configuracion::direccion_pagina(std::getenv("TOLM_PRUEBAS") != nullptr).c_str());
  gtk_widget_show_all(GTK_WIDGET(v.ventana));
  gtk_window_present(v.ventana);
}

int ejecutar_bucle() {
  gtk_main();
  // A test that passed with a view that died (or did not die as the test made it) has not passed.
  if (modo_de_prueba.segundos > 0 && caidas_vista.veces() != modo_de_prueba.caidas) {
    std::fprintf(stderr, "prueba: el proceso web de la vista terminó %d veces (la prueba esperaba %d)\n", caidas_vista.veces(),
                 modo_de_prueba.caidas);
    if (estado_salida == 0) estado_salida = 5;
  }
  return estado_salida;
}

}  // namespace nerith
