// Failures in the real program's window, each run in a child process of its own over a temporary data
// directory holding one generated document, each told once, in the window's language: the library's first
// load failing (its command forced to fail with an unreadable answer) shows the error state with a way to try
// again, in Spanish; the citation dialog of a document whose reference cannot be made (its command forced to
// fail the same way) shows what failed and why in the dialog and in an error notice, in English; the reader's
// BibTeX export saved through the native dialog into a folder that refuses it shows one error notice that
// names the file and the cause, in Spanish and in English; a copy of the document saved over its own file
// says so in English, without the program's Spanish sentence under it; a library search while a named pipe
// stands where the document's journal goes says that the search could not be made in that document, never
// that nothing matches, in Spanish and in English; and a document given at launch whose path is too long to
// open says so with its path shortened under the words, the file's name whole, in Spanish. The folder is a
// read-only file system mounted in a mount namespace of this test's own when the system lets it (root, who
// ignores permission bits, is refused there too); otherwise "/sys", where no one may make a file. Each run
// keeps the web view's storage in folders of its own, so that no run reads the language another one stored.
// The driver (argv[2]) reports through the "fallos" message handler under a watchdog. Built only with the
// tests.
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
#include "nucleo/biblioteca.h"
#include "nucleo/ficheros.h"
#include "tolm/docgen/docgen.h"
#include "ventana/shell.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::Conductor conductor("fallos");
fs::path g_destino;  // what the save dialog chooses

