#pragma once
// What the command tests share: a data directory in a temporary folder, library entries for generated
// documents, and calling a registered command as the bridge would.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "comandos/registro.h"
#include "nucleo/estado.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"

namespace nerith::prueba {

namespace fs = std::filesystem;

// A fresh data directory with its `Estado`; the folder is removed at the end.
class Entorno {
 public:
  Entorno() {
    std::random_device azar;
    raiz_ = fs::temp_directory_path() / ("nerith-comandos-" + std::to_string(azar()) + std::to_string(azar()));
    fs::create_directories(raiz_ / "ficheros");
    estado = std::make_shared<Estado>(raiz_);
    estado->biblioteca.con([&](Biblioteca& b) { b.raiz = raiz_; });
    registrar_comandos(tabla, estado);
  }
  ~Entorno() { fs::remove_all(raiz_); }
  Entorno(const Entorno&) = delete;
  Entorno& operator=(const Entorno&) = delete;

  const fs::path& raiz() const { return raiz_; }

  // Writes a generated document to <raiz>/<nombre> and adds it to the library, kept in place; answers
  // its entry id (the file's SHA-256).
  std::string anadir(const tolm::docgen::Options& opciones, std::string_view nombre = "doc.tolm") {
    const fs::path ruta = raiz_ / nombre;
    auto escrito = tolm::docgen::write_document(opciones, ruta);
    EXPECT_TRUE(escrito.has_value()) << (escrito ? "" : escrito.error().message());
    return anadir_fichero(ruta);
  }

  // Adds the file at `ruta` to the library, kept in place.
  std::string anadir_fichero(const fs::path& ruta) {
    Entrada e;
    e.id = sha256_de(ruta);
    e.nombre = ruta.filename().string();
    e.ruta = ruta.string();
    estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
    return e.id;
  }

  // Runs SQL on the file at `ruta` (to make a document a generator would not write).
  static void ejecutar_sql(const fs::path& ruta, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ruta.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  static std::string sha256_de(const fs::path& ruta) {
    std::ifstream entrada(ruta, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    return tolm::format::sha256_hex(bytes);
  }

  // Calls a registered command with its argument object as JSON text, as the bridge would.
  Resultado invocar(std::string_view nombre, std::string_view argumentos) const {
    const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
    const Tarea* tarea = tabla.buscar(nombre);
    if (!tarea) return std::unexpected("Command " + std::string(nombre) + " not found");
    return (*tarea)(Argumentos{nombre, &valor, {}}).resultado;
  }

  std::shared_ptr<Estado> estado;
  TablaComandos tabla;

 private:
  fs::path raiz_;
};

}  // namespace nerith::prueba
