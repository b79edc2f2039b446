// The program's `tolm` answers in the real web view: a generated document is imported as a stored copy into a
// temporary data directory (never the user's), the program's start-up reads that library, and the test page
// of tests/nucleo/recursos_ventana/ loads the document's facsimile with an <img>, as the reader does, and
// reports the image's size through the window test hook. Built only with the tests.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "arranque.h"
#include "nucleo/estado.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/finish.h"
#include "tolm/format/writer.h"
#include "ventana/shell.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kAncho = 613, kAlto = 797;  // the stored facsimile's size, chosen to be telling
constexpr const char* kClave = "img/u0001.png";

// Writes a two-unit document whose first facsimile is a kAncho × kAlto PNG; answers an error text or "".
std::string escribir_documento(const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = 2;
  opciones.dims = 0;
  auto escritor = tolm::docgen::build_document(opciones);
  if (!escritor) return escritor.error().message();
  const auto png = tolm::docgen::page_png(kAncho, kAlto, 5);
  if (auto b = tolm::format::insert_blob(*escritor, kClave, "image/png", png); !b) return b.error().message();
  if (auto s = tolm::format::save_to_path(*escritor, ruta); !s) return s.error().message();
  return {};
}

}  // namespace

int main() {
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-recursos-ventana-{}", ::getpid());
  const auto sin_clave = [] { return std::optional<std::string>(); };
  // The document is imported as a stored copy by one start, then served by the next, which finds it in the
  // library file; the user's file is gone by then, so the copy is what is served.
  const auto importado =
      prueba::importado_o_aviso(prueba::importar_generado(raiz, escribir_documento), raiz, "el documento");
  if (!importado) return 1;
  const std::string id = *importado;

  const int salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&](TablaComandos& comandos, ServidorRecursos& recursos) -> std::expected<void, std::string> {
        auto estado = preparar_estado(raiz, sin_clave, {});
        if (!estado) return std::unexpected(estado.error());
        recursos = servidor_recursos(*estado);
        comandos.registrar("documento_prueba", [id]() -> Resultado {
          return json::Valor{{"id", id}, {"clave", kClave}, {"ancho", kAncho}, {"alto", kAlto}};
        });
        return {};
      },
      .antes_de_cargar = {},
  });
  fs::remove_all(raiz);
  return salida;
}
