#pragma once
// What the core's tests share: a data directory in a temporary folder with its `Estado`, generated
// documents, and SQL run on a saved file to make documents a generator would not write.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "nucleo/estado.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"

namespace nerith::prueba {

namespace fs = std::filesystem;

// A fresh data directory (with `ficheros`) and its `Estado`; the folder is removed at the end.
class RaizPrueba {
 public:
  RaizPrueba() {
    std::random_device azar;
    raiz_ = fs::temp_directory_path() / ("nerith-nucleo-" + std::to_string(azar()) + std::to_string(azar()));
    fs::create_directories(raiz_ / "ficheros");
    estado = std::make_shared<Estado>(raiz_);
    estado->biblioteca.con([&](Biblioteca& b) { b.raiz = raiz_; });
  }
  ~RaizPrueba() { fs::remove_all(raiz_); }
  RaizPrueba(const RaizPrueba&) = delete;
  RaizPrueba& operator=(const RaizPrueba&) = delete;

  const fs::path& raiz() const { return raiz_; }

  // Writes a generated document to <raiz>/<nombre> and answers its path.
  fs::path generar(const tolm::docgen::Options& opciones, std::string_view nombre = "doc.tolm") const {
    const fs::path ruta = raiz_ / nombre;
    auto escrito = tolm::docgen::write_document(opciones, ruta);
    EXPECT_TRUE(escrito.has_value()) << (escrito ? "" : escrito.error().message());
    return ruta;
  }

  // Puts the file at `ruta` into the library, kept in place, under its SHA-256; answers the id.
  std::string anadir_fichero(const fs::path& ruta) const {
    Entrada e;
    e.id = sha256_de(ruta);
    e.nombre = ruta.filename().string();
    e.ruta = ruta.string();
    estado->biblioteca.con([&](Biblioteca& b) { b.entradas.insert(b.entradas.begin(), e); });
    return e.id;
  }

  static void ejecutar_sql(const fs::path& ruta, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ruta.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  static std::string leer_todo(const fs::path& ruta) {
    std::ifstream entrada(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
  }

  static std::string sha256_de(const fs::path& ruta) { return tolm::format::sha256_hex(leer_todo(ruta)); }

  std::shared_ptr<Estado> estado;

 private:
  fs::path raiz_;
};

}  // namespace nerith::prueba
