#include "nucleo/inflados.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/estado.h"
#include "nucleo/ficheros.h"
#include "nucleo/preparar.h"
#include "tolm/format/validate.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace tf = tolm::format;

// A data directory with one gzip-wrapped document in the library.
struct ConGzip : prueba::RaizPrueba {
  ConGzip() : RaizPrueba("nerith-inflados-") {
    tolm::docgen::Options opciones;
    opciones.units = 30;
    const fs::path plano = generar(opciones, "obra.tolm");
    gz = raiz() / "obra.tolm.gz";
    EXPECT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + gz.string() + "'").c_str()), 0);
    fs::remove(plano);
    id = anadir_fichero(gz);
  }

  // The files of the images' folder.
  std::vector<fs::path> imagenes() const {
    std::vector<fs::path> hallados;
    std::error_code error;
    for (const auto& f : fs::directory_iterator(raiz() / kCarpetaInflados, error)) hallados.push_back(f.path());
    return hallados;
  }

  fs::path gz;
  std::string id;
};

unsigned permisos(const fs::path& ruta) {
  struct stat visto {};
  EXPECT_EQ(::stat(ruta.c_str(), &visto), 0);
  return visto.st_mode & 07777;
}

// One image per document, private to the user, named as the program's temporary files, shared by every
// road that opens the document while it is held, and gone with the last holder.
TEST(ImagenInflada, OneImageSharedByEveryRoadAndRemovedAtClose) {
  ConGzip e;
  auto abierto = obtener_documento(*e.estado, e.id);
  ASSERT_TRUE(abierto.has_value()) << abierto.error().mensaje;
  const auto imagenes = e.imagenes();
  ASSERT_EQ(imagenes.size(), 1u);
  EXPECT_TRUE(es_nombre_temporal(imagenes[0].filename().string())) << imagenes[0];
  EXPECT_EQ(permisos(imagenes[0]), 0600u);
  EXPECT_EQ(permisos(e.raiz() / kCarpetaInflados), 0700u);

  // Validation, a library search's own opening and import-like opening of the same file share it.
  const tf::ValidationReport informe = validar_fichero(*e.estado, e.gz);
  EXPECT_TRUE(informe.valid);
  ASSERT_EQ(informe.warnings.size(), 1u);
  EXPECT_EQ(informe.warnings[0].code, "E003");
  auto para_buscar = abrir_para_buscar(*e.estado, e.id);
  ASSERT_TRUE(para_buscar.has_value()) << para_buscar.error();
  EXPECT_TRUE(para_buscar->lector.gzip_wrapped());
  EXPECT_EQ(para_buscar->lector.source_path(), e.gz);
  auto de_fichero = abrir_fichero(*e.estado, e.gz, tf::default_open_limits());
  ASSERT_TRUE(de_fichero.has_value());
  EXPECT_EQ(de_fichero->imagen, para_buscar->imagen);
  EXPECT_EQ(e.imagenes(), imagenes);

  // Closed by every holder: the image goes.
  cerrar_documento(*e.estado, e.id);
  abierto->reset();
  para_buscar = std::unexpected(Fallo(codigo::sistema, ""));
  EXPECT_EQ(e.imagenes().size(), 1u);  // one holder is left
  de_fichero = std::unexpected(tf::FormatError(tf::FormatErrorKind::Io, ""));
  EXPECT_TRUE(e.imagenes().empty());
}

