// Failures in the real program's window, each run in a child process of its own over a temporary data
// directory holding one generated document: the library's first load failing (its command forced to fail
// with an unreadable answer) shows the error state with a way to try again, in Spanish; the citation dialog
// of a document whose reference cannot be made (its command forced to fail the same way) shows what failed
// and why in the dialog and in an error notice, in English; and the reader's
// BibTeX export saved through the native dialog into a folder that refuses it shows one error notice that
// names the file and the cause, in Spanish and in English. The folder is a read-only file system mounted in
// a mount namespace of this test's own when the system lets it (root, who ignores permission bits, is
// refused there too); otherwise "/sys", where no one may make a file. Each run keeps the web view's storage
// in folders of its own, so that no run reads the language another one stored. The driver (argv[2]) reports
// through the "fallos" message handler under a watchdog. Built only with the tests.
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "contestar_dialogos.h"
#include "json_puente.h"
#include "nucleo/ficheros.h"
#include "tolm/docgen/docgen.h"
#include "ventana/shell.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::Conductor conductor("fallos");
fs::path g_destino;  // what the save dialog chooses

// The shell's save dialog, which chooses `g_destino`.
gboolean contestar_dialogos(gpointer) {
  prueba::contestar_dialogos([](GtkFileChooser*) -> std::optional<std::string> { return g_destino.string(); });
  return G_SOURCE_CONTINUE;
}

// A read-only file system at `carpeta`, seen by this process and its children only; false when the system
// does not allow it.
bool montar_solo_lectura(const fs::path& carpeta) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", carpeta.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
}

// One run of the program over `raiz`; the command named `fallar` (none when null) fails as a disk that
// cannot read.
int ejecutar(const fs::path& raiz, const std::string& guion, const std::string& previo, const char* fallar) {
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        // Registered first, it stands in for the program's own: a file the disk cannot read.
        if (fallar) comandos.registrar(fallar, []() -> Resultado { return std::unexpected(fallo_de_errno(EIO)); });
        auto estado = prueba::servir_programa(raiz, comandos, recursos);
        if (!estado) return std::unexpected(estado.error());
        return {};
      },
      .antes_de_cargar =
          [&](const Ventana& v) {
            conductor.preparar(v, previo, guion, 90);
            g_timeout_add(200, contestar_dialogos, nullptr);
          },
  });
  if (salida != 0 && conductor.estado() == 0) return salida;
  return conductor.estado();
}

// Runs `ejecutar` in a child process, so that each run is a fresh start of the program, with the web view's
// data, cache and configuration folders in the empty folder `web`. Folders shared with another run may still
// be held by that run's web view processes, which end on their own time after it: a write of the page's to
// its storage then fails, and the web view answers the page with what was stored before, another run's
// language (an English page where Spanish was asked).
int en_proceso_propio(const fs::path& raiz, const fs::path& web, const std::string& guion, const std::string& previo,
                      const char* fallar) {
  std::fflush(stdout);
  const pid_t hijo = ::fork();
  if (hijo < 0) return 2;
  if (hijo == 0) {
    for (const auto& [variable, carpeta] : {std::pair{"XDG_DATA_HOME", "datos"}, {"XDG_CACHE_HOME", "cache"},
                                            {"XDG_CONFIG_HOME", "config"}}) {
      std::error_code error;
      fs::create_directories(web / carpeta, error);
      if (error || ::setenv(variable, (web / carpeta).c_str(), 1) != 0) ::_exit(2);
    }
    const int r = ejecutar(raiz, guion, previo, fallar);
    std::fflush(stdout);
    ::_exit(r);
  }
  int estado = 0;
  if (::waitpid(hijo, &estado, 0) < 0) return 2;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 4;
}

// The page's start in `idioma` at `ruta`, with the driver's request `pedido` and the language it must see.
std::string pagina(std::string_view idioma, const std::string& ruta, json::Valor pedido) {
  const json::Valor prefs{{"idioma", std::string(idioma)}};
  pedido["lengua"] = std::string(idioma);
  return "localStorage.setItem('tolm-nerith:prefs', " + json::escribir(json::Valor(json::escribir(prefs))) + ");" +
         "localStorage.setItem('tolm-nerith:formato', 'bibtex');" +
         "history.replaceState(null, '', " + json::escribir(json::Valor(ruta)) + ");" +
         "window.__fallos = " + json::escribir(pedido) + ";";
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "fallos");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path cerrada = base / "cerrada";
  fs::create_directories(cerrada);
  tolm::docgen::Options opciones;
  opciones.units = 2;
  const auto id = prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "el documento", "fallos");
  if (!id) return 2;
  const bool solo_lectura = montar_solo_lectura(cerrada);
  g_destino = (solo_lectura ? cerrada : fs::path("/sys")) / "refs.bib";
  std::printf("fallos: exporting to %s\n", g_destino.c_str());

  struct Caso {
    const char* nombre;
    const char* idioma;
    const char* fallar;
    json::Valor pedido;
  };
  const std::string lector = "#/leer/" + *id + "/1";
  const Caso casos[] = {
      {"carga", "es", "biblioteca",
       {{"caso", "carga"}, {"titulo", "No se pudo cargar la biblioteca."}, {"reintentar", "Reintentar"}}},
      {"cita", "en", "referencia",
       {{"caso", "cita"},
        {"exportar", "Export"},
        {"referencia", "Reference"},
        {"aviso", "The reference could not be made: the disk could not read or write"}}},
      {"exportar", "es", nullptr,
       {{"caso", "exportar"},
        {"exportar", "Exportar"},
        {"aviso", solo_lectura ? "No se pudo guardar «refs.bib»: la carpeta es de solo lectura"
                               : "No se pudo guardar «refs.bib»: no hay permiso para hacerlo"}}},
      {"exportar", "en", nullptr,
       {{"caso", "exportar"},
        {"exportar", "Export"},
        {"aviso", solo_lectura ? "Could not save “refs.bib”: the folder is read-only"
                               : "Could not save “refs.bib”: permission was denied"}}},
  };
  int estado = 0;
  int vez = 0;
  for (const auto& c : casos) {
    const std::string ruta = std::string_view(c.nombre) == "carga" ? "#/" : lector;
    const fs::path web = base / ("web-" + std::to_string(++vez));
    const int r = en_proceso_propio(raiz, web, inicio->guion, pagina(c.idioma, ruta, c.pedido), c.fallar);
    if (r != 0) std::fprintf(stderr, "fallos: %s (%s) ended with %d\n", c.nombre, c.idioma, r);
    if (estado == 0) estado = r;
  }
  if (solo_lectura) ::umount(cerrada.c_str());
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return estado;
}
