// A document rewritten where it stands (`cp` over it) or replaced (another file renamed over it) while the
// program has it open, in the reader and in a library search: every road that reads an entry (opening it,
// its units and passages, a search of it, a search of the library, the `tolm` scheme, validation, a copy
// saved elsewhere) notices it alike, and refuses another document under the entry, until the file is
// imported again, which gives the entry the new file's id; a file that still holds the entry's bytes is read
// again. The program never writes the user's file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comandos/apoyo.h"
#include "comandos/busqueda.h"
#include "comandos/citas.h"
#include "comandos/lectura.h"
#include "nucleo/anotaciones.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/diario.h"
#include "nucleo/entradas.h"
#include "nucleo/importar.h"
#include "nucleo/para_buscar.h"
#include "nucleo/recursos.h"
#include "tolm/format/testing/failing_disk.h"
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

// Files looked at from now on as if they had been left alone for an hour before: an identity confirmed by a hash
// is sure at once, as it is for a document the user has had for a while.
struct RelojAdelantado {
  static constexpr std::chrono::hours kAdelanto{1};
  RelojAdelantado() { adelantar_reloj(kAdelanto); }
  ~RelojAdelantado() { adelantar_reloj(std::chrono::nanoseconds(0)); }
  RelojAdelantado(const RelojAdelantado&) = delete;
  RelojAdelantado& operator=(const RelojAdelantado&) = delete;
};

// What the roads are asked about an entry: a word of its first fragment, and the key of its first unit's image.
struct Pregunta {
  std::string palabra;
  std::string clave;
};

// Reads the entry's first fragment and unit (opening the document); empty when it cannot.
Pregunta pregunta_de(Entorno& e, const std::string& id) {
  const auto fragmentos = cuerpo_fragmentos(*e.estado, id, std::nullopt);
  const auto unidades = cuerpo_unidades(*e.estado, id, 1, 1);
  EXPECT_TRUE(fragmentos.has_value() && unidades.has_value() && !unidades->empty());
  if (!fragmentos || !unidades || unidades->empty()) return {};
  const std::string texto = fragmentos->at(0).at("text");
  return {texto.substr(0, texto.find(' ')), std::string(unidades->at(0).at("image")).substr(5)};  // after "blob:"
}

// What every road answers for the entry `id`: the code of its failure, or what it read.
struct Caminos {
  std::string abrir, unidades, fragmentos, documento, biblioteca, recurso, validar, cita, copia;
  friend bool operator==(const Caminos&, const Caminos&) = default;
};

std::ostream& operator<<(std::ostream& o, const Caminos& c) {
  return o << "abrir=" << c.abrir << " unidades=" << c.unidades << " fragmentos=" << c.fragmentos
           << " documento=" << c.documento << " biblioteca=" << c.biblioteca << " recurso=" << c.recurso
           << " validar=" << c.validar << " cita=" << c.cita << " copia=" << c.copia;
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
  const auto referencia = cuerpo_referencia(*e.estado, id, "bibtex");
  c.cita = referencia ? json::escribir(*referencia) : sin_fallo(referencia.error());
  // A copy saved elsewhere holds the entry's bytes, or is refused.
  const fs::path guardada = e.raiz() / "guardada.tolm";
  const auto copiada = copiar_documento(*e.estado, id, guardada);
  c.copia = copiada ? (Entorno::sha256_de(guardada) == id ? "sus bytes" : "otros bytes") : sin_fallo(copiada.error());
  return c;
}

const Caminos kCambiado{"fichero_cambiado", "fichero_cambiado", "fichero_cambiado",
                        "fichero_cambiado", "fichero_cambiado", "404 8",
                        "fichero_cambiado", "fichero_cambiado", "fichero_cambiado"};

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
    const auto [palabra, clave] = pregunta_de(e, id);
    ASSERT_FALSE(palabra.empty());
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

// What the roads answer when they read the entry's document: its units, its own text and blobs, a valid
// report and a copy of its bytes.
void esperar_que_lee(const Caminos& c, const Caminos& antes) {
  EXPECT_EQ(c.abrir, antes.abrir);
  EXPECT_EQ(c.unidades, antes.unidades);
  EXPECT_EQ(c.fragmentos, antes.fragmentos);
  EXPECT_EQ(c.documento, antes.documento);
  EXPECT_EQ(c.biblioteca, antes.biblioteca);
  EXPECT_EQ(c.recurso, antes.recurso);
  EXPECT_EQ(c.validar, "true");
  EXPECT_EQ(c.cita, antes.cita);
  EXPECT_EQ(c.copia, "sus bytes");
}

