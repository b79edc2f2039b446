// The window shell with the application's real page and stand-ins for the page's start-up commands
// (`iniciar`, `biblioteca`, `colecciones`, `ficheros_pendientes`, `medida`), answering in the commands' own
// forms. The page checks itself and reports through the window test hook; with TOLM_CAPTURA the shell
// also saves a picture of the view. Built only with the tests.
//
// Environment: TOLM_PRUEBA_TEMA ("claro" or "oscuro": the stored theme preference; none when unset),
// TOLM_PRUEBA_IDIOMA ("es" or "en"), TOLM_PRUEBA_ANCHO (the window's inner width in pixels) and
// TOLM_PRUEBA_ENTRADAS (how many library entries to answer; 0 gives the welcome screen) and
// TOLM_PRUEBA_DIBUJOS=1 (the page lays all its illustrations over the window before the picture).
#include <gtk/gtk.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "entorno_prueba.h"
#include "ventana/configuracion.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"

using namespace nerith;

namespace {

std::string texto_del_entorno(const char* nombre) {
  const char* valor = std::getenv(nombre);
  return valor ? valor : "";
}

// One library entry as `biblioteca` answers it.
json::Valor entrada(int n) {
  static const char* titulos[] = {"Cartas de relación", "Historia verdadera de la conquista", "Sermones varios",
                                  "Diccionario de autoridades", "Tratado de la esfera", "Cancionero de palacio"};
  static const char* autores[] = {"Hernán Cortés", "Bernal Díaz del Castillo", "Fray Luis de Granada",
                                  "Real Academia Española", "Juan de Sacrobosco", "Varios autores"};
  const auto hexa = [](int k) {
    std::string h(64, '0');
    for (int i = 63; k > 0; --i, k /= 16) h[i] = "0123456789abcdef"[k % 16];
    return h;
  };
  json::Valor e;
  e["id"] = hexa(n + 1);
  e["source_sha256"] = hexa(n + 1001);
  e["nombre"] = "documento-" + std::to_string(n) + ".tolm";
  e["titulo"] = titulos[n % 6];
  e["autores"] = autores[n % 6];
  e["anio"] = n % 4 == 3 ? json::Valor() : json::Valor(1520 + 37 * n);
  e["tipo"] = n % 3 == 2 ? "audio" : "scanned_pdf";
  e["version"] = n % 5 == 4 ? "4.2" : "5.0";
  e["legacy"] = n % 5 == 4;
  e["unidades"] = 40 + 23 * n;
  e["bytes"] = 250000 * (n + 1);
  e["espacios"] = n % 2 ? json::Valor::array({"gemma-768"}) : json::Valor::array();
  e["anadido"] = "2025-01-0" + std::to_string(1 + n % 9) + "T10:00:00Z";
  return e;
}

TablaComandos comandos_de_arranque() {
  TablaComandos t;
  t.registrar(
      "iniciar",
      [](bool pruebas) -> Resultado {
        return json::Valor{{"plataforma", "linux"},
                           {"capacidades",
                            {{"iaLocal", true}, {"webgpu", false}, {"llavero", true}, {"escribirEnFichero", true},
                             {"pruebas", pruebas && std::getenv("TOLM_PRUEBAS") != nullptr}}},
                           {"consultas", json::Valor::array()},
                           {"guion", nullptr}};
      },
      arg::Booleano{"pruebas"});
  t.registrar("medida", [](const std::string&, double, const std::optional<std::string>&) -> Resultado { return false; },
              arg::Texto{"nombre"}, arg::Numero{"ms"}, arg::TextoOpcional{"detalle"});
  t.registrar("ficheros_pendientes", []() -> Resultado { return json::Valor::array(); });
  t.registrar("biblioteca", []() -> Resultado {
    json::Valor lista = json::Valor::array();
    for (int n = 0; n < prueba::entero_del_entorno("TOLM_PRUEBA_ENTRADAS", 6); ++n) lista.push_back(entrada(n));
    return lista;
  });
  t.registrar("colecciones", []() -> Resultado {
    return json::Valor::array({json::Valor{{"id", "a1b2c3d4"}, {"nombre", "Crónicas"}, {"items", json::Valor::array()}},
                               json::Valor{{"id", "e5f6a7b8"}, {"nombre", "Tesis"}, {"items", json::Valor::array()}}});
  });
  return t;
}

// Sets the stored preferences before the page's first script reads them, and the window's width.
void preparar_ventana(const Ventana& v) {
  json::Valor prefs = json::Valor::object();
  if (const auto tema = texto_del_entorno("TOLM_PRUEBA_TEMA"); !tema.empty()) prefs["tema"] = tema;
  if (const auto idioma = texto_del_entorno("TOLM_PRUEBA_IDIOMA"); !idioma.empty()) prefs["idioma"] = idioma;
  std::string guion = "localStorage.setItem('tolm-nerith:prefs', " + json::escribir(json::escribir(prefs)) + ");";
  guion += texto_del_entorno("TOLM_PRUEBA_DIBUJOS") == "1" ? "localStorage.setItem('tolm-prueba:dibujos', '1');"
                                                            : "localStorage.removeItem('tolm-prueba:dibujos');";
  WebKitUserScript* g = webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(v.contenido, g);
  webkit_user_script_unref(g);
  gtk_window_set_default_size(v.ventana, prueba::entero_del_entorno("TOLM_PRUEBA_ANCHO", configuracion::ancho_inicial),
                              configuracion::alto_inicial);
}

}  // namespace

int main() {
  return ejecutar_shell({.comandos = comandos_de_arranque(),
                         .recursos = [](const PeticionRecurso& p) { return servir_recurso(p, nullptr); },
                         .preparar = {},
                         .antes_de_cargar = preparar_ventana});
}
