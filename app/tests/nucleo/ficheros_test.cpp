/*
 * Checks the file helpers against a real file system: whole-file writes, temporary files, setting
 * files aside, clean-up after a crash, and reading. Tests that touch the disk start from a Raiz of
 * their own, act under its folder, then compare both the contents and the names left there, so a
 * stray temporary file fails a test just as wrong bytes do. The name functions are tied together:
 * what nombre_temporal builds, es_nombre_temporal must recognise and proceso_de_nombre_temporal
 * must read back. FicheroTemporal holds a file under such a name until it is put in place or
 * destroyed, and limpiar_temporales must tell held files from abandoned ones.
 */
#include "nucleo/ficheros.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/raiz_prueba.h"
#include "nucleo/temporales_prueba.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::nombres;
using prueba::Raiz;

TEST(EscribirAtomico, ReplacesTheWholeContentAndLeavesNoSibling) {
  Raiz raiz;
  // The names have an extension, none, a leading dot and several dots, so a temporary name built
  // by swapping the extension would show up here.
  for (const std::string nombre : {"biblioteca.json", "notas", ".oculto", "a.b.c"}) {
    SCOPED_TRACE(nombre);
    const fs::path ruta = raiz.ruta() / nombre;
    // The old content is far longer than the new: an overwrite without truncation would leave 998
    // x's after the two bytes of "[]".
    prueba::escribir(ruta, std::string(1000, 'x'));
    ASSERT_TRUE(escribir_atomico(ruta, "[]").has_value());
    EXPECT_EQ(prueba::leer(ruta), "[]");
    // Empty content must still produce a file; the listing after the loop confirms that all four
    // names exist.
    ASSERT_TRUE(escribir_atomico(ruta, "").has_value());
    EXPECT_EQ(prueba::leer(ruta), "");
  }
  EXPECT_EQ(nombres(raiz.ruta()), (std::set<std::string>{"biblioteca.json", "notas", ".oculto", "a.b.c"}));
}

TEST(EscribirAtomico, NewFileTakesTheUmaskedMode) {
  Raiz raiz;
  // The umask belongs to the whole process, so the test sets a known one instead of relying on the
  // caller's. With it, 0666 & ~022 gives 0644; a temporary file created as 0600 and renamed
  // unchanged would fail.
  const mode_t antes = ::umask(022);
  ASSERT_TRUE(escribir_atomico(raiz.ruta() / "n.json", "{}").has_value());
  ::umask(antes);
  struct stat info {};
  ASSERT_EQ(::stat((raiz.ruta() / "n.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(EscribirAtomico, FailuresLeaveTheTargetAndNoTemporaryFile) {
  Raiz raiz;
  // A folder that does not exist: the write fails and nothing is made, not even the folder.
  auto sin_carpeta = escribir_atomico(raiz.ruta() / "falta" / "b.json", "[]");
  ASSERT_FALSE(sin_carpeta.has_value());
  EXPECT_EQ(sin_carpeta.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(raiz.ruta() / "falta"));

  // A folder in the target's place: the rename fails, the folder stays and the temporary file goes.
  fs::create_directories(raiz.ruta() / "carpeta.json" / "dentro");
  auto sobre_carpeta = escribir_atomico(raiz.ruta() / "carpeta.json", "[]");
  ASSERT_FALSE(sobre_carpeta.has_value());
  // Only the shape of the message is checked, not the error number, unlike the missing folder
  // above.
  EXPECT_NE(sobre_carpeta.error().mensaje.find("(os error "), std::string::npos) << sobre_carpeta.error();
  EXPECT_TRUE(fs::is_directory(raiz.ruta() / "carpeta.json" / "dentro"));
  // This single listing covers both failures: no temporary file remains from either, and "falta"
  // was not created.
  EXPECT_EQ(nombres(raiz.ruta()), std::set<std::string>{"carpeta.json"});

  // The explicit length keeps the NUL inside the string: a, NUL, b and ".json" make 8 bytes. Built
  // from the literal alone, the name would end at "a".
  const std::string con_nul("a\0b.json", 8);
  EXPECT_FALSE(escribir_atomico(raiz.ruta() / con_nul, "[]").has_value());
  // A C call handed this path would stop at the NUL and create "a", so the name has to be refused
  // before it reaches the system.
  EXPECT_FALSE(fs::exists(raiz.ruta() / "a"));
}

TEST(EscribirAtomico, ALinkAtTheTemporaryNameOfOldIsNeverFollowed) {
  Raiz raiz;
  // Someone placed links where a fixed temporary name would be; the write touches neither link nor target.
  prueba::escribir(raiz.ruta() / "victima", "intacta");
  fs::create_symlink(raiz.ruta() / "victima", raiz.ruta() / "biblioteca.json.tmp");
  ASSERT_TRUE(escribir_atomico(raiz.ruta() / "biblioteca.json", "[]").has_value());
  // Reading "victima" directly shows whether the write went through the link, since that would
  // have replaced "intacta" with "[]".
  EXPECT_EQ(prueba::leer(raiz.ruta() / "victima"), "intacta");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), "[]");
}

TEST(EscribirAtomico, ConcurrentWritersEachLeaveAWholeFile) {
  Raiz raiz;
  const fs::path ruta = raiz.ruta() / "c.json";
  std::vector<std::thread> hilos;
  // Each thread captures its letter by value, because the loop variable changes while the threads
  // are already running. Four threads make 25 writes each, all to one path.
  for (char c : {'a', 'b', 'c', 'd'})
    hilos.emplace_back([&, c] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(escribir_atomico(ruta, std::string(5000, c)).has_value());
    });
  for (auto& h : hilos) h.join();
  const std::string final = prueba::leer(ruta);
  ASSERT_EQ(final.size(), 5000u);
  // Which writer comes last is open, so the test asks only that all 5000 bytes are the same
  // letter. Two writers sharing one temporary file could mix letters or lengths.
  EXPECT_EQ(final, std::string(5000, final[0]));
  EXPECT_EQ(nombres(raiz.ruta()), std::set<std::string>{"c.json"});
}