// A document whose file is deleted goes on being read where the reader has it open (the cache of open
// documents), on every road that reads it from there, a library search among them; one that only library
// searches keep open is let go of, and every road answers that its file is not found, a library search beside
// the hits of the others: no search shows a hit the reader cannot open. Plain and gzip-wrapped. Another
// document put at its path is refused on every road, and the entry's own bytes put back are read again.
TEST(CambioEnDisco, ADocumentWhoseFileIsDeletedIsReadOnlyWhereTheReaderHasItOpen) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip-wrapped" : "plain");
    Entorno e;
    const std::string ext = gzip ? ".tolm.gz" : ".tolm";
    const fs::path ruta = e.raiz() / ("obra" + ext);
    const fs::path guardada = e.raiz() / ("guardada" + ext);
    const fs::path otra = e.raiz() / ("otra" + ext);
    escribir_obra(obra(1, 4), ruta, gzip);
    escribir_obra(obra(2, 5), otra, gzip);
    escribir_obra(obra(3, 3), e.raiz() / ("vecina" + ext), gzip);
    fs::copy_file(ruta, guardada);
    const ResultadoImportacion r = importar_documento(*e.estado, ruta, "obra", false);
    ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
    const std::string id = r.entrada->id;
    const ResultadoImportacion v = importar_documento(*e.estado, e.raiz() / ("vecina" + ext), "vecina", false);
    ASSERT_TRUE(v.ok && v.entrada) << v.error.value_or("");
    const auto [palabra, clave] = pregunta_de(e, id);
    ASSERT_FALSE(palabra.empty());
    const auto en_biblioteca = [&](const std::string& de) {
      return aciertos_de(cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"}), de);
    };
    const std::string vecina = en_biblioteca(v.entrada->id);
    ASSERT_FALSE(vecina.empty());
    const Caminos antes = caminos(e, id, palabra, clave);  // open in the reader from here on
    ASSERT_FALSE(antes.biblioteca.empty());
    const auto guardado_para_buscar = [&] {
      return e.estado->lectores_para_buscar.con([&](const LectoresParaBuscar& l) { return l.por_id.contains(id); });
    };

    // Kept open by library searches only: let go of, and not found on every road, asked twice.
    cerrar_documento(*e.estado, id);
    ASSERT_EQ(en_biblioteca(id), antes.biblioteca);
    ASSERT_TRUE(guardado_para_buscar());
    fs::remove(ruta);
    const Caminos perdido{"no_encontrado", "no_encontrado", "no_encontrado", "no_encontrado", "no_encontrado",
                          "404 8",         "no_encontrado", "no_encontrado", "no_encontrado"};
    for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(caminos(e, id, palabra, clave), perdido) << vez;
    EXPECT_FALSE(guardado_para_buscar());
    EXPECT_EQ(en_biblioteca(v.entrada->id), vecina);

    // Its bytes put back: read again, and open in the reader; deleted then, still read on every road that
    // reads it from there, asked twice. What reads the file itself (validation, a copy) does not find it.
    fs::copy_file(guardada, ruta);
    esperar_que_lee(caminos(e, id, palabra, clave), antes);
    fs::remove(ruta);
    Caminos abierto = antes;
    abierto.validar = abierto.copia = "no_encontrado";
    for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(caminos(e, id, palabra, clave), abierto) << vez;

    // Another document in its place: refused on every road. Its own bytes back: read on every road.
    fs::copy_file(otra, ruta);
    EXPECT_EQ(caminos(e, id, palabra, clave), kCambiado);
    fs::copy_file(guardada, ruta, fs::copy_options::overwrite_existing);
    esperar_que_lee(caminos(e, id, palabra, clave), antes);
  }
}

