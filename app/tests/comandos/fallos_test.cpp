// The failure roads of the command bodies, each condition made real (a model not downloaded, an engine that
// does not exist, a file replaced on disk, a full disk, a closed port, a refusing service, a key store that
// fails), and what each body answers: the code set where the failure happened and the parameters that say what
// it concerns, which the page words in the window's language, and the text kept for logs.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comandos/anotaciones.h"
#include "comandos/apoyo.h"
#include "comandos/clave.h"
#include "comandos/revectorizar.h"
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
