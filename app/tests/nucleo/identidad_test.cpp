#include "nucleo/identidad.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "nucleo/ficheros.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::escribir;

// Every change that may put other bytes under a name changes the identity looked at, and a file's own
// descriptor names the same identity as its path.
TEST(IdentidadFichero, TellsTheFileThatWasReadFromAnyChange) {
  prueba::Raiz raiz;
  const fs::path ruta = raiz.ruta() / "Obra.tolm";
  escribir(ruta, "primera");
  const auto identidad = mirar_fichero(ruta);
  ASSERT_TRUE(identidad.has_value());
  EXPECT_TRUE(sigue_igual(ruta, *identidad));
  EXPECT_EQ(mirar_fichero(raiz.ruta() / "nada.tolm"), std::unexpected(ENOENT));
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(mirar_descriptor(fd), identidad);
  ::close(fd);

  struct Caso {
    const char* nombre;
    void (*cambiar)(const fs::path&);
  };
  const Caso casos[] = {
      {"rewritten where it stands", [](const fs::path& r) { escribir(r, "segunda versión"); }},
      {"another file renamed over it, same bytes",
       [](const fs::path& r) {
         escribir(r.string() + ".otra", "primera");
         fs::rename(r.string() + ".otra", r);
       }},
      {"removed", [](const fs::path& r) { fs::remove(r); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    escribir(ruta, "primera");
    const auto vista = mirar_fichero(ruta);
    ASSERT_TRUE(vista.has_value());
    c.cambiar(ruta);
    EXPECT_FALSE(sigue_igual(ruta, *vista));
  }
}

}  // namespace
}  // namespace nerith