// A document kept behind a symbolic link (a synced folder, a dotfile or annex manager, a library on another
// disk) is imported and read on every road as the file the link leads to, plain or gzip-wrapped, the entry
// naming that file and its identity; an entry whose file became a link reads the same, and a link re-pointed
// to another document is a changed file on every road, never a failure of the system.
TEST(CambioEnDisco, ADocumentBehindALinkIsReadAsTheFileItLeadsTo) {
  const RelojAdelantado reloj;  // the identity kept at import is that of a file left alone
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip-wrapped" : "plain");
    Entorno e;
    const std::string ext = gzip ? ".tolm.gz" : ".tolm";
    const fs::path real = e.raiz() / "real";
    const fs::path docs = e.raiz() / "docs";
    fs::create_directories(real);
    fs::create_directories(docs);
    escribir_obra(obra(1, 4), real / ("Obra" + ext), gzip);
    escribir_obra(obra(2, 6), real / ("Otra" + ext), gzip);
    escribir_obra(obra(3, 3), e.raiz() / ("vecina" + ext), gzip);
    const fs::path enlace = docs / ("Obra" + ext);
    fs::create_symlink(fs::path("..") / "real" / ("Obra" + ext), enlace);

    const ResultadoImportacion importada = importar_documento(*e.estado, enlace, enlace.filename().string(), false);
    ASSERT_TRUE(importada.ok && importada.entrada) << importada.error.value_or("");
    const std::string id = importada.entrada->id;
    EXPECT_EQ(id, Entorno::sha256_de(real / ("Obra" + ext)));
    EXPECT_EQ(importada.entrada->ruta, fs::canonical(real / ("Obra" + ext)).string());
    EXPECT_EQ(importada.entrada->fichero, tolm::format::look_at_file(real / ("Obra" + ext)).value());
    const ResultadoImportacion vecina = importar_documento(*e.estado, e.raiz() / ("vecina" + ext), "vecina", false);
    ASSERT_TRUE(vecina.ok) << vecina.error.value_or("");
    // Imported again through the link: the same entry.
    const ResultadoImportacion repetida = importar_documento(*e.estado, enlace, "otra vez", false);
    EXPECT_TRUE(repetida.ok && repetida.repetido) << repetida.error.value_or("");

    const auto [palabra, clave] = pregunta_de(e, id);
    ASSERT_FALSE(palabra.empty());
    const Caminos antes = caminos(e, id, palabra, clave);
    EXPECT_EQ(antes.unidades, "4");
    EXPECT_FALSE(antes.documento.empty());
    EXPECT_FALSE(antes.biblioteca.empty());
    EXPECT_EQ(antes.recurso.substr(0, 3), "200");
    EXPECT_EQ(antes.validar, "true");
    EXPECT_EQ(antes.copia, "sus bytes");

    // The entry's own file becomes a link to the same bytes moved elsewhere: read as before.
    const fs::path suyo = fs::path(*importada.entrada->ruta);
    const fs::path movido = docs / ("movida" + ext);
    fs::rename(suyo, movido);
    fs::create_symlink(movido, suyo);
    esperar_que_lee(caminos(e, id, palabra, clave), antes);
    // Re-pointed to another document: changed, on every road, asked twice.
    fs::remove(suyo);
    fs::create_symlink(real / ("Otra" + ext), suyo);
    for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(caminos(e, id, palabra, clave), kCambiado) << vez;
    // Pointed back at its bytes: read again.
    fs::remove(suyo);
    fs::create_symlink(movido, suyo);
    esperar_que_lee(caminos(e, id, palabra, clave), antes);
  }
}

// Renames the document at `desde` over `hasta` at the first step `paso` passed once `armar` was called: another
// program replacing the entry's file between the program's look at it and its opening.
struct RenombrarEnPaso {
  static inline fs::path desde, hasta;
  static inline std::string paso;
  static inline std::atomic<int> hechos{0};
  static void vigia(std::string_view p) {
    if (p != paso || hechos.load() > 0) return;
    ++hechos;
    fs::rename(desde, hasta);
  }
  static void armar(const fs::path& de, const fs::path& a, std::string_view en) {
    desde = de;
    hasta = a;
    paso = std::string(en);
    hechos = 0;
    vigilar_pasos(&vigia);
  }
  ~RenombrarEnPaso() { vigilar_pasos(nullptr); }
};

