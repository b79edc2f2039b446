#pragma once
// A data directory with two library entries of generated documents: one kept in place in `docs`
// ("Obra final.tolm") and one stored copy, for the tests of what lies beside an entry's file and of copies of it.
#include <filesystem>
#include <string>

#include "nucleo/biblioteca.h"
#include "nucleo/raiz_prueba.h"
#include "tolm/docgen/docgen.h"

namespace nerith::prueba {

// Over `Base`, `RaizPrueba` or a fixture built on it.
template <class Base>
struct DosEntradas : Base {
  DosEntradas() {
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(this->raiz() / "anotaciones");
    en_sitio_bytes = generado(1, docs / "Obra final.tolm");
    en_sitio = this->anadir_fichero(docs / "Obra final.tolm");
    copia_bytes = generado(2, this->raiz() / "copia.tmp");
    copia = Base::sha256_de(this->raiz() / "copia.tmp");
    std::filesystem::rename(this->raiz() / "copia.tmp", this->raiz() / "ficheros" / (copia + ".tolm"));
    Entrada e;
    e.id = copia;
    this->estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
  }

  // Writes a short generated document of seed `semilla` to `ruta`; answers its bytes.
  static std::string generado(std::uint64_t semilla, const std::filesystem::path& ruta) {
    tolm::docgen::Options o;
    o.units = 2;
    o.images = false;
    o.dims = 0;
    o.seed = semilla;
    EXPECT_TRUE(tolm::docgen::write_document(o, ruta).has_value());
    return leer(ruta);
  }

  std::filesystem::path docs = this->raiz() / "docs";
  std::string en_sitio, copia;             // the entries' ids
  std::string en_sitio_bytes, copia_bytes;  // their files' bytes
};

}  // namespace nerith::prueba
