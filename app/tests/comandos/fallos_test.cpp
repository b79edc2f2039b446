// The failure roads of the command bodies, each condition made real (a model not downloaded, an engine that
// does not exist, a file replaced on disk, a full disk, a closed port, a refusing service, a key store that
// fails), and what each body answers: the code set where the failure happened and the parameters that say what
// it concerns, which the page words in the window's language, and the text kept for logs.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comandos/anotaciones.h"
#include "comandos/apoyo.h"
#include "comandos/biblioteca.h"
#include "comandos/clave.h"
#include "comandos/busqueda.h"
#include "comandos/citas.h"
#include "comandos/lectura.h"
#include "comandos/revectorizar.h"
#include "nucleo/importar.h"
#include "nucleo/preparar.h"
#include "nucleo/recursos.h"
#include "tolm/format/reader.h"
#include "tolm/format/testing/failing_disk.h"
#include "tolm/format/testing/long_path.h"
#include "tolm/format/testing/other_program.h"
#include "tolm/format/testing/pipe_watchdog.h"
#include "tolm/format/unit.h"
#include "ventana/correo_prueba.h"
#include "llavero_falso.h"
#include "servidor_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::Entorno;

tolm::docgen::Options documento_corto() {
  tolm::docgen::Options o;
  o.units = 2;
  o.fragments_per_unit = 2;
  o.images = false;
  return o;
}

// A short document with other bytes than `documento_corto`'s.
tolm::docgen::Options otro_documento() {
  auto o = documento_corto();
  o.seed = 2;
  return o;
}

// A base address where nothing answers: a port a server held a moment ago.
std::string base_cerrada() {
  int puerto;
  {
    prueba::ServidorPrueba cerrado([](const prueba::PeticionRecibida&) { return prueba::RespuestaPrueba{}; });
    puerto = cerrado.puerto();
  }
  return "http://127.0.0.1:" + std::to_string(puerto);
}

struct RutaFallida {
  const char* nombre;
  // Makes the condition real and calls the body; `id` is a document kept in place in the library.
  std::function<Resultado(Entorno&, const std::string& id)> llamar;
  Codigo codigo;
  Parametros parametros;  // every one must be there, with this value ("*": any value)
  std::string mensaje;    // how the text for logs begins
};

void comprobar_fallo(const RutaFallida& c, const Resultado& r) {
  SCOPED_TRACE(c.nombre);
  ASSERT_FALSE(r) << "the body answered " << json::escribir(*r);
  EXPECT_EQ(r.error().codigo, c.codigo) << r.error();
  for (const auto& [nombre, valor] : c.parametros) {
    const std::string_view visto = r.error().parametro(nombre);
    if (valor == "*") {
      EXPECT_FALSE(visto.empty()) << "no parameter " << nombre;
    } else {
      EXPECT_EQ(visto, valor) << "parameter " << nombre;
    }
  }
  EXPECT_TRUE(r.error().mensaje.starts_with(c.mensaje)) << r.error().mensaje;
}

Resultado revectorizar_con(Entorno& e, const std::string& id, const char* motor, const char* destino = "copia",
                       const ConexionGemini& conexion = {}) {
  CorreoPrueba correo;
  Canal canal(1, correo.buzon);
  return cuerpo_revectorizar(*e.estado, id, OpcionesRevectorizar{motor, std::nullopt, 8, destino}, canal, conexion);
}

TEST(FallosDeComandos, EachRoadAnswersItsCodeAndWhatItConcerns) {
  const ConexionGemini cerrada{.base = base_cerrada(), .limite = 5s};
  prueba::ServidorPrueba rechaza([](const prueba::PeticionRecibida&) {
    prueba::RespuestaPrueba r;
    r.estado = 400;
    r.trozos = {R"({"error":{"code":400,"message":"API key not valid."}})"};
    return r;
  });
  const ConexionGemini rechazada{.base = "http://127.0.0.1:" + std::to_string(rechaza.puerto()), .limite = 5s};
  const auto llavero_que_falla = [](Entorno& e, bool sin_respuesta) {
    auto llavero = std::make_shared<prueba::LlaveroFalso>();
    llavero->fallar_con("Couldn't access platform secure storage: no bus", sin_respuesta);
    e.estado->llavero.poner(llavero);
  };
  const RutaFallida casos[] = {
      {"no embedding model downloaded",
       [](Entorno& e, const std::string& id) { return revectorizar_con(e, id, "local"); },
       codigo::sin_modelo_vectores,
       {},
       ""},
      {"an engine that does not exist",
       [](Entorno& e, const std::string& id) { return revectorizar_con(e, id, "lokal"); },
       codigo::motor_desconocido,
       {{"motor", "lokal"}},
       "Motor desconocido: lokal."},
      {"the test engine outside test mode",
       [](Entorno& e, const std::string& id) {
         e.estado->pruebas.poner(false);
         return revectorizar_con(e, id, "prueba");
       },
       codigo::motor_pruebas,
       {},
       "El modelo de pruebas solo existe en modo pruebas."},
      {"a document no longer in the library",
       [](Entorno& e, const std::string&) { return revectorizar_con(e, "0000", "prueba"); },
       codigo::no_en_biblioteca,
       {{"id", "0000"}},
       "El documento ya no está en la biblioteca."},
      {"its file replaced on disk since it was read",
       [](Entorno& e, const std::string& id) {
         const fs::path otra = e.generar([] {
           auto o = documento_corto();
           o.units = 3;
           return o;
         }(), "otra.tolm");
         fs::rename(otra, e.raiz() / "Obra.tolm");
         return revectorizar_con(e, id, "prueba", "fichero");
       },
       codigo::fichero_cambiado,
       {{"ruta", "*"}},
       "El fichero cambió en el disco desde que se abrió."},
      {"Gemini without a key",
       [](Entorno& e, const std::string& id) { return revectorizar_con(e, id, "gemini"); },
       codigo::sin_clave,
       {},
       "Falta la clave de Gemini."},
      {"Gemini at a closed port",
       [&](Entorno& e, const std::string& id) {
         e.estado->clave.poner(std::string("AIzaPrueba"));
         return revectorizar_con(e, id, "gemini", "copia", cerrada);
       },
       codigo::red,
       {{"servicio", "Gemini"}},
       "Gemini: "},
      {"Gemini refusing the key",
       [&](Entorno& e, const std::string& id) {
         e.estado->clave.poner(std::string("AIzaPrueba"));
         return revectorizar_con(e, id, "gemini", "copia", rechazada);
       },
       codigo::servicio_rechaza,
       {{"servicio", "Gemini"}, {"estado", "400"}},
       "Gemini: "},
      {"a key store that fails",
       [&](Entorno& e, const std::string&) {
         llavero_que_falla(e, false);
         return cuerpo_guardar_clave(*e.estado, "AIzaPrueba", true);
       },
       codigo::llavero,
       {},
       "llavero: Couldn't access platform secure storage: no bus"},
      {"a key store that does not answer",
       [&](Entorno& e, const std::string&) {
         llavero_que_falla(e, true);
         return cuerpo_guardar_clave(*e.estado, "AIzaPrueba", true);
       },
       codigo::llavero_sin_respuesta,
       {},
       "llavero: "},
      {"a save into a folder that does not exist",
       [](Entorno& e, const std::string&) {
         return cuerpo_escribir_fichero((e.raiz() / "no-existe" / "refs.bib").string(), {'x'});
       },
       codigo::no_encontrado,
       {{"accion", "guardar"}, {"ruta", "*"}},
       "No such file or directory (os error 2)"},
  };
  for (const RutaFallida& c : casos) {
    Entorno e;
    e.estado->pruebas.poner(true);
    const std::string id = e.anadir(documento_corto(), "Obra.tolm");
    comprobar_fallo(c, c.llamar(e, id));
  }
}

