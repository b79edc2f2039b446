/*
 * Checks that the note of a write in progress survives the trip to text and back, and that
 * reparar_escrituras settles what an interrupted addition, replacement or removal left. Each
 * repair test builds the cut state by hand: a Datos with its library saved, a note written with
 * apuntar, and whichever file steps had been done. The repair then works on the library in memory,
 * and the checks look at that library or at the files on disk. Ids are one letter repeated 64
 * times, so a whole library reads as a short string such as "cab".
 */
#include "nucleo/diario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/biblioteca_json.h"
#include "nucleo/raiz_prueba.h"

// A namespace of its own: the test files are compiled together.
namespace nerith::diario_prueba {
namespace {

namespace fs = std::filesystem;
using prueba::escribir;
using prueba::leer;

Entrada entrada(char c, std::optional<std::string> ruta = std::nullopt) {
  Entrada e;
  e.id = std::string(64, c);
  e.nombre = std::string(1, c) + ".tolm";
  e.anadido = "2020-01-01T00:00:00Z";
  e.ruta = std::move(ruta);
  return e;
}

TEST(Apunte, ReadsBackAsWrittenWhateverTheBytesOfItsPaths) {
  Apunte a;
  a.tipo = Apunte::Tipo::sustituir;
  a.entrada = entrada('b', "/obras/café.tolm");
  a.vieja = std::string(64, 'a');
  // A lone \xe9 is not valid UTF-8, unlike the "é" of the entry's path above, so this path only
  // comes back equal if the text form keeps raw bytes.
  a.fichero = fs::path("/obras/caf\xe9.tolm");
  // The second number is beyond 32 bits, so a narrower type on the way would change it.
  a.nodo = NodoFichero{7, 1234567890123ull};
  a.notas.emplace("/d/anotaciones/a.tolma.json", "/d/anotaciones/b.tolma.json");
  a.borrar = {"/d/ficheros/a.tolm"};
  const auto leido = apunte_de_texto(texto_de_apunte(a));
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->tipo, a.tipo);
  EXPECT_EQ(a_json(leido->entrada), a_json(Entrada(a.entrada)));
  EXPECT_EQ(leido->vieja, a.vieja);
  EXPECT_EQ(leido->fichero, a.fichero);
  EXPECT_EQ(leido->nodo, a.nodo);
  EXPECT_EQ(leido->notas, a.notas);
  EXPECT_EQ(leido->borrar, a.borrar);
  // Refused in turn: no text, JSON that is not an object, an unknown tipo, and two notes with a
  // tipo but none of their other fields.
  for (const char* texto : {"", "[]", R"({"tipo":"otro"})", R"({"tipo":"quitar"})", R"({"tipo":"anadir"})"}) {
    EXPECT_FALSE(apunte_de_texto(texto)) << texto;
  }
}

// A data directory holding the library of `entradas` (stored copies, files in "ficheros"), and notes.
struct Datos {
  explicit Datos(std::vector<Entrada> entradas) {
    fs::create_directories(raiz.ruta() / "ficheros");
    b.raiz = raiz.ruta();
    b.entradas = std::move(entradas);
    // The file name is rebuilt from the first letter alone, so the ids given here must be one
    // letter repeated.
    for (const Entrada& e : b.entradas) escribir(copia(e.id[0]), "documento");
    // EXPECT, since GoogleTest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(guardar_biblioteca(b));
  }
  fs::path copia(char c) const { return raiz.ruta() / "ficheros" / (std::string(64, c) + ".tolm"); }
  fs::path notas(char c) const { return raiz.ruta() / "ficheros" / (std::string(64, c) + ".tolma.json"); }
  // A failed ASSERT leaves only this function; the calling test goes on.
  void apuntar(const Apunte& a) const { ASSERT_TRUE(NotaEnCurso::escribir(raiz.ruta(), a)); }
  std::string ids() const {
    std::string t;
    for (const auto& e : b.entradas) t += e.id.substr(0, 1);
    return t;
  }
  std::string ids_guardados() const {
    std::string t;
    const auto guardadas = leer_entradas(leer(raiz.ruta() / "biblioteca.json"));
    // The parentheses keep an unreadable library from matching an expected string of ids, and the
    // failure then shows the error.
    if (!guardadas) return "(" + guardadas.error() + ")";
    for (const auto& e : *guardadas) t += e.id.substr(0, 1);
    return t;
  }

