#pragma once
// What the app's tests share below the command table: a temporary folder removed at the end, reading a
// whole file, its SHA-256, and SQL run on a saved document to make one a generator would not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "tolm/format/digest.h"
#include "tolm/format/testing/database.h"

namespace nerith::prueba {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, named from `prefijo` and random digits.
class CarpetaPrueba {
 public:
  explicit CarpetaPrueba(std::string_view prefijo) {
    std::random_device azar;
    ruta_ = fs::temp_directory_path() / (std::string(prefijo) + std::to_string(azar()) + std::to_string(azar()));
    fs::create_directories(ruta_);
  }
  // Gives the owner back every right first, so that a test that took them away still leaves nothing.
  ~CarpetaPrueba() {
    std::error_code e;
    fs::permissions(ruta_, fs::perms::owner_all, fs::perm_options::add, e);
    fs::remove_all(ruta_, e);
  }
  CarpetaPrueba(const CarpetaPrueba&) = delete;
  CarpetaPrueba& operator=(const CarpetaPrueba&) = delete;

  const fs::path& ruta() const { return ruta_; }

  static void ejecutar_sql(const fs::path& ruta, const std::string& sql) {
    auto hecho = tolm::format::testing::run_sql(ruta, sql);
    EXPECT_TRUE(hecho.has_value()) << hecho.error().message();
  }

  static std::string leer_todo(const fs::path& ruta) {
    std::ifstream entrada(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
  }

  static std::string sha256_de(const fs::path& ruta) { return tolm::format::sha256_hex(leer_todo(ruta)); }

 private:
  fs::path ruta_;
};

}  // namespace nerith::prueba