// The shell's save dialog, which chooses `g_destino`, and its question whether to replace a file that is
// there, answered yes, as a user who means it.
gboolean contestar_dialogos(gpointer) {
  prueba::contestar_dialogos([](GtkFileChooser*) -> std::optional<std::string> { return g_destino.string(); });
  prueba::aceptar_reemplazo();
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
// cannot read; `lanzado` (when not empty) is given as a launch path.
int ejecutar(const fs::path& raiz, const std::string& guion, const std::string& previo, const char* fallar,
             const std::string& lanzado) {
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        // Registered first, it stands in for the program's own: a file the disk cannot read.
        if (fallar) comandos.registrar(fallar, []() -> Resultado { return std::unexpected(fallo_de_errno(EIO)); });
        auto estado = prueba::servir_programa(raiz, comandos, recursos);
        if (!estado) return std::unexpected(estado.error());
        if (!lanzado.empty()) (*estado)->pendientes.con([&](std::vector<std::string>& p) { p.push_back(lanzado); });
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
                      const char* fallar, const std::string& lanzado, const std::string& caso) {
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
    // A picture of each run of its own, named after its case: "x.png" gives "x-busqueda-en.png".
    if (const char* captura = std::getenv("TOLM_CAPTURA"); captura && *captura) {
      const fs::path dada(captura);
      const fs::path propia = dada.parent_path() / (dada.stem().string() + "-" + caso + dada.extension().string());
      if (::setenv("TOLM_CAPTURA", propia.c_str(), 1) != 0) ::_exit(2);
    }
    const int r = ejecutar(raiz, guion, previo, fallar, lanzado);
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
  const fs::path refs = (solo_lectura ? cerrada : fs::path("/sys")) / "refs.bib";
  std::printf("fallos: exporting to %s\n", refs.c_str());
  const Biblioteca biblioteca = leer_biblioteca(raiz);
  const auto del_documento =
      biblioteca.entradas.size() == 1 ? ruta_documento(biblioteca, biblioteca.entradas[0]) : std::nullopt;
  if (!del_documento) return 2;
  const fs::path propio = *del_documento;
  const std::string titulo = biblioteca.entradas[0].titulo;
  // A document whose path, two folder names of 250 bytes, is longer than SQLite opens.
  const fs::path largo = base / std::string(250, 'c') / std::string(250, 'd') / "Obra.tolm";
  fs::create_directories(largo.parent_path());
  if (!tolm::docgen::write_document(opciones, largo)) return 2;

  struct Caso {
    const char* nombre;
    const char* idioma;
    const char* fallar;
    json::Valor pedido;
    fs::path destino;         // what the save dialog chooses
    bool tuberia = false;     // a named pipe where the document's journal goes, for the run
    std::string lanzado = {};  // a launch path
  };
  const std::string diario_es =
      "junto al documento, donde SQLite guarda su diario (un nombre que acaba en «-journal», «-wal» o «-shm»), "
      "hay una carpeta u otra cosa que no es un fichero; quítala de ahí y vuelve a intentarlo";
  const std::string diario_en =
      "beside the document, where SQLite keeps its journal (a name ending in “-journal”, “-wal” or “-shm”), "
      "there is a folder or something else that is not a file; move it away, then try again";
  const std::string lector = "#/leer/" + *id + "/1";
  const Caso casos[] = {
      {"carga", "es", "biblioteca",
       {{"caso", "carga"}, {"titulo", "No se pudo cargar la biblioteca."}, {"reintentar", "Reintentar"}}, refs},
      {"cita", "en", "referencia",
       {{"caso", "cita"},
        {"exportar", "Export"},
        {"referencia", "Reference"},
        {"aviso", "The reference could not be made: the disk could not read or write"}},
       refs},
      {"exportar", "es", nullptr,
       {{"caso", "exportar"},
        {"exportar", "Exportar"},
        {"opcion", "BibTeX"},
        {"aviso", solo_lectura ? "No se pudo guardar «refs.bib»: la carpeta es de solo lectura"
                               : "No se pudo guardar «refs.bib»: no hay permiso para hacerlo"}},
       refs},
      {"exportar", "en", nullptr,
       {{"caso", "exportar"},
        {"exportar", "Export"},
        {"opcion", "BibTeX"},
        {"aviso", solo_lectura ? "Could not save “refs.bib”: the folder is read-only"
                               : "Could not save “refs.bib”: permission was denied"}},
       refs},
      // A copy saved over the document's own file: the English words alone, no Spanish line under them.
      {"copia", "en", nullptr,
       {{"caso", "exportar"},
        {"exportar", "Export"},
        {"opcion", "Save a copy of the TOLM"},
        {"aviso", "Could not save “" + propio.filename().string() + "”: the destination is the document’s own file"}},
       propio},
      {"busqueda", "es", nullptr,
       {{"caso", "busqueda"},
        {"consulta", "paquete"},
        {"buscar", "Buscar"},
        {"aviso", "No se pudo hacer la búsqueda en «" + titulo + "»: " + diario_es + "."},
        {"nada", "Nada coincide"}},
       refs, true},
      {"busqueda", "en", nullptr,
       {{"caso", "busqueda"},
        {"consulta", "package"},
        {"buscar", "Search"},
        {"aviso", "The search could not be made in “" + titulo + "”: " + diario_en + "."},
        {"nada", "Nothing matches"}},
       refs, true},
      // The launch path too long to open: the words give the cause, the path goes under them, shortened.
      {"ruta_larga", "es", nullptr,
       {{"caso", "ruta_larga"},
        {"aviso", "No se pudo abrir «Obra.tolm»: la ruta del documento, con sus enlaces resueltos, es más larga de lo "
                  "que su base de datos (SQLite) puede abrir; mueve el documento a una ruta más corta"},
        {"ruta", largo.string()}},
       refs, false, largo.string()},
  };
  const fs::path diario = propio.string() + "-journal";
  int estado = 0;
  int vez = 0;
  for (const auto& c : casos) {
    const std::string_view nombre = c.nombre;
    const bool en_biblioteca = nombre == "carga" || nombre == "busqueda" || nombre == "ruta_larga";
    const std::string ruta = en_biblioteca ? "#/" : lector;
    const fs::path web = base / ("web-" + std::to_string(++vez));
    g_destino = c.destino;
    if (c.tuberia && ::mkfifo(diario.c_str(), 0600) != 0) {
      std::fprintf(stderr, "fallos: no named pipe at %s\n", diario.c_str());
      return 2;
    }
    const int r = en_proceso_propio(raiz, web, inicio->guion, pagina(c.idioma, ruta, c.pedido), c.fallar, c.lanzado,
                                    std::string(c.nombre) + "-" + c.idioma);
    if (c.tuberia) fs::remove(diario);
    if (r != 0) std::fprintf(stderr, "fallos: %s (%s) ended with %d\n", c.nombre, c.idioma, r);
    if (estado == 0) estado = r;
  }
  if (solo_lectura) ::umount(cerrada.c_str());
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return estado;
}
