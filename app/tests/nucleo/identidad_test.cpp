#include "nucleo/identidad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::escribir;

// A document kept open goes on being read while its file is the one it read, or is gone (deleted, its folder
// gone); another file at its path, or the same file written, is not what it read. `sigue_igual` asks only
// whether the file is the same.
TEST(SigueLeyendose, WhileItsFileIsTheOneItReadOrIsGone) {
  struct Caso {
    const char* nombre;
    void (*cambiar)(const fs::path&);
    bool sigue;      // may go on being read
    bool igual = false;  // the same file, as it was
  };
  const Caso casos[] = {
      {"unchanged", [](const fs::path&) {}, true, true},
      {"rewritten where it stands", [](const fs::path& r) { escribir(r, "segunda versión"); }, false},
      {"another file renamed over it, same bytes",
       [](const fs::path& r) {
         escribir(r.string() + ".otra", "primera");
         fs::rename(r.string() + ".otra", r);
       },
       false},
      {"removed", [](const fs::path& r) { fs::remove(r); }, true},
      {"its folder removed", [](const fs::path& r) { fs::remove_all(r.parent_path()); }, true},
      {"its folder replaced by a file", [](const fs::path& r) {
         fs::remove_all(r.parent_path());
         escribir(r.parent_path(), "no es carpeta");
       },
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Raiz raiz;
    const fs::path ruta = raiz.ruta() / "docs" / "Obra.tolm";
    fs::create_directory(ruta.parent_path());
    escribir(ruta, "primera");
    const auto vista = tolm::format::look_at_file(ruta);
    ASSERT_TRUE(vista.has_value() && vista->has_value());
    const IdentidadLector leido{**vista, ruta};
    c.cambiar(ruta);
    EXPECT_EQ(sigue_leyendose(leido), c.sigue);
    EXPECT_EQ(sigue_igual(ruta, leido.fichero), c.igual);
  }
}

}  // namespace
}  // namespace nerith
