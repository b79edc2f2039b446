// A document's file changed on disk while the reader shows it, in the real program's window: a generated
// document kept where the user has it is open in the reader when, at the driver's request, another document
// takes its place, rewritten where it stands by `cp` (a plain document, in Spanish) or renamed over it (a
// gzip-wrapped one, TOLM_PRUEBA_LENGUA=en, in English). The driver (argv[2]) turns the page with the user's
// key: the reader must stop on an error page whose words say, in the window's language, that the file changed
// and to import it again (once: the program's own sentence is not shown under them), and whose "import again" button, clicked as a user does, opens the new document
// under the entry the import gives it. This program then checks that the other document was never written
// and that the library names it once, under its own id. Built only with the tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "nucleo/biblioteca.h"
#include "nucleo/importar.h"
#include "tolm/docgen/docgen.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// The generated document of `unidades` units written at `ruta`, gzip-wrapped when `gzip`; a failure's words
// otherwise.
std::string escribir(std::uint64_t semilla, std::uint64_t unidades, const fs::path& ruta, bool gzip) {
  tolm::docgen::Options o;
  o.units = unidades;
  o.dims = 0;
  o.seed = semilla;
  const fs::path plano = gzip ? fs::path(ruta.string() + ".plano") : ruta;
  if (auto escrito = tolm::docgen::write_document(o, plano); !escrito) return escrito.error().message();
  if (!gzip) return {};
  const int gzip_salida = std::system(("gzip -c '" + plano.string() + "' > '" + ruta.string() + "'").c_str());
  fs::remove(plano);
  return gzip_salida == 0 ? std::string() : "gzip failed";
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "fichero_cambiado");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const std::string lengua = prueba::lengua_pedida();
  const bool gzip = lengua == "en";
  const fs::path documento = base / "docs" / (gzip ? "Obra.tolm.gz" : "Obra.tolm");
  const fs::path otra = base / "aparte" / documento.filename();
  fs::create_directories(documento.parent_path());
  fs::create_directories(otra.parent_path());
  fs::create_directories(raiz);

  const std::string fallo_escrito = escribir(1, 4, documento, gzip) + escribir(2, 6, otra, gzip);
  if (!fallo_escrito.empty()) {
    std::fprintf(stderr, "fichero_cambiado: the documents could not be written: %s\n", fallo_escrito.c_str());
    fs::remove_all(base);
    return 2;
  }
  const auto id = prueba::importado_o_aviso(prueba::importar_en_su_sitio(raiz, documento), raiz, "el documento",
                                            "fichero_cambiado");
  const auto id_otra = sha256_fichero(otra);
  if (!id || !id_otra) {
    fs::remove_all(base);
    return 2;
  }
  const std::string bytes_otra = prueba::leer_texto(otra);

  const json::Valor pedido =
      lengua == "en"
          ? json::Valor{{"id", *id},
                        {"texto", "The document’s file changed on disk since it was opened; import it again to read "
                                  "the new version."},
                        {"botones", json::Valor::array({"Import it again", "Back to the library"})},
                        {"unidades", 6}}
          : json::Valor{{"id", *id},
                        {"texto", "El fichero del documento cambió en el disco desde que se abrió; vuelve a "
                                  "importarlo para leer la versión nueva."},
                        {"botones", json::Valor::array({"Volver a importar", "Volver a la biblioteca"})},
                        {"unidades", 6}};
  const std::string previo = prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(*id)) + ");window.__fichero_cambiado = " +
                             json::escribir(pedido) + ";";

  prueba::Conductor conductor("fichero_cambiado");
  prueba::VentanaConducida ventana;
  bool cambiado = false;
  conductor.tomar = [&](const json::Valor& registro) {
    if (!ventana.vista) return false;
    if (prueba::pulsar_si_pide(ventana.vista, registro)) return true;
    if (!registro.contains("cambiar")) return false;
    // The other document takes the open one's place: `cp` over it, or renamed over it.
    const std::string orden = gzip ? "mv '" + otra.string() + "' '" + documento.string() + "'"
                                   : "cp '" + otra.string() + "' '" + documento.string() + "'";
    cambiado = std::system(orden.c_str()) == 0;
    prueba::en_principal([&, vista = ventana.vista] {
      prueba::contestar(vista, json::Valor{{"cambiado", cambiado}, {"id", *id_otra}});
    });
    return true;
  };
  int resultado = prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion,
                                                 120, ventana);

  if (resultado == 0 && prueba::leer_texto(documento) != bytes_otra) {
    std::fprintf(stderr, "fichero_cambiado: the other document was written over\n");
    resultado = 1;
  }
  if (resultado == 0) {
    const Biblioteca b = leer_biblioteca(raiz);
    if (b.entradas.size() != 1 || b.entradas[0].id != *id_otra || ruta_documento(b, b.entradas[0]) != documento) {
      std::fprintf(stderr, "fichero_cambiado: the library does not name the new file once, under its id\n");
      resultado = 1;
    }
  }
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return resultado;
}
