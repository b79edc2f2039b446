// The library survives a crash at any step of any of its writes: each write of the table below runs in a
// child process that ends at one of its named steps (`vigilar_pasos`), once for every step it passes; then
// the core starts again over that data directory, as the program does, and the library must be whole.
#include "nucleo/diario.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ia/revectorizar.h"
#include "nucleo/anotaciones.h"
#include "nucleo/apoyo.h"
#include "nucleo/entradas.h"
#include "nucleo/ficheros.h"
#include "nucleo/importar.h"
#include "nucleo/preparar.h"
#include "nucleo/raiz_prueba.h"
#include "nucleo/recepciones.h"

// A namespace of its own: the test files are compiled together.
namespace nerith::caidas {
namespace {

namespace fs = std::filesystem;

// The steps a run passed, or the step at which the child ends (counted from 0, -1 for none).
std::vector<std::string> pasos_dados;
int parar_en = -1;

void anotar_paso(std::string_view paso) { pasos_dados.emplace_back(paso); }
void parar_en_paso(std::string_view) {
  if (static_cast<int>(pasos_dados.size()) == parar_en) ::_exit(0);
  pasos_dados.emplace_back();
}

tolm::docgen::Options documento(std::uint64_t semilla) {
  tolm::docgen::Options o;
  o.units = 3;
  o.fragments_per_unit = 2;
  o.images = false;
  o.dims = 0;
  o.seed = semilla;
  return o;
}

// The notes the page would save for a work.
std::string notas_de(const Entrada& e) {
  return R"([{"type":"Annotation","target":{"source":"tolm:sha256-)" + e.source_sha256 + R"("}}])";
}

// A data directory with two documents, each with its notes: "Guardada.tolm", stored in "ficheros" (its
// first copy gone), and "Obra.tolm", kept in a folder of its own; and a third file ready to be imported.
struct Biblio {
  explicit Biblio(const fs::path& carpeta)
      : raiz(carpeta / "datos"), obras(carpeta / "obras"), estado(preparar_estado(raiz, {}, {}).value()) {
    fs::create_directories(obras);
    const auto generar = [](const fs::path& ruta, std::uint64_t semilla) {
      EXPECT_TRUE(tolm::docgen::write_document(documento(semilla), ruta));
    };
    generar(carpeta / "Guardada.tolm", 1);
    generar(obras / "Obra.tolm", 2);
    generar(obras / "Nueva.tolm", 3);
    EXPECT_TRUE(importar_documento(*estado, carpeta / "Guardada.tolm", "Guardada.tolm", true).ok);
    fs::remove(carpeta / "Guardada.tolm");
    EXPECT_TRUE(importar_documento(*estado, obras / "Obra.tolm", "Obra.tolm", false).ok);
    for (const Entrada& e : estado->biblioteca.copia().entradas) {
      EXPECT_TRUE(guardar_anotaciones(*estado, e.id, notas_de(e)));
      ids[e.nombre] = e.id;
    }
    estado->pruebas.poner(true);
  }

