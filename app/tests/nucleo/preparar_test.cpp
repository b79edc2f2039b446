#include "nucleo/preparar.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/biblioteca_json.h"
#include "nucleo/ficheros.h"
#include "nucleo/inflados.h"
#include "nucleo/raiz_prueba.h"
#include "nucleo/temporales_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::Raiz;

LeerClave sin_clave() {
  return [] { return std::optional<std::string>(); };
}

// Sets environment variables for one test and puts the old values back.
class Entorno {
 public:
  void poner(const char* nombre, const char* valor) {
    const char* antes = std::getenv(nombre);
    previos_.push_back({nombre, antes ? std::optional<std::string>(antes) : std::nullopt});
    if (valor) ::setenv(nombre, valor, 1);
    else ::unsetenv(nombre);
  }
  ~Entorno() {
    for (auto it = previos_.rbegin(); it != previos_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> previos_;
};

TEST(FiltrarArgumentos, KeepsDocumentNamesAsGivenInOrder) {
  struct Caso {
    std::vector<std::string> argumentos;
    std::vector<std::string> esperados;
  };
  const std::vector<Caso> casos = {
      {{"/bin/nerith-tolm"}, {}},
      {{"/usr/bin/lector.tolm"}, {}},  // the program's own path never counts
      {{"p", "a.TOLM", "b.Tolm.Gz", "c.tolm.zip", "d.tolm"}, {"a.TOLM", "b.Tolm.Gz", "d.tolm"}},
      {{"p", ".tolm"}, {".tolm"}},
      {{"p", "--help", "-x.tolm", "--display=:9"}, {"-x.tolm"}},
      {{"p", "rel/Ä.TOLM", "x.tolm.GZ"}, {"rel/Ä.TOLM", "x.tolm.GZ"}},
      {{"p", "a.tolm", "a.tolm"}, {"a.tolm", "a.tolm"}},
      {{"p", "\xff.TOLM", "tolm", "a.tolmgz"}, {"\xff.TOLM"}},
      {{"p", "ÉTUDE.TOLM.GZ"}, {"ÉTUDE.TOLM.GZ"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos.back());
    EXPECT_EQ(filtrar_argumentos(c.argumentos), c.esperados);
  }
  EXPECT_TRUE(filtrar_argumentos({}).empty());
}

TEST(PrepararEstado, AFirstStartMakesTheFoldersAndAnEmptyLibrary) {
  Raiz raiz;
  const fs::path datos = raiz.ruta() / "xdg" / "org.example";
  const std::vector<std::string> argumentos = {"prog", "uno.tolm", "nada.txt", "Dos.TOLM.GZ"};
  auto estado = preparar_estado(datos, sin_clave(), argumentos);
  ASSERT_TRUE(estado.has_value()) << estado.error();
  const Estado& e = **estado;
  EXPECT_EQ(e.raiz, datos);
  EXPECT_TRUE(fs::is_directory(datos / "ficheros"));
  EXPECT_TRUE(fs::is_directory(datos / "anotaciones"));
  EXPECT_FALSE(fs::exists(datos / "biblioteca.json"));  // nothing is written at start-up
  const Biblioteca b = e.biblioteca.copia();
  EXPECT_EQ(b.raiz, datos);
  EXPECT_TRUE(b.entradas.empty() && b.colecciones.empty());
  EXPECT_EQ(e.pendientes.copia(), (std::vector<std::string>{"uno.tolm", "Dos.TOLM.GZ"}));
  EXPECT_EQ(e.clave.copia(), std::nullopt);
  EXPECT_FALSE(e.clave_en_llavero.copia());
  EXPECT_FALSE(e.pruebas.copia());
  EXPECT_TRUE(e.documentos_abiertos.copia().empty());
  EXPECT_EQ(e.gestor.copia(), nullptr);
}

TEST(PrepararEstado, TheDebrisOfACrashGoesAndFilesInUseStay) {
  Raiz raiz;
  const fs::path datos = raiz.ruta() / "datos";
  const fs::path obras = raiz.ruta() / "obras";
  fs::create_directories(datos / "ficheros");
  fs::create_directories(datos / "anotaciones");
  fs::create_directories(obras);
  Entrada e;
  e.id = std::string(64, 'a');
  e.anadido = "t";
  e.ruta = (obras / "Libro.tolm").string();
  prueba::escribir(datos / "biblioteca.json", texto_entradas({e}));
  // One of every form the program names its temporary files with, in each folder the clean-up looks in, and
  // files of the user's, some shaped like temporary names of earlier versions: none is the program's to remove.
  const fs::path ajenas[] = {datos / "ficheros", datos / "anotaciones", obras};
  std::vector<fs::path> restos;
  for (const fs::path& carpeta : {datos, datos / "ficheros", datos / "anotaciones", obras}) {
    for (const std::string& guia : prueba::kGuiasTemporales) {
      restos.push_back(carpeta / nombre_temporal(guia, 255));
      prueba::escribir(restos.back(), "resto");
    }
  }
  for (const fs::path& carpeta : ajenas) {
    for (const char* nombre : prueba::kNombresDeUsuario) prueba::escribir(carpeta / nombre, "del usuario");
  }
  auto en_uso = FicheroTemporal::crear(obras, "Libro.tolm");
  ASSERT_TRUE(en_uso.has_value()) << en_uso.error();

  auto estado = preparar_estado(datos, sin_clave(), std::vector<std::string>{});
  ASSERT_TRUE(estado.has_value());
  EXPECT_EQ(carpetas_de_temporales((*estado)->biblioteca.copia()),
            (std::vector<fs::path>{datos, datos / "ficheros", datos / "anotaciones", datos / "inflados", datos / "en_curso",
                                   obras}));
  // The clean-up runs apart from the start: wait for it, a bounded time.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::any_of(std::begin(restos), std::end(restos), [](const fs::path& r) { return fs::exists(r); }) &&
         std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& r : restos) EXPECT_FALSE(fs::exists(r)) << r;
  EXPECT_TRUE(fs::exists(en_uso->ruta()));
  for (const fs::path& carpeta : ajenas) {
    for (const char* nombre : prueba::kNombresDeUsuario) {
      EXPECT_EQ(prueba::leer(carpeta / nombre), "del usuario") << carpeta / nombre;
    }
  }
}

// A symbolic link in place of the images' folder is never followed: the clean-up leaves what lies where it
// leads, while it goes on through the folders after it.
TEST(PrepararEstado, TheCleanUpNeverFollowsALinkInPlaceOfTheImagesFolder) {
  Raiz raiz;
  const fs::path datos = raiz.ruta() / "datos";
  const fs::path obras = raiz.ruta() / "obras";
  const fs::path ajena = raiz.ruta() / "ajena";
  fs::create_directories(datos);
  fs::create_directories(obras);
  fs::create_directories(ajena);
  fs::create_directory_symlink(ajena, datos / "inflados");
  Entrada e;
  e.id = std::string(64, 'a');
  e.anadido = "t";
  e.ruta = (obras / "Libro.tolm").string();
  prueba::escribir(datos / "biblioteca.json", texto_entradas({e}));
  const fs::path ajeno = ajena / nombre_temporal(kGuiaInflado, 255);
  const fs::path resto = obras / nombre_temporal("Libro.tolm", 255);
  prueba::escribir(ajeno, "no es del programa");
  prueba::escribir(resto, "resto");

  auto estado = preparar_estado(datos, sin_clave(), std::vector<std::string>{});
  ASSERT_TRUE(estado.has_value());
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(resto) && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(resto));
  EXPECT_EQ(prueba::leer(ajeno), "no es del programa");
}

TEST(PrepararEstado, ReadsBothFilesInTheirOrder) {
  Raiz raiz;
  Entrada a;
  a.id = std::string(64, 'a');
  a.anadido = "t";
  Entrada b = a;
  b.id = std::string(64, 'b');
  prueba::escribir(raiz.ruta() / "biblioteca.json", texto_entradas({b, a}));
  prueba::escribir(raiz.ruta() / "colecciones.json", texto_colecciones({{"z", "Z", {}}, {"y", "Y", {"s"}}}));
  auto estado = preparar_estado(raiz.ruta(), sin_clave(), std::vector<std::string>{"prog"});
  ASSERT_TRUE(estado.has_value());
  const Biblioteca bib = (*estado)->biblioteca.copia();
  ASSERT_EQ(bib.entradas.size(), 2u);
  EXPECT_EQ(bib.entradas[0].id, b.id);
  ASSERT_EQ(bib.colecciones.size(), 2u);
  EXPECT_EQ(bib.colecciones[1].id, "y");
  EXPECT_TRUE((*estado)->pendientes.copia().empty());
}

TEST(PrepararEstado, AnUnreadableLibraryIsSetAsideAtOnceAndNeverOverwritten) {
  Raiz raiz;
  const std::string rota = "[{\"id\": \"a\", \"titulo\": ";  // cut short by a crash
  prueba::escribir(raiz.ruta() / "biblioteca.json", rota);
  auto estado = preparar_estado(raiz.ruta(), sin_clave(), std::vector<std::string>{});
  ASSERT_TRUE(estado.has_value());
  // Set aside before the page starts, so that it can tell the user where the file went.
  Biblioteca b = (*estado)->biblioteca.copia();
  EXPECT_TRUE(b.entradas.empty());
  EXPECT_FALSE(b.biblioteca_ilegible);
  ASSERT_EQ(b.apartados.size(), 1u);
  EXPECT_EQ(b.apartados[0].fichero, raiz.ruta() / "biblioteca.json");
  EXPECT_TRUE(b.apartados[0].apartado.filename().string().starts_with("biblioteca.json.ilegible-"));
  EXPECT_EQ(prueba::leer(b.apartados[0].apartado), rota);
  EXPECT_FALSE(fs::exists(raiz.ruta() / "biblioteca.json"));

  // The next save writes the list in memory and leaves the damaged file where it went.
  auto guardado = (*estado)->biblioteca.con([](Biblioteca& b) { return guardar_biblioteca(b); });
  ASSERT_TRUE(guardado.has_value()) << guardado.error();
  b = (*estado)->biblioteca.copia();
  ASSERT_EQ(b.apartados.size(), 1u);
  EXPECT_EQ(prueba::leer(b.apartados[0].apartado), rota);
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), "[]");
}