// Another program writing a document of the library (Python's sqlite3 module, as a user's own tools, a sync
// client or the document's maker would): every road answers the document as it was, or refuses it with the
// code that says why (another program is writing it, or left a write of its own cut short), never "not a
// TOLM file" nor "invalid"; and nothing the program does changes the file. Importing it again finds its entry,
// or is refused alike, also while its bytes are still the entry's (the exclusive writer's): those may not be
// the document's. A search of the library before the writer came keeps a reader of the document, which the
// later searches use.
TEST(FallosDeComandos, AnotherProgramWritingADocumentIsAnsweredOrToldOnEveryRoad) {
  struct Caso {
    const char* modo;
    std::optional<Codigo> codigo;  // none: every road answers
    bool sin_parar = false;        // the writer changes the file all the time: only it may change its bytes
    const char* pasos = nullptr;   // what a "wal-steps" writer does before the roads run
  };
  const Caso casos[] = {
      {"reserved", std::nullopt},
      {"exclusive", codigo::documento_en_uso},
      {"mid-commit", codigo::documento_en_uso},
      {"killed", codigo::escritura_interrumpida},
      {"wal-killed", codigo::escritura_interrumpida},
      {"wal-loop", codigo::documento_en_uso, true},
      // Still running, a change committed to its log and not yet in the file.
      {"wal-steps", codigo::documento_en_uso, false, "commit nuevo"},
  };
  auto opciones = documento_corto();
  opciones.units = 20;
  const auto huella = [](const fs::path& ruta) {
    auto h = sha256_fichero(ruta);
    return h ? *h : h.error().mensaje;
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.modo);
    Entorno e;
    opciones.seed = 1;
    e.anadir(opciones, "Otra.tolm");
    opciones.seed = 2;
    const std::string id = e.anadir(opciones, "Obra.tolm");
    const fs::path ruta = e.raiz() / "Obra.tolm";
    const auto buscar = [&](std::string ambito) {
      return cuerpo_buscar(*e.estado, PeticionBusqueda{std::move(ambito), "de", "lexica", std::nullopt, "es"});
    };
    ASSERT_TRUE(buscar("biblioteca").avisos.empty());

    auto escritor = tolm::format::testing::OtherProgram::start(c.modo, ruta);
    ASSERT_TRUE(escritor.has_value()) << escritor.error();
    if (c.pasos) {
      const auto hecho = escritor->tell(c.pasos);
      ASSERT_TRUE(hecho.has_value()) << hecho.error();
    }
    // The killed writer is gone before the roads run.
    const bool muerto = c.codigo == codigo::escritura_interrumpida;
    if (muerto) {
      EXPECT_EQ(escritor->finish(), -1);
    }
    const std::string antes = huella(ruta);

    // A copy and a validation first: one that read a file the others refuse would have them call it changed.
    const fs::path copia = e.raiz() / "copia.tolm";
    const Resultado copiado = cuerpo_copiar_fichero(*e.estado, id, copia.string());
    const Respuesta validado = cuerpo_validar(*e.estado, id);
    const Resultado abierto = cuerpo_abrir(*e.estado, id);
    const Respuesta unidades = cuerpo_unidades(*e.estado, id, 1, 3);
    const Respuesta citado = cuerpo_referencia(*e.estado, id, "bibtex");
    const ResultadoBusqueda en_documento = buscar(id);
    const ResultadoBusqueda en_biblioteca = buscar("biblioteca");
    const ResultadoImportacion importado = importar_documento(*e.estado, ruta, "Obra.tolm", false);

    if (!c.sin_parar) {
      EXPECT_EQ(huella(ruta), antes);
    }
    if (!muerto) {
      EXPECT_EQ(escritor->finish(), 0);
    }
    if (c.sin_parar) {
      // Done, the writer left the file whole: every unit holds the text of its last commit.
      auto leido = tolm::format::open_path(ruta);
      ASSERT_TRUE(leido.has_value()) << leido.error().message();
      auto todas = tolm::format::read_units(*leido);
      ASSERT_TRUE(todas.has_value());
      for (const auto& u : *todas) EXPECT_EQ(u.text, todas->front().text);
    }

    for (const auto& [camino, r] : {std::pair{"abrir", &abierto}, std::pair{"unidades", &unidades},
                                    std::pair{"citar", &citado}, std::pair{"copiar", &copiado}}) {
      SCOPED_TRACE(camino);
      if (!c.codigo) {
        EXPECT_TRUE(r->has_value()) << r->error();
      } else {
        ASSERT_FALSE(r->has_value());
        EXPECT_EQ(r->error().codigo, *c.codigo) << r->error();
        EXPECT_EQ(r->error().parametro("id"), id);
      }
    }
    // A copy holds the document as every road reads it, or is not made.
    if (!c.codigo && !c.sin_parar) {
      EXPECT_EQ(Entorno::sha256_de(copia), antes);
    } else if (c.codigo) {
      EXPECT_FALSE(fs::exists(copia));
    }
    if (!c.codigo) {
      ASSERT_TRUE(validado.has_value()) << validado.error();
      EXPECT_EQ(validado->at("valid"), true) << validado->dump();
    } else {
      ASSERT_FALSE(validado.has_value()) << "a report: " << validado->dump();
      EXPECT_EQ(validado.error().codigo, *c.codigo) << validado.error();
    }
    for (const auto& [camino, r] : {std::pair{"one document", &en_documento}, std::pair{"the library", &en_biblioteca}}) {
      SCOPED_TRACE(camino);
      if (!c.codigo) {
        EXPECT_TRUE(r->avisos.empty());
        continue;
      }
      ASSERT_EQ(r->avisos.size(), 1u) << r->avisos.back().documento << ": " << r->avisos.back().motivo;
      EXPECT_EQ(r->avisos[0].documento, id);
      EXPECT_EQ(r->avisos[0].codigo, std::string(c.codigo->texto())) << r->avisos[0].motivo;
    }
    EXPECT_FALSE(en_biblioteca.aciertos.empty());  // the other document's
    if (!c.codigo) {
      EXPECT_TRUE(importado.ok && importado.repetido) << importado.error.value_or("");
    } else {
      EXPECT_FALSE(importado.ok);
      EXPECT_EQ(importado.codigo, std::string(c.codigo->texto())) << importado.error.value_or("");
    }
  }
}

