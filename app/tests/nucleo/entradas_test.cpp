#include "nucleo/entradas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/dos_entradas.h"
#include "nucleo/ficheros.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::escribir;
using prueba::leer;
using prueba::RaizPrueba;

// A library entry for a file that need not exist; a valid id made from `n`.
Entrada entrada(char n, std::optional<std::string> ruta = std::nullopt) {
  Entrada e;
  e.id = std::string(64, n);
  e.source_sha256 = std::string("s") + n;
  e.nombre = std::string(1, n) + ".tolm";
  e.ruta = std::move(ruta);
  e.anadido = "2024-01-02T03:04:05Z";
  return e;
}

std::vector<std::string> ids(const Estado& estado) {
  return estado.biblioteca.con([](const Biblioteca& b) {
    std::vector<std::string> v;
    for (const auto& x : b.entradas) v.push_back(x.id);
    return v;
  });
}

TEST(QuitarDocumento, DeletesOnlyTheLibrarysOwnCopyAndItsAnnotations) {
  RaizPrueba r;
  const fs::path docs = r.raiz() / "docs";
  fs::create_directories(docs);
  fs::create_directories(r.raiz() / "anotaciones");
  const std::string a(64, 'a'), b(64, 'b');
  // `a` is a stored copy; `b` a file kept where the user had it, with a sidecar beside it and a file of
  // the same id in the data directory's annotations.
  escribir(r.raiz() / "ficheros" / (a + ".tolm"), "copia");
  escribir(r.raiz() / "ficheros" / (a + ".tolma.json"), "{}");
  escribir(docs / "b.tolm", "del usuario");
  escribir(docs / "b.tolma.json", "{}");
  escribir(r.raiz() / "anotaciones" / (b + ".tolma.json"), "{}");
  r.estado->biblioteca.con([&](Biblioteca& bib) {
    bib.entradas = {entrada('a'), entrada('b', (docs / "b.tolm").string()), entrada('a')};
  });

  EXPECT_TRUE(quitar_documento(*r.estado, b).has_value());
  EXPECT_TRUE(fs::exists(docs / "b.tolm"));
  EXPECT_TRUE(fs::exists(docs / "b.tolma.json"));
  EXPECT_TRUE(fs::exists(r.raiz() / "anotaciones" / (b + ".tolma.json")));
  EXPECT_EQ(ids(*r.estado), (std::vector<std::string>{a, a}));

  EXPECT_TRUE(quitar_documento(*r.estado, a).has_value());
  EXPECT_FALSE(fs::exists(r.raiz() / "ficheros" / (a + ".tolm")));
  EXPECT_FALSE(fs::exists(r.raiz() / "ficheros" / (a + ".tolma.json")));
  EXPECT_TRUE(ids(*r.estado).empty());
  EXPECT_EQ(leer(r.raiz() / "biblioteca.json"), "[]");

  // Again, with nothing left to delete: the library file is still written.
  fs::remove(r.raiz() / "biblioteca.json");
  EXPECT_TRUE(quitar_documento(*r.estado, a).has_value());
  EXPECT_EQ(leer(r.raiz() / "biblioteca.json"), "[]");
}

TEST(QuitarDocumento, ClosesTheOpenDocumentFirst) {
  RaizPrueba r;
  tolm::docgen::Options opciones;
  opciones.units = 2;
  opciones.dims = 0;
  const std::string id = r.anadir_fichero(r.generar(opciones));
  ASSERT_TRUE(obtener_documento(*r.estado, id).has_value());
  ASSERT_EQ(r.estado->documentos_abiertos.con([](const auto& d) { return d.size(); }), 1u);
  EXPECT_TRUE(quitar_documento(*r.estado, id).has_value());
  EXPECT_EQ(r.estado->documentos_abiertos.con([](const auto& d) { return d.size(); }), 0u);
  const auto otra_vez = obtener_documento(*r.estado, id);
  ASSERT_FALSE(otra_vez.has_value());
  EXPECT_EQ(otra_vez.error().mensaje, kNoEstaEnBiblioteca);
  EXPECT_TRUE(fs::exists(r.raiz() / "doc.tolm"));
}

// A library file that cannot be written (its name is taken by a folder): the write's text, and the change
// stays in memory for the next write to carry.
TEST(QuitarDocumento, AFailedWriteAnswersTheSystemTextAndKeepsTheChange) {
  RaizPrueba r;
  r.estado->biblioteca.con([&](Biblioteca& b) { b.entradas = {entrada('a'), entrada('b')}; });
  fs::create_directories(r.raiz() / "biblioteca.json" / "ocupado");
  const auto quitado = quitar_documento(*r.estado, std::string(64, 'a'));
  ASSERT_FALSE(quitado.has_value());
  EXPECT_EQ(quitado.error(), "Is a directory (os error 21)");
  EXPECT_EQ(ids(*r.estado), (std::vector<std::string>{std::string(64, 'b')}));
}