TEST(CarpetaAdmiteFicheros, ProbesWithoutLeavingAFile) {
  Raiz raiz;
  EXPECT_TRUE(carpeta_admite_ficheros(raiz.ruta()));
  EXPECT_TRUE(nombres(raiz.ruta()).empty());

  // A probe of the same name already there is not touched: another name is tried.
  const fs::path ajena = raiz.ruta() / (".tolm-nerith-" + std::to_string(::getpid()));
  prueba::escribir(ajena, "ajena");
  EXPECT_TRUE(carpeta_admite_ficheros(raiz.ruta()));
  EXPECT_EQ(prueba::leer(ajena), "ajena");
  EXPECT_EQ(nombres(raiz.ruta()).size(), 1u);

  // An ordinary file and a missing path both answer false; neither can hold a new file.
  prueba::escribir(raiz.ruta() / "fichero", "");
  EXPECT_FALSE(carpeta_admite_ficheros(raiz.ruta() / "fichero"));
  EXPECT_FALSE(carpeta_admite_ficheros(raiz.ruta() / "no-existe"));
}

TEST(CarpetaAdmiteFicheros, AReadOnlyFolderTakesNone) {
  if (prueba::somos_superusuario()) GTEST_SKIP() << "permission bits do not stop the superuser";
  Raiz raiz;
  fs::create_directories(raiz.ruta() / "solo-lectura");
  // Read and execute still let the owner list and enter the folder, so a check that it merely
  // exists and can be opened would wrongly say yes. Only trying to create a file there tells.
  fs::permissions(raiz.ruta() / "solo-lectura", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(carpeta_admite_ficheros(raiz.ruta() / "solo-lectura"));
}

TEST(ApartarFichero, RenamesWithoutReplacing) {
  Raiz raiz;
  const fs::path ruta = raiz.ruta() / "biblioteca.json";
  prueba::escribir(ruta, "primero");
  // The result has two layers: the outer one is empty on failure, the inner one when there was
  // nothing to set aside. Both are tested before the double dereference.
  auto uno = apartar_fichero(ruta, ".ilegible-X");
  ASSERT_TRUE(uno.has_value() && uno->has_value());
  EXPECT_EQ(**uno, raiz.ruta() / "biblioteca.json.ilegible-X");
  prueba::escribir(ruta, "segundo");
  auto dos = apartar_fichero(ruta, ".ilegible-X");
  ASSERT_TRUE(dos.has_value() && dos->has_value());
  // The first name is taken by "primero", so a counter starting at 2 is added after the suffix.
  EXPECT_EQ(**dos, raiz.ruta() / "biblioteca.json.ilegible-X-2");
  EXPECT_EQ(prueba::leer(**uno), "primero");
  EXPECT_EQ(prueba::leer(**dos), "segundo");
  EXPECT_FALSE(fs::exists(ruta));

  // The file has already been moved away, so this call finds none. That counts as success with no
  // path, not as an error.
  auto nada = apartar_fichero(ruta, ".ilegible-X");
  ASSERT_TRUE(nada.has_value());
  EXPECT_FALSE(nada->has_value());
}

TEST(FicheroTemporal, EachIsAFileOfItsOwnRemovedUnlessPutInPlace) {
  Raiz raiz;
  {
    // The inner block sets the lifetime: both objects are destroyed at its closing brace without
    // having been placed, and the folder must then be empty.
    auto a = FicheroTemporal::crear(raiz.ruta(), kGuiaRecibido);
    auto b = FicheroTemporal::junto_a(raiz.ruta() / "biblioteca.json");
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_NE(a->ruta(), b->ruta());
    EXPECT_EQ(a->ruta().parent_path(), raiz.ruta());
    EXPECT_TRUE(es_nombre_temporal(a->ruta().filename().string())) << a->ruta();
    EXPECT_TRUE(es_nombre_temporal(b->ruta().filename().string())) << b->ruta();
    ASSERT_TRUE(a->escribir("u").has_value());
    // A second write appends, so "u" and "no" make "uno". The text must be readable through the
    // path while the object is still alive.
    ASSERT_TRUE(a->escribir("no").has_value());
    EXPECT_EQ(prueba::leer(a->ruta()), "uno");
    EXPECT_EQ(nombres(raiz.ruta()).size(), 2u);
  }
  EXPECT_TRUE(nombres(raiz.ruta()).empty());

  const auto sin_carpeta = FicheroTemporal::crear(raiz.ruta() / "no", "x");
  ASSERT_FALSE(sin_carpeta.has_value());
  EXPECT_EQ(sin_carpeta.error(), "No such file or directory (os error 2)");
  const auto con_nul = FicheroTemporal::crear(raiz.ruta(), std::string("a\0b", 3));
  ASSERT_FALSE(con_nul.has_value());
  EXPECT_EQ(con_nul.error(), "file name contained an unexpected NUL byte");
  EXPECT_TRUE(nombres(raiz.ruta()).empty());
}

TEST(FicheroTemporal, PlacingAtAFreeNameNeverReplacesAFile) {
  Raiz raiz;
  prueba::escribir(raiz.ruta() / "Libro (x).tolm", "del usuario");
  prueba::escribir(raiz.ruta() / "Libro (x) (2).tolm", "copia anterior");
  // Maps the attempt number to a name: 1 gives the plain title, 2 gives "Libro (x) (2).tolm", and
  // so on.
  const auto nombrar = [&](int n) {
    return raiz.ruta() / (n == 1 ? std::string("Libro (x).tolm") : "Libro (x) (" + std::to_string(n) + ").tolm");
  };
  // In the first round names 1 and 2 are taken, so the file lands on 3; in the second round 3 is
  // taken as well, and it lands on 4.
  for (const char* contenido : {"tercera", "cuarta"}) {
    auto t = FicheroTemporal::crear(raiz.ruta(), "Libro (x).tolm");
    ASSERT_TRUE(t.has_value()) << t.error();
    ASSERT_TRUE(t->escribir(contenido).has_value());
    const auto puesto = t->colocar_libre(nombrar);
    ASSERT_TRUE(puesto.has_value()) << puesto.error();
    // Once placed, the object no longer owns a file to remove: it is destroyed at the end of each
    // round, yet the checks after the loop still find its content.
    EXPECT_TRUE(t->colocado());
    EXPECT_EQ(prueba::leer(*puesto), contenido);
  }
  EXPECT_EQ(prueba::leer(raiz.ruta() / "Libro (x).tolm"), "del usuario");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "Libro (x) (2).tolm"), "copia anterior");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "Libro (x) (3).tolm"), "tercera");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "Libro (x) (4).tolm"), "cuarta");
  EXPECT_EQ(nombres(raiz.ruta()).size(), 4u);
}