// The key of the first unit's image of the document at `ruta`, read apart from the program.
std::string clave_de_imagen(const fs::path& ruta) {
  auto lector = tolm::format::open_path(ruta);
  EXPECT_TRUE(lector.has_value());
  if (!lector) return {};
  auto unidad = tolm::format::read_unit_at(*lector, 1);
  EXPECT_TRUE(unidad && *unidad && (*unidad)->image);
  if (!unidad || !*unidad || !(*unidad)->image) return {};
  return (*unidad)->image->substr(5);  // after "blob:"
}

// Every road of the entry `id`, whose file is at `ruta`, refuses it with `codigo` (`validar` too, never with a
// report that would call the document invalid; a copy too, and no copy is made); the resource `clave` of it
// (when given) is not served; importing `ruta` answers `importado`, or the entry itself as a repeat when none.
// A copy and a validation go first: one that read a file the others refuse would have them call it changed.
void comprobar_caminos(Entorno& e, const std::string& id, const fs::path& ruta, Codigo codigo,
                       std::optional<Codigo> importado, std::string_view clave = {}) {
  const auto buscar = [&](std::string ambito) {
    return cuerpo_buscar(*e.estado, PeticionBusqueda{std::move(ambito), "de", "lexica", std::nullopt, "es"});
  };
  const fs::path copia = e.raiz() / "copia.tolm";
  const Resultado copiado = cuerpo_copiar_fichero(*e.estado, id, copia.string());
  const Respuesta validado = cuerpo_validar(*e.estado, id);
  const Resultado abierto = cuerpo_abrir(*e.estado, id);
  const Respuesta unidades = cuerpo_unidades(*e.estado, id, 1, 2);
  const Respuesta citado = cuerpo_referencia(*e.estado, id, "bibtex");
  for (const auto& [camino, r] : {std::pair{"copiar", &copiado}, std::pair{"validar", &validado},
                                  std::pair{"abrir", &abierto}, std::pair{"unidades", &unidades},
                                  std::pair{"citar", &citado}}) {
    SCOPED_TRACE(camino);
    ASSERT_FALSE(r->has_value()) << "an answer: " << json::escribir(**r);
    EXPECT_EQ(r->error().codigo, codigo) << r->error();
  }
  EXPECT_FALSE(fs::exists(copia));
  if (!clave.empty()) {
    EXPECT_FALSE(leer_recurso(*e.estado, id, clave, [](std::uint64_t) { return std::nullopt; }).has_value());
  }
  for (const auto& ambito : {id, std::string("biblioteca")}) {
    SCOPED_TRACE(ambito);
    const ResultadoBusqueda buscado = buscar(ambito);
    ASSERT_EQ(buscado.avisos.size(), 1u);
    EXPECT_EQ(buscado.avisos[0].documento, id);
    EXPECT_EQ(buscado.avisos[0].codigo, std::string(codigo.texto())) << buscado.avisos[0].motivo;
    if (ambito == "biblioteca") {
      EXPECT_FALSE(buscado.aciertos.empty());  // the other document's
    }
  }
  const ResultadoImportacion importado_ = importar_documento(*e.estado, ruta, "Obra.tolm", false);
  if (importado) {
    EXPECT_FALSE(importado_.ok);
    EXPECT_EQ(importado_.codigo, std::string(importado->texto())) << importado_.error.value_or("");
  } else {
    EXPECT_TRUE(importado_.ok && importado_.repetido) << importado_.error.value_or("");
  }
}

