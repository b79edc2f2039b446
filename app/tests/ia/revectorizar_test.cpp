#include "ia/revectorizar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "fixture.h"
#include "ia/modelos_pequenos.h"
#include "nucleo/apoyo.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/diario.h"
#include "nucleo/entradas.h"
#include "nucleo/raiz_prueba.h"
#include "nucleo/sustitucion.h"
#include "nucleo/ficheros.h"
#include "servidor_prueba.h"
#include "tolm/format/blob.h"
#include "tolm/format/reader.h"
#include "tolm/format/space.h"
#include "tolm/format/stored_vector.h"
#include "tolm/format/text.h"
#include "tolm/format/validate.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace tf = tolm::format;
using Entorno = prueba::RaizPrueba;

// What a test runs when a write passes a step it watches.
std::function<void()> al_pasar;

tolm::docgen::Options documento(std::uint64_t unidades, std::uint32_t fragmentos_por_unidad = 2) {
  tolm::docgen::Options o;
  o.units = unidades;
  o.fragments_per_unit = fragmentos_por_unidad;
  o.images = false;
  return o;
}

std::string leer_bytes(const fs::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
}

std::set<std::string> ficheros_de(const fs::path& carpeta) {
  std::set<std::string> nombres;
  for (const auto& e : fs::directory_iterator(carpeta)) nombres.insert(e.path().filename().string());
  return nombres;
}

// How many fragment vectors the file holds in `espacio`.
std::size_t vectores_de_fragmentos(const fs::path& ruta, std::string_view espacio) {
  auto lector = tf::open_path(ruta);
  EXPECT_TRUE(lector) << lector.error().message();
  auto vectores = tf::read_space_vectors(*lector, espacio);
  EXPECT_TRUE(vectores) << vectores.error().message();
  std::size_t n = 0;
  for (const auto& v : *vectores) n += v.target == "fragment";
  return n;
}

class Revectorizar : public ::testing::Test {
 protected:
  Revectorizar() {
    entorno.estado->pruebas.poner(true);
    // Made first, so that the data directory's listing no longer changes when an engine asks for it.
    EXPECT_TRUE(gestor_modelos(*entorno.estado));
  }

  std::expected<Entrada, Fallo> revectorizar(std::string_view id, std::string_view motor, std::uint64_t dims,
                                             std::string_view destino, const ConexionGemini& conexion = {}) {
    const auto avisar = [&](std::string_view fase, std::size_t hecho, std::size_t total) {
      registros.push_back(std::string(fase) + " " + std::to_string(hecho) + "/" + std::to_string(total));
      if (al_avisar) al_avisar(fase);
    };
    return revectorizar_documento(*entorno.estado, id, motor, dims,
                                  destino == "fichero" ? DestinoRevectorizado::fichero : DestinoRevectorizado::copia,
                                  avisar, conexion);
  }

  std::vector<Entrada> entradas() const { return entorno.estado->biblioteca.copia().entradas; }

  // A stored copy of a generated document: <raiz>/ficheros/<id>.tolm, an entry without `ruta`.
  std::string anadir_copia(const tolm::docgen::Options& opciones) {
    const fs::path fuera = entorno.raiz() / "fuera.tolm";
    EXPECT_TRUE(tolm::docgen::write_document(opciones, fuera));
    Entrada e;
    e.id = Entorno::sha256_de(fuera);
    e.nombre = "Obra.tolm";
    const fs::path copia = entorno.raiz() / "ficheros" / (e.id + ".tolm");
    fs::rename(fuera, copia);
    e.bytes = fs::file_size(copia);
    if (const auto visto = tolm::format::look_at_file(copia)) e.fichero = *visto;
    entorno.estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
    return e.id;
  }

  Entorno entorno{"nerith-revectorizar-"};
  std::vector<std::string> registros;  // "fase hecho/total"
  std::function<void(std::string_view)> al_avisar;
};

// ---------------------------------------------------------------------------------------------------------
// Helpers and decoding

TEST(NombresRevectorizados, StemDropsTrailingTolmThenGz) {
  const std::pair<const char*, const char*> tallos[] = {
      {"Libro.tolm.gz", "Libro.tolm"}, {"Libro.tolm.tolm", "Libro"}, {"Libro.gz.gz", "Libro"},
      {"Libro.gz.tolm", "Libro"},      {"Libro", "Libro"},           {".tolm", ""},
  };
  for (const auto& [nombre, tallo] : tallos) EXPECT_EQ(tallo_de_nombre(nombre), tallo) << nombre;
  EXPECT_EQ(nombre_seguro("a:b/c@1"), "a-b-c@1");
}