// Concurrent first askers on every road wait for one inflation and share its image.
TEST(ImagenInflada, ConcurrentRoadsInflateOnce) {
  ConGzip e;
  constexpr int kHilos = 8;
  std::vector<std::shared_ptr<ImagenInflada>> vistas(kHilos);
  std::vector<bool> bien(kHilos, false);
  std::atomic<int> listos{0};
  {
    std::vector<std::jthread> hilos;
    for (int i = 0; i < kHilos; ++i) {
      hilos.emplace_back([&, i] {
        ++listos;
        while (listos.load() < kHilos) std::this_thread::yield();
        auto imagen = imagen_inflada(*e.estado, e.gz);
        if (imagen && *imagen) vistas[i] = *imagen;
        // Each thread also walks one road that opens the document.
        switch (i % 3) {
          case 0: bien[i] = obtener_documento(*e.estado, e.id).has_value(); break;
          case 1: bien[i] = validar_fichero(*e.estado, e.gz).valid; break;
          default: bien[i] = abrir_para_buscar(*e.estado, e.id).has_value(); break;
        }
      });
    }
  }
  for (int i = 0; i < kHilos; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(vistas[i], nullptr);
    EXPECT_EQ(vistas[i], vistas[0]);
    EXPECT_TRUE(bien[i]);
  }
  EXPECT_EQ(e.imagenes().size(), 1u);
}

// A file rewritten since its image was made gets an image of its own; one that is no gzip gets none.
TEST(ImagenInflada, FollowsTheFileAndLeavesOtherFilesAlone) {
  ConGzip e;
  auto primera = imagen_inflada(*e.estado, e.gz);
  ASSERT_TRUE(primera && *primera);
  tolm::docgen::Options otras;
  otras.units = 12;
  const fs::path plano = e.generar(otras, "otra.tolm");
  ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + e.gz.string() + ".n' && mv '" + e.gz.string() +
                         ".n' '" + e.gz.string() + "'")
                            .c_str()),
            0);
  auto segunda = imagen_inflada(*e.estado, e.gz);
  ASSERT_TRUE(segunda && *segunda);
  EXPECT_NE(*segunda, *primera);
  EXPECT_EQ(e.imagenes().size(), 2u);

  auto llana = imagen_inflada(*e.estado, plano);
  ASSERT_TRUE(llana.has_value());
  EXPECT_EQ(*llana, nullptr);
  auto ninguna = imagen_inflada(*e.estado, e.raiz() / "no-esta.tolm.gz");
  ASSERT_TRUE(ninguna.has_value());
  EXPECT_EQ(*ninguna, nullptr);

  // A broken gzip file fails as opening it fails, and leaves no image behind.
  const fs::path rota = e.raiz() / "rota.tolm.gz";
  std::ofstream(rota, std::ios::binary) << std::string("\x1f\x8b\x08\x00\x01", 5);
  auto fallida = imagen_inflada(*e.estado, rota);
  ASSERT_FALSE(fallida.has_value());
  EXPECT_EQ(fallida.error().message(), tf::open_path(rota).error().message());
  EXPECT_EQ(fallida.error().message(), "I/O error: invalid gzip data: unexpected end of stream");
  EXPECT_EQ(e.imagenes().size(), 2u);
}

// An image a crash left behind is the start-up clean-up's to remove; one in use is never taken.
TEST(ImagenInflada, TheStartUpCleanUpRemovesWhatACrashLeft) {
  ConGzip e;
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    // The crash: the image is made, then the process ends without letting anything go.
    auto imagen = imagen_inflada(*e.estado, e.gz);
    ::_exit(imagen && *imagen ? 0 : 1);
  }
  int estado_hijo = 0;
  ASSERT_EQ(::waitpid(hijo, &estado_hijo, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado_hijo) && WEXITSTATUS(estado_hijo) == 0);
  const auto restos = e.imagenes();
  ASSERT_EQ(restos.size(), 1u);

  auto en_uso = imagen_inflada(*e.estado, e.gz);
  ASSERT_TRUE(en_uso && *en_uso);
  ASSERT_EQ(e.imagenes().size(), 2u);
  const auto quitados = limpiar_temporales(carpetas_de_temporales(e.estado->biblioteca.copia()));
  EXPECT_EQ(quitados, restos);
  EXPECT_EQ(e.imagenes(), std::vector<fs::path>{(*en_uso)->fichero().image});
  // The image left in use still reads.
  auto lector = tf::open_inflated((*en_uso)->fichero(), tf::default_open_limits());
  EXPECT_TRUE(lector.has_value());
}

}  // namespace
}  // namespace nerith
