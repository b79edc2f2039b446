#include "ventana/puente_gtk.h"

#include <fmt/core.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ventana/buzon.h"
#include "ventana/configuracion.h"
#include "ventana/dialogos.h"
#include "ventana/flujo_recurso.h"
#include "ventana/guiones_puente.h"
#include "ventana/portapapeles.h"
#include "ventana/puente.h"

namespace nerith {
namespace {

// Runs a function on the main loop later; never at once, so no caller is re-entered.
void programar_en_principal(std::function<void()> f) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(d))();
        } catch (...) {
          // Nothing may unwind through GLib; the function's own answer paths report failures.
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

struct Ranura {
  WebKitScriptMessageReply* respuesta;
  JSCContext* contexto;  // answers are made as values of the message's own context
};

// Takes the JSON text string out of a JS value (new string) or nothing.
std::optional<std::string> texto_js(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return std::nullopt;
  char* t = jsc_value_to_string(v);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

JSCValue* elemento(JSCValue* lista, guint i) { return jsc_value_object_get_property_at_index(lista, i); }

// The folder of the file last saved through a save dialog of the window, where its next one starts.
using UltimaCarpeta = std::shared_ptr<std::optional<std::filesystem::path>>;

struct Dialogo {
  Contestador contestador;
  bool guardar;
  bool multiple;
  UltimaCarpeta ultima;
};

// A native dialog closed: its answer goes to the page and the dialog is released.
void al_cerrar_dialogo(GtkNativeDialog* dialogo, gint respuesta, gpointer p) {
  auto* datos = static_cast<Dialogo*>(p);
  try {
    std::vector<std::string> rutas;
    if (respuesta == GTK_RESPONSE_ACCEPT) {
      GSList* lista = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialogo));
      for (GSList* l = lista; l; l = l->next) rutas.emplace_back(static_cast<char*>(l->data));
      g_slist_free_full(lista, g_free);
    }
    if (datos->guardar && !rutas.empty()) *datos->ultima = std::filesystem::path(rutas.front()).parent_path();
    datos->contestador.resolver(datos->guardar
                                    ? respuesta_guardar(rutas.empty() ? std::nullopt : std::optional(rutas.front()))
                                    : respuesta_abrir(rutas, datos->multiple));
  } catch (...) {
    // The slot rejects the call as cancelled when the data goes.
  }
  g_object_unref(dialogo);  // the last reference: the data goes with the handler
}