// ---------------------------------------------------------------------------------------------------------
// The road

TEST_F(Revectorizar, CopyBesideTheDocumentReportsEachBatchAndIsValid) {
  struct Caso {
    std::uint64_t unidades;
    std::vector<std::string> registros;
  };
  const Caso casos[] = {
      {20, {"vectores 0/40", "vectores 16/40", "vectores 32/40", "escribir 40/40", "hecho 40/40"}},
      {0, {"escribir 0/0", "hecho 0/0"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.unidades);
    registros.clear();
    const std::string nombre = "libro-" + std::to_string(c.unidades) + ".tolm";
    const std::string id = entorno.anadir_fichero(entorno.generar(documento(c.unidades), nombre));
    const std::string original = leer_bytes(entorno.raiz() / nombre);

    const auto nueva = revectorizar(id, "prueba", 256, "copia");
    ASSERT_TRUE(nueva) << nueva.error().mensaje;
    EXPECT_EQ(registros, c.registros);

    const fs::path escrito = entorno.raiz() / ("libro-" + std::to_string(c.unidades) + " (tolm-fake@256).tolm");
    EXPECT_EQ(nueva->ruta, escrito.string());
    EXPECT_EQ(nueva->nombre, escrito.filename().string());
    EXPECT_EQ(nueva->id, Entorno::sha256_de(escrito));
    EXPECT_EQ(nueva->bytes, fs::file_size(escrito));
    EXPECT_TRUE(tf::validate_path(escrito).valid);
    EXPECT_EQ(vectores_de_fragmentos(escrito, "tolm-fake@256"), 2 * c.unidades);
    // The document's other spaces come along.
    EXPECT_EQ(nueva->espacios, (std::vector<std::string>{"docgen-f16@64", "docgen-f32@64", "docgen-i8@64",
                                                          "tolm-fake@256"}));
    EXPECT_EQ(leer_bytes(entorno.raiz() / nombre), original);

    const auto lista = entradas();
    ASSERT_GE(lista.size(), 2u);
    EXPECT_EQ(lista[0].id, nueva->id);
    EXPECT_EQ(lista[1].id, id);
    EXPECT_EQ(a_json(leer_entradas(leer_bytes(entorno.raiz() / "biblioteca.json"))->front()), a_json(*nueva));
  }
  for (const auto& nombre : ficheros_de(entorno.raiz())) EXPECT_FALSE(es_nombre_temporal(nombre)) << nombre;
}

TEST_F(Revectorizar, ACopyStaysInTheDocumentFolderWhateverTheEntryName) {
  fs::create_directories(entorno.raiz() / "obras");
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(1), "obras/libro.tolm"));
  entorno.estado->biblioteca.con([](Biblioteca& b) { b.entradas[0].nombre = "../fuera.tolm"; });
  const auto nueva = revectorizar(id, "prueba", 8, "copia");
  ASSERT_TRUE(nueva) << nueva.error().mensaje;
  EXPECT_EQ(nueva->ruta, (entorno.raiz() / "obras" / "..-fuera (tolm-fake@8).tolm").string());
  EXPECT_TRUE(fs::exists(*nueva->ruta));
}

