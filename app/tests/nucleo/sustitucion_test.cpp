#include "nucleo/sustitucion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nucleo/biblioteca_json.h"
#include "nucleo/diario.h"
#include "nucleo/ficheros.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::escribir;
using prueba::leer;

// A library of two stored copies in a temporary data directory; the second, "vieja", has notes.
struct Libreria {
  Libreria() {
    fs::create_directories(raiz.ruta() / "ficheros");
    b.raiz = raiz.ruta();
    for (const char c : {'b', 'a'}) {
      Entrada e;
      e.id = std::string(64, c);
      e.nombre = std::string(1, c) + ".tolm";
      e.anadido = "2020-01-01T00:00:00Z";
      b.entradas.push_back(e);
      escribir(copia(c), std::string("documento ") + c);
    }
    b.entradas[1].abierto = "2021-01-01T00:00:00Z";
    b.entradas[1].ultimaUnidad = 7;
    nueva.id = std::string(64, 'c');
    nueva.nombre = "a.tolm";
    nueva.anadido = "2030-01-01T00:00:00Z";
    escribir(notas('a'), "notas de a");
  }

  fs::path copia(char c) const { return raiz.ruta() / "ficheros" / (std::string(64, c) + ".tolm"); }
  fs::path notas(char c) const { return raiz.ruta() / "ficheros" / (std::string(64, c) + ".tolma.json"); }
  std::string texto() const {
    std::string t;
    for (const auto& e : b.entradas) t += a_json(e).dump();
    return t;
  }
  // The new document, written in a temporary file of "ficheros".
  FicheroTemporal nuevo() const {
    auto f = FicheroTemporal::crear(raiz.ruta() / "ficheros", ".nuevo.tolm");
    EXPECT_TRUE(f);
    EXPECT_TRUE(f->escribir("documento c"));
    return std::move(*f);
  }
  bool sin_notas_en_curso() const {
    return !fs::exists(raiz.ruta() / kCarpetaEnCurso) || fs::is_empty(raiz.ruta() / kCarpetaEnCurso);
  }

  prueba::Raiz raiz;
  Biblioteca b;
  Entrada nueva;
};

TEST(SustituirEntrada, CarriesTheDatesAndTheNotesAndLetsTheOldCopyGoOnceSaved) {
  Libreria l;
  FicheroTemporal fichero = l.nuevo();
  const auto hecha = sustituir_entrada(l.b, 1, l.nueva, l.copia('c'), &fichero, SiNoSeGuarda::conservar);
  ASSERT_TRUE(hecha) << hecha.error().mensaje;
  EXPECT_EQ(l.b.entradas[0].id, std::string(64, 'b'));
  const Entrada& e = l.b.entradas[1];
  EXPECT_EQ(e.id, l.nueva.id);
  EXPECT_EQ(e.anadido, "2020-01-01T00:00:00Z");
  EXPECT_EQ(e.abierto, "2021-01-01T00:00:00Z");
  EXPECT_EQ(e.ultimaUnidad, 7);
  EXPECT_EQ(leer(l.raiz.ruta() / "biblioteca.json"), texto_entradas(l.b.entradas));
  EXPECT_EQ(leer(l.copia('c')), "documento c");
  EXPECT_EQ(leer(l.notas('c')), "notas de a");
  EXPECT_FALSE(fs::exists(l.notas('a')));
  EXPECT_FALSE(fs::exists(l.copia('a')));
  EXPECT_TRUE(l.sin_notas_en_curso());
  // A request made under the old id finds the document.
  EXPECT_EQ(posicion_actual(l.b, std::string(64, 'a')), 1u);
}

// Every failure before the save leaves the library, the notes and the files as they were, and says why; a
// failed save is undone or kept as asked.
TEST(SustituirEntrada, AFailureChangesNothingAndIsTold) {
  const std::string a = std::string(64, 'a') + ".tolma.json";
  const std::string c = std::string(64, 'c') + ".tolma.json";
  struct Caso {
    const char* nombre;
    bool notas_ocupadas;  // a notes file already has the new entry's name
    bool sin_carpeta;     // the new file cannot be placed
    bool otra_con_id;     // another entry already has the new id
    bool no_se_guarda;    // the library cannot be written
    SiNoSeGuarda si_no;
    const char* codigo;
  };
  const Caso casos[] = {
      {"notes already under the new name", true, false, false, false, SiNoSeGuarda::deshacer, "ya_existe"},
      {"the file cannot be placed", false, true, false, false, SiNoSeGuarda::deshacer, "no_encontrado"},
      {"another entry has the new id", false, false, true, false, SiNoSeGuarda::deshacer, "ya_en_biblioteca"},
      {"the save fails, undone", false, false, false, true, SiNoSeGuarda::deshacer, "es_carpeta"},
      {"the save fails, kept", false, false, false, true, SiNoSeGuarda::conservar, "es_carpeta"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Libreria l;
    if (caso.notas_ocupadas) escribir(l.notas('c'), "otras notas");
    if (caso.otra_con_id) l.b.entradas[0].id = l.nueva.id;
    if (caso.no_se_guarda) fs::create_directories(l.raiz.ruta() / "biblioteca.json");
    const std::string antes = l.texto();
    FicheroTemporal fichero = l.nuevo();
    const fs::path final = caso.sin_carpeta ? l.raiz.ruta() / "no-hay" / "c.tolm" : l.copia('c');
    const auto hecha = sustituir_entrada(l.b, 1, l.nueva, final, &fichero, caso.si_no);
    ASSERT_FALSE(hecha);
    EXPECT_EQ(hecha.error().codigo, caso.codigo) << hecha.error().mensaje;
    if (caso.notas_ocupadas) {
      EXPECT_EQ(hecha.error().mensaje, "No se pudieron mover las notas de " +
                                           (l.raiz.ruta() / "ficheros" / a).string() + " a " +
                                           (l.raiz.ruta() / "ficheros" / c).string() + ": File exists (os error 17)");
      EXPECT_EQ(leer(l.notas('c')), "otras notas");
    }
    EXPECT_EQ(leer(l.notas('a')), "notas de a");
    EXPECT_EQ(leer(l.copia('a')), "documento a");
    if (caso.si_no == SiNoSeGuarda::conservar) {
      // The new file is in place and the library in memory names it; the old files wait for the next save
      // and the next start (the note stays).
      EXPECT_EQ(l.b.entradas[1].id, l.nueva.id);
      EXPECT_EQ(leer(l.notas('c')), "notas de a");
      EXPECT_FALSE(l.sin_notas_en_curso());
      continue;
    }
    EXPECT_EQ(l.texto(), antes);
    EXPECT_EQ(fs::exists(l.notas('c')), caso.notas_ocupadas);
    EXPECT_FALSE(fs::exists(l.copia('c')));
    EXPECT_TRUE(l.sin_notas_en_curso());
  }
}

}  // namespace
}  // namespace nerith
