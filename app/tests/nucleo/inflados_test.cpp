#include "nucleo/inflados.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/apoyo.h"
#include "nucleo/estado.h"
#include "nucleo/ficheros.h"
#include "nucleo/importar.h"
#include "nucleo/para_buscar.h"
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
  const auto informe = validar_fichero(*e.estado, e.gz);
  ASSERT_TRUE(informe.has_value()) << informe.error().mensaje;
  EXPECT_TRUE(informe->informe.valid);
  ASSERT_EQ(informe->informe.warnings.size(), 1u);
  EXPECT_EQ(informe->informe.warnings[0].code, "E003");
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
  de_fichero = std::unexpected(FalloFichero{tf::FormatError(tf::FormatErrorKind::Io, ""), std::nullopt});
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
          case 1: {
            const auto informe = validar_fichero(*e.estado, e.gz);
            bien[i] = informe && informe->informe.valid;
            break;
          }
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
  EXPECT_EQ(fallida.error().error.message(), tf::open_path(rota).error().message());
  EXPECT_EQ(fallida.error().error.message(), "I/O error: invalid gzip data: unexpected end of stream");
  EXPECT_FALSE(fallida.error().propio);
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

// Whatever stands where the images' folder should be and is not a folder of its own is refused, on every road
// that opens the document, and nothing is written through it: a link's target keeps its mode and gets no
// image. A folder made with other rights becomes private.
TEST(ImagenInflada, TheFolderIsNeverReachedThroughALink) {
  struct Caso {
    const char* nombre;
    Codigo codigo;
  };
  const Caso casos[] = {
      {"enlace a una carpeta", codigo::enlace_simbolico},
      {"enlace roto", codigo::enlace_simbolico},
      {"fichero", codigo::no_es_carpeta},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ConGzip e;
    const fs::path carpeta = e.raiz() / kCarpetaInflados;
    const fs::path destino = e.raiz() / "ajena";
    fs::create_directory(destino);
    fs::permissions(destino, fs::perms(0755));
    if (std::string_view(caso.nombre) == "enlace a una carpeta") fs::create_directory_symlink(destino, carpeta);
    if (std::string_view(caso.nombre) == "enlace roto") fs::create_directory_symlink(e.raiz() / "no-esta", carpeta);
    if (std::string_view(caso.nombre) == "fichero") std::ofstream(carpeta) << "x";

    auto abierto = obtener_documento(*e.estado, e.id);
    ASSERT_FALSE(abierto.has_value());
    EXPECT_EQ(abierto.error().codigo, caso.codigo);
    auto imagen = imagen_inflada(*e.estado, e.gz);
    ASSERT_FALSE(imagen.has_value());
    ASSERT_TRUE(imagen.error().propio.has_value());
    EXPECT_EQ(imagen.error().propio->codigo, caso.codigo);
    if (caso.codigo == codigo::enlace_simbolico) {
      EXPECT_NE(imagen.error().propio->mensaje.find("es un enlace simbólico"), std::string::npos)
          << imagen.error().propio->mensaje;
    }
    // Validation cannot be made: it says so, and calls the document nothing.
    const auto informe = validar_fichero(*e.estado, e.gz);
    ASSERT_FALSE(informe.has_value());
    EXPECT_EQ(informe.error().codigo, caso.codigo);
    EXPECT_EQ(permisos(destino), 0755u);
    EXPECT_TRUE(fs::is_empty(destino));
  }

  // A folder of its own, made open to others (by hand, by an older version), is made private again.
  ConGzip e;
  fs::create_directory(e.raiz() / kCarpetaInflados);
  fs::permissions(e.raiz() / kCarpetaInflados, fs::perms(0755));
  ASSERT_TRUE(obtener_documento(*e.estado, e.id).has_value());
  EXPECT_EQ(permisos(e.raiz() / kCarpetaInflados), 0700u);
}

// A normal exit removes the images this process made, also those still held (which still read), and makes no
// other; the files of another process are left to their owner.
TEST(ImagenInflada, ANormalExitRemovesItsImages) {
  ConGzip e;
  auto abierto = obtener_documento(*e.estado, e.id);
  ASSERT_TRUE(abierto.has_value()) << abierto.error().mensaje;
  ASSERT_EQ(e.imagenes().size(), 1u);
  const fs::path ajena = e.raiz() / kCarpetaInflados / ".inflado.nerith-tmp-1-0-abc";
  std::ofstream(ajena) << "x";

  cerrar_imagenes(*e.estado);
  EXPECT_EQ(e.imagenes(), std::vector<fs::path>{ajena});
  auto fragmentos = (*abierto)->con_lector([](const tf::Reader& r) { return tf::read_fragments(r); });
  EXPECT_TRUE(fragmentos.has_value());

  EXPECT_TRUE(e.estado->inflados.con([](Inflados& i) { return i.cerradas; }));
  cerrar_documento(*e.estado, e.id);
  abierto->reset();
  auto tarde = imagen_inflada(*e.estado, e.gz);
  EXPECT_FALSE(tarde.has_value());
  EXPECT_EQ(e.imagenes(), std::vector<fs::path>{ajena});
}