  fs::path raiz;
  fs::path obras;
  std::shared_ptr<Estado> estado;
  std::map<std::string, std::string> ids;  // by name
};

struct Escritura {
  const char* nombre;
  std::function<void(Biblio&)> hacer;
};

void PrintTo(const Escritura& e, std::ostream* os) { *os << e.nombre; }

void revectorizar(Biblio& b, const char* nombre, DestinoRevectorizado destino) {
  const auto r = revectorizar_documento(*b.estado, b.ids.at(nombre), "prueba", 8, destino,
                                        [](std::string_view, std::size_t, std::size_t) {});
  EXPECT_TRUE(r) << r.error().mensaje;
}

const Escritura kEscrituras[] = {
    {"import kept in place",
     [](Biblio& b) { EXPECT_TRUE(importar_documento(*b.estado, b.obras / "Nueva.tolm", "Nueva.tolm", false).ok); }},
    {"import as a stored copy",
     [](Biblio& b) { EXPECT_TRUE(importar_documento(*b.estado, b.obras / "Nueva.tolm", "Nueva.tolm", true).ok); }},
    {"drop",
     [](Biblio& b) {
       auto recepcion = recepcion_nueva(*b.estado);
       ASSERT_TRUE(recepcion);
       ASSERT_TRUE(recepcion_escribir(*recepcion, prueba::leer(b.obras / "Nueva.tolm")));
       EXPECT_TRUE(recepcion_importar(*b.estado, *recepcion, "Soltada.tolm").ok);
     }},
    {"re-vectorise a stored copy in place", [](Biblio& b) { revectorizar(b, "Guardada.tolm", DestinoRevectorizado::fichero); }},
    {"re-vectorise a stored copy to a copy", [](Biblio& b) { revectorizar(b, "Guardada.tolm", DestinoRevectorizado::copia); }},
    {"re-vectorise a kept file in place", [](Biblio& b) { revectorizar(b, "Obra.tolm", DestinoRevectorizado::fichero); }},
    {"re-vectorise a kept file to a copy", [](Biblio& b) { revectorizar(b, "Obra.tolm", DestinoRevectorizado::copia); }},
    {"remove a stored copy", [](Biblio& b) { EXPECT_TRUE(quitar_documento(*b.estado, b.ids.at("Guardada.tolm"))); }},
    {"remove a kept file", [](Biblio& b) { EXPECT_TRUE(quitar_documento(*b.estado, b.ids.at("Obra.tolm"))); }},
    {"save notes",
     [](Biblio& b) {
       EXPECT_TRUE(guardar_anotaciones(*b.estado, b.ids.at("Guardada.tolm"), R"([{"type":"Annotation"}])"));
     }},
};

// What must hold of the data directory after the core started again over it.
void comprobar(const Biblio& antes, const fs::path& carpeta) {
  const fs::path raiz = carpeta / "datos";
  auto estado = preparar_estado(raiz, {}, {});
  ASSERT_TRUE(estado);
  // The clean-up the start-up runs on a thread of its own, here to its end.
  limpiar_temporales(carpetas_de_temporales((*estado)->biblioteca.copia()));
  const Biblioteca b = (*estado)->biblioteca.copia();
  std::set<std::string> ids;
  std::set<fs::path> nombrados;
  for (const Entrada& e : b.entradas) {
    SCOPED_TRACE(e.nombre);
    EXPECT_TRUE(ids.insert(e.id).second) << "two entries with the id " << e.id;
    const auto abierto = obtener_documento(**estado, e.id);
    EXPECT_TRUE(abierto) << abierto.error().mensaje;
    if (e.ruta) {
      EXPECT_EQ(prueba::CarpetaPrueba::sha256_de(*e.ruta), e.id) << "the entry's id is not its file's";
    }
    const auto notas = leer_anotaciones(**estado, e.id);
    ASSERT_TRUE(notas);
    // The two documents that had notes keep them (the save of the table may have replaced one's whole).
    if (antes.ids.contains(e.nombre)) {
      EXPECT_TRUE(*notas == notas_de(e) || *notas == R"([{"type":"Annotation"}])") << notas->value_or("(none)");
    }
    nombrados.insert(*ruta_documento(b, e));
    nombrados.insert(b.raiz / "ficheros" / (e.id + ".tolma.json"));
  }
  for (const auto& f : fs::directory_iterator(raiz / "ficheros")) {
    EXPECT_TRUE(nombrados.contains(f.path())) << "nothing names " << f.path();
  }
  for (const auto& f : fs::recursive_directory_iterator(carpeta)) {
    EXPECT_FALSE(es_nombre_temporal(f.path().filename().native())) << "a temporary file is left: " << f.path();
  }
  EXPECT_TRUE(!fs::exists(raiz / kCarpetaEnCurso) || fs::is_empty(raiz / kCarpetaEnCurso))
      << "a write is left unfinished";
}

class Caida : public ::testing::TestWithParam<Escritura> {};

TEST_P(Caida, TheLibraryIsWholeAfterACrashAtAnyStep) {
  // The steps the write passes, from a run to its end.
  std::size_t pasos = 0;
  {
    prueba::Raiz carpeta;
    Biblio b(carpeta.ruta());
    pasos_dados.clear();
    vigilar_pasos(anotar_paso);
    GetParam().hacer(b);
    vigilar_pasos(nullptr);
    pasos = pasos_dados.size();
    std::string lista;
    for (const auto& p : pasos_dados) lista += p + " ";
    RecordProperty("pasos", lista);
    ASSERT_GT(pasos, 0u);
    comprobar(b, carpeta.ruta());
  }
  for (std::size_t paso = 0; paso < pasos; ++paso) {
    SCOPED_TRACE("ended at step " + std::to_string(paso));
    prueba::Raiz carpeta;
    Biblio b(carpeta.ruta());
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      ::alarm(60);
      pasos_dados.clear();
      parar_en = static_cast<int>(paso);
      vigilar_pasos(parar_en_paso);
      GetParam().hacer(b);
      ::_exit(3);  // the step was never reached
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "the child did not end at its step: " << estado;
    comprobar(b, carpeta.ruta());
  }
}

// Writes of every road running at once on a few documents (imports of the same files kept and stored,
// removals, re-vectorisings in place and to a copy): the library never lists two entries with one id, every
// entry opens with its notes, and nothing in "ficheros" is left unnamed.
TEST(CaidaConcurrencia, WritesOfEveryRoadAtOnceNeverShareAnId) {
  prueba::Raiz carpeta;
  Biblio b(carpeta.ruta());
  const auto azar_de = [](unsigned semilla) { return [estado = semilla]() mutable { return estado = estado * 1103515245u + 12345u; }; };
  std::vector<std::thread> hilos;
  for (unsigned hilo = 0; hilo < 6; ++hilo) {
    hilos.emplace_back([&, hilo] {
      auto azar = azar_de(hilo + 1);
      for (int vuelta = 0; vuelta < 16; ++vuelta) {
        const auto entradas = b.estado->biblioteca.copia().entradas;
        const std::string id = entradas.empty() ? std::string() : entradas[(azar() >> 8) % entradas.size()].id;
        const auto nada = [](std::string_view, std::size_t, std::size_t) {};
        const auto destino = (azar() >> 8) % 2 == 0 ? DestinoRevectorizado::fichero : DestinoRevectorizado::copia;
        const std::uint64_t dims = 8u << ((azar() >> 8) % 3);
        switch ((azar() >> 8) % 8) {
          case 0: (void)importar_documento(*b.estado, b.obras / "Nueva.tolm", "Nueva.tolm", (azar() >> 8) % 2 == 0); break;
          // Kept in place only: an entry of that name has the notes beside it.
          case 1: (void)importar_documento(*b.estado, b.obras / "Obra.tolm", "Obra.tolm", false); break;
          case 2: (void)quitar_documento(*b.estado, id); break;
          default: (void)revectorizar_documento(*b.estado, id, "prueba", dims, destino, nada); break;
        }
      }
    });
  }
  for (auto& h : hilos) h.join();
  std::set<std::string> ids;
  for (const Entrada& e : b.estado->biblioteca.copia().entradas) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
  comprobar(b, carpeta.ruta());
}

INSTANTIATE_TEST_SUITE_P(Escrituras, Caida, ::testing::ValuesIn(kEscrituras),
                         [](const ::testing::TestParamInfo<Escritura>& info) {
                           std::string nombre;
                           for (const char c : std::string_view(info.param.nombre)) {
                             nombre += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return nombre;
                         });

}  // namespace
}  // namespace nerith::caidas