TEST(NombreTemporal, OneRuleMakesEveryFormAndKnowsNoUsersName) {
  for (const std::string& guia : prueba::kGuiasTemporales) {
    SCOPED_TRACE(guia);
    const std::string nombre = nombre_temporal(guia, 255);
    EXPECT_TRUE(nombre.starts_with(guia)) << nombre;
    EXPECT_TRUE(es_nombre_temporal(nombre)) << nombre;
    // The same lead and limit must give a different name on the next call, or two writers to one
    // target would collide.
    EXPECT_NE(nombre_temporal(guia, 255), nombre);
  }
  for (const char* nombre : prueba::kNombresDeUsuario) EXPECT_FALSE(es_nombre_temporal(nombre)) << nombre;
}

// Whether a name fits a limit (the database layer's on a full path) never depends on which process made it
// nor when: every name made from one lead in one folder has the same length, as the count of calls goes past
// one digit, then two, then three, whatever the process id's digits and the clock, and carries the process
// id for the clean-up to read back.
TEST(NombreTemporal, EveryNameFromOneLeadHasOneLength) {
  // The 300-byte lead exceeds both limits and forces a cut, so the fixed length is checked for
  // shortened leads too.
  for (const std::string& guia : {std::string(kGuiaInflado), std::string(kGuiaCopia), std::string(300, 'x')}) {
    for (const std::size_t maximo : {std::size_t{255}, std::size_t{60}}) {
      SCOPED_TRACE(guia.size());
      SCOPED_TRACE(maximo);
      const std::size_t largo = largo_nombre_temporal(guia, maximo);
      EXPECT_LE(largo, maximo);
      for (int i = 0; i < 1200; ++i) {
        const std::string nombre = nombre_temporal(guia, maximo);
        ASSERT_EQ(nombre.size(), largo) << nombre;
        ASSERT_EQ(proceso_de_nombre_temporal(nombre), static_cast<long>(::getpid())) << nombre;
      }
    }
  }
  // The loop only compares two functions with each other; this fixed figure also catches a change
  // that moves both together.
  EXPECT_EQ(largo_nombre_temporal(kGuiaInflado, 255), 45u);
}

