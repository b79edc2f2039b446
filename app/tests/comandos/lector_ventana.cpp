// The reader in the real program's window: a generated document is imported as a stored copy into a temporary
// data directory (never the user's), the program's own command table and `tolm` answers serve it, and the
// real page opens it, pages through it with the arrow key and reports how long each page turn took until
// the next unit's text and facsimile were shown, whether the panes stand side by side (wide windows) or one
// alone (narrow ones), and the web process's resident memory before and after. With TOLM_CAPTURA the shell
// saves a picture of the last unit shown. Built only with the tests.
//
// Environment: TOLM_PRUEBA_ANCHO (the window's width in pixels), TOLM_PRUEBA_UNIDADES (units of the
// generated document, 40 unless set), TOLM_PRUEBA_PASOS (page turns, 10 unless set) and TOLM_PRUEBA_PAUSA
// (milliseconds spent on each unit before the next turn, 0 unless set).
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "arranque.h"
#include "comandos/registro.h"
#include "nucleo/preparar.h"
#include "ventana/configuracion.h"
#include "ventana/copia_prueba.h"
#include "ventana/shell.h"
#include "ventana/ventana.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

int entero_del_entorno(const char* nombre, int si_no) {
  const char* valor = std::getenv(nombre);
  if (!valor) return si_no;
  const std::string_view texto(valor);
  int n = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  return error == std::errc{} && fin == texto.data() + texto.size() && n > 0 ? n : si_no;
}

// One line of /proc/<pid>/status ("VmRSS:", "PPid:") as a number; -1 when absent.
long campo_de_estado(long pid, std::string_view campo) {
  std::ifstream f(fmt::format("/proc/{}/status", pid));
  std::string linea;
  while (std::getline(f, linea)) {
    if (!linea.starts_with(campo)) continue;
    long n = -1;
    const auto inicio = linea.find_first_of("0123456789");
    if (inicio != std::string::npos) std::from_chars(linea.data() + inicio, linea.data() + linea.size(), n);
    return n;
  }
  return -1;
}

bool desciende_de(long pid, long ancestro) {
  for (int i = 0; i < 16 && pid > 1; ++i) {
    pid = campo_de_estado(pid, "PPid:");
    if (pid == ancestro) return true;
  }
  return false;
}

// The resident memory in kilobytes of this program's web processes (its descendants that run the page).
long memoria_web() {
  long total = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d)) {
    long pid = 0;
    const std::string_view nombre(e->d_name);
    if (std::from_chars(nombre.data(), nombre.data() + nombre.size(), pid).ec != std::errc{}) continue;
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string orden;
    std::getline(comm, orden);
    if (orden.starts_with("WebKitWebProces") && desciende_de(pid, ::getpid())) total += campo_de_estado(pid, "VmRSS:");
  }
  ::closedir(d);
  return total;
}

}  // namespace

int main() {
  const fs::path raiz = prueba::ruta_temporal("nerith-lector-ventana");
  const int unidades = entero_del_entorno("TOLM_PRUEBA_UNIDADES", 40);
  const auto id = prueba::importar_copia(raiz, "nerith-lector-ventana",
                                         [&](const fs::path& ruta) { return prueba::escribir_generado(ruta, unidades); });
  if (!id) {
    std::fprintf(stderr, "prueba: no se pudo importar el documento: %s\n", id.error().c_str());
    return 1;
  }

  const int pasos = entero_del_entorno("TOLM_PRUEBA_PASOS", 10);
  const int pausa = entero_del_entorno("TOLM_PRUEBA_PAUSA", 0);
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        auto estado = preparar_estado(raiz, [] { return std::optional<std::string>(); }, {});
        if (!estado) return std::unexpected(estado.error());
        registrar_comandos(comandos, *estado);
        recursos = servidor_recursos(*estado);
        comandos.registrar("memoria_prueba", []() -> Resultado { return json::Valor{{"kb", memoria_web()}}; });
        return {};
      },
      .antes_de_cargar =
          [&](const Ventana& v) {
            const json::Valor pedido{{"id", *id}, {"pasos", pasos}, {"pausa", pausa}};
            prueba::guion_al_empezar(v, "localStorage.setItem('tolm-nerith:prefs', '{\"idioma\":\"es\"}');"
                                        "localStorage.setItem('tolm-prueba:lector', " +
                                            json::escribir(json::escribir(pedido)) + ");");
            gtk_window_set_default_size(v.ventana, entero_del_entorno("TOLM_PRUEBA_ANCHO", configuracion::ancho_inicial),
                                        configuracion::alto_inicial);
          },
  });
  fs::remove_all(raiz);
  return salida;
}