// What stands in the place of a document's file, or of its journal beside it (where SQLite keeps what a write
// will undo) or its write-ahead log's shared memory, or a link to it there, and a disk that fails to read it,
// say nothing of the document: every road refuses it with the code of that cause, never "not a TOLM file", and
// `validar` as the others. A file that became empty, or a gzip wrapping cut short, is told as what it is on every
// road alike, before any road may hash it and call it changed. Importing the file again says the same, also
// where its bytes are whole and the entry's: it opens the file as every road does before it answers that entry.
// Nothing waits on a named pipe.
TEST(FallosDeComandos, AFileThatCannotBeReadIsToldAlikeOnEveryRoad) {
  struct Caso {
    const char* nombre;
    // Makes the condition real for the entry's file at `ruta`; answers the path the entry then has.
    std::function<fs::path(Entorno&, const fs::path& ruta)> preparar;
    Codigo codigo;
    std::optional<Codigo> importado;
  };
  const auto quitado = [](const fs::path& ruta) {
    fs::remove(ruta);
    return ruta;
  };
  const Caso casos[] = {
      {"the file removed", [&](Entorno&, const fs::path& ruta) { return quitado(ruta); }, codigo::no_encontrado,
       codigo::no_encontrado},
      {"a folder in its place",
       [&](Entorno&, const fs::path& ruta) {
         fs::create_directory(quitado(ruta));
         return ruta;
       },
       codigo::es_carpeta, codigo::es_carpeta},
      {"a named pipe in its place",
       [&](Entorno&, const fs::path& ruta) {
         EXPECT_EQ(::mkfifo(quitado(ruta).c_str(), 0600), 0);
         return ruta;
       },
       codigo::no_es_fichero, codigo::no_es_fichero},
      {"a socket in its place",
       [&](Entorno&, const fs::path& ruta) {
         // Left bound until the process ends: the file stays a socket.
         const int conector = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un direccion{};
         direccion.sun_family = AF_UNIX;
         std::snprintf(direccion.sun_path, sizeof(direccion.sun_path), "%s", quitado(ruta).c_str());
         EXPECT_EQ(::bind(conector, reinterpret_cast<const sockaddr*>(&direccion), sizeof(direccion)), 0);
         return ruta;
       },
       codigo::no_es_fichero, codigo::no_es_fichero},
      {"a device in its place",
       [&](Entorno&, const fs::path& ruta) {
         fs::create_symlink("/dev/null", quitado(ruta));
         return ruta;
       },
       codigo::no_es_fichero, codigo::no_es_fichero},
      {"a folder where its journal goes",
       [](Entorno&, const fs::path& ruta) {
         fs::create_directory(fs::path(ruta) += "-journal");
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"a named pipe where its journal goes",
       [](Entorno&, const fs::path& ruta) {
         EXPECT_EQ(::mkfifo((fs::path(ruta) += "-journal").c_str(), 0600), 0);
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"a socket where its journal goes",
       [](Entorno&, const fs::path& ruta) {
         // Left bound until the process ends: the place stays a socket.
         const int conector = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un direccion{};
         direccion.sun_family = AF_UNIX;
         std::snprintf(direccion.sun_path, sizeof(direccion.sun_path), "%s", (ruta.string() + "-journal").c_str());
         EXPECT_EQ(::bind(conector, reinterpret_cast<const sockaddr*>(&direccion), sizeof(direccion)), 0);
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"a link to a folder where its journal goes",
       [](Entorno& e, const fs::path& ruta) {
         fs::create_symlink(e.raiz() / "ficheros", fs::path(ruta) += "-journal");
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"a link to a named pipe where its journal goes",
       [](Entorno& e, const fs::path& ruta) {
         EXPECT_EQ(::mkfifo((e.raiz() / "tubo").c_str(), 0600), 0);
         fs::create_symlink(e.raiz() / "tubo", fs::path(ruta) += "-journal");
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"a link to a device where its journal goes",
       [](Entorno&, const fs::path& ruta) {
         fs::create_symlink("/dev/zero", fs::path(ruta) += "-journal");
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"a named pipe where its shared memory goes, beside a write-ahead log holding changes",
       [](Entorno&, const fs::path& ruta) {
         auto escritor = tolm::format::testing::OtherProgram::start("wal-killed", ruta);
         EXPECT_TRUE(escritor.has_value()) << escritor.error();
         if (escritor) escritor->finish();
         const fs::path memoria = fs::path(ruta) += "-shm";
         fs::remove(memoria);
         EXPECT_EQ(::mkfifo(memoria.c_str(), 0600), 0);
         return ruta;
       },
       codigo::diario_no_es_fichero, codigo::diario_no_es_fichero},
      {"the file emptied",
       [](Entorno&, const fs::path& ruta) {
         fs::resize_file(ruta, 0);
         return ruta;
       },
       codigo::documento_vacio, codigo::documento_vacio},
      {"a gzip wrapping cut short in its place",
       [](Entorno&, const fs::path& ruta) {
         const std::string r = ruta.string();
         EXPECT_EQ(std::system(("gzip -c '" + r + "' | head -c 2000 > '" + r + ".gz' && mv '" + r + ".gz' '" + r + "'").c_str()),
                   0);
         return ruta;
       },
       codigo::documento_danado, codigo::documento_danado},
      {"a path too long for the database layer: the file moved deep, a link left in its place",
       [](Entorno& e, const fs::path& ruta) {
         const fs::path hondo = tolm::format::testing::path_of_length(fs::canonical(e.raiz()), 600, ".tolm");
         fs::rename(ruta, hondo);
         fs::create_symlink(hondo, ruta);
         return ruta;
       },
       codigo::ruta_demasiado_larga, codigo::ruta_demasiado_larga},
      // The process's own memory at address 0, which is never mapped: a file whose every read fails, EIO.
      {"a file the disk fails to read",
       [](Entorno& e, const fs::path&) {
         const fs::path memoria = "/proc/self/mem";
         e.estado->biblioteca.con([&](Biblioteca& b) { b.entradas.front().ruta = memoria.string(); });
         return memoria;
       },
       codigo::entrada_salida, codigo::entrada_salida},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Entorno e;
    e.anadir(otro_documento(), "Otra.tolm");
    auto con_imagen = documento_corto();
    con_imagen.images = true;
    const std::string id = e.anadir(con_imagen, "Obra.tolm");
    const std::string clave = clave_de_imagen(e.raiz() / "Obra.tolm");
    ASSERT_TRUE(leer_recurso(*e.estado, id, clave, [](std::uint64_t) { return std::nullopt; }).has_value());
    cerrar_documento(*e.estado, id);
    const fs::path ruta = c.preparar(e, e.raiz() / "Obra.tolm");
    const tolm::format::testing::PipeWatchdog vigia(
        {ruta, fs::path(ruta) += "-journal", fs::path(ruta) += "-shm", e.raiz() / "tubo"});
    comprobar_caminos(e, id, ruta, c.codigo, c.importado, clave);
    EXPECT_FALSE(vigia.came()) << "a road waited on a named pipe";
  }
}

// SQLite's file layer opens a document under its full name, links resolved, only when that and its journal's
// name (8 bytes longer) are shorter than 512 bytes: at most 504 (the system takes up to 4,095, and resolves no
// longer name). A document whose full name is longer, even past what the system resolves, named directly or
// through a short link, plain or gzip-wrapped, is refused by that cause, never as unreadable, as no document or
// as a name too long: its import,
// and every road of an entry whose file moved that deep (a link left in its place), a library search beside
// the hits of the others among them. The program never dies of it.
TEST(FallosDeComandos, APathTooLongForTheDatabaseLayerIsRefusedByThatCauseOnEveryRoad) {
  for (const bool gzip : {false, true}) {
    for (const std::size_t largo : {504, 505, 511, 512, 513, 600, 4000, 5000}) {
      SCOPED_TRACE(std::to_string(largo) + (gzip ? " bytes, gzip-wrapped" : " bytes"));
      Entorno e;
      e.anadir(otro_documento(), "Otra.tolm");
      const std::string ext = gzip ? ".tolm.gz" : ".tolm";
      const auto escribir = [&](std::uint64_t semilla, const fs::path& ruta) {
        auto opciones = documento_corto();
        opciones.seed = semilla;
        const fs::path plano = e.generar(opciones, "plano.tolm");
        if (gzip) {
          ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + ruta.string() + "'").c_str()), 0);
          fs::remove(plano);
        } else {
          fs::rename(plano, ruta);
        }
      };
      const fs::path raiz = fs::canonical(e.raiz());
      fs::create_directory(raiz / "lejos");
      fs::create_directory(raiz / "hondo");

      // Past what the system resolves into one name (PATH_MAX), only a path through a link reaches it.
      const auto camino_de = [&](const fs::path& carpeta) {
        return largo < 4096 ? tolm::format::testing::path_of_length(carpeta, largo, ext)
                            : tolm::format::testing::path_through_link_of_length(carpeta, largo, ext);
      };
      // Imported from there, directly and through a short link.
      const fs::path lejos = camino_de(raiz / "lejos");
      if (largo < 4096) {
        ASSERT_EQ(lejos.native().size(), largo);
      }
      escribir(3, lejos);
      const fs::path enlace = raiz / ("enlace" + ext);
      fs::create_symlink(lejos, enlace);
      for (const fs::path& nombrado : {lejos, enlace}) {
        const ResultadoImportacion r = importar_documento(*e.estado, nombrado, "Lejos", false);
        if (largo <= 504) {
          EXPECT_TRUE(r.ok) << r.error.value_or("");
        } else {
          EXPECT_FALSE(r.ok);
          EXPECT_EQ(r.codigo, "ruta_demasiado_larga") << r.error.value_or("");
        }
      }

      // An entry made while its file was near, whose file then moved that deep, a link left in its place.
      const fs::path cerca = raiz / ("Obra" + ext);
      escribir(4, cerca);
      const ResultadoImportacion hecha = importar_documento(*e.estado, cerca, "Obra", false);
      ASSERT_TRUE(hecha.ok && hecha.entrada) << hecha.error.value_or("");
      const std::string id = hecha.entrada->id;
      const fs::path hondo = camino_de(raiz / "hondo");
      fs::rename(cerca, hondo);
      fs::create_symlink(hondo, cerca);
      if (largo > 504) {
        comprobar_caminos(e, id, cerca, codigo::ruta_demasiado_larga, codigo::ruta_demasiado_larga);
        continue;
      }
      const Resultado abierto = cuerpo_abrir(*e.estado, id);
      EXPECT_TRUE(abierto.has_value()) << abierto.error();
      const Respuesta validado = cuerpo_validar(*e.estado, id);
      ASSERT_TRUE(validado.has_value()) << validado.error();
      EXPECT_EQ(validado->at("valid"), true);
      const ResultadoBusqueda buscado =
          cuerpo_buscar(*e.estado, PeticionBusqueda{"biblioteca", "de", "lexica", std::nullopt, "es"});
      EXPECT_TRUE(buscado.avisos.empty()) << buscado.avisos.front().motivo;
      const fs::path copia = raiz / "copia.tolm";
      EXPECT_TRUE(cuerpo_copiar_fichero(*e.estado, id, copia.string()).has_value());
      EXPECT_EQ(Entorno::sha256_de(copia), id);
    }
  }
}

// The import of one file through the command every import of a path goes by (the open dialog's, a launch's,
// a later launch's handed over on the session bus), as the page reads its answer.
json::Valor importar_por_comando(Entorno& e, const std::string& ruta) {
  CorreoPrueba correo;
  Canal canal(1, correo.buzon);
  const Resultado r = cuerpo_importar(*e.estado, {ruta}, canal);
  if (!r) {
    ADD_FAILURE() << r.error();
    return json::Valor();
  }
  return r->at(0);
}

// A gzip-wrapped document kept where the user has it is read from an image inflated into the data directory's
// folder "inflados", under a name of 45 bytes whoever made it and whenever: a data directory whose full name
// (named directly or through a link) is 449 bytes long is the deepest whose images the database layer opens
// (449 + "/inflados/" + 45 = 504). At 449 bytes such a document is imported, and opened as often as its image
// is made anew; from 450 bytes on its import, and every road of an entry imported before the data directory lay
// that deep, refuse it at once by that cause, every time alike, naming the images' folder as the data
// directory's (the import's answer and a library search's notice too, as the page reads them, so that it
// says the data folder is too deep, not the document), never as a file that already exists or as an error of
// the system (the layer refuses the name
// without a system call, and the error number an earlier call left on the thread is no failure of its own). A
// plain document is read as ever.
TEST(FallosDeComandos, ADataDirectoryTooDeepForImagesRefusesGzipDocumentsByThatCauseOnEveryRoad) {
  struct Caso {
    std::size_t largo;  // of the data directory's full name
    bool enlazada;      // named through a short link
    bool cabe;
  };
  const Caso casos[] = {{300, false, true},  {449, false, true},  {449, true, true},
                        {450, false, false}, {450, true, false}, {600, false, false}};
  // How many times each verdict is asked for, each time from an image made anew.
  constexpr int kVeces = 24;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.largo) + (c.enlazada ? " bytes, through a link" : " bytes"));
    Entorno e;
    const std::string otra = e.anadir(otro_documento(), "Otra.tolm");
    const fs::path base = fs::canonical(e.raiz());
    const auto comprimir = [&](std::uint64_t semilla, const fs::path& ruta) {
      auto opciones = documento_corto();
      opciones.seed = semilla;
      const fs::path plano = e.generar(opciones, "plano.tolm");
      ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + ruta.string() + "'").c_str()), 0);
      fs::remove(plano);
    };
    // Imported while the data directory was near.
    const fs::path obra = base / "Obra.tolm.gz";
    comprimir(4, obra);
    const ResultadoImportacion hecha = importar_documento(*e.estado, obra, "Obra", false);
    ASSERT_TRUE(hecha.ok && hecha.entrada) << hecha.error.value_or("");
    const std::string id = hecha.entrada->id;

    // The same library, its data directory now that deep.
    fs::create_directory(base / "honda");
    const fs::path honda = tolm::format::testing::path_of_length(base / "honda", c.largo, "");
    fs::create_directories(honda / "ficheros");
    ASSERT_EQ(fs::canonical(honda).native().size(), c.largo);
    fs::path raiz = honda;
    if (c.enlazada) {
      raiz = base / "datos";
      fs::create_symlink(honda, raiz);
    }
    const auto entradas = e.estado->biblioteca.con([](const Biblioteca& b) { return b.entradas; });
    e.estado = std::make_shared<Estado>(raiz);
    e.estado->biblioteca.con([&](Biblioteca& b) {
      b.raiz = raiz;
      b.entradas = entradas;
    });

    const Parametros datos{{"ruta", (honda / "inflados").string()}, {"lugar", "datos"}};
    // Each open makes its image anew: the one held goes with the document.
    for (int vez = 0; vez < kVeces; ++vez) {
      SCOPED_TRACE(vez);
      // An error number an earlier call left on the thread (a folder that was there already).
      errno = EEXIST;
      cerrar_documento(*e.estado, id);
      const Resultado abierto = cuerpo_abrir(*e.estado, id);
      if (c.cabe) {
        ASSERT_TRUE(abierto.has_value()) << abierto.error();
        continue;
      }
      ASSERT_FALSE(abierto.has_value());
      ASSERT_EQ(abierto.error().codigo, codigo::ruta_demasiado_larga) << abierto.error();
      ASSERT_EQ(abierto.error().parametro("ruta"), (honda / "inflados").string());
      ASSERT_EQ(abierto.error().parametro("lugar"), "datos");
    }
    // Documents imported now, each then opened: the verdict of the import is that of the open.
    for (int vez = 0; vez < 3; ++vez) {
      SCOPED_TRACE(vez);
      const fs::path nueva = base / fmt::format("Nueva{}.tolm.gz", vez);
      comprimir(static_cast<std::uint64_t>(10 + vez), nueva);
      errno = EEXIST;
      const ResultadoImportacion importada = importar_documento(*e.estado, nueva, "Nueva", false);
      if (c.cabe) {
        ASSERT_TRUE(importada.ok && importada.entrada) << importada.error.value_or("");
        const Resultado abierta = cuerpo_abrir(*e.estado, importada.entrada->id);
        EXPECT_TRUE(abierta.has_value()) << abierta.error();
        continue;
      }
      EXPECT_FALSE(importada.ok);
      EXPECT_EQ(importada.codigo, "ruta_demasiado_larga") << importada.error.value_or("");
      EXPECT_EQ(importada.parametros, datos);
    }
    if (c.cabe) {
      const ResultadoBusqueda buscado =
          cuerpo_buscar(*e.estado, PeticionBusqueda{"biblioteca", "de", "lexica", std::nullopt, "es"});
      EXPECT_TRUE(buscado.avisos.empty()) << buscado.avisos.front().motivo;
      continue;
    }
    comprobar_caminos(e, id, obra, codigo::ruta_demasiado_larga, codigo::ruta_demasiado_larga);
    // The import's answer, of a new file and of one already in the library, and the library search's notice,
    // as the page reads them.
    const json::Valor datos_json{{"ruta", (honda / "inflados").string()}, {"lugar", "datos"}};
    for (const fs::path& importado : {obra, base / "Nueva0.tolm.gz"}) {
      SCOPED_TRACE(importado.filename().string());
      const json::Valor respuesta = importar_por_comando(e, importado.string());
      EXPECT_EQ(respuesta.value("codigo", ""), "ruta_demasiado_larga") << respuesta;
      EXPECT_EQ(respuesta.value("parametros", json::Valor()), datos_json) << respuesta;
    }
    const ResultadoBusqueda buscado =
        cuerpo_buscar(*e.estado, PeticionBusqueda{"biblioteca", "de", "lexica", std::nullopt, "es"});
    ASSERT_EQ(buscado.avisos.size(), 1u);
    EXPECT_FALSE(buscado.aciertos.empty());  // the plain document's
    const json::Valor aviso = a_json(buscado.avisos[0]);
    EXPECT_EQ(aviso.value("codigo", ""), "ruta_demasiado_larga") << aviso;
    const json::Valor parametros = aviso.value("parametros", json::Valor::object());
    EXPECT_EQ(parametros.value("lugar", ""), "datos") << aviso;
    EXPECT_EQ(parametros.value("ruta", ""), (honda / "inflados").string()) << aviso;
    // The roads that name the cause name the data directory's folder.
    const fs::path copia = e.raiz() / "copia.tolm";
    const Resultado copiado = cuerpo_copiar_fichero(*e.estado, id, copia.string());
    const Respuesta validado = cuerpo_validar(*e.estado, id);
    const Respuesta citado = cuerpo_referencia(*e.estado, id, "bibtex");
    for (const auto& [camino, r] : {std::pair{"copiar", &copiado}, std::pair{"validar", &validado},
                                    std::pair{"citar", &citado}}) {
      SCOPED_TRACE(camino);
      ASSERT_FALSE(r->has_value());
      EXPECT_EQ(r->error().parametro("lugar"), "datos") << r->error();
    }
    EXPECT_EQ(e.estado->biblioteca.con([](const Biblioteca& b) { return b.entradas.size(); }), 2u);
    // Nothing was inflated into the folder, and a plain document reads.
    EXPECT_TRUE(fs::is_empty(honda / "inflados"));
    EXPECT_TRUE(cuerpo_abrir(*e.estado, otra).has_value());
  }
}