// Opens the native open or save dialog; the call is answered when it closes.
void mostrar_dialogo(GtkWindow* padre, const Argumentos& a, bool guardar, const UltimaCarpeta& ultima, Contestador c) {
  auto opciones = leer_opciones_dialogo(a);
  if (!opciones) return c.rechazar(std::move(opciones.error()));
  const bool carpeta = !guardar && opciones->carpeta.value_or(false);
  const bool multiple = !guardar && opciones->multiple.value_or(false);
  const GtkFileChooserAction accion = guardar    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : carpeta ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* d = gtk_file_chooser_native_new(opciones->titulo ? opciones->titulo->c_str() : nullptr,
                                                        padre, accion, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (guardar) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& filtro : opciones->filtros.value_or(std::vector<FiltroDialogo>{})) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filtro.nombre.c_str());
    for (const auto& ext : filtro.extensiones) gtk_file_filter_add_pattern(f, patron_de_extension(ext).c_str());
    // The patterns match the shown name; a name that is not UTF-8 is matched by its bytes.
    gtk_file_filter_add_custom(
        f, GTK_FILE_FILTER_FILENAME,
        +[](const GtkFileFilterInfo* info, gpointer datos) -> gboolean {
          return info->filename &&
                 nombre_con_extension(info->filename, *static_cast<const std::vector<std::string>*>(datos));
        },
        new std::vector<std::string>(filtro.extensiones),
        [](gpointer datos) { delete static_cast<std::vector<std::string>*>(datos); });
    gtk_file_chooser_add_filter(fc, f);
  }
  if (guardar) {
    // Left alone, the toolkit starts a save dialog in the working folder, wherever the program was started.
    const char* documentos = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const InicioGuardar inicio = inicio_guardar(
        opciones->ruta_inicial,
        {*ultima, documentos ? std::optional<std::filesystem::path>(documentos) : std::nullopt, g_get_home_dir()});
    if (inicio.carpeta) gtk_file_chooser_set_current_folder(fc, inicio.carpeta->c_str());
    if (!inicio.nombre.empty()) gtk_file_chooser_set_current_name(fc, inicio.nombre.c_str());
  } else if (opciones->ruta_inicial && !opciones->ruta_inicial->empty()) {
    const std::string& ruta = *opciones->ruta_inicial;
    if (g_file_test(ruta.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, ruta.c_str());
    } else if (ruta.find('/') != std::string::npos) {
      char* carpeta_inicial = g_path_get_dirname(ruta.c_str());
      gtk_file_chooser_set_current_folder(fc, carpeta_inicial);
      g_free(carpeta_inicial);
    }
  }
  g_signal_connect_data(d, "response", G_CALLBACK(al_cerrar_dialogo),
                        new Dialogo{std::move(c), guardar, multiple, ultima},
                        [](gpointer p, GClosure*) { delete static_cast<Dialogo*>(p); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// The clipboard's answer to another program asking for one of the targets offered: the text (as UTF-8 also
// under the bare "text/plain", which readers take as UTF-8) or the HTML form.
void dar_portapapeles(GtkClipboard*, GtkSelectionData* seleccion, guint, gpointer p) {
  const auto* c = static_cast<const ContenidoPortapapeles*>(p);
  char* nombre = gdk_atom_name(gtk_selection_data_get_target(seleccion));
  const std::string destino = nombre ? nombre : "";
  g_free(nombre);
  const std::string* bytes = destino == "text/html" && c->html ? &*c->html : destino == "text/plain" ? &c->texto : nullptr;
  if (bytes) {
    gtk_selection_data_set(seleccion, gtk_selection_data_get_target(seleccion), 8,
                           reinterpret_cast<const guchar*>(bytes->data()), static_cast<gint>(bytes->size()));
  } else {
    gtk_selection_data_set_text(seleccion, c->texto.c_str(), static_cast<gint>(c->texto.size()));
  }
}

// Puts the call's text (and HTML form) on the desktop clipboard, owned by `widget`, until another copy.
void escribir_portapapeles(GtkWidget* widget, const Argumentos& a, Contestador c) {
  auto contenido = leer_contenido_portapapeles(a);
  if (!contenido) return c.rechazar(std::move(contenido.error()));
  GtkTargetList* lista = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(lista, 0);
  if (contenido->html) gtk_target_list_add(lista, gdk_atom_intern_static_string("text/html"), 0, 0);
  gint cuantos = 0;
  GtkTargetEntry* destinos = gtk_target_table_new_from_list(lista, &cuantos);
  auto* datos = new ContenidoPortapapeles(std::move(*contenido));
  GtkClipboard* portapapeles = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  // On success the clipboard owns `datos` and releases it when another copy replaces this one.
  const bool puesto = gtk_clipboard_set_with_data(
      portapapeles, destinos, static_cast<guint>(cuantos), dar_portapapeles,
      [](GtkClipboard*, gpointer p) { delete static_cast<ContenidoPortapapeles*>(p); }, datos);
  gtk_target_table_free(destinos, cuantos);
  gtk_target_list_unref(lista);
  if (!puesto) {
    delete datos;
    return c.rechazar("No se pudo escribir en el portapapeles.");
  }
  gtk_clipboard_set_can_store(portapapeles, nullptr, 0);  // kept by a clipboard manager after the program ends
  c.resolver(nullptr);
}

}  // namespace

// Main-thread side of the bridge for one web view: the reply slots, delivery to the page, the dialogs.
class PuenteVentana final : public Buzon::Salida {
 public:
  PuenteVentana(const Ventana& v, TablaComandos comandos)
      : ventana_(v.ventana),
        vista_(WEBKIT_WEB_VIEW(g_object_ref(v.vista))),
        contenido_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(v.contenido))),
        buzon_(std::make_shared<Buzon>(programar_en_principal, *this)),
        puente_(std::move(comandos), buzon_, std::string(configuracion::origen_pagina)) {
    puente_.registrar_shell("plugin:dialog|open", [this](const Argumentos& a, Contestador c) {
      mostrar_dialogo(ventana_, a, false, ultima_carpeta_, std::move(c));
    });
    puente_.registrar_shell("plugin:dialog|save", [this](const Argumentos& a, Contestador c) {
      mostrar_dialogo(ventana_, a, true, ultima_carpeta_, std::move(c));
    });
    puente_.registrar_shell("plugin:clipboard|write", [this](const Argumentos& a, Contestador c) {
      escribir_portapapeles(GTK_WIDGET(vista_), a, std::move(c));
    });
  }

  ~PuenteVentana() override {
    // No page call, and no answer of a body that outlives the window, may reach this object once it is gone.
    buzon_->desconectar();
    g_signal_handlers_disconnect_by_data(contenido_, this);
    g_object_unref(contenido_);
    for (auto& [id, r] : ranuras_) {
      webkit_script_message_reply_unref(r.respuesta);
      g_object_unref(r.contexto);
    }
    g_object_unref(vista_);
  }

  // A page call: [origin, top frame, name, argument JSON text], from the bridge's script world.
  gboolean recibir(JSCValue* valor, WebKitScriptMessageReply* objeto) {
    Llamada llamada;
    bool bien = jsc_value_is_array(valor);
    for (guint i = 0; bien && i < 4; ++i) {
      JSCValue* e = elemento(valor, i);
      if (i == 1) {
        bien = jsc_value_is_boolean(e);
        llamada.principal = bien && jsc_value_to_boolean(e);
      } else {
        auto t = texto_js(e);
        bien = t.has_value();
        if (bien) (i == 0 ? llamada.origen : i == 2 ? llamada.nombre : llamada.argumentos) = std::move(*t);
      }
      g_object_unref(e);
    }
    llamada.ranura = siguiente_ranura_++;
    ranuras_.emplace(llamada.ranura, Ranura{webkit_script_message_reply_ref(objeto),
                                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(valor)))});
    if (!bien) {
      respuesta(llamada.ranura, "[1,\"malformed bridge call\",[]]");
      return TRUE;
    }
    puente_.recibir(std::move(llamada));
    return TRUE;  // answered later, from the main thread
  }

  void lote(std::string texto) override { llamar_mundo("__nerithEntregar(texto)", texto); }

  // An event for the page's listeners: [name, payload] as JSON text.
  void evento(std::string_view nombre, const json::Valor& carga) {
    llamar_mundo("__nerithEvento(texto)", json::escribir(json::Valor::array({std::string(nombre), carga})));
  }

  void respuesta(std::uint64_t ranura, std::string texto) override {
    const auto it = ranuras_.find(ranura);
    if (it == ranuras_.end()) return;
    const Ranura r = it->second;
    ranuras_.erase(it);
    JSCValue* v = jsc_value_new_string(r.contexto, texto.c_str());
    webkit_script_message_reply_return_value(r.respuesta, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(r.respuesta);
    g_object_unref(r.contexto);
  }

 private:
  // Calls `funcion` in the bridge's script world with the argument `texto`.
  void llamar_mundo(const char* funcion, const std::string& texto) {
    GVariantDict argumentos;
    g_variant_dict_init(&argumentos, nullptr);
    g_variant_dict_insert_value(&argumentos, "texto", g_variant_new_string(texto.c_str()));
    const std::string mundo(configuracion::mundo_puente);
    webkit_web_view_call_async_javascript_function(vista_, funcion, -1, g_variant_dict_end(&argumentos),
                                                   mundo.c_str(), nullptr, nullptr, nullptr, nullptr);
  }

  GtkWindow* ventana_;
  WebKitWebView* vista_;
  WebKitUserContentManager* contenido_;
  std::shared_ptr<Buzon> buzon_;
  Puente puente_;
  std::map<std::uint64_t, Ranura> ranuras_;
  std::uint64_t siguiente_ranura_ = 1;
  // Shared with each open save dialog, which may close after the window.
  UltimaCarpeta ultima_carpeta_ = std::make_shared<std::optional<std::filesystem::path>>();
};