  prueba::Raiz raiz;
  Biblioteca b;
};

// A note of a stored copy being added: `c` goes first when its file was placed, and only then.
Apunte anadir_c(const Datos& d, bool colocado) {
  Apunte a;
  a.entrada = entrada('c');
  a.fichero = d.copia('c');
  escribir(*a.fichero, "documento c");
  // Taken before the file may be removed below, so the "not placed" note still carries the
  // identity of a file that existed.
  a.nodo = nodo_de(*a.fichero);
  if (!colocado) fs::remove(*a.fichero);
  return a;
}

TEST(RepararEscrituras, AStoredCopyNoEntryNamesGoesBackIntoTheLibraryAndIsTold) {
  struct Caso {
    const char* nombre;
    bool colocado;
    bool ya_esta;  // an entry already has its id
    const char* ids;
  };
  const Caso casos[] = {
      {"placed", true, false, "cab"},
      {"not placed", false, false, "ab"},
      {"already in the library", true, true, "cab"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Datos d(caso.ya_esta ? std::vector{entrada('c'), entrada('a'), entrada('b')} : std::vector{entrada('a'), entrada('b')});
    d.apuntar(anadir_c(d, caso.colocado));
    reparar_escrituras(d.b);
    EXPECT_EQ(d.ids(), caso.ids);
    EXPECT_EQ(d.ids_guardados(), caso.ids);
    // Only an entry the repair itself puts back is told: 1 for "placed", 0 when there is no file
    // or the id is already there, which must not be added twice either.
    EXPECT_EQ(d.b.recuperadas.size(), caso.colocado && !caso.ya_esta ? 1u : 0u);
    EXPECT_FALSE(fs::exists(d.raiz.ruta() / kCarpetaEnCurso));
  }
}

// An entry `a` becoming `c` (a stored copy re-vectorised in place), cut short at each of its steps: the
// library names one of them, with its notes, and nothing of the other is left.
TEST(RepararEscrituras, AReplacementIsFinishedOrUndoneWithTheNotesKept) {
  // Each row goes one step further than the one before. The outcome turns when the new file is in
  // place: until then `a` stays, and from then on `c` wins even if the saved library still names
  // `a`.
  struct Caso {
    const char* nombre;
    bool enlazadas;  // the notes have their second name
    bool colocado;   // the new file is in place
    bool guardado;   // the library names `c`
    const char* ids;
  };
  const Caso casos[] = {
      {"noted only", false, false, false, "ab"},
      {"notes linked", true, false, false, "ab"},
      {"file placed", true, true, false, "cb"},
      {"library saved", true, true, true, "cb"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Datos d({entrada('a'), entrada('b')});
    escribir(d.notas('a'), "notas");
    Apunte a;
    a.tipo = Apunte::Tipo::sustituir;
    a.entrada = entrada('c');
    a.vieja = std::string(64, 'a');
    a.fichero = d.copia('c');
    a.notas.emplace(d.notas('a'), d.notas('c'));
    a.borrar = {d.copia('a')};
    escribir(d.raiz.ruta() / "nuevo", "documento c");
    // The identity is taken under the temporary name; the rename below moves this same file, so
    // the note still fits it as the copy of `c`.
    a.nodo = nodo_de(d.raiz.ruta() / "nuevo");
    d.apuntar(a);
    // A hard link gives the notes both names at once, so whichever side wins, dropping the other
    // name loses no content.
    if (caso.enlazadas) fs::create_hard_link(d.notas('a'), d.notas('c'));
    if (caso.colocado) fs::rename(d.raiz.ruta() / "nuevo", d.copia('c'));
    if (caso.guardado) {
      d.b.entradas[0] = entrada('c');
      ASSERT_TRUE(guardar_biblioteca(d.b));
    }
    reparar_escrituras(d.b);
    EXPECT_EQ(d.ids(), caso.ids);
    EXPECT_EQ(d.ids_guardados(), caso.ids);
    // The first letter of the expected ids is the survivor: "ab" keeps the files of `a` and clears
    // those of `c`, "cb" the reverse.
    const char queda = caso.ids[0];
    const char va = queda == 'a' ? 'c' : 'a';
    EXPECT_EQ(leer(d.notas(queda)), "notas");
    EXPECT_TRUE(fs::exists(d.copia(queda)));
    EXPECT_FALSE(fs::exists(d.notas(va)));
    EXPECT_FALSE(fs::exists(d.copia(va)));
    EXPECT_FALSE(fs::exists(d.raiz.ruta() / kCarpetaEnCurso));
  }
}

TEST(RepararEscrituras, ARemovalGoesOnOnlyWhenTheLibraryNoLongerNamesTheEntry) {
  // The saved library decides: while it names `a`, the note is dropped and both files stay; once
  // it does not, the deletions listed in the note are carried out.
  for (const bool guardado : {false, true}) {
    SCOPED_TRACE(guardado ? "library saved" : "noted only");
    Datos d({entrada('a'), entrada('b')});
    escribir(d.notas('a'), "notas");
    Apunte a;
    a.tipo = Apunte::Tipo::quitar;
    a.vieja = std::string(64, 'a');
    a.borrar = {d.copia('a'), d.notas('a')};
    d.apuntar(a);
    if (guardado) {
      d.b.entradas.erase(d.b.entradas.begin());
      ASSERT_TRUE(guardar_biblioteca(d.b));
    }
    reparar_escrituras(d.b);
    EXPECT_EQ(d.ids(), guardado ? "b" : "ab");
    EXPECT_EQ(fs::exists(d.copia('a')), !guardado);
    EXPECT_EQ(fs::exists(d.notas('a')), !guardado);
    EXPECT_TRUE(fs::exists(d.copia('b')));
  }
}

// With a library file that did not read, its entries are unknown: nothing is touched and the notes wait.
TEST(RepararEscrituras, NothingIsDoneWhileTheLibraryDidNotRead) {
  Datos d({entrada('a')});
  // An empty list looks just like a library that no longer names `a`, which in the test above
  // means deleting its files. Only the flag set next tells the two apart.
  d.b.entradas.clear();
  d.b.biblioteca_ilegible = true;
  Apunte a;
  a.tipo = Apunte::Tipo::quitar;
  a.vieja = std::string(64, 'a');
  a.borrar = {d.copia('a')};
  d.apuntar(a);
  reparar_escrituras(d.b);
  EXPECT_TRUE(fs::exists(d.copia('a')));
  // The note must still be there, so that a later repair with a readable library can settle it.
  EXPECT_FALSE(fs::is_empty(d.raiz.ruta() / kCarpetaEnCurso));
}

}  // namespace
}  // namespace nerith::diario_prueba