// The bytes of a document to damage: the real manual when it lies beside the repository (copied at run time,
// never kept), and a generated document of two hundred units of text; each under its name.
std::vector<std::pair<std::string, std::string>> documentos_para_danar(Entorno& e) {
  std::vector<std::pair<std::string, std::string>> documentos;
  const fs::path manual = NERITH_MANUAL_REAL;
  if (fs::exists(manual)) documentos.emplace_back("the real manual", prueba::CarpetaPrueba::leer_todo(manual));
  auto opciones = documento_corto();
  opciones.units = 200;
  opciones.fragments_per_unit = 10;
  opciones.dims = 0;
  documentos.emplace_back("a generated document", prueba::CarpetaPrueba::leer_todo(e.generar(opciones, "generado.tolm")));
  return documentos;
}

// `bytes` wrapped in gzip, as a document downloaded so comes (made in the folder `carpeta`).
std::string envuelto_en_gzip(const fs::path& carpeta, const std::string& bytes) {
  const fs::path plano = carpeta / "para-envolver";
  prueba::escribir(plano, bytes);
  EXPECT_EQ(std::system(("gzip -n -f '" + plano.string() + "'").c_str()), 0);
  const fs::path envuelto = fs::path(plano) += ".gz";
  std::string envuelto_bytes = prueba::CarpetaPrueba::leer_todo(envuelto);
  fs::remove(envuelto);
  return envuelto_bytes;
}