// A copy of a document whose name is near the folder's limit gets a name shortened by the rule of temporary
// names (the stem cut at a character's boundary), never "File name too long"; a copy in a folder whose name
// is not UTF-8 lies there, and its entry names it by those very bytes.
TEST_F(Revectorizar, ACopyNameFitsTheFolderAndKeepsItsBytes) {
  struct Caso {
    std::string carpeta;
    std::string tallo;
  };
  // Of 2-byte characters, so that the cut falls inside one unless it backs off to its first byte.
  std::string acentos;
  while (acentos.size() < 245) acentos += "é";
  const Caso casos[] = {
      {"largos", std::string(235, 'a')},  // a name of 240 bytes
      {"largos", std::string(250, 'b')},  // of 255, the limit
      {"largos", acentos},
      {"caf\xE9", "libro"},
  };
  int i = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(++i);
    const fs::path carpeta = entorno.raiz() / c.carpeta;
    fs::create_directories(carpeta);
    const std::string nombre = c.tallo + ".tolm";
    // Written under a short name first: the generator's own temporary name would not fit beside a long one.
    const fs::path largo = carpeta / nombre;
    fs::rename(entorno.generar(documento(i), (fs::path(c.carpeta) / "corto.tolm").native()), largo);
    const std::string id = entorno.anadir_fichero(largo);
    const auto nueva = revectorizar(id, "prueba", 8, "copia");
    ASSERT_TRUE(nueva) << nueva.error().mensaje;
    ASSERT_TRUE(nueva->ruta.has_value());
    const fs::path escrito(*nueva->ruta);
    EXPECT_EQ(escrito.parent_path(), carpeta);
    EXPECT_TRUE(fs::exists(escrito));
    EXPECT_EQ(Entorno::sha256_de(escrito), nueva->id);
    const std::string hecho = escrito.filename().native();
    EXPECT_LE(hecho.size(), 255u);
    EXPECT_TRUE(hecho.ends_with(" (tolm-fake@8).tolm")) << hecho;
    const std::string resto = hecho.substr(0, hecho.size() - std::string(" (tolm-fake@8).tolm").size());
    EXPECT_TRUE(c.tallo.starts_with(resto)) << hecho;
    EXPECT_TRUE(tf::utf8_valid(resto)) << hecho;
    EXPECT_EQ(nueva->nombre, hecho);
    // The library file keeps the path's bytes, whatever they are.
    auto leidas = leer_entradas(leer_bytes(entorno.raiz() / "biblioteca.json"));
    ASSERT_TRUE(leidas.has_value()) << leidas.error();
    EXPECT_EQ(leidas->front().ruta, nueva->ruta);
  }
}

TEST_F(Revectorizar, RewritingTheFileKeepsTheEntryPlaceAndReadingPosition) {
  const std::string otra = entorno.anadir_fichero(entorno.generar(documento(2), "otra.tolm"));
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(3), "libro.tolm.gz"));
  entorno.anadir_fichero(entorno.generar(documento(1), "primera.tolm"));
  entorno.estado->biblioteca.con([&](Biblioteca& b) {
    b.entradas[1].anadido = "2024-01-01T00:00:00Z";
    b.entradas[1].ultimaUnidad = 2;
  });
  ASSERT_TRUE(obtener_documento(*entorno.estado, id));
  const fs::path ruta = entorno.raiz() / "libro.tolm.gz";
  const auto permisos = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(ruta, permisos);

  const auto nueva = revectorizar(id, "prueba", 8, "fichero");
  ASSERT_TRUE(nueva) << nueva.error().mensaje;
  EXPECT_EQ(fs::status(ruta).permissions(), permisos);
  EXPECT_EQ(nueva->id, Entorno::sha256_de(ruta));
  EXPECT_NE(nueva->id, id);
  EXPECT_EQ(nueva->nombre, "libro.tolm.gz");
  EXPECT_EQ(nueva->ruta, ruta.string());
  EXPECT_EQ(nueva->anadido, "2024-01-01T00:00:00Z");
  EXPECT_EQ(nueva->ultimaUnidad, 2);
  EXPECT_TRUE(tf::validate_path(ruta).valid);
  EXPECT_EQ(vectores_de_fragmentos(ruta, "tolm-fake@8"), 6u);

  const auto lista = entradas();
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[1].id, nueva->id);
  EXPECT_EQ(lista[2].id, otra);
  // The old document left the cache: its id opens nothing now.
  EXPECT_FALSE(obtener_documento(*entorno.estado, id));
  EXPECT_TRUE(obtener_documento(*entorno.estado, nueva->id));
  EXPECT_EQ(ficheros_de(entorno.raiz()),
            (std::set<std::string>{"biblioteca.json", "ficheros", "libro.tolm.gz", "modelos", "otra.tolm",
                                   "primera.tolm"}));
}