// Another document renamed over the entry's path between the look at the file and its opening is never read
// under the entry: the file opened is confirmed to be the one looked at, or looked at again (and then hashed,
// and refused); a copy of the entry's own bytes renamed over it the same way reads as ever. On opening the
// document, on a resource of it, and on a library search, plain and gzip-wrapped.
TEST(CambioEnDisco, AFileRenamedOverItBetweenTheLookAndTheOpeningIsNeverReadUnderTheEntry) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip-wrapped" : "plain");
    Entorno e;
    const std::string ext = gzip ? ".tolm.gz" : ".tolm";
    const fs::path ruta = e.raiz() / ("obra" + ext);
    const fs::path original = e.raiz() / ("original" + ext);
    const fs::path otra = e.raiz() / ("otra" + ext);
    const fs::path repuesto = e.raiz() / ("repuesto" + ext);
    escribir_obra(obra(1, 4), original, gzip);
    escribir_obra(obra(2, 9), otra, gzip);
    escribir_obra(obra(3, 3), e.raiz() / ("vecina" + ext), gzip);
    fs::copy_file(original, ruta);
    const ResultadoImportacion r = importar_documento(*e.estado, ruta, "obra", false);
    ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
    const std::string id = r.entrada->id;
    const ResultadoImportacion v = importar_documento(*e.estado, e.raiz() / ("vecina" + ext), "vecina", false);
    ASSERT_TRUE(v.ok && v.entrada) << v.error.value_or("");
    const std::string vecina = v.entrada->id;
    const auto [palabra, clave] = pregunta_de(e, id);
    ASSERT_FALSE(palabra.empty());

    struct Camino {
      const char* nombre;
      std::function<std::string()> leer;  // the units read, the resource's status or the hits, or the code
      std::string cambiado;               // what it answers for a changed file
    };
    const std::vector<Camino> camino{
        {"open",
         [&] {
           const auto a = cuerpo_unidades(*e.estado, id, 0, 1000);
           return a ? std::to_string(a->size()) + " unidades" : sin_fallo(a.error());
         },
         "fichero_cambiado"},
        {"resource",
         [&] {
           const RespuestaRecurso rr = servir_recurso(
               {"tolm://localhost/" + id + "/" + clave, std::nullopt},
               [&](std::string_view entrada, std::string_view k, const ElegirTramo& elegir) {
                 return leer_recurso(*e.estado, entrada, k, elegir).transform([](RecursoLeido l) {
                   return Recurso{std::move(l.tipo), l.total, std::move(l.bytes), std::move(l.resto)};
                 });
               });
           return std::to_string(rr.estado);
         },
         "404"},
        {"library search",
         [&] {
           return aciertos_de(cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"}), id);
         },
         "fichero_cambiado"},
    };
    for (const Camino& c : camino) {
      SCOPED_TRACE(c.nombre);
      // Read from scratch, its own bytes at its path: nothing of it open, the neighbour kept open by an earlier
      // library search.
      const auto preparar = [&] {
        fs::copy_file(original, ruta, fs::copy_options::overwrite_existing);
        cerrar_documento(*e.estado, id);
        (void)cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"});
        podar_lectores_para_buscar(*e.estado, std::vector<std::string>{vecina});
        cerrar_documento(*e.estado, id);
      };
      preparar();
      const std::string leido = c.leer();
      ASSERT_NE(leido, c.cambiado);

      // Another document put in its place once the file was looked at.
      preparar();
      fs::copy_file(otra, repuesto, fs::copy_options::overwrite_existing);
      {
        RenombrarEnPaso renombrar;
        RenombrarEnPaso::armar(repuesto, ruta, "entrada.mirada");
        EXPECT_EQ(c.leer(), c.cambiado);
        EXPECT_EQ(RenombrarEnPaso::hechos.load(), 1);
      }
      // The entry's own bytes put in its place the same way: read as before.
      preparar();
      fs::copy_file(original, repuesto, fs::copy_options::overwrite_existing);
      {
        RenombrarEnPaso renombrar;
        RenombrarEnPaso::armar(repuesto, ruta, "entrada.mirada");
        EXPECT_EQ(c.leer(), leido);
        EXPECT_EQ(RenombrarEnPaso::hechos.load(), 1);
      }
    }
  }
}

