// Annotations in the real program's window, across a restart: a generated document is imported into a
// temporary data directory (never the user's), and the program runs twice over it, each run in a child
// process of its own. In the first the driver (argv[1], a script run in the page) selects some of the
// unit's text, waits for the selection bubble, writes a note in the note dialog and saves it; this program
// then checks the sidecar file beside the document. In the second the driver waits for the note to be drawn
// on the text again. Each run has a watchdog; the driver reports through the "anotaciones" message handler.
// Built only with the tests.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/shell.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNota = "Volver a leer: «ñ» y 𝔄.";

prueba::Conductor conductor("anotaciones");

// One run of the program over the data directory `raiz`, with the driver in phase `fase`.
int ejecutar(const fs::path& raiz, const std::string& guion, const std::string& fase) {
  const auto sin_clave = [] { return std::optional<std::string>(); };
  std::string id;
  {
    auto estado = preparar_estado(raiz, sin_clave, {});
    if (!estado) {
      std::fprintf(stderr, "anotaciones: %s\n", estado.error().c_str());
      return 2;
    }
    (*estado)->biblioteca.con([&](const Biblioteca& b) {
      if (!b.entradas.empty()) id = b.entradas.front().id;
    });
  }
  const json::Valor pedido{{"fase", fase}, {"nota", std::string(kNota)}};
  const std::string previo = std::string(prueba::kPaginaEnEspanol) +
                             "history.replaceState(null, '', '#/leer/' + " + json::escribir(json::Valor(id)) +
                             " + '/1');"
                             "window.__anotaciones = " + json::escribir(pedido) + ";";
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = prueba::preparar_programa(raiz),
      .antes_de_cargar = [&](const Ventana& v) { conductor.preparar(v, previo, guion, 60); },
  });
  if (salida != 0 && conductor.estado() == 0) return salida;
  return conductor.estado();
}

// Runs `ejecutar` in a child process, so that each run is a fresh start of the program.
int en_proceso_propio(const fs::path& raiz, const std::string& guion, const std::string& fase) {
  std::fflush(stdout);  // or the child would print again what the parent has not yet written
  const pid_t hijo = ::fork();
  if (hijo < 0) return 2;
  if (hijo == 0) {
    const int r = ejecutar(raiz, guion, fase);
    std::fflush(stdout);
    ::_exit(r);
  }
  int estado = 0;
  if (::waitpid(hijo, &estado, 0) < 0) return 2;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 4;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "anotaciones");
  if (!inicio) return 2;
  const std::string& guion = inicio->guion;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path documento = base / "docs" / "Obra.tolm";
  const fs::path sidecar = base / "docs" / "Obra.tolma.json";
  fs::create_directories(base / "docs");
  fs::create_directories(raiz);

  int resultado = 0;
  tolm::docgen::Options opciones;
  opciones.units = 3;
  opciones.dims = 0;
  if (const auto id = prueba::importar_en_su_sitio(raiz, documento, opciones); !id) {
    std::fprintf(stderr, "anotaciones: %s\n", id.error().c_str());
    resultado = 2;
  }
  if (resultado == 0) resultado = en_proceso_propio(raiz, guion, "anotar");
  if (resultado == 0) {
    // The note is in the sidecar, as the page wrote it.
    const auto fichero = json::leer(prueba::leer_texto(sidecar));
    bool bien = false;
    try {
      bien = fichero && fichero->value("total", 0) == 1 &&
             fichero->at("first").at("items").at(0).at("body").value("value", "") == kNota;
    } catch (const std::exception&) {
      bien = false;  // a member missing or of another type
    }
    std::printf("anotaciones: sidecar %s\n", bien ? "holds the note" : "is wrong");
    if (!bien) {
      std::fprintf(stderr, "anotaciones: sidecar:\n%s\n", prueba::leer_texto(sidecar).c_str());
      resultado = 1;
    }
  }
  if (resultado == 0) resultado = en_proceso_propio(raiz, guion, "comprobar");
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return resultado;
}