TEST_F(Revectorizar, StoredCopiesMoveToTheirNewIdWithTheirNotes) {
  // "fichero": the copy and its annotation file take the new id's names.
  const std::string id = anadir_copia(documento(2));
  const fs::path ficheros = entorno.raiz() / "ficheros";
  std::ofstream(ficheros / (id + ".tolma.json")) << "{}";
  const auto reescrita = revectorizar(id, "prueba", 8, "fichero");
  ASSERT_TRUE(reescrita) << reescrita.error().mensaje;
  EXPECT_EQ(reescrita->nombre, "Obra.tolm");
  EXPECT_EQ(reescrita->ruta, std::nullopt);
  EXPECT_EQ(ficheros_de(ficheros),
            (std::set<std::string>{reescrita->id + ".tolm", reescrita->id + ".tolma.json"}));
  EXPECT_EQ(Entorno::sha256_de(ficheros / (reescrita->id + ".tolm")), reescrita->id);

  // Any other destination: a new stored copy, the old entry and file stay.
  const auto copia = revectorizar(reescrita->id, "prueba", 4, "copia");
  ASSERT_TRUE(copia) << copia.error().mensaje;
  EXPECT_EQ(copia->nombre, "Obra (tolm-fake@4).tolm");
  EXPECT_EQ(copia->ruta, std::nullopt);
  EXPECT_EQ(ficheros_de(ficheros), (std::set<std::string>{reescrita->id + ".tolm", reescrita->id + ".tolma.json",
                                                          copia->id + ".tolm"}));
  const auto lista = entradas();
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].id, copia->id);
  EXPECT_EQ(lista[1].id, reescrita->id);
}

TEST_F(Revectorizar, AnInvalidResultLeavesTheOriginalUntouched) {
  const std::string nombre = "roto.tolm";
  const fs::path ruta = entorno.raiz() / nombre;
  ASSERT_TRUE(tolm::docgen::write_document(documento(3), ruta));
  // Faults the reader lets through and the copy carries: a unit out of its place, metadata without a title.
  Entorno::ejecutar_sql(ruta, "UPDATE units SET ord = 9 WHERE ord = 3; UPDATE documents SET metadata = '{}';");
  const std::string id = entorno.anadir_fichero(ruta);
  const std::string original = leer_bytes(ruta);
  const auto antes = ficheros_de(entorno.raiz());
  const std::string biblioteca = a_json(entradas().front()).dump();

  for (const char* destino : {"fichero", "copia"}) {
    SCOPED_TRACE(destino);
    const auto r = revectorizar(id, "prueba", 8, destino);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "El fichero revectorizado no es válido: E051, E090");
    EXPECT_EQ(leer_bytes(ruta), original);
    EXPECT_EQ(ficheros_de(entorno.raiz()), antes);
    ASSERT_EQ(entradas().size(), 1u);
    EXPECT_EQ(a_json(entradas().front()).dump(), biblioteca);
  }
}

TEST_F(Revectorizar, AnEntryRemovedMeanwhileIsNeitherOverwrittenNorBroughtBack) {
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(2), "libro.tolm"));
  const std::string original = leer_bytes(entorno.raiz() / "libro.tolm");
  Entrada otra;
  otra.id = std::string(64, 'a');
  otra.nombre = "otra.tolm";
  // While the file is written, the entry goes and another one comes first.
  al_avisar = [&](std::string_view fase) {
    if (fase != "escribir") return;
    entorno.estado->biblioteca.con([&](Biblioteca& b) {
      b.entradas.clear();
      b.entradas.push_back(otra);
    });
  };
  const auto nueva = revectorizar(id, "prueba", 8, "fichero");
  ASSERT_FALSE(nueva);
  EXPECT_EQ(nueva.error().mensaje, "El documento se quitó de la biblioteca mientras se revectorizaba.");
  EXPECT_EQ(nueva.error().codigo, "quitado_mientras");
  const auto lista = entradas();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(a_json(lista[0]).dump(), a_json(otra).dump());
  EXPECT_EQ(leer_bytes(entorno.raiz() / "libro.tolm"), original);
}

// A notes file already under the name the rewritten copy's new id gives is never replaced: the work is
// refused and says so, and the document, its notes and the other notes stay as they were.
TEST_F(Revectorizar, NotesAlreadyUnderTheNewIdAreNeverReplaced) {
  const fs::path ficheros = entorno.raiz() / "ficheros";
  // Two re-vectorisings of one document within one second write the same bytes: a copy made first has the
  // id that rewriting the document then gives. A second may turn between the two, so a few are tried.
  for (int intento = 0; intento < 5; ++intento) {
    const std::string id = anadir_copia(documento(2 + intento));
    std::ofstream(ficheros / (id + ".tolma.json")) << "notas de la obra";
    const auto copia = revectorizar(id, "prueba", 8, "copia");
    ASSERT_TRUE(copia) << copia.error().mensaje;
    // The copy's entry goes; a notes file stays under its id.
    entorno.estado->biblioteca.con([](Biblioteca& b) { b.entradas.erase(b.entradas.begin()); });
    const fs::path ajenas = ficheros / (copia->id + ".tolma.json");
    std::ofstream(ajenas) << "otras notas";

    const auto reescrita = revectorizar(id, "prueba", 8, "fichero");
    if (reescrita && reescrita->id != copia->id) continue;
    ASSERT_FALSE(reescrita) << "the notes under the new id were replaced";
    const fs::path propias = ficheros / (id + ".tolma.json");
    EXPECT_EQ(reescrita.error().mensaje, "No se pudieron mover las notas de " + propias.string() + " a " + ajenas.string() +
                                     ": File exists (os error 17)");
    EXPECT_EQ(leer_bytes(ajenas), "otras notas");
    EXPECT_EQ(leer_bytes(propias), "notas de la obra");
    EXPECT_EQ(Entorno::sha256_de(ficheros / (id + ".tolm")), id);
    ASSERT_FALSE(entradas().empty());
    EXPECT_EQ(entradas().front().id, id);
    return;
  }
  GTEST_SKIP() << "no two re-vectorisings fell within one second";
}

