#include "nucleo/sustitucion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nucleo/biblioteca_json.h"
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
    }
    b.entradas[1].abierto = "2021-01-01T00:00:00Z";
    b.entradas[1].ultimaUnidad = 7;
    nueva.id = std::string(64, 'c');
    nueva.nombre = "a.tolm";
    nueva.anadido = "2030-01-01T00:00:00Z";
    escribir(notas('a'), "notas de a");
  }

  fs::path notas(char c) const { return raiz.ruta() / "ficheros" / (std::string(64, c) + ".tolma.json"); }
  std::string texto() const {
    std::string t;
    for (const auto& e : b.entradas) t += a_json(e).dump();
    return t;
  }

  prueba::Raiz raiz;
  Biblioteca b;
  Entrada nueva;
};

TEST(SustituirEntrada, CarriesTheDatesAndMovesTheNotesBeforeTheFileIsPlaced) {
  Libreria l;
  bool colocado = false;
  const auto hecha = sustituir_entrada(l.b, 1, l.nueva, [&]() -> std::expected<void, Fallo> {
    // The notes are already where the new entry looks for them.
    EXPECT_EQ(leer(l.notas('c')), "notas de a");
    colocado = true;
    return {};
  });
  ASSERT_TRUE(hecha) << hecha.error();
  EXPECT_TRUE(colocado);
  EXPECT_EQ(l.b.entradas[0].id, std::string(64, 'b'));
  const Entrada& e = l.b.entradas[1];
  EXPECT_EQ(e.id, l.nueva.id);
  EXPECT_EQ(e.anadido, "2020-01-01T00:00:00Z");
  EXPECT_EQ(e.abierto, "2021-01-01T00:00:00Z");
  EXPECT_EQ(e.ultimaUnidad, 7);
  EXPECT_FALSE(fs::exists(l.notas('a')));

  // Undone: the entry and its notes as they were.
  ASSERT_TRUE(deshacer_sustitucion(l.b, 1, std::move(*hecha)));
  EXPECT_EQ(l.b.entradas[1].id, std::string(64, 'a'));
  EXPECT_EQ(leer(l.notas('a')), "notas de a");
  EXPECT_FALSE(fs::exists(l.notas('c')));
}

// Every failure leaves the library and the notes as they were, and says why.
TEST(SustituirEntrada, AFailureChangesNothingAndIsTold) {
  const auto mover = [](const Libreria& l, const char* desde, const char* hasta) {
    return "No se pudieron mover las notas de " + (l.raiz.ruta() / "ficheros" / desde).string() + " a " +
           (l.raiz.ruta() / "ficheros" / hasta).string() + ": ";
  };
  const std::string a = std::string(64, 'a') + ".tolma.json";
  const std::string c = std::string(64, 'c') + ".tolma.json";
  const std::string sin_sitio = "No space left on device (os error 28)";
  const std::string ocupado = "File exists (os error 17)";
  struct Caso {
    const char* nombre;
    bool notas_ocupadas;    // a notes file already has the new entry's name
    bool colocar_falla;     // the new file cannot be put in place
    bool notas_no_vuelven;  // ... and the notes cannot go back
  };
  const Caso casos[] = {
      {"notes already under the new name", true, false, false},
      {"the file cannot be placed", false, true, false},
      {"nor the notes moved back", false, true, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Libreria l;
    const std::string error = caso.notas_ocupadas     ? mover(l, a.c_str(), c.c_str()) + ocupado
                              : caso.notas_no_vuelven ? sin_sitio + "; " + mover(l, c.c_str(), a.c_str()) + ocupado
                                                      : sin_sitio;
    if (caso.notas_ocupadas) escribir(l.notas('c'), "otras notas");
    const std::string antes = l.texto();
    bool llamado = false;
    const auto hecha = sustituir_entrada(l.b, 1, l.nueva, [&]() -> std::expected<void, Fallo> {
      llamado = true;
      if (caso.notas_no_vuelven) escribir(l.notas('a'), "otras notas");
      if (caso.colocar_falla) return std::unexpected(fallo_de_errno(ENOSPC));
      return {};
    });
    ASSERT_FALSE(hecha);
    EXPECT_EQ(hecha.error().mensaje, error);
    // The placing's condition, or the notes' own when they could not move first.
    EXPECT_EQ(hecha.error().codigo, caso.notas_ocupadas ? codigo::ya_existe : codigo::sin_espacio);
    EXPECT_EQ(llamado, !caso.notas_ocupadas);
    EXPECT_EQ(l.texto(), antes);
    if (!caso.notas_no_vuelven) {
      EXPECT_EQ(leer(l.notas('a')), "notas de a");
      EXPECT_EQ(fs::exists(l.notas('c')), caso.notas_ocupadas);
      if (caso.notas_ocupadas) {
        EXPECT_EQ(leer(l.notas('c')), "otras notas");
      }
    } else {
      // Nothing overwritten: both texts are still on disk.
      EXPECT_EQ(leer(l.notas('a')), "otras notas");
      EXPECT_EQ(leer(l.notas('c')), "notas de a");
    }
  }
}

TEST(IdentidadFichero, TellsTheFileThatWasReadFromAnyChange) {
  prueba::Raiz raiz;
  const fs::path ruta = raiz.ruta() / "Obra.tolm";
  escribir(ruta, "primera");
  const std::string id = prueba::CarpetaPrueba::sha256_de(ruta);
  const auto identidad = identidad_con_id(ruta, id);
  ASSERT_TRUE(identidad) << identidad.error();
  EXPECT_TRUE(sigue_igual(ruta, *identidad));

  EXPECT_EQ(identidad_con_id(ruta, std::string(64, '0')), std::unexpected(std::string(kFicheroCambiado)));
  EXPECT_EQ(identidad_con_id(raiz.ruta() / "nada.tolm", id), std::unexpected(std::string(kFicheroCambiado)));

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
    const auto vista = identidad_con_id(ruta, id);
    ASSERT_TRUE(vista) << vista.error();
    c.cambiar(ruta);
    EXPECT_FALSE(sigue_igual(ruta, *vista));
  }
}

}  // namespace
}  // namespace nerith