// Counts the files hashed to tell whether they hold an entry's bytes, and the files written whole in place of
// others (the library's among them).
struct ContarResumenes {
  static inline std::atomic<int> cuantos{0};
  static inline std::atomic<int> escritos{0};
  static void vigia(std::string_view paso) {
    if (paso == "entrada.resumida") ++cuantos;
    if (paso == "atomico.escrito") ++escritos;
  }
  ContarResumenes() {
    cuantos = 0;
    escritos = 0;
    vigilar_pasos(&vigia);
  }
  ~ContarResumenes() { vigilar_pasos(nullptr); }
};

// A document edited where it stands, or replaced by another of the same size, while the program was not
// running is never read under its old entry in the next run: the entry keeps the identity of the file it
// was made of, in the library file, and a file found with another identity is hashed once. Its notes and
// its card stay as they were. A file only touched is read again, and its new identity saved, so that a third
// run hashes nothing. A library file of an earlier version, which kept no identity, still loads; each of its
// entries' files is hashed once at its first use: read when it holds the entry's bytes, refused when another
// document of the same size took its place before that first run. (Files left alone long before they are
// looked at: identities are sure at once.)
TEST(CambioEnDisco, ADocumentChangedWhileTheProgramWasNotRunningIsRefusedInTheNextRun) {
  const RelojAdelantado reloj;
  enum class Como { editar_mismo_tamano, otra_del_mismo_tamano, tocar, biblioteca_antigua, biblioteca_antigua_otra };
  struct Caso {
    const char* nombre;
    Como como;
    bool suyos;
  };
  const Caso casos[] = {
      {"a unit's text changed in place, same size", Como::editar_mismo_tamano, false},
      {"another document of the same size renamed over it", Como::otra_del_mismo_tamano, false},
      {"touched", Como::tocar, true},
      {"a library file written before entries kept their file's identity", Como::biblioteca_antigua, true},
      {"the same, another document of the same size put at its path", Como::biblioteca_antigua_otra, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Entorno e;
    const fs::path ruta = e.raiz() / "obra.tolm";
    escribir_obra(obra(1, 4), ruta, false);
    escribir_obra(obra(3, 3), e.raiz() / "vecina.tolm", false);
    const ResultadoImportacion r = importar_documento(*e.estado, ruta, "obra", false);
    ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
    const std::string id = r.entrada->id;
    ASSERT_TRUE(importar_documento(*e.estado, e.raiz() / "vecina.tolm", "vecina", false).ok);
    const auto [palabra, clave] = pregunta_de(e, id);
    ASSERT_FALSE(palabra.empty());
    const std::string notas = R"({"version":1,"anotaciones":[{"texto":"ibro t"}]})";
    ASSERT_TRUE(guardar_anotaciones(*e.estado, id, notas).has_value());
    const Caminos antes = caminos(e, id, palabra, clave);
    const std::string tarjeta = json::escribir(a_json(e.estado->biblioteca.copia().entradas.at(1)));

    // The program ends; the file changes.
    const auto tamano = fs::file_size(ruta);
    const auto otra_del_mismo_tamano = [&] {
      const fs::path otra = e.raiz() / "otra.tolm";
      fs::copy_file(ruta, otra);
      Entorno::ejecutar_sql(otra, "UPDATE documents SET title = 'Otra obra' || substr(title, 10)");
      fs::rename(otra, ruta);
    };
    const auto biblioteca_antigua = [&] {
      // The library file as an earlier version wrote it: its entries without `fichero`.
      auto entradas = leer_entradas(Entorno::leer_todo(e.raiz() / "biblioteca.json"));
      ASSERT_TRUE(entradas.has_value());
      for (Entrada& entrada : *entradas) entrada.fichero.reset();
      std::ofstream(e.raiz() / "biblioteca.json", std::ios::trunc) << texto_entradas(*entradas);
    };
    switch (caso.como) {
      case Como::editar_mismo_tamano: {
        // One letter of a unit's text, another letter of the same size in its place.
        Entorno::ejecutar_sql(ruta, "UPDATE units SET text = 'j' || substr(text, 2) WHERE ord = 1");
        break;
      }
      case Como::otra_del_mismo_tamano:
        otra_del_mismo_tamano();
        break;
      case Como::tocar:
        ASSERT_EQ(std::system(("touch -d '2001-02-03' '" + ruta.string() + "'").c_str()), 0);
        break;
      case Como::biblioteca_antigua:
        biblioteca_antigua();
        break;
      case Como::biblioteca_antigua_otra:
        biblioteca_antigua();
        otra_del_mismo_tamano();
        break;
    }
    ASSERT_EQ(fs::file_size(ruta), tamano);
    const bool otros_bytes = Entorno::sha256_de(ruta) != id;
    ASSERT_EQ(otros_bytes, !caso.suyos);

    // The next run, from what the data directory holds.
    const auto otra_ejecucion = [&] {
      e.estado = std::make_shared<Estado>(e.raiz());
      e.estado->biblioteca.poner(leer_biblioteca(e.raiz()));
    };
    otra_ejecucion();
    ContarResumenes resumenes;
    // Each entry of an earlier library is hashed once, the neighbour's too.
    const bool antigua = caso.como == Como::biblioteca_antigua || caso.como == Como::biblioteca_antigua_otra;
    const int resumidos = antigua ? 2 : 1;
    if (caso.suyos) {
      esperar_que_lee(caminos(e, id, palabra, clave), antes);
      EXPECT_LE(ContarResumenes::cuantos.load(), resumidos);
      // Its identity was saved: the run after hashes nothing.
      otra_ejecucion();
      ContarResumenes::cuantos = 0;
      esperar_que_lee(caminos(e, id, palabra, clave), antes);
      EXPECT_EQ(ContarResumenes::cuantos.load(), 0);
    } else {
      for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(caminos(e, id, palabra, clave), kCambiado) << vez;
      EXPECT_EQ(ContarResumenes::cuantos.load(), resumidos);
      EXPECT_EQ(json::escribir(a_json(e.estado->biblioteca.copia().entradas.at(1))), tarjeta);
      const auto leidas = leer_anotaciones(*e.estado, id);
      ASSERT_TRUE(leidas.has_value()) << leidas.error();
      EXPECT_EQ(leidas->value_or(""), notas);
    }
  }
}

// The identity of the entry `id` as the library file holds it.
std::optional<tolm::format::FileIdentity> identidad_guardada(const Entorno& e, const std::string& id) {
  const auto entradas = leer_entradas(Entorno::leer_todo(e.raiz() / "biblioteca.json"));
  EXPECT_TRUE(entradas.has_value());
  if (!entradas) return std::nullopt;
  for (const Entrada& entrada : *entradas)
    if (entrada.id == id) return entrada.fichero;
  ADD_FAILURE() << "no entry " << id;
  return std::nullopt;
}

// An identity is kept only once it is sure. A file whose times lie within a few seconds of the moment it is
// looked at (here stamped with that very second, as a file system that keeps whole seconds stamps a file
// written then) may yet be written within the same tick of that clock, unseen: its entry keeps no identity,
// and the file is hashed at every opening, in every run. A same-size edit stamped with the same second is
// refused. An open document is hashed once more at its first use once its times lie far enough back, and its
// identity is kept from then on: no later use, nor the next run, hashes it.
TEST(CambioEnDisco, AnIdentityIsKeptOnlyOnceItIsSure) {
  Entorno e;
  const fs::path ruta = e.raiz() / "obra.tolm";
  escribir_obra(obra(1, 4), ruta, false);
  struct timespec ahora {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &ahora), 0);
  const auto sellar = [&] {
    const struct timespec segundo[2] = {{ahora.tv_sec, 0}, {ahora.tv_sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), segundo, 0), 0);
  };
  sellar();
  const ResultadoImportacion r = importar_documento(*e.estado, ruta, "obra", false);
  ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
  const std::string id = r.entrada->id;
  EXPECT_EQ(r.entrada->fichero, std::nullopt);
  EXPECT_EQ(identidad_guardada(e, id), std::nullopt);

  const auto otra_ejecucion = [&] {
    e.estado = std::make_shared<Estado>(e.raiz());
    e.estado->biblioteca.poner(leer_biblioteca(e.raiz()));
  };
  const auto abrir = [&] {
    const auto abierto = obtener_documento(*e.estado, id);
    return abierto ? std::string("abierto") : sin_fallo(abierto.error());
  };
  ContarResumenes resumenes;
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    otra_ejecucion();
    ContarResumenes::cuantos = 0;
    EXPECT_EQ(abrir(), "abierto");
    EXPECT_EQ(abrir(), "abierto");  // read as it was opened while its times are that recent
    EXPECT_EQ(ContarResumenes::cuantos.load(), 1);
    EXPECT_EQ(identidad_guardada(e, id), std::nullopt);
  }

  const std::string bytes = Entorno::leer_todo(ruta);
  Entorno::ejecutar_sql(ruta, "UPDATE units SET text = 'j' || substr(text, 2) WHERE ord = 1");
  sellar();
  ASSERT_EQ(fs::file_size(ruta), bytes.size());
  otra_ejecucion();
  EXPECT_EQ(abrir(), "fichero_cambiado");
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << bytes;
  sellar();

  otra_ejecucion();
  ContarResumenes::cuantos = 0;
  EXPECT_EQ(abrir(), "abierto");
  EXPECT_EQ(ContarResumenes::cuantos.load(), 1);
  const RelojAdelantado reloj;  // the times lie far back now
  for (int uso = 0; uso < 3; ++uso) EXPECT_EQ(abrir(), "abierto") << uso;
  EXPECT_EQ(ContarResumenes::cuantos.load(), 2);
  EXPECT_EQ(identidad_guardada(e, id), tolm::format::look_at_file(ruta).value());
  otra_ejecucion();
  ContarResumenes::cuantos = 0;
  EXPECT_EQ(abrir(), "abierto");
  EXPECT_EQ(ContarResumenes::cuantos.load(), 0);
}

