#include "rutas_texto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace nerith {
namespace {

namespace fs = std::filesystem;

// Each path travels as the text beside it, and that text names the path again, byte for byte.
TEST(RutasTexto, APathTravelsAsItsBytesOrAsAnAddressThatKeepsThem) {
  const std::string aqui = fs::current_path().native();
  struct Caso {
    std::string ruta;
    std::string texto;
  };
  const Caso casos[] = {
      {"/home/ana/Obra.tolm", "/home/ana/Obra.tolm"},
      {"/home/ana/año 2024/Obra%20x.tolm", "/home/ana/año 2024/Obra%20x.tolm"},  // UTF-8: as it is
      {"Obra.tolm", "Obra.tolm"},                                              // relative, as given
      {"/home/ana/caf\xE9.tolm", "file:///home/ana/caf%E9.tolm"},              // not UTF-8: an address
      {"/tmp/\xFF\xFE/a b.tolm", "file:///tmp/%FF%FE/a%20b.tolm"},
      {"caf\xE9.tolm", "file://" + aqui + "/caf%E9.tolm"},                     // made absolute first
      {"file:///x.tolm", "file://" + aqui + "/file:///x.tolm"},                // would read as an address
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(texto_de_ruta(c.ruta), c.texto);
    const fs::path vuelta = ruta_de_texto(texto_de_ruta(c.ruta));
    EXPECT_EQ(vuelta, fs::path(c.ruta).is_absolute() || c.texto == c.ruta ? fs::path(c.ruta) : fs::path(aqui) / c.ruta);
  }
}

// A text is read as a path: an address by its escapes, anything else by its bytes, as library files and
// the page always wrote them.
TEST(RutasTexto, ATextNamesThePathOfItsBytesUnlessItIsALocalAddress) {
  const std::pair<std::string, std::string> casos[] = {
      {"/a/Obra.tolm", "/a/Obra.tolm"},
      {"/a/b%20c.tolm", "/a/b%20c.tolm"},
      {"file:///a/b%20c.tolm", "/a/b c.tolm"},
      {"file://localhost/a/b.tolm", "/a/b.tolm"},
      {"file:///a/caf%E9.tolm", "/a/caf\xE9.tolm"},
      {"file://otro/a/b.tolm", "file://otro/a/b.tolm"},  // another host: no local file
      {"file:///a/%zz.tolm", "/a/%zz.tolm"},             // not an escape: as it is
      {"file:///a/b%00c.tolm", std::string("/a/b\0c.tolm", 11)},  // a NUL GLib refuses, kept for the refusal
      {"content://x/y.tolm", "content://x/y.tolm"},
  };
  for (const auto& [texto, ruta] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(ruta_de_texto(texto).native(), ruta);
  }
}

TEST(RutasTexto, TheShownFormRepairsOnlyWhatIsNotUtf8) {
  EXPECT_EQ(ruta_mostrada("/home/ana/año/Obra.tolm"), "/home/ana/año/Obra.tolm");
  EXPECT_EQ(ruta_mostrada("/home/ana/caf\xE9.tolm"), "/home/ana/caf\xEF\xBF\xBD.tolm");
}

}  // namespace
}  // namespace nerith