void BorrarPuenteVentana::operator()(PuenteVentana* p) const { delete p; }

void emitir_evento(PuenteVentana& puente, std::string_view evento, const json::Valor& carga) {
  puente.evento(evento, carga);
}

namespace {

struct RespuestaPendiente {
  WebKitURISchemeRequest* peticion;
  RespuestaRecurso respuesta;
};

void dar_respuesta(WebKitURISchemeRequest* peticion, RespuestaRecurso& r);

// Gives a computed answer to its request and lets the request go; main thread.
gboolean terminar_esquema(gpointer p) {
  auto* pendiente = static_cast<RespuestaPendiente*>(p);
  try {
    dar_respuesta(pendiente->peticion, pendiente->respuesta);
  } catch (...) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no está");
    webkit_uri_scheme_request_finish_error(pendiente->peticion, error);
    g_error_free(error);
  }
  g_object_unref(pendiente->peticion);
  delete pendiente;
  return G_SOURCE_REMOVE;
}

void dar_respuesta(WebKitURISchemeRequest* peticion, RespuestaRecurso& r) {
  const auto tam = static_cast<gint64>(r.cuerpo.size() + r.resto_bytes);
  GInputStream* flujo = nullptr;
  if (r.resto) {
    // Too large to hold: read piece by piece as WebKit reads the stream, on GIO's worker threads.
    flujo = flujo_recurso_nuevo(std::move(r.cuerpo), std::move(r.resto), r.resto_desde, r.resto_bytes);
  } else {
    auto* cuerpo = new std::string(std::move(r.cuerpo));
    GBytes* bytes = g_bytes_new_with_free_func(cuerpo->data(), cuerpo->size(),
                                               [](gpointer d) { delete static_cast<std::string*>(d); }, cuerpo);
    flujo = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* respuesta = webkit_uri_scheme_response_new(flujo, tam);
  webkit_uri_scheme_response_set_status(respuesta, r.estado, nullptr);
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [nombre, valor] : r.cabeceras) {
    if (nombre == "content-type" && !valor.empty()) {
      webkit_uri_scheme_response_set_content_type(respuesta, valor.c_str());
    }
    soup_message_headers_append(cabeceras, nombre.c_str(), valor.c_str());
  }
  // Set after the type: the headers replace what set_content_type gave.
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);
  webkit_uri_scheme_request_finish_with_response(peticion, respuesta);
  g_object_unref(respuesta);
  g_object_unref(flujo);
}

