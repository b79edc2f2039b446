// A document rewritten where it stands (`cp` over it) or replaced (another file renamed over it) while the
// program has it open, in the reader and in a library search: every road that reads an entry (opening it,
// its units and passages, a search of it, a search of the library, the `tolm` scheme, validation, a copy
// saved elsewhere) notices it alike, and refuses another document under the entry, until the file is
// imported again, which gives the entry the new file's id; a file that still holds the entry's bytes is read
// again. The program never writes the user's file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comandos/apoyo.h"
#include "comandos/busqueda.h"
#include "comandos/lectura.h"
#include "nucleo/entradas.h"
#include "nucleo/importar.h"
#include "nucleo/recursos.h"
#include "ventana/esquema_tolm.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::Entorno;

tolm::docgen::Options obra(std::uint64_t semilla, std::uint64_t unidades) {
  tolm::docgen::Options o;
  o.units = unidades;
  o.dims = 0;
  o.figure_every = 0;
  o.seed = semilla;
  return o;
}

// Writes a generated document to `ruta`, gzip-wrapped when `gzip`.
void escribir_obra(const tolm::docgen::Options& opciones, const fs::path& ruta, bool gzip) {
  const fs::path plano = gzip ? fs::path(ruta.string() + ".plano") : ruta;
  ASSERT_TRUE(tolm::docgen::write_document(opciones, plano).has_value());
  if (!gzip) return;
  ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + ruta.string() + "'").c_str()), 0);
  fs::remove(plano);
}

std::string sin_fallo(const Fallo& f) { return std::string(f.codigo.texto()); }

// What every road answers for the entry `id`: the code of its failure, or what it read.
struct Caminos {
  std::string abrir, unidades, fragmentos, documento, biblioteca, recurso, validar, copia;
  friend bool operator==(const Caminos&, const Caminos&) = default;
};

std::ostream& operator<<(std::ostream& o, const Caminos& c) {
  return o << "abrir=" << c.abrir << " unidades=" << c.unidades << " fragmentos=" << c.fragmentos
           << " documento=" << c.documento << " biblioteca=" << c.biblioteca << " recurso=" << c.recurso
           << " validar=" << c.validar << " copia=" << c.copia;
}

// The hits of `id` in a search's answer (fragment ids), or its notice's code.
std::string aciertos_de(const ResultadoBusqueda& r, const std::string& id) {
  for (const Aviso& a : r.avisos)
    if (a.documento == id && a.codigo) return *a.codigo;
  std::string hallados;
  for (const Acierto& a : r.aciertos)
    if (a.documento == id) hallados += a.fragment_id + " ";
  return hallados;
}