TEST(PrepararEstado, TheKeyIsTheStoredTextWhenThereIsOneAndAFailingStoreIsKept) {
  struct Caso {
    std::string caso;
    LeerClave leer;
    std::optional<std::string> clave;
    std::optional<std::string> fallo;  // kept for the key state to tell, with the code "llavero"
  };
  using Leida = std::expected<std::optional<std::string>, Fallo>;
  const std::vector<Caso> casos = {
      {"a key", [] { return std::optional<std::string>("AIza-clave"); }, "AIza-clave", std::nullopt},
      {"an empty key", [] { return std::optional<std::string>(""); }, std::nullopt, std::nullopt},
      {"no key", sin_clave(), std::nullopt, std::nullopt},
      {"a failing key store",
       []() -> Leida { return std::unexpected(Fallo(codigo::llavero, "llavero: no bus")); },
       std::nullopt, "llavero: no bus"},
      {"a throwing key store", []() -> Leida { throw std::runtime_error("sin D-Bus"); }, std::nullopt,
       "llavero: sin D-Bus"},
      {"no key store", LeerClave(), std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    Raiz raiz;
    auto estado = preparar_estado(raiz.ruta(), c.leer, std::vector<std::string>{});
    ASSERT_TRUE(estado.has_value());
    EXPECT_EQ((*estado)->clave.copia(), c.clave);
    EXPECT_EQ((*estado)->clave_en_llavero.copia(), c.clave.has_value());
    const std::optional<Fallo> fallo = (*estado)->fallo_llavero.copia();
    EXPECT_EQ(fallo.has_value(), c.fallo.has_value());
    if (fallo && c.fallo) {
      EXPECT_EQ(fallo->mensaje, *c.fallo);
      EXPECT_EQ(fallo->codigo, "llavero");
    }
  }
}

// The start-up clean-up outlives the start on a thread of its own; the program may end while it still matches
// names (under the sanitizers a freed pattern read here ends the child with an error).
TEST(PrepararEstadoDeathTest, TheProgramCanEndWhileTheCleanUpStillRuns) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Raiz raiz;
  for (int i = 0; i < 4000; ++i) prueba::escribir(raiz.ruta() / fmt::format("documento-{}.tolm", i), "");
  ASSERT_FALSE(es_nombre_temporal("documento.tolm"));  // the patterns exist before the child is forked
  EXPECT_EXIT(
      {
        auto estado = preparar_estado(raiz.ruta(), sin_clave(), std::vector<std::string>{});
        std::exit(estado.has_value() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PrepararEstado, OnlyTheDataDirectoryCanMakeItFail) {
  Raiz raiz;
  prueba::escribir(raiz.ruta() / "fichero", "");
  auto estado = preparar_estado(raiz.ruta() / "fichero" / "datos", sin_clave(), std::vector<std::string>{});
  ASSERT_FALSE(estado.has_value());
  EXPECT_NE(estado.error().find("(os error 20)"), std::string::npos) << estado.error();

  // Subfolders that cannot be made are not a failure.
  prueba::escribir(raiz.ruta() / "ficheros", "");
  auto con_fichero = preparar_estado(raiz.ruta(), sin_clave(), std::vector<std::string>{});
  EXPECT_TRUE(con_fichero.has_value());
  EXPECT_TRUE(fs::is_directory(raiz.ruta() / "anotaciones"));
}

TEST(DirectorioDatos, XdgDataHomeOrTheHomeFolder) {
  Entorno entorno;
  entorno.poner("XDG_DATA_HOME", "/xdg/datos");
  entorno.poner("HOME", "/home/ana");
  EXPECT_EQ(directorio_datos("org.app"), fs::path("/xdg/datos/org.app"));
  entorno.poner("XDG_DATA_HOME", "relativo");  // not absolute: ignored
  EXPECT_EQ(directorio_datos("org.app"), fs::path("/home/ana/.local/share/org.app"));
  entorno.poner("XDG_DATA_HOME", "");
  EXPECT_EQ(directorio_datos("org.app"), fs::path("/home/ana/.local/share/org.app"));
  entorno.poner("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(directorio_datos("org.app"), fs::path("/home/ana/.local/share/org.app"));
  entorno.poner("HOME", nullptr);  // the user database still knows the home
  auto desde_usuario = directorio_datos("org.app");
  ASSERT_TRUE(desde_usuario.has_value()) << desde_usuario.error();
  EXPECT_TRUE(desde_usuario->is_absolute());
  EXPECT_EQ(desde_usuario->filename(), "org.app");
}

TEST(EncolarRutas, QueuesTheDocumentsAfterWhatWaits) {
  Raiz raiz;
  auto estado = preparar_estado(raiz.ruta(), sin_clave(), std::vector<std::string>{"prog", "a.tolm"});
  ASSERT_TRUE(estado.has_value()) << estado.error();
  // Every path counts: none is taken for the program's own.
  const std::vector<std::string> rutas = {"/x/b.TOLM", "/x/c.pdf", "/x/d.tolm.gz", "/x/b.TOLM"};
  EXPECT_EQ(encolar_rutas(**estado, rutas), 3u);
  EXPECT_EQ(encolar_rutas(**estado, std::vector<std::string>{"/x/e.txt"}), 0u);
  EXPECT_EQ((*estado)->pendientes.copia(),
            (std::vector<std::string>{"a.tolm", "/x/b.TOLM", "/x/d.tolm.gz", "/x/b.TOLM"}));
}

TEST(NombreEnBus, TheIdentifierForTheUsualFolderElseOneOfItsOwnPerFolder) {
  Entorno entorno;
  entorno.poner("HOME", "/home/ana");
  EXPECT_EQ(nombre_en_bus("org.app.lector", "/home/ana/.local/share/org.app.lector"), "org.app.lector");
  EXPECT_EQ(nombre_en_bus("org.app.lector", "/home/ana/.local/share/./org.app.lector"), "org.app.lector");
  const std::string otro = nombre_en_bus("org.app.lector", "/tmp/prueba-1/org.app.lector");
  EXPECT_EQ(otro, nombre_en_bus("org.app.lector", "/tmp/prueba-1/org.app.lector")) << "the same folder, the same name";
  EXPECT_NE(otro, nombre_en_bus("org.app.lector", "/tmp/prueba-2/org.app.lector"));
  EXPECT_NE(otro, nombre_en_bus("org.app.lector", "/home/ana/.local/share/org.app.lector"));
  // A valid bus name: the identifier, then one element that begins with a letter and holds only hex digits.
  ASSERT_TRUE(otro.starts_with("org.app.lector.d")) << otro;
  const std::string cola = otro.substr(std::string("org.app.lector.d").size());
  EXPECT_EQ(cola.size(), 16u);
  EXPECT_EQ(cola.find_first_not_of("0123456789abcdef"), std::string::npos) << otro;
}

// The same folder reached through a link has the same name: a launch through a linked $XDG_DATA_HOME hands
// over to the copy already running over it.
TEST(NombreEnBus, TheSameFolderThroughALinkHasTheSameName) {
  Raiz raiz;
  Entorno entorno;
  const fs::path casa = raiz.ruta() / "casa";
  fs::create_directories(casa / ".local" / "share" / "org.app.lector");
  fs::create_directories(raiz.ruta() / "datos" / "org.app.lector");
  fs::create_directory_symlink(raiz.ruta() / "datos", raiz.ruta() / "enlace");
  fs::create_directory_symlink(casa / ".local" / "share", raiz.ruta() / "compartido");
  entorno.poner("HOME", casa.c_str());
  const struct {
    fs::path una, otra;
  } casos[] = {
      {raiz.ruta() / "datos" / "org.app.lector", raiz.ruta() / "enlace" / "org.app.lector"},
      {raiz.ruta() / "datos" / "org.app.lector", raiz.ruta() / "enlace" / "." / "org.app.lector"},
      {raiz.ruta() / "datos" / "aun-no" / "org.app.lector", raiz.ruta() / "enlace" / "aun-no" / "org.app.lector"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.otra);
    EXPECT_EQ(nombre_en_bus("org.app.lector", c.una), nombre_en_bus("org.app.lector", c.otra));
  }
  EXPECT_EQ(nombre_en_bus("org.app.lector", raiz.ruta() / "compartido" / "org.app.lector"), "org.app.lector");
}

// Whether another process can take the lock of `carpeta` now (the system's flock tool, never waiting).
bool otro_proceso_la_toma(const fs::path& carpeta) {
  return std::system(fmt::format("flock -n '{}' true", carpeta.string()).c_str()) == 0;
}

TEST(ReservarCarpetaDatos, OneCopyPerDataFolderAndTheRefusedOneWritesNothing) {
  Raiz raiz;
  const fs::path datos = raiz.ruta() / "xdg" / "org.example";
  auto primera = reservar_carpeta_datos(datos);
  ASSERT_TRUE(primera.has_value()) << primera.error();
  EXPECT_TRUE(fs::is_directory(datos)) << "made with its parents";
  auto estado = preparar_estado(datos, sin_clave(), std::vector<std::string>{});
  ASSERT_TRUE(estado.has_value()) << estado.error();
  const auto antes = prueba::nombres(datos);

  // Another copy, in this process or in another, is refused while the first holds it.
  auto segunda = reservar_carpeta_datos(datos);
  ASSERT_FALSE(segunda.has_value());
  EXPECT_EQ(segunda.error(), fmt::format("el programa ya se está ejecutando con la carpeta de datos {}: sigue en su "
                                         "ventana (esta copia se cierra sin escribir nada)",
                                         datos.string()));
  EXPECT_FALSE(otro_proceso_la_toma(datos));
  EXPECT_EQ(prueba::nombres(datos), antes) << "the refused copy wrote something";

  // A process the holder starts does not inherit the lock: once the holder lets it go it is free.
  ASSERT_EQ(std::system("sleep 2 &"), 0);
  primera->cerrar();
  EXPECT_TRUE(otro_proceso_la_toma(datos));
  auto de_nuevo = reservar_carpeta_datos(datos);
  EXPECT_TRUE(de_nuevo.has_value()) << de_nuevo.error();
}

}  // namespace
}  // namespace nerith
