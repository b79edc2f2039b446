// A re-vectorising that fails, in the real program's English window, in test mode: a generated document kept
// where the user has it is opened in the reader, and when the page asks to rewrite it in its own file with
// the test engine, another version of it has just been put at its name (the program's own command runs after
// this test's stand-in writes it). The program refuses to write over it, and the dialog must say so in the
// window's language, naming the file, once: the program's own Spanish sentence is not shown under it. The
// driver (argv[2]) reports through the "revectorizar_fallido" message handler under a watchdog; this program
// then checks that the other version was left as it was. Built only with the tests.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "comandos/revectorizar.h"
#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "ventana/shell.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "revectorizar_fallido");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path documento = base / "Libro.tolm";
  // The test engine answers only in test mode, which the page asks for when this is set.
  ::setenv("TOLM_PRUEBAS", "1", 1);

  tolm::docgen::Options opciones;
  opciones.units = 3;
  opciones.dims = 0;
  const auto id = prueba::importado_o_aviso(prueba::importar_en_su_sitio(raiz, documento, opciones), raiz,
                                            "el documento", "revectorizar_fallido");
  if (!id) return 2;
  // The other version: another document, written beside and put at the document's name in one step.
  tolm::docgen::Options otras = opciones;
  otras.units = 4;
  const fs::path otra = base / "otra.tolm";
  if (auto escrito = tolm::docgen::write_document(otras, otra); !escrito) {
    std::fprintf(stderr, "revectorizar_fallido: no se pudo escribir la otra versión: %s\n", escrito.error().message().c_str());
    return 2;
  }
  const std::string otra_bytes = prueba::leer_texto(otra);

  const json::Valor pedido{{"id", *id},
                           {"exportar", "Export"},
                           {"revectorizar", "Revectorize"},
                           {"motor", "Test model"},
                           {"destino", "The same file"},
                           {"empezar", "Start"},
                           {"texto",
                            "The document’s file changed on disk since it was opened; import it again to read the new "
                            "version."}};
  const std::string previo =
      prueba::preferir_lengua("en") + "window.__revectorizar_fallido = " + json::escribir(pedido) + ";";

  prueba::Conductor conductor("revectorizar_fallido");
  std::shared_ptr<Estado> estado;
  bool sustituido = false;
  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        // Registered first, it stands in for the program's own: it puts the other version at the document's
        // name, then runs the program's command as it is.
        comandos.registrar(
            "revectorizar",
            [&](const std::string& id_pedido, const OpcionesRevectorizar& o, Canal& canal) -> Resultado {
              std::error_code error;
              fs::copy_file(otra, documento.string() + ".nueva", fs::copy_options::overwrite_existing, error);
              if (!error) fs::rename(documento.string() + ".nueva", documento, error);
              sustituido = !error;
              return cuerpo_revectorizar(*estado, id_pedido, o, canal);
            },
            arg::Texto{"id"}, arg::Registro<OpcionesRevectorizar>{"o"}, arg::Canal{"canal"});
        auto servido = prueba::servir_programa(raiz, comandos, recursos);
        if (!servido) return std::unexpected(servido.error());
        estado = *servido;
        return {};
      },
      .antes_de_cargar = [&](const Ventana& v) { conductor.preparar(v, previo, inicio->guion, 100); },
  });
  int resultado = conductor.estado();
  if (salida != 0 && resultado == 0) resultado = salida;
  if (resultado == 0 && !sustituido) {
    std::fprintf(stderr, "revectorizar_fallido: the other version was not put in place\n");
    resultado = 1;
  }
  if (resultado == 0 && prueba::leer_texto(documento) != otra_bytes) {
    std::fprintf(stderr, "revectorizar_fallido: the other version was written over\n");
    resultado = 1;
  }
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return resultado;
}