// A name near the file system's limit (a UTF-8 name of 250 bytes is legal) once made a temporary name longer
// than any the system takes: the lead is cut, never a character in half.
TEST(NombreTemporal, FitsTheFolderLimitCuttingTheLeadAtACharacter) {
  Raiz raiz;
  EXPECT_EQ(largo_maximo_nombre(raiz.ruta()), 255u);
  std::string largo;
  while (largo.size() < 240) largo += "ñ";
  // Each ñ takes two bytes, so largo is exactly 240 bytes. The extra "a" shifts every character by
  // one byte: wherever the cut falls within the run of ñ, it lands inside a character in one of
  // the two leads.
  for (const std::string& guia : {largo + ".tolma.json", "a" + largo + ".tolm", std::string(300, 'x')}) {
    for (std::size_t maximo : {std::size_t{255}, std::size_t{60}}) {
      SCOPED_TRACE(guia.size());
      SCOPED_TRACE(maximo);
      const std::string nombre = nombre_temporal(guia, maximo);
      EXPECT_LE(nombre.size(), maximo);
      EXPECT_TRUE(es_nombre_temporal(nombre)) << nombre;
      const std::string cortada = nombre.substr(0, nombre.find(".nerith-tmp-"));
      EXPECT_TRUE(guia.starts_with(cortada));
      EXPECT_TRUE(tolm::format::utf8_valid(cortada)) << cortada;
    }
    // The targets are at most 250 bytes, which is legal, but adding a suffix to the full name
    // would pass 255. The real file system confirms here what the string checks promise.
    auto t = FicheroTemporal::junto_a(raiz.ruta() / guia.substr(0, 250));
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_TRUE(es_nombre_temporal(t->ruta().filename().native()));
    ASSERT_TRUE(t->escribir("{}").has_value());
    ASSERT_TRUE(t->reemplazar(raiz.ruta() / guia.substr(0, 250)).has_value());
  }
}