// A document cut short (its first MiB, as a download that stopped, or its first half when it is smaller; a
// gzip-wrapped one at its wrapping's half) is refused as incomplete or damaged (`documento_danado`) when it is
// imported, never as no TOLM file, and so is the entry of a document whose file was cut after it was imported,
// on every road. One with 64 KiB overwritten (at a quarter, the middle or three quarters of it, or zeros from the
// middle of a page, which leave rows of NULLs that SQLite reads without a complaint) is refused alike when it is
// imported, storing nothing, where the import's reading of it (as the first opening of its entry would read it)
// meets the damage: handed to the running program by a later launch (queued, then imported by the page as a path
// kept in place) or dropped on it (a copy), never kept as an entry that never opens, nor told with SQLite's
// sentence as the cause.
TEST(FallosDeComandos, ADocumentCutShortOrDamagedIsToldAsSuchOnTheRoadsThatMeetIt) {
  Entorno prueba;
  for (const auto& [nombre, bytes] : documentos_para_danar(prueba)) {
    SCOPED_TRACE(nombre);
    // Plain, and gzip-wrapped (cut at the wrapping's half: the inflating stops where the download did).
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(gzip ? "gzip-wrapped, cut short" : "cut short");
      Entorno e;
      e.anadir(otro_documento(), "Otra.tolm");
      const fs::path ruta = e.raiz() / (gzip ? "Obra.tolm.gz" : "Obra.tolm");
      const std::string entero = gzip ? envuelto_en_gzip(e.raiz(), bytes) : bytes;
      const std::size_t cortado = gzip ? entero.size() / 2 : std::min<std::size_t>(1u << 20, entero.size() / 2);
      prueba::escribir(ruta, entero.substr(0, cortado));
      const ResultadoImportacion importada = importar_documento(*e.estado, ruta, "Obra", false);
      EXPECT_FALSE(importada.ok);
      EXPECT_EQ(importada.codigo, "documento_danado") << importada.error.value_or("");
      // Imported whole, then cut in place.
      prueba::escribir(ruta, entero);
      const ResultadoImportacion hecha = importar_documento(*e.estado, ruta, "Obra", false);
      ASSERT_TRUE(hecha.ok && hecha.entrada) << hecha.error.value_or("");
      prueba::escribir(ruta, entero.substr(0, cortado));
      comprobar_caminos(e, hecha.entrada->id, ruta, codigo::documento_danado, codigo::documento_danado);
    }
    // 64 KiB overwritten: with 0xA5 bytes at a quarter, the middle and three quarters of the file (pages SQLite
    // finds damaged), and with zeros from 2 KiB into the page at the middle, whose first half (its header and the
    // places of its rows) is left whole, so that its rows read as NULLs in columns the schema declares NOT NULL.
    struct Sobrescrito {
      char byte;
      std::size_t desde;
    };
    constexpr std::size_t kPagina = 4096;  // the page size of both documents
    const Sobrescrito sobrescritos[] = {{'\xA5', bytes.size() / 4},
                                        {'\xA5', bytes.size() / 4 * 2},
                                        {'\xA5', bytes.size() / 4 * 3},
                                        {'\0', bytes.size() / 2 / kPagina * kPagina + kPagina / 2}};
    for (const Sobrescrito& s : sobrescritos) {
      SCOPED_TRACE(fmt::format("64 KiB of {:#04x} from byte {}", static_cast<unsigned char>(s.byte), s.desde));
      std::string danado = bytes;
      std::fill_n(danado.begin() + static_cast<std::ptrdiff_t>(s.desde), 65536, s.byte);
      Entorno e;
      e.anadir(otro_documento(), "Otra.tolm");
      const auto entradas = [&] { return e.estado->biblioteca.con([](const Biblioteca& b) { return b.entradas.size(); }); };
      const fs::path ruta = e.raiz() / "Obra.tolm";
      prueba::escribir(ruta, danado);
      // A later launch hands it over: queued, then taken and imported by the page.
      ASSERT_EQ(encolar_rutas(*e.estado, std::vector<std::string>{ruta.string()}), 1u);
      const Resultado pendientes = cuerpo_ficheros_pendientes(*e.estado);
      ASSERT_TRUE(pendientes.has_value()) << pendientes.error();
      ASSERT_EQ(pendientes->size(), 1u);
      const json::Valor respuesta = importar_por_comando(e, pendientes->at(0).get<std::string>());
      EXPECT_EQ(respuesta.value("ok", true), false) << respuesta;
      EXPECT_EQ(respuesta.value("codigo", ""), "documento_danado") << respuesta;
      // Dropped on the window: the same, and no copy is left.
      const ResultadoImportacion copiada = importar_documento(*e.estado, ruta, "Obra", true);
      EXPECT_FALSE(copiada.ok);
      EXPECT_EQ(copiada.codigo, "documento_danado") << copiada.error.value_or("");
      EXPECT_TRUE(fs::is_empty(e.raiz() / "ficheros"));
      EXPECT_EQ(entradas(), 1u);

      // An entry of those bytes all the same (made before the import refused such a document): each road that
      // meets the damage (opening it, its text, a search of it) says so.
      prueba::escribir(ruta, bytes);
      const ResultadoImportacion hecha = importar_documento(*e.estado, ruta, "Obra", false);
      ASSERT_TRUE(hecha.ok && hecha.entrada) << hecha.error.value_or("");
      prueba::escribir(ruta, danado);
      const std::string id = Entorno::sha256_de(ruta);
      e.estado->biblioteca.con([&](Biblioteca& b) {
        b.entradas.front().id = id;
        b.entradas.front().fichero = std::nullopt;
      });
      const Resultado abierto = cuerpo_abrir(*e.estado, id);
      ASSERT_FALSE(abierto.has_value()) << "it opened";
      EXPECT_EQ(abierto.error().codigo, codigo::documento_danado) << abierto.error();
      const Respuesta fragmentos = cuerpo_fragmentos(*e.estado, id, std::nullopt);
      ASSERT_FALSE(fragmentos.has_value()) << "its whole text read";
      EXPECT_EQ(fragmentos.error().codigo, codigo::documento_danado) << fragmentos.error();
      const ResultadoBusqueda buscado =
          cuerpo_buscar(*e.estado, PeticionBusqueda{id, "de", "lexica", std::nullopt, "es"});
      for (const Aviso& aviso : buscado.avisos) EXPECT_EQ(aviso.codigo, "documento_danado") << aviso.motivo;
    }
  }
}