TEST(RecordarPosicion, SetsThePositionAndTheTimeAndKeepsTheOrder) {
  RaizPrueba r;
  r.estado->biblioteca.con([](Biblioteca& bib) { bib.entradas = {entrada('a'), entrada('b'), entrada('c')}; });
  const std::string b(64, 'b');
  for (const std::int64_t ord : {std::int64_t{3}, std::int64_t{-1}, INT64_MAX, std::int64_t{0}}) {
    SCOPED_TRACE(ord);
    ASSERT_TRUE(recordar_posicion(*r.estado, b, ord).has_value());
    const Entrada x = r.estado->biblioteca.con([](const Biblioteca& bib) { return bib.entradas[1]; });
    EXPECT_EQ(x.id, b);
    EXPECT_EQ(x.ultimaUnidad, ord);
    ASSERT_TRUE(x.abierto.has_value());
    EXPECT_TRUE(std::regex_match(*x.abierto, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << *x.abierto;
  }
  EXPECT_EQ(ids(*r.estado), (std::vector<std::string>{std::string(64, 'a'), b, std::string(64, 'c')}));
  const auto escrito = leer_entradas(leer(r.raiz() / "biblioteca.json"));
  ASSERT_TRUE(escrito.has_value());
  EXPECT_EQ((*escrito)[1].ultimaUnidad, 0);

  // An id the library does not hold changes nothing but still writes the file.
  fs::remove(r.raiz() / "biblioteca.json");
  ASSERT_TRUE(recordar_posicion(*r.estado, "otro", 1).has_value());
  EXPECT_EQ(leer(r.raiz() / "biblioteca.json"),
            texto_entradas(r.estado->biblioteca.con([](const Biblioteca& bib) { return bib.entradas; })));

  // A library file that cannot be written: its text, and the change kept for the next write.
  fs::remove(r.raiz() / "biblioteca.json");
  fs::create_directories(r.raiz() / "biblioteca.json" / "ocupado");
  const auto recordado = recordar_posicion(*r.estado, b, 5);
  ASSERT_FALSE(recordado.has_value());
  EXPECT_EQ(recordado.error(), "Is a directory (os error 21)");
  EXPECT_EQ(r.estado->biblioteca.copia().entradas[1].ultimaUnidad, 5);
}

// Either entry's file is copied; an id outside the library or without a file fails plainly, a failed copy
// with its condition's code and the path it was to be written to.
TEST(CopiarDocumento, TheEntrysFileOrWhyNot) {
  prueba::DosEntradas<RaizPrueba> r;
  const fs::path fuera = r.raiz() / "fuera.tolm";
  ASSERT_TRUE(copiar_documento(*r.estado, r.en_sitio, fuera).has_value());
  EXPECT_EQ(leer(fuera), r.en_sitio_bytes);
  ASSERT_TRUE(copiar_documento(*r.estado, r.copia, fuera).has_value());
  EXPECT_EQ(leer(fuera), r.copia_bytes);

  const auto fuera_de_la_biblioteca = copiar_documento(*r.estado, std::string(64, 'f'), fuera);
  ASSERT_FALSE(fuera_de_la_biblioteca.has_value());
  EXPECT_EQ(fuera_de_la_biblioteca.error().mensaje, kNoEstaEnBiblioteca);
  EXPECT_EQ(fuera_de_la_biblioteca.error().codigo, codigo::no_en_biblioteca);
  r.estado->biblioteca.con([](Biblioteca& b) { b.entradas.push_back(entrada('.')); });  // an id that names no file
  const auto sin_fichero = copiar_documento(*r.estado, std::string(64, '.'), fuera);
  ASSERT_FALSE(sin_fichero.has_value());
  EXPECT_EQ(sin_fichero.error().mensaje, "No encuentro el fichero: " + std::string(64, '.'));
  EXPECT_EQ(sin_fichero.error().codigo, codigo::no_encontrado);

  const fs::path sin_carpeta = r.raiz() / "no" / "x.tolm";
  const auto fallido = copiar_documento(*r.estado, r.en_sitio, sin_carpeta);
  ASSERT_FALSE(fallido.has_value());
  EXPECT_EQ(fallido.error().mensaje, "No such file or directory (os error 2)");
  EXPECT_EQ(fallido.error().codigo, codigo::no_encontrado);
  EXPECT_EQ(fallido.error().parametros, (Parametros{{"accion", "guardar"}, {"ruta", sin_carpeta.string()}}));
  EXPECT_EQ(leer(fuera), r.copia_bytes);
}

}  // namespace
}  // namespace nerith