TEST_F(Revectorizar, RefusalsChangeNothing) {
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(2), "libro.tolm"));
  const auto antes = ficheros_de(entorno.raiz());
  struct Caso {
    const char* nombre;
    std::string id;
    const char* motor;
    bool pruebas;
    std::string error;
    std::vector<std::string> registros;
  };
  const Caso casos[] = {
      {"unknown id", "otro", "prueba", true, "El documento ya no está en la biblioteca.", {}},
      {"test engine outside test mode", id, "prueba", false, "El modelo de pruebas solo existe en modo pruebas.",
       {"vectores 0/4"}},
      {"gemini without a key", id, "gemini", true, "Falta la clave de Gemini.", {"vectores 0/4"}},
      {"no local model", id, "local", true, "No hay modelo de vectores descargado.", {}},
      {"an unknown engine, never the local one", id, "Local", true, "Motor desconocido: Local.", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    registros.clear();
    entorno.estado->pruebas.poner(c.pruebas);
    const auto r = revectorizar(c.id, c.motor, 8, "copia");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, c.error);
    EXPECT_EQ(registros, c.registros);
    EXPECT_EQ(ficheros_de(entorno.raiz()), antes);
    EXPECT_EQ(entradas().size(), 1u);
  }
}

TEST_F(Revectorizar, GeminiEmbedsInBatchesOf64) {
  prueba::ServidorPrueba servidor([](const prueba::PeticionRecibida& p) {
    Json lista = Json::array();
    for (std::size_t i = 0; i < Json::parse(p.cuerpo)["requests"].size(); ++i) {
      lista.push_back({{"values", {1.0, static_cast<double>(i), 0.5, 0.0}}});
    }
    return prueba::RespuestaPrueba::con_cuerpo(200, Json{{"embeddings", lista}}.dump());
  });
  entorno.estado->clave.poner("clave");
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(35), "libro.tolm"));  // 70 fragments
  const auto nueva =
      revectorizar(id, "gemini", 4, "copia", ConexionGemini{servidor.base(), std::chrono::seconds(10)});
  ASSERT_TRUE(nueva) << nueva.error().mensaje;
  EXPECT_EQ(registros,
            (std::vector<std::string>{"vectores 0/70", "vectores 64/70", "escribir 70/70", "hecho 70/70"}));
  EXPECT_EQ(servidor.peticiones().size(), 2u);
  EXPECT_EQ(vectores_de_fragmentos(*nueva->ruta, "gemini-embedding-2@4"), 70u);
}

TEST_F(Revectorizar, TheLocalEngineUsesTheMachineEmbeddingModel) {
  prueba::ModelosPequenos modelos;
  entorno.estado->gestor.poner(modelos.estado().gestor.copia());
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(10), "libro.tolm"));
  const auto nueva = revectorizar(id, "local", 16, "copia");
  ASSERT_TRUE(nueva) << nueva.error().mensaje;
  EXPECT_EQ(registros, (std::vector<std::string>{"vectores 0/20", "vectores 16/20", "escribir 20/20",
                                                        "hecho 20/20"}));
  EXPECT_TRUE(tf::validate_path(*nueva->ruta).valid);
  EXPECT_EQ(vectores_de_fragmentos(*nueva->ruta, "embeddinggemma-2@16"), 20u);
  auto lector = tf::open_path(*nueva->ruta);
  ASSERT_TRUE(lector);
  const auto espacio = tf::find_space(*lector, "embeddinggemma-2@16");
  ASSERT_TRUE(espacio && *espacio);
  EXPECT_EQ((*espacio)->version, prueba::kVersionVectores);
  EXPECT_TRUE((*espacio)->created.has_value());
}