// A file made by a `FicheroTemporal` in another process, which waits until it is told to end.
struct OtroProceso {
  pid_t pid = -1;
  // Write end of the pipe the child reads from. Nothing is ever written to it, so the child stays
  // blocked with its file in use until matar kills it.
  int ordenes = -1;
  fs::path ruta;

  // Returns only after the child has reported its path, so the file already exists when the test
  // goes on. If the child could not create it, ruta stays empty.
  explicit OtroProceso(const fs::path& carpeta) {
    int avisos[2], mandatos[2];
    EXPECT_EQ(::pipe(avisos), 0);
    EXPECT_EQ(::pipe(mandatos), 0);
    pid = ::fork();
    // The child must leave through _exit: returning would run the rest of the tests a second time,
    // and destroying t would remove the file.
    if (pid == 0) {
      auto t = FicheroTemporal::crear(carpeta, "Libro.tolm");
      const std::string nombre = t ? t->ruta().string() : std::string();
      [[maybe_unused]] auto escritos = ::write(avisos[1], nombre.data(), nombre.size());
      ::close(avisos[1]);
      char c;
      [[maybe_unused]] auto leidos = ::read(mandatos[0], &c, 1);
      ::_exit(0);
    }
    ::close(avisos[1]);
    ::close(mandatos[0]);
    ordenes = mandatos[1];
    char nombre[4096];
    // Blocks until the child writes or closes its end. The parent closed its own copy of the write
    // end first; otherwise a child that reported nothing would leave this read waiting forever.
    const ssize_t n = ::read(avisos[0], nombre, sizeof nombre);
    ::close(avisos[0]);
    ruta = std::string(nombre, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  // Ends it as a crash would: the file stays behind.
  void matar() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ordenes);
  }
};

TEST(LimpiarTemporales, RemovesTheDebrisOfACrashAndNothingInUse) {
  Raiz raiz;
  const fs::path ficheros = raiz.ruta() / "ficheros";
  fs::create_directories(ficheros);
  // Debris of a crash, one of every form: nobody holds these.
  std::vector<fs::path> restos;
  for (const std::string& guia : prueba::kGuiasTemporales) {
    // These names carry the id of this very process, which is alive, and still have to be removed.
    // A running process id in the name is therefore not enough to count a file as in use. The
    // copies go into the subfolder so that the second folder has something to clean.
    restos.push_back((guia == kGuiaCopia ? ficheros : raiz.ruta()) / nombre_temporal(guia, 255));
    prueba::escribir(restos.back(), "x");
  }
  // Not ours, or not a file.
  for (const char* nombre : prueba::kNombresDeUsuario) prueba::escribir(raiz.ruta() / nombre, "del usuario");
  // A folder and a link with perfectly valid temporary names: the name alone must not get them
  // removed.
  const fs::path carpeta = raiz.ruta() / nombre_temporal("Otro.tolm", 255);
  const fs::path enlace = raiz.ruta() / nombre_temporal("Enlace.tolm", 255);
  fs::create_directories(carpeta);
  fs::create_symlink(raiz.ruta() / "Libro.tolm.tmp", enlace);
  // In use, in this process and in another one still running.
  auto propio = FicheroTemporal::crear(raiz.ruta(), kGuiaRecibido);
  ASSERT_TRUE(propio.has_value()) << propio.error();
  OtroProceso otro(raiz.ruta());
  ASSERT_FALSE(otro.ruta.empty());

  // The missing folder must neither stop the clean-up of the others nor add anything to the
  // result.
  const fs::path carpetas[] = {raiz.ruta(), ficheros, raiz.ruta() / "no-existe"};
  auto quitados = limpiar_temporales(carpetas);
  // Directory listings come in no fixed order, so both lists are sorted before comparing.
  std::sort(quitados.begin(), quitados.end());
  std::sort(restos.begin(), restos.end());
  EXPECT_EQ(quitados, restos);
  EXPECT_TRUE(fs::exists(propio->ruta()));
  EXPECT_TRUE(fs::exists(otro.ruta));
  for (const char* nombre : prueba::kNombresDeUsuario) {
    EXPECT_EQ(prueba::leer(raiz.ruta() / nombre), "del usuario") << nombre;
  }
  EXPECT_TRUE(fs::is_directory(carpeta));
  EXPECT_TRUE(fs::is_symlink(enlace));

  // The other copy of the program crashes: its file is debris now.
  otro.matar();
  // Only the killed process's file is reported: the first pass already took the other debris, and
  // propio is still held here. matar waits for the process to be gone, so nothing can still be
  // holding the file.
  EXPECT_EQ(limpiar_temporales(carpetas), std::vector<fs::path>{otro.ruta});
  EXPECT_TRUE(fs::exists(propio->ruta()));
}

