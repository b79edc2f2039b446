#pragma once
// What the core's tests share: a data directory in a temporary folder with its `Estado`, generated
// documents, and SQL run on a saved file to make documents a generator would not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "carpeta_prueba.h"
#include "nucleo/estado.h"
#include "tolm/docgen/docgen.h"

namespace nerith::prueba {

// A fresh data directory (with `ficheros`) and its `Estado`; the folder is removed at the end.
class RaizPrueba : public CarpetaPrueba {
 public:
  explicit RaizPrueba(std::string_view prefijo = "nerith-nucleo-") : CarpetaPrueba(prefijo) {
    fs::create_directories(raiz() / "ficheros");
    estado = std::make_shared<Estado>(raiz());
    estado->biblioteca.con([&](Biblioteca& b) { b.raiz = raiz(); });
  }

  const fs::path& raiz() const { return ruta(); }

  // Writes a generated document to <raiz>/<nombre> and answers its path.
  fs::path generar(const tolm::docgen::Options& opciones, std::string_view nombre = "doc.tolm") const {
    const fs::path ruta = raiz() / nombre;
    auto escrito = tolm::docgen::write_document(opciones, ruta);
    EXPECT_TRUE(escrito.has_value()) << (escrito ? "" : escrito.error().message());
    return ruta;
  }

  // Puts the file at `ruta` into the library, kept in place, under its SHA-256, with its size and identity as an
  // import records them; answers the id.
  std::string anadir_fichero(const fs::path& ruta) const {
    Entrada e;
    e.id = sha256_de(ruta);
    e.nombre = ruta.filename().string();
    e.ruta = ruta.string();
    e.bytes = fs::file_size(ruta);
    if (const auto visto = tolm::format::look_at_file(ruta)) e.fichero = *visto;
    estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
    return e.id;
  }

  std::shared_ptr<Estado> estado;
};

}  // namespace nerith::prueba