TEST_F(Revectorizar, TheSameCopyTwiceAnswersTheEntryAlreadyThere) {
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(1), "libro.tolm"));
  // Two copies made within one second are the same bytes; a second may turn between two calls, so a few
  // pairs are tried.
  for (int intento = 0; intento < 5; ++intento) {
    const auto primera = revectorizar(id, "prueba", 8, "copia");
    const auto segunda = revectorizar(id, "prueba", 8, "copia");
    ASSERT_TRUE(primera && segunda);
    if (primera->id != segunda->id) continue;
    EXPECT_EQ(a_json(*segunda).dump(), a_json(*primera).dump());
    std::size_t con_ese_id = 0;
    for (const auto& e : entradas()) con_ese_id += e.id == primera->id;
    EXPECT_EQ(con_ese_id, 1u);
    EXPECT_EQ(Entorno::sha256_de(*primera->ruta), primera->id);
    return;
  }
  GTEST_SKIP() << "no two copies fell within one second";
}

TEST_F(Revectorizar, ACopyNeverReplacesAFile) {
  const std::string id = entorno.anadir_fichero(entorno.generar(documento(2), "libro.tolm"));
  // The user's own file has the name a copy would take first.
  const fs::path del_usuario = entorno.raiz() / "libro (tolm-fake@8).tolm";
  std::ofstream(del_usuario) << "mío";
  const auto primera = revectorizar(id, "prueba", 8, "copia");
  ASSERT_TRUE(primera) << primera.error().mensaje;
  EXPECT_EQ(primera->nombre, "libro (tolm-fake@8) (2).tolm");
  EXPECT_EQ(primera->ruta, (entorno.raiz() / primera->nombre).string());
  EXPECT_EQ(leer_bytes(del_usuario), "mío");

  // A later copy with other content keeps the earlier one, which its entry still names.
  std::string segunda_id;
  for (int intento = 0; intento < 3 && (segunda_id.empty() || segunda_id == primera->id); ++intento) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto segunda = revectorizar(id, "prueba", 8, "copia");
    ASSERT_TRUE(segunda) << segunda.error().mensaje;
    segunda_id = segunda->id;
    if (segunda_id != primera->id) {
      EXPECT_EQ(segunda->nombre, "libro (tolm-fake@8) (3).tolm");
    }
  }
  ASSERT_NE(segunda_id, primera->id);
  EXPECT_EQ(Entorno::sha256_de(*primera->ruta), primera->id);
  EXPECT_EQ(leer_bytes(del_usuario), "mío");
  EXPECT_EQ(entradas().size(), 3u);
}