Caminos caminos(Entorno& e, const std::string& id, const std::string& palabra, const std::string& clave) {
  Caminos c;
  // The library first, while the cache may still hold what it read before.
  c.biblioteca = aciertos_de(cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"}), id);
  const auto abierto = cuerpo_abrir(*e.estado, id);
  c.abrir = abierto ? json::escribir(abierto->at("document")) : sin_fallo(abierto.error());
  const auto unidades = cuerpo_unidades(*e.estado, id, 0, 1000);
  c.unidades = unidades ? std::to_string(unidades->size()) : sin_fallo(unidades.error());
  const auto fragmentos = cuerpo_fragmentos(*e.estado, id, std::nullopt);
  c.fragmentos = fragmentos ? std::string(fragmentos->at(0).at("text")) : sin_fallo(fragmentos.error());
  c.documento = aciertos_de(cuerpo_buscar(*e.estado, {id, palabra, "lexica", 30, "es"}), id);
  const RespuestaRecurso r = servir_recurso(
      {"tolm://localhost/" + id + "/" + clave, std::nullopt},
      [&](std::string_view entrada, std::string_view k, const ElegirTramo& elegir) {
        return leer_recurso(*e.estado, entrada, k, elegir).transform([](RecursoLeido l) {
          return Recurso{std::move(l.tipo), l.total, std::move(l.bytes), std::move(l.resto)};
        });
      });
  c.recurso = std::to_string(r.estado) + " " + std::to_string(r.cuerpo.size());
  const auto validado = cuerpo_validar(*e.estado, id);
  c.validar = validado ? json::escribir(validado->at("valid")) : sin_fallo(validado.error());
  // A copy saved elsewhere holds the entry's bytes, or is refused.
  const fs::path guardada = e.raiz() / "guardada.tolm";
  const auto copiada = copiar_documento(*e.estado, id, guardada);
  c.copia = copiada ? (Entorno::sha256_de(guardada) == id ? "sus bytes" : "otros bytes") : sin_fallo(copiada.error());
  return c;
}

const Caminos kCambiado{"fichero_cambiado", "fichero_cambiado", "fichero_cambiado", "fichero_cambiado",
                        "fichero_cambiado", "404 8",             "fichero_cambiado", "fichero_cambiado"};

TEST(CambioEnDisco, EveryRoadNoticesAFileChangedUnderAnOpenEntryAlike) {
  enum class Como { copiar_encima, renombrar_encima, mismos_bytes_renombrados, tocar };
  struct Caso {
    const char* nombre;
    bool gzip;
    Como como;
  };
  const Caso casos[] = {
      {"cp over a plain document", false, Como::copiar_encima},
      {"another plain document renamed over it", false, Como::renombrar_encima},
      {"cp over a gzip-wrapped document", true, Como::copiar_encima},
      {"another gzip-wrapped document renamed over it", true, Como::renombrar_encima},
      {"a copy of its own bytes renamed over a plain document", false, Como::mismos_bytes_renombrados},
      {"a gzip-wrapped document touched", true, Como::tocar},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Entorno e;
    const std::string ext = caso.gzip ? ".tolm.gz" : ".tolm";
    const fs::path ruta = e.raiz() / ("obra" + ext);
    const fs::path otra = e.raiz() / "aparte" / ("otra" + ext);
    fs::create_directory(otra.parent_path());
    escribir_obra(obra(1, 4), ruta, caso.gzip);
    escribir_obra(obra(2, 6), otra, caso.gzip);
    escribir_obra(obra(3, 3), e.raiz() / ("vecina" + ext), caso.gzip);
    const auto importar = [&](const fs::path& fichero) {
      const ResultadoImportacion r = importar_documento(*e.estado, fichero, fichero.filename().string(), false);
      EXPECT_TRUE(r.ok && r.entrada) << r.error.value_or("");
      return r.entrada ? r.entrada->id : std::string();
    };
    const std::string id = importar(ruta);
    const std::string vecina = importar(e.raiz() / ("vecina" + ext));

    // Opened as a user has it: searched in the library (which keeps it open for the next search), then read.
    const auto primero = cuerpo_fragmentos(*e.estado, id, std::nullopt);
    ASSERT_TRUE(primero.has_value()) << primero.error();
    const std::string texto = primero->at(0).at("text");
    const std::string palabra = texto.substr(0, texto.find(' '));
    const auto unidades = cuerpo_unidades(*e.estado, id, 1, 1);
    ASSERT_TRUE(unidades.has_value() && !unidades->empty());
    const std::string clave = std::string(unidades->at(0).at("image")).substr(5);  // after "blob:"
    cerrar_documento(*e.estado, id);
    const ResultadoBusqueda en_biblioteca = cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"});
    ASSERT_FALSE(aciertos_de(en_biblioteca, vecina).empty());
    const Caminos antes = caminos(e, id, palabra, clave);
    ASSERT_FALSE(antes.documento.empty());
    ASSERT_EQ(antes.recurso.substr(0, 3), "200");
    ASSERT_EQ(antes.copia, "sus bytes");

    switch (caso.como) {
      case Como::copiar_encima:
        ASSERT_EQ(std::system(("cp '" + otra.string() + "' '" + ruta.string() + "'").c_str()), 0);
        break;
      case Como::renombrar_encima:
        fs::rename(otra, ruta);
        break;
      case Como::mismos_bytes_renombrados:
        fs::copy_file(ruta, otra, fs::copy_options::overwrite_existing);
        fs::rename(otra, ruta);
        break;
      case Como::tocar:
        ASSERT_EQ(std::system(("touch '" + ruta.string() + "'").c_str()), 0);
        break;
    }
    const std::string bytes_despues = Entorno::sha256_de(ruta);
    const bool suyos = caso.como == Como::mismos_bytes_renombrados || caso.como == Como::tocar;
    // A new run of the program, which never read the old file, opens it only when it is of the entry's size.
    Estado otra_ejecucion(e.raiz());
    otra_ejecucion.biblioteca.poner(e.estado->biblioteca.copia());
    const auto en_otra = obtener_documento(otra_ejecucion, id);
    ASSERT_EQ(en_otra.has_value(), suyos);
    if (!suyos) {
      EXPECT_EQ(en_otra.error().codigo, codigo::fichero_cambiado);
    }

    if (suyos) {
      // The entry's own bytes: read again, answering what they always answered.
      EXPECT_EQ(caminos(e, id, palabra, clave), antes);
      EXPECT_EQ(Entorno::sha256_de(ruta), id);
      continue;
    }
    // Every road, asked twice: the file is hashed once, and refused alike every time.
    for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(caminos(e, id, palabra, clave), kCambiado) << vez;
    // The neighbour is still searched, and nothing of the new file shows under the old entry.
    const ResultadoBusqueda despues = cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"});
    EXPECT_EQ(aciertos_de(despues, vecina), aciertos_de(en_biblioteca, vecina));
    EXPECT_EQ(Entorno::sha256_de(ruta), bytes_despues);

    // Imported again, the entry takes the new file's id, and every road reads the new document under it.
    const ResultadoImportacion otra_vez = importar_documento(*e.estado, ruta, ruta.filename().string(), false);
    ASSERT_TRUE(otra_vez.ok && otra_vez.entrada) << otra_vez.error.value_or("");
    EXPECT_FALSE(otra_vez.repetido);
    EXPECT_EQ(otra_vez.entrada->id, bytes_despues);
    const Caminos nuevos = caminos(e, bytes_despues, palabra, clave);
    EXPECT_EQ(nuevos.unidades, "6");
    EXPECT_EQ(nuevos.validar, "true");
    EXPECT_EQ(nuevos.copia, "sus bytes");
    EXPECT_NE(nuevos.abrir, antes.abrir);
    const auto viejo = cuerpo_abrir(*e.estado, id);
    ASSERT_FALSE(viejo.has_value());
    EXPECT_EQ(viejo.error().codigo, codigo::no_en_biblioteca);
    EXPECT_EQ(Entorno::sha256_de(ruta), bytes_despues);
  }
}

}  // namespace
}  // namespace nerith
