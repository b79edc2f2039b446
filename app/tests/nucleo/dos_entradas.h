#pragma once
// A data directory with two library entries whose files are never opened as documents: one kept in place in
// `docs` ("Obra final.tolm") and one stored copy, for the tests of what lies beside an entry's file.
#include <filesystem>
#include <string>

#include "nucleo/biblioteca.h"
#include "nucleo/raiz_prueba.h"

namespace nerith::prueba {

// Over `Base`, `RaizPrueba` or a fixture built on it. The files' bytes are no TOLM document.
template <class Base>
struct DosEntradas : Base {
  DosEntradas() {
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(this->raiz() / "anotaciones");
    escribir(docs / "Obra final.tolm", "documento del usuario");
    en_sitio = this->anadir_fichero(docs / "Obra final.tolm");
    escribir(this->raiz() / "copia.tmp", "copia guardada");
    copia = Base::sha256_de(this->raiz() / "copia.tmp");
    std::filesystem::rename(this->raiz() / "copia.tmp", this->raiz() / "ficheros" / (copia + ".tolm"));
    Entrada e;
    e.id = copia;
    this->estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
  }

  std::filesystem::path docs = this->raiz() / "docs";
  std::string en_sitio, copia;  // the entries' ids
};

}  // namespace nerith::prueba