// A file whose modification time lies far from the moment it is looked at, ahead of the clock too (unpacked
// from an archive made on a machine whose clock ran ahead), keeps its identity once its change time lies far
// enough back: the next run reads it without hashing it. One whose modification time lies within the margin
// of the look, before or ahead, keeps none, and is hashed at each opening. Real times set on a real file.
TEST(CambioEnDisco, AFileWhoseModificationTimeLiesAheadOfTheClockKeepsItsIdentity) {
  struct Caso {
    const char* nombre;
    std::chrono::seconds desde_la_mirada;  // the modification time, from the moment the file is looked at
    bool asentada;
  };
  const Caso casos[] = {
      {"a month ahead of the clock", std::chrono::days(30), true},
      {"a day behind the clock", -std::chrono::days(1), true},
      {"a second ahead of the clock", std::chrono::seconds(1), false},
      {"a second behind the clock", -std::chrono::seconds(1), false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Entorno e;
    const fs::path ruta = e.raiz() / "obra.tolm";
    escribir_obra(obra(1, 4), ruta, false);
    // Looked at an hour after its change time (setting its modification time, now, sets that).
    struct timespec ahora {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &ahora), 0);
    const struct timespec tiempos[2] = {
        {0, UTIME_OMIT},
        {ahora.tv_sec + std::chrono::seconds(RelojAdelantado::kAdelanto + caso.desde_la_mirada).count(),
         ahora.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
    const RelojAdelantado reloj;

    const ResultadoImportacion r = importar_documento(*e.estado, ruta, "obra", false);
    ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
    const std::string id = r.entrada->id;
    EXPECT_EQ(r.entrada->fichero.has_value(), caso.asentada);
    EXPECT_EQ(identidad_guardada(e, id).has_value(), caso.asentada);
    ContarResumenes resumenes;
    for (int ejecucion = 0; ejecucion < 2; ++ejecucion) {
      SCOPED_TRACE(ejecucion);
      e.estado = std::make_shared<Estado>(e.raiz());
      e.estado->biblioteca.poner(leer_biblioteca(e.raiz()));
      ContarResumenes::cuantos = 0;
      const auto abierto = obtener_documento(*e.estado, id);
      ASSERT_TRUE(abierto.has_value()) << abierto.error().mensaje;
      EXPECT_EQ(ContarResumenes::cuantos.load(), caso.asentada ? 0 : 1);
    }
  }
}

// A library whose files were written within the margin of a search keeps no identity of them then; the next
// search, once their times lie far enough back, hashes each once more and keeps their identities, all saved
// in one write of the library, not one per document. The search after that hashes and writes nothing.
TEST(CambioEnDisco, ASearchThatMakesIdentitiesSureWritesTheLibraryOnce) {
  Entorno e;
  constexpr int kObras = 5;
  std::vector<std::string> ids;
  for (int i = 0; i < kObras; ++i) {
    const fs::path ruta = e.raiz() / ("obra" + std::to_string(i) + ".tolm");
    escribir_obra(obra(static_cast<std::uint64_t>(i) + 1, 3), ruta, false);
    const ResultadoImportacion r = importar_documento(*e.estado, ruta, ruta.filename().string(), false);
    ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
    EXPECT_EQ(r.entrada->fichero, std::nullopt);
    ids.push_back(r.entrada->id);
  }
  const auto [palabra, clave] = pregunta_de(e, ids[0]);
  ASSERT_FALSE(palabra.empty());
  cerrar_documento(*e.estado, ids[0]);
  const auto buscar = [&] {
    const ResultadoBusqueda r = cuerpo_buscar(*e.estado, {"biblioteca", palabra, "lexica", 1000, "es"});
    EXPECT_TRUE(r.avisos.empty());
    EXPECT_FALSE(aciertos_de(r, ids[0]).empty());
  };
  buscar();  // keeps every document open, none of them sure
  for (const std::string& id : ids) EXPECT_EQ(identidad_guardada(e, id), std::nullopt);

  const RelojAdelantado reloj;  // their times lie far back now
  ContarResumenes resumenes;
  buscar();
  EXPECT_EQ(ContarResumenes::cuantos.load(), kObras);
  EXPECT_EQ(ContarResumenes::escritos.load(), 1);
  for (const std::string& id : ids) EXPECT_NE(identidad_guardada(e, id), std::nullopt) << id;
  ContarResumenes::cuantos = 0;
  ContarResumenes::escritos = 0;
  buscar();
  EXPECT_EQ(ContarResumenes::cuantos.load(), 0);
  EXPECT_EQ(ContarResumenes::escritos.load(), 0);
}

// Where the file system keeps whole seconds (ext2 here, as older disks and many network mounts do), a document
// edited to the same size within the second of its import keeps the very identity it was imported with; it is
// refused in the next run all the same, since an identity that recent was never kept.
TEST(CambioEnDisco, ASameSizeEditInTheSecondOfTheImportIsRefusedWhereTimesAreWholeSeconds) {
  Entorno e;
  const fs::path fuente = e.raiz() / "obra.tolm";
  escribir_obra(obra(1, 4), fuente, false);
  // Made before any thread starts: a process with threads cannot take a mount namespace of its own.
  auto disco = tolm::format::testing::FailingDisk::make(fuente, tolm::format::testing::FailingDisk::Times::seconds);
  if (!disco) GTEST_SKIP() << "no disk keeping whole seconds can be made here: " << disco.error();
  const fs::path ruta = disco->file();
  std::string id;
  for (int intento = 0; id.empty(); ++intento) {
    ASSERT_LT(intento, 5) << "the import and the edit never fit in one second";
    fs::copy_file(fuente, ruta, fs::copy_options::overwrite_existing);
    e.estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
    // Begun just after a second begins (the system stamps files by a clock that may lag a few milliseconds).
    for (;;) {
      struct timespec ahora {};
      ::clock_gettime(CLOCK_REALTIME, &ahora);
      if (ahora.tv_nsec >= 50'000'000 && ahora.tv_nsec < 150'000'000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto importada = tolm::format::look_at_file(ruta);
    const ResultadoImportacion r = importar_documento(*e.estado, ruta, "obra", false);
    ASSERT_TRUE(r.ok && r.entrada) << r.error.value_or("");
    Entorno::ejecutar_sql(ruta, "UPDATE units SET text = 'j' || substr(text, 2) WHERE ord = 1");
    if (tolm::format::look_at_file(ruta) == importada) id = r.entrada->id;  // else a second ended meanwhile
  }
  ASSERT_NE(Entorno::sha256_de(ruta), id);
  Estado otra_ejecucion(e.raiz());
  otra_ejecucion.biblioteca.poner(leer_biblioteca(e.raiz()));
  const auto abierto = obtener_documento(otra_ejecucion, id);
  ASSERT_FALSE(abierto.has_value());
  EXPECT_EQ(abierto.error().codigo, codigo::fichero_cambiado);
}

}  // namespace
}  // namespace nerith