// A document on a disk that fails to read it past its first page (a small disk of the test's own, cut short
// under the file system): SQLite takes such a read for a damaged database, but every road says the disk
// failed, never that the file is no TOLM document or an invalid one.
TEST(FallosDeComandos, ADiskThatFailsIsToldOnEveryRoad) {
  Entorno e;
  const fs::path fuente = e.generar(documento_corto(), "fuente.tolm");
  // Made before any thread starts: a process with threads cannot take a mount namespace of its own.
  auto disco = tolm::format::testing::FailingDisk::make(fuente);
  if (!disco) GTEST_SKIP() << "no disk that fails can be made here: " << disco.error();
  e.anadir(otro_documento(), "Otra.tolm");
  const std::string id = e.anadir_fichero(disco->file());
  auto fallando = disco->fail_past(4096);
  if (!fallando) GTEST_SKIP() << fallando.error();
  comprobar_caminos(e, id, disco->file(), codigo::entrada_salida, codigo::entrada_salida);
}

// A full disk, where the test may mount a small file system of its own (in a mount namespace of this
// process's): each save that fills it says so, with the file it concerns.
TEST(FallosDeComandos, AFullDiskIsSaidWithTheFileItConcerns) {
  Entorno e;
  const fs::path lleno = e.raiz() / "lleno";
  fs::create_directories(lleno);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", lleno.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here (no mount namespace): the full disk is not tried";
  }
  const std::string id = e.anadir(documento_corto(), "Obra.tolm");
  const std::vector<std::uint8_t> mucho(1 << 20, 'x');
  const RutaFallida casos[] = {
      {"bytes the page made",
       [&](Entorno&, const std::string&) { return cuerpo_escribir_fichero((lleno / "grande.bin").string(), mucho); },
       codigo::sin_espacio,
       {{"accion", "guardar"}, {"ruta", (lleno / "grande.bin").string()}},
       "No space left on device (os error 28)"},
      {"a copy of the document",
       [&](Entorno& en, const std::string& doc) {
         return cuerpo_copiar_fichero(*en.estado, doc, (lleno / "copia.tolm").string());
       },
       codigo::sin_espacio,
       {{"accion", "guardar"}, {"ruta", (lleno / "copia.tolm").string()}},
       "No space left on device (os error 28)"},
  };
  for (const RutaFallida& c : casos) comprobar_fallo(c, c.llamar(e, id));
  ::umount(lleno.c_str());
}

}  // namespace
}  // namespace nerith