TEST_F(Revectorizar, AGzipDocumentRewrittenInPlaceStaysGzip) {
  const fs::path plano = entorno.generar(documento(3), "plano.tolm");
  const std::string bytes = leer_bytes(plano);
  const auto envuelto = tf::test_support::gzip(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const fs::path ruta = entorno.raiz() / "libro.tolm.gz";
  std::ofstream(ruta, std::ios::binary).write(reinterpret_cast<const char*>(envuelto.data()),
                                              static_cast<std::streamsize>(envuelto.size()));
  fs::remove(plano);
  const std::string id = entorno.anadir_fichero(ruta);

  const auto nueva = revectorizar(id, "prueba", 8, "fichero");
  ASSERT_TRUE(nueva) << nueva.error().mensaje;
  const std::string escrito = leer_bytes(ruta);
  ASSERT_GE(escrito.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(escrito[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(escrito[1]), 0x8b);
  EXPECT_EQ(nueva->id, Entorno::sha256_de(ruta));
  EXPECT_EQ(nueva->bytes, escrito.size());
  EXPECT_TRUE(tf::validate_path(ruta).valid);
  EXPECT_EQ(vectores_de_fragmentos(ruta, "tolm-fake@8"), 6u);

  // A copy of it is a plain file.
  const auto copia = revectorizar(nueva->id, "prueba", 4, "copia");
  ASSERT_TRUE(copia) << copia.error().mensaje;
  EXPECT_EQ(copia->nombre, "libro.tolm (tolm-fake@4).tolm");
  EXPECT_EQ(leer_bytes(*copia->ruta).substr(0, 15), "SQLite format 3");
}

// A document that already has vectors of the space asked for is told so in the user's terms, before any text
// is embedded, and nothing is written.
TEST_F(Revectorizar, AgainWithTheSameSpaceIsToldAndWritesNothing) {
  for (const char* destino : {"fichero", "copia"}) {
    SCOPED_TRACE(destino);
    const std::string id = anadir_copia(documento(2));
    const auto primera = revectorizar(id, "prueba", 8, destino);
    ASSERT_TRUE(primera) << primera.error().mensaje;
    const auto antes = ficheros_de(entorno.raiz() / "ficheros");
    registros.clear();
    const auto otra = revectorizar(primera->id, "prueba", 8, destino);
    ASSERT_FALSE(otra);
    EXPECT_EQ(otra.error().codigo, "ya_tiene_espacio");
    EXPECT_EQ(otra.error().parametros, (Parametros{{"espacio", "tolm-fake@8"}}));
    EXPECT_EQ(otra.error().mensaje, "El documento ya tiene vectores del espacio tolm-fake@8.");
    EXPECT_TRUE(registros.empty());
    EXPECT_EQ(ficheros_de(entorno.raiz() / "ficheros"), antes);
    // Another width is another space.
    EXPECT_TRUE(revectorizar(primera->id, "prueba", 16, destino));
  }
}

// A copy and an in-place rewrite of one document in the same second give the same bytes: the library never
// lists two entries with one id, on either road, and keeps both files and the notes.
TEST_F(Revectorizar, TheSameBytesTwiceNeverMakeTwoEntriesWithOneId) {
  bool visto = false;
  for (int intento = 0; intento < 5 && !visto; ++intento) {
    entorno.estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
    const std::string id = anadir_copia(documento(2, 1 + intento));
    prueba::escribir(entorno.raiz() / "ficheros" / (id + ".tolma.json"), "[]");
    const auto copia = revectorizar(id, "prueba", 8, "copia");
    ASSERT_TRUE(copia) << copia.error().mensaje;
    const auto en_su_fichero = revectorizar(id, "prueba", 8, "fichero");
    std::set<std::string> ids;
    for (const auto& e : entradas()) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    if (en_su_fichero) continue;  // a second boundary came between the two: other bytes
    visto = true;
    EXPECT_EQ(en_su_fichero.error().codigo, "ya_en_biblioteca");
    EXPECT_EQ(en_su_fichero.error().parametros, (Parametros{{"nombre", copia->nombre}}));
    EXPECT_EQ(ids, (std::set<std::string>{id, copia->id}));
    EXPECT_TRUE(fs::exists(entorno.raiz() / "ficheros" / (id + ".tolm")));
    EXPECT_TRUE(fs::exists(entorno.raiz() / "ficheros" / (id + ".tolma.json")));
    EXPECT_TRUE(fs::exists(entorno.raiz() / "ficheros" / (copia->id + ".tolm")));
  }
  EXPECT_TRUE(visto);
}

// Another re-vectorising in place that ends while this one embeds gives the entry a new file: this one, made
// from what is no longer the entry's document, is refused and places nothing.
TEST_F(Revectorizar, AnEntryRewrittenMeanwhileIsRefusedAsChanged) {
  for (const char* destino : {"fichero", "copia"}) {
    SCOPED_TRACE(destino);
    entorno.estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
    // The run before left its file, whose name is new unless both ran in the same second.
    fs::remove_all(entorno.raiz() / "ficheros");
    fs::create_directories(entorno.raiz() / "ficheros");
    const std::string id = anadir_copia(documento(2));
    std::optional<std::expected<Entrada, Fallo>> otra;
    bool empezada = false;
    al_avisar = [&](std::string_view fase) {
      if (fase != "vectores" || std::exchange(empezada, true)) return;
      otra = revectorizar(id, "prueba", 16, "fichero");
    };
    const auto esta = revectorizar(id, "prueba", 8, destino);
    al_avisar = nullptr;
    ASSERT_TRUE(otra && *otra) << (otra ? otra->error().mensaje : "no other run");
    ASSERT_FALSE(esta);
    EXPECT_EQ(esta.error().mensaje, kFicheroCambiado);
    const auto lista = entradas();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].id, (*otra)->id);
    EXPECT_EQ(ficheros_de(entorno.raiz() / "ficheros"), std::set<std::string>{(*otra)->id + ".tolm"});
  }
}

// A removal that comes while (or after) a re-vectorising gives the document a new id removes that document:
// the page asks under the id it showed.
TEST_F(Revectorizar, ARemovalUnderTheOldIdRemovesTheRewrittenDocument) {
  const std::string id = anadir_copia(documento(2));
  prueba::escribir(entorno.raiz() / "ficheros" / (id + ".tolma.json"), "[]");
  std::thread quitar;
  std::optional<std::expected<void, Fallo>> quitado;
  // Sent as the library's lock is held for the last step: it waits for it, then finds the id gone.
  vigilar_pasos([](std::string_view paso) {
    if (paso == "sustituir.apuntado") al_pasar();
  });
  al_pasar = [&] { quitar = std::thread([&] { quitado = quitar_documento(*entorno.estado, id); }); };
  const auto nueva = revectorizar(id, "prueba", 8, "fichero");
  vigilar_pasos(nullptr);
  al_pasar = nullptr;
  ASSERT_TRUE(nueva) << nueva.error().mensaje;
  quitar.join();
  ASSERT_TRUE(quitado && *quitado);
  EXPECT_TRUE(entradas().empty());
  EXPECT_EQ(ficheros_de(entorno.raiz() / "ficheros"), std::set<std::string>{});
  EXPECT_EQ(prueba::leer(entorno.raiz() / "biblioteca.json"), "[]");
}


// A document with a blob larger than every piece the copy is made in comes out with the same blobs (digests
// of the dump) and every other row, valid, whether copied or rewritten in its own file, plain or gzip-wrapped;
// a result refused as invalid leaves the folder as it was, the scratch file of a gzip-wrapped one included.
TEST_F(Revectorizar, LargeBlobsComeOutWholeAndFailuresLeaveNoScratchFile) {
  const auto digests = [](const fs::path& ruta) {
    auto lector = tf::open_path(ruta);
    EXPECT_TRUE(lector) << lector.error().message();
    auto d = tf::dump_blobs(*lector);
    EXPECT_TRUE(d);
    std::string texto;
    for (const auto& b : *d) texto += b.key + " " + std::to_string(b.bytes) + " " + b.sha256 + "\n";
    return texto;
  };
  for (const bool gzip : {false, true}) {
    for (const char* destino : {"copia", "fichero"}) {
      for (const bool roto : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {} {}", gzip ? "gzip" : "plain", destino, roto ? "invalid" : "valid"));
        const fs::path plano = entorno.generar(documento(3), "plano.tolm");
        Entorno::ejecutar_sql(plano, "INSERT INTO blobs VALUES ('grande', 'video/mp4', '', randomblob(3145733));"
                                     "UPDATE blobs SET sha256 = 'x' WHERE key = 'grande';");
        if (roto) Entorno::ejecutar_sql(plano, "UPDATE units SET ord = 9 WHERE ord = 3;");
        const std::string esperado = digests(plano);
        fs::path ruta = plano;
        if (gzip) {
          const std::string bytes = leer_bytes(plano);
          const auto envuelto =
              tf::test_support::gzip(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
          ruta = entorno.raiz() / "libro.tolm.gz";
          std::ofstream(ruta, std::ios::binary)
              .write(reinterpret_cast<const char*>(envuelto.data()), static_cast<std::streamsize>(envuelto.size()));
          fs::remove(plano);
        }
        const std::string id = entorno.anadir_fichero(ruta);
        const auto antes = ficheros_de(entorno.raiz());
        const std::string original = leer_bytes(ruta);
        const auto r = revectorizar(id, "prueba", 8, destino);
        if (roto) {
          ASSERT_FALSE(r);
          EXPECT_EQ(ficheros_de(entorno.raiz()), antes);
          EXPECT_EQ(leer_bytes(ruta), original);
        } else {
          ASSERT_TRUE(r) << r.error().mensaje;
          const fs::path nuevo = *r->ruta;
          EXPECT_EQ(nuevo == ruta, std::string_view(destino) == "fichero");
          EXPECT_TRUE(tf::validate_path(nuevo).valid);
          EXPECT_EQ(digests(nuevo), esperado);
          auto despues = ficheros_de(entorno.raiz());
          for (const auto& n : antes) despues.erase(n);
          despues.erase("biblioteca.json");
          despues.erase("inflados");  // the images of gzip-wrapped documents read
          despues.erase(nuevo.filename().string());
          EXPECT_EQ(fmt::format("{}", fmt::join(despues, ",")), "");
          fs::remove(nuevo);
        }
        fs::remove(ruta);
        entorno.estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
      }
    }
  }
}

}  // namespace
}  // namespace nerith
