#include "nucleo/identidad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::escribir;

// A document kept open goes on being read while its file is the one it read; or, open in the reader, while it
// is gone (deleted, its folder gone), but not when only library searches keep it; another file at its path,
// or the same file written, is not what it read. `sigue_igual` asks only whether the file is the same.
TEST(SigueLeyendose, WhileItsFileIsTheOneItReadOrIsGoneFromTheReader) {
  struct Caso {
    const char* nombre;
    void (*cambiar)(const fs::path&);
    bool sigue;      // may go on being read in the reader
    bool igual = false;  // the same file, as it was: read by library searches too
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
    EXPECT_EQ(sigue_leyendose(leido, AbiertoPara::leer), c.sigue);
    EXPECT_EQ(sigue_leyendose(leido, AbiertoPara::buscar), c.igual);
    EXPECT_EQ(sigue_igual(ruta, leido.fichero), c.igual);
  }
}

// An identity is sure when the file's change time lies the margin or more before the look; its modification
// time, set by programs, matters only within the margin of the look, either side (a write of this very tick
// where the change time does not follow writes). Nanoseconds from the look.
TEST(IdentidadAsentada, RestsOnTheChangeTimeAndAModificationTimeAwayFromTheLook) {
  constexpr std::int64_t s = 1'000'000'000;
  constexpr std::int64_t margen = 3 * s;
  struct Caso {
    const char* nombre;
    std::int64_t cambio, modificacion;
    bool asentada;
  };
  const Caso casos[] = {
      {"both an hour back", -3600 * s, -3600 * s, true},
      {"both just past the margin", -margen - 1, -margen - 1, true},
      {"the change time at the margin", -margen, -3600 * s, false},
      {"the change time a second back", -s, -3600 * s, false},
      {"the change time ahead of the clock", 3600 * s, -3600 * s, false},
      {"the modification time a month ahead (an archive from a clock that ran ahead)", -3600 * s, 30 * 86400 * s,
       true},
      {"the modification time just past the margin ahead", -3600 * s, margen + 1, true},
      {"the modification time at the margin ahead", -3600 * s, margen, false},
      {"the modification time a second ahead", -3600 * s, s, false},
      {"the modification time a second back", -3600 * s, -s, false},
      {"the modification time forty years back (set by a copy)", -3600 * s, -40 * 365 * 86400 * s, true},
  };
  const std::int64_t momento = 1'800'000'000 * s;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    tolm::format::FileIdentity visto;
    visto.changed_ns = momento + c.cambio;
    visto.modified_ns = momento + c.modificacion;
    EXPECT_EQ(identidad_asentada(visto, momento), c.asentada);
  }
}

}  // namespace
}  // namespace nerith