// The gzip of the file `plano` with `relleno` bytes of stored name in its header, so that two documents can be
// wrapped into files of the same size.
std::string envolver(const fs::path& plano, std::size_t relleno) {
  const std::string datos = prueba::CarpetaPrueba::leer_todo(plano);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string nombre(relleno, 'n');
  gz_header cabecera{};
  cabecera.name = relleno ? reinterpret_cast<Bytef*>(nombre.data()) : Z_NULL;
  EXPECT_EQ(deflateSetHeader(&z, &cabecera), Z_OK);
  std::string salida(deflateBound(&z, datos.size()) + relleno + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  salida.resize(z.total_out);
  deflateEnd(&z);
  return salida;
}

// A gzip-wrapped document rewritten where it stands with the same size and modification time is noticed by
// every road: images go by the same identity as the documents kept for library searches, which refuse the
// new bytes under the old entry; imported again, the entry reads them.
TEST(ImagenInflada, AFileRewrittenInPlaceIsInflatedAgain) {
  ConGzip e;
  tolm::docgen::Options opciones;
  opciones.units = 24;
  opciones.seed = 7;
  const fs::path otro = e.generar(opciones, "otra.tolm");
  tolm::docgen::Options igual;
  igual.units = 30;
  const fs::path obra = e.generar(igual, "obra.tolm");
  // Both documents wrapped into files of exactly the same size, by the names their headers store.
  std::string uno = envolver(obra, 0);
  std::string dos = envolver(otro, 0);
  if (uno.size() > dos.size()) {
    dos = envolver(otro, uno.size() - dos.size() + 2);
    uno = envolver(obra, 2);
  } else {
    uno = envolver(obra, dos.size() - uno.size() + 2);
    dos = envolver(otro, 2);
  }
  ASSERT_EQ(uno.size(), dos.size());
  {
    std::ofstream(e.gz, std::ios::binary | std::ios::trunc) << uno;
  }
  // The library's entry is the file now there.
  e.estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
  e.id = e.anadir_fichero(e.gz);

  auto antes = lector_para_buscar(*e.estado, e.id);
  ASSERT_TRUE(antes.has_value()) << antes.error();
  EXPECT_EQ(antes->first->documento().unit_count, 30);
  struct stat visto {};
  ASSERT_EQ(::stat(e.gz.c_str(), &visto), 0);
  // Rewritten in place (the same inode), its modification time put back.
  {
    std::ofstream(e.gz, std::ios::binary | std::ios::trunc) << dos;
  }
  const timespec tiempos[2] = {visto.st_atim, visto.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, e.gz.c_str(), tiempos, 0), 0);
  struct stat despues {};
  ASSERT_EQ(::stat(e.gz.c_str(), &despues), 0);
  ASSERT_EQ(despues.st_ino, visto.st_ino);
  ASSERT_EQ(despues.st_size, visto.st_size);

  auto ahora = lector_para_buscar(*e.estado, e.id);
  ASSERT_FALSE(ahora.has_value());
  EXPECT_EQ(ahora.error().codigo, codigo::fichero_cambiado);
  const ResultadoImportacion otra_vez = importar_documento(*e.estado, e.gz, "obra.tolm.gz", false);
  ASSERT_TRUE(otra_vez.ok && otra_vez.entrada) << otra_vez.error.value_or("");
  ahora = lector_para_buscar(*e.estado, otra_vez.entrada->id);
  ASSERT_TRUE(ahora.has_value()) << ahora.error();
  EXPECT_EQ(ahora->first->documento().unit_count, 24);
  auto imagen = imagen_inflada(*e.estado, e.gz);
  ASSERT_TRUE(imagen && *imagen);
  auto lector = tf::open_inflated((*imagen)->fichero(), tf::default_open_limits());
  ASSERT_TRUE(lector.has_value());
  EXPECT_EQ(tf::read_document(*lector)->unit_count, 24);
}

// When the image cannot be written (a full disk; here a file size limit, which fails the write the same way)
// the check of a sound document cannot be made, and validation says so instead of calling it invalid;
// opening it says the same.
TEST(ImagenInflada, AnImageThatCannotBeWrittenIsNoFaultOfTheDocument) {
  ConGzip e;
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limite{64 << 10, 64 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limite) != 0) ::_exit(10);
    const auto informe = validar_fichero(*e.estado, e.gz);
    if (informe.has_value()) ::_exit(11);
    if (informe.error().mensaje != "I/O error: File too large (os error 27)") ::_exit(12);
    auto abierto = obtener_documento(*e.estado, e.id);
    if (abierto.has_value() || abierto.error().mensaje != "I/O error: File too large (os error 27)") ::_exit(13);
    ::_exit(0);
  }
  int estado_hijo = 0;
  ASSERT_EQ(::waitpid(hijo, &estado_hijo, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado_hijo));
  EXPECT_EQ(WEXITSTATUS(estado_hijo), 0);
  // With room again, the same document validates.
  const auto informe = validar_fichero(*e.estado, e.gz);
  ASSERT_TRUE(informe.has_value());
  EXPECT_TRUE(informe->informe.valid);
}

}  // namespace
}  // namespace nerith
