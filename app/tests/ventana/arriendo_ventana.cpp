// A document that another program holds a lease on (a file server's oplock for one of its clients), opened in
// the real program's window: a generated document kept where the user has it is under a write lease taken by a
// child process before the program starts, which keeps it until the driver (argv[2]) asks this program to have
// the holder let go, and which then takes its lease back as soon as it may, keeping it two minutes at each later
// break (a server granting its client the next oplock). The reader must say at once, in the window's language
// (Spanish, or English with TOLM_PRUEBA_LENGUA=en), that another program is using the document's file, with the
// ways to try again and back, and that it will open by itself, where it used to show "Loading…" alone for the
// system's lease-break time (45 s as a rule); the moment the holder lets go the reader must show the document by
// itself, where its asks every 2 seconds used to land only once the lease was taken back. Built only with the
// tests.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "json_puente.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/lease_holder.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;
using tolm::format::testing::LeaseHolder;

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "arriendo");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const std::string lengua = prueba::lengua_pedida();
  const fs::path documento = base / "docs" / "Obra.tolm";
  fs::create_directories(documento.parent_path());
  fs::create_directories(raiz);

  tolm::docgen::Options opciones;
  opciones.units = 4;
  opciones.dims = 0;
  opciones.seed = 7;
  const auto id = prueba::importado_o_aviso(prueba::importar_en_su_sitio(raiz, documento, opciones), raiz,
                                            "el documento", "arriendo");
  if (!id) {
    fs::remove_all(base);
    return 2;
  }
  // Kept past the run's end unless the driver asks it to let go: it is told to by the program's first open, and
  // would keep its lease for two minutes more; once it has let go, it takes the lease back at once, should the
  // file be free.
  std::optional<LeaseHolder> titular;
  {
    auto tomado = LeaseHolder::start(documento, LeaseHolder::Kind::write, std::chrono::minutes(2),
                                     std::chrono::milliseconds(0));
    if (!tomado) {
      std::fprintf(stderr, "arriendo: no lease: %s\n", tomado.error().why.c_str());
      fs::remove_all(base);
      return tomado.error().unsupported ? 77 : 2;
    }
    titular.emplace(std::move(*tomado));
  }

  const json::Valor pedido =
      lengua == "en"
          ? json::Valor{{"texto", "Another program is using the document’s file (a file server, a sync client); it "
                                  "can be read as soon as that program lets go of it."},
                        {"espera", "The document will open by itself as soon as it is free."},
                        {"botones", json::Valor::array({"Try again", "Back to the library"})},
                        {"unidades", 4}}
          : json::Valor{{"texto", "Otro programa tiene en uso el fichero del documento (un servidor de ficheros, un "
                                  "cliente de sincronización); se podrá leer en cuanto lo suelte."},
                        {"espera", "El documento se abrirá solo en cuanto quede libre."},
                        {"botones", json::Valor::array({"Reintentar", "Volver a la biblioteca"})},
                        {"unidades", 4}};
  const std::string previo = prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(*id)) + ");window.__arriendo = " + json::escribir(pedido) +
                             ";";

  prueba::Conductor conductor("arriendo");
  prueba::VentanaConducida ventana;
  conductor.tomar = [&](const json::Valor& registro) {
    if (!ventana.vista) return false;
    if (!registro.contains("soltar")) return false;
    // The holder lets go, to take the lease back at once.
    titular->let_go();
    prueba::en_principal([vista = ventana.vista] { prueba::contestar(vista, json::Valor{{"soltado", true}}); });
    return true;
  };
  const int resultado = prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo,
                                                       inicio->guion, 120, ventana);
  titular.reset();
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return resultado;
}