// The body of one request's thread: computes the answer and hands it to the main thread.
void hilo_esquema(std::shared_ptr<const ServidorRecursos> servidor, PeticionRecurso peticion,
                  WebKitURISchemeRequest* objeto) {
  RespuestaRecurso r;
  try {
    r = (*servidor)(peticion);
  } catch (...) {
    r = respuesta_texto(404, "no está");
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, terminar_esquema, new RespuestaPendiente{objeto, std::move(r)}, nullptr);
}

// The `tolm` scheme handler: reads what the answer depends on and leaves the work to a new thread.
void manejar_esquema(WebKitURISchemeRequest* objeto, gpointer datos) {
  const auto& servidor = *static_cast<std::shared_ptr<const ServidorRecursos>*>(datos);
  g_object_ref(objeto);
  try {
    PeticionRecurso peticion;
    peticion.uri = webkit_uri_scheme_request_get_uri(objeto);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(objeto)) {
      if (const char* rango = soup_message_headers_get_one(h, "range")) peticion.rango = rango;
    }
    std::thread(hilo_esquema, servidor, std::move(peticion), objeto).detach();
  } catch (...) {
    // No thread could start: the request is still answered, as not there.
    terminar_esquema(new RespuestaPendiente{objeto, respuesta_texto(404, "no está")});
  }
}

}  // namespace

std::expected<PuenteVentanaPtr, std::string> conectar_puente(const Ventana& v, OpcionesPuente opciones) {
  const std::string esquema(configuracion::esquema_documentos);
  webkit_web_context_register_uri_scheme(
      v.contexto, esquema.c_str(), manejar_esquema,
      new std::shared_ptr<const ServidorRecursos>(std::make_shared<const ServidorRecursos>(std::move(opciones.recursos))),
      [](gpointer d) { delete static_cast<std::shared_ptr<const ServidorRecursos>*>(d); });
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(v.contexto);
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, esquema.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, esquema.c_str());

  PuenteVentanaPtr puente(new PuenteVentana(v, std::move(opciones.comandos)));
  const std::string manejador(configuracion::manejador_puente), mundo(configuracion::mundo_puente);
  g_signal_connect(v.contenido, fmt::format("script-message-with-reply-received::{}", manejador).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* r,
                                  gpointer p) -> gboolean {
                     try {
                       return static_cast<PuenteVentana*>(p)->recibir(valor, r);
                     } catch (...) {
                       webkit_script_message_reply_return_error_message(r, "the bridge failed");
                       return TRUE;
                     }
                   }),
                   puente.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(v.contenido, manejador.c_str(),
                                                                               mundo.c_str())) {
    return std::unexpected("no se pudo registrar el puente de órdenes");
  }

  // Both scripts go only into the top frame of the program's own page.
  const std::string pagina = fmt::format("{}/*", configuracion::origen_pagina);
  const char* permitidas[] = {pagina.c_str(), nullptr};
  const std::string guion_pagina(guiones::pagina), guion_mundo(guiones::mundo);
  WebKitUserScript* en_pagina = webkit_user_script_new(guion_pagina.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidas, nullptr);
  WebKitUserScript* en_mundo =
      webkit_user_script_new_for_world(guion_mundo.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mundo.c_str(), permitidas, nullptr);
  webkit_user_content_manager_add_script(v.contenido, en_mundo);
  webkit_user_content_manager_add_script(v.contenido, en_pagina);
  webkit_user_script_unref(en_mundo);
  webkit_user_script_unref(en_pagina);
  return puente;
}

}  // namespace nerith