TEST(LeerFichero, TellsMissingFromUnreadable) {
  Raiz raiz;
  // The size is large so that a read stopping after its first block would come up short.
  prueba::escribir(raiz.ruta() / "f", std::string(200000, 'z'));
  const auto leido = leer_fichero(raiz.ruta() / "f");
  EXPECT_EQ(leido.lectura, LecturaFichero::leido);
  EXPECT_EQ(leido.bytes.size(), 200000u);
  EXPECT_EQ(leer_fichero(raiz.ruta() / "no").lectura, LecturaFichero::no_existe);
  fs::create_directories(raiz.ruta() / "d");
  EXPECT_EQ(leer_fichero(raiz.ruta() / "d").lectura, LecturaFichero::ilegible);
  // For a folder the error stays 0 and tipo gives the reason, so callers must look at both fields.
  EXPECT_EQ(leer_fichero(raiz.ruta() / "d").error, 0);
  EXPECT_EQ(leer_fichero(raiz.ruta() / "d").tipo, fs::file_type::directory);
  // A name no file can have is no missing file: the system's error says why.
  const auto largo = leer_fichero(raiz.ruta() / std::string(300, 'n'));
  EXPECT_EQ(largo.lectura, LecturaFichero::ilegible);
  EXPECT_EQ(largo.error, ENAMETOOLONG);
  // Opening a FIFO for reading normally waits for a writer, and there is none here: a reader that
  // opened it plainly would hang this test.
  ASSERT_EQ(::mkfifo((raiz.ruta() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(leer_fichero(raiz.ruta() / "fifo").lectura, LecturaFichero::ilegible);
  EXPECT_EQ(leer_fichero(raiz.ruta() / "fifo").tipo, fs::file_type::fifo);
}

// A name cut for a folder's limit never ends inside a character.
TEST(CortarEnCaracter, NeverEndsInsideACharacter) {
  // Limits count bytes, not characters. "aé" is 3 bytes, so a limit of 2 falls inside é and backs
  // up to "a"; "a€b" has € in bytes 2 to 4, so a limit of 3 also gives "a".
  const struct {
    std::string_view texto;
    std::size_t maximo;
    std::string_view corte;
  } casos[] = {
      {"abc", 5, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"aé", 2, "a"}, {"aé", 3, "aé"}, {"a€b", 3, "a"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(cortar_en_caracter(c.texto, c.maximo), c.corte);
  }
  EXPECT_EQ(proceso_de_nombre_temporal(nombre_temporal("x", 255)), static_cast<long>(::getpid()));
  EXPECT_EQ(proceso_de_nombre_temporal("x.nerith-tmp-17-3-ab"), 17);
  // With nothing after the last dash the name is incomplete, so no process id is read from it
  // although the 17 is there.
  EXPECT_EQ(proceso_de_nombre_temporal("x.nerith-tmp-17-3-"), std::nullopt);
}

}  // namespace
}  // namespace nerith
