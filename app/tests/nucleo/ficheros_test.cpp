#include "nucleo/ficheros.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::nombres;
using prueba::Raiz;

TEST(EscribirAtomico, ReplacesTheWholeContentAndLeavesNoSibling) {
  Raiz raiz;
  for (const std::string nombre : {"biblioteca.json", "notas", ".oculto", "a.b.c"}) {
    SCOPED_TRACE(nombre);
    const fs::path ruta = raiz.ruta() / nombre;
    prueba::escribir(ruta, std::string(1000, 'x'));
    ASSERT_TRUE(escribir_atomico(ruta, "[]").has_value());
    EXPECT_EQ(prueba::leer(ruta), "[]");
    ASSERT_TRUE(escribir_atomico(ruta, "").has_value());
    EXPECT_EQ(prueba::leer(ruta), "");
  }
  EXPECT_EQ(nombres(raiz.ruta()), (std::set<std::string>{"biblioteca.json", "notas", ".oculto", "a.b.c"}));
}

TEST(EscribirAtomico, NewFileTakesTheUmaskedMode) {
  Raiz raiz;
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
  EXPECT_NE(sobre_carpeta.error().find("(os error "), std::string::npos) << sobre_carpeta.error();
  EXPECT_TRUE(fs::is_directory(raiz.ruta() / "carpeta.json" / "dentro"));
  EXPECT_EQ(nombres(raiz.ruta()), std::set<std::string>{"carpeta.json"});

  const std::string con_nul("a\0b.json", 8);
  EXPECT_FALSE(escribir_atomico(raiz.ruta() / con_nul, "[]").has_value());
  EXPECT_FALSE(fs::exists(raiz.ruta() / "a"));
}

TEST(EscribirAtomico, ALinkAtTheTemporaryNameOfOldIsNeverFollowed) {
  Raiz raiz;
  // Someone placed links where a fixed temporary name would be; the write touches neither link nor target.
  prueba::escribir(raiz.ruta() / "victima", "intacta");
  fs::create_symlink(raiz.ruta() / "victima", raiz.ruta() / "biblioteca.json.tmp");
  ASSERT_TRUE(escribir_atomico(raiz.ruta() / "biblioteca.json", "[]").has_value());
  EXPECT_EQ(prueba::leer(raiz.ruta() / "victima"), "intacta");
  EXPECT_EQ(prueba::leer(raiz.ruta() / "biblioteca.json"), "[]");
}

TEST(EscribirAtomico, ConcurrentWritersEachLeaveAWholeFile) {
  Raiz raiz;
  const fs::path ruta = raiz.ruta() / "c.json";
  std::vector<std::thread> hilos;
  for (char c : {'a', 'b', 'c', 'd'})
    hilos.emplace_back([&, c] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(escribir_atomico(ruta, std::string(5000, c)).has_value());
    });
  for (auto& h : hilos) h.join();
  const std::string final = prueba::leer(ruta);
  ASSERT_EQ(final.size(), 5000u);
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

  prueba::escribir(raiz.ruta() / "fichero", "");
  EXPECT_FALSE(carpeta_admite_ficheros(raiz.ruta() / "fichero"));
  EXPECT_FALSE(carpeta_admite_ficheros(raiz.ruta() / "no-existe"));
}

TEST(CarpetaAdmiteFicheros, AReadOnlyFolderTakesNone) {
  if (prueba::somos_superusuario()) GTEST_SKIP() << "permission bits do not stop the superuser";
  Raiz raiz;
  fs::create_directories(raiz.ruta() / "solo-lectura");
  fs::permissions(raiz.ruta() / "solo-lectura", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(carpeta_admite_ficheros(raiz.ruta() / "solo-lectura"));
}

TEST(ApartarFichero, RenamesWithoutReplacing) {
  Raiz raiz;
  const fs::path ruta = raiz.ruta() / "biblioteca.json";
  prueba::escribir(ruta, "primero");
  auto uno = apartar_fichero(ruta, ".ilegible-X");
  ASSERT_TRUE(uno.has_value() && uno->has_value());
  EXPECT_EQ(**uno, raiz.ruta() / "biblioteca.json.ilegible-X");
  prueba::escribir(ruta, "segundo");
  auto dos = apartar_fichero(ruta, ".ilegible-X");
  ASSERT_TRUE(dos.has_value() && dos->has_value());
  EXPECT_EQ(**dos, raiz.ruta() / "biblioteca.json.ilegible-X-2");
  EXPECT_EQ(prueba::leer(**uno), "primero");
  EXPECT_EQ(prueba::leer(**dos), "segundo");
  EXPECT_FALSE(fs::exists(ruta));

  auto nada = apartar_fichero(ruta, ".ilegible-X");
  ASSERT_TRUE(nada.has_value());
  EXPECT_FALSE(nada->has_value());
}

TEST(EscribirTemporal, EachCallMakesAFileOfItsOwnAndAFailureLeavesNone) {
  Raiz raiz;
  auto a = escribir_temporal(raiz.ruta(), ".import-", ".tolm", "uno");
  auto b = escribir_temporal(raiz.ruta(), ".import-", ".tolm", "");
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), raiz.ruta());
  EXPECT_TRUE(a->filename().string().starts_with(".import-"));
  EXPECT_TRUE(a->filename().string().ends_with(".tolm"));
  EXPECT_EQ(prueba::leer(*a), "uno");
  EXPECT_EQ(prueba::leer(*b), "");

  const auto sin_carpeta = escribir_temporal(raiz.ruta() / "no", "x-", ".tolm", "uno");
  ASSERT_FALSE(sin_carpeta.has_value());
  EXPECT_EQ(sin_carpeta.error(), "No such file or directory (os error 2)");
  const auto con_nul = escribir_temporal(raiz.ruta(), std::string("a\0b", 3), ".tolm", "uno");
  ASSERT_FALSE(con_nul.has_value());
  EXPECT_EQ(con_nul.error(), "file name contained an unexpected NUL byte");
  EXPECT_EQ(nombres(raiz.ruta()).size(), 2u);
}

TEST(LeerFichero, TellsMissingFromUnreadable) {
  Raiz raiz;
  prueba::escribir(raiz.ruta() / "f", std::string(200000, 'z'));
  const auto leido = leer_fichero(raiz.ruta() / "f");
  EXPECT_EQ(leido.lectura, LecturaFichero::leido);
  EXPECT_EQ(leido.bytes.size(), 200000u);
  EXPECT_EQ(leer_fichero(raiz.ruta() / "no").lectura, LecturaFichero::no_existe);
  fs::create_directories(raiz.ruta() / "d");
  EXPECT_EQ(leer_fichero(raiz.ruta() / "d").lectura, LecturaFichero::ilegible);
  ASSERT_EQ(::mkfifo((raiz.ruta() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(leer_fichero(raiz.ruta() / "fifo").lectura, LecturaFichero::ilegible);
}

}  // namespace
}  // namespace nerith
