#pragma once
// A fresh temporary folder for one test, removed with everything in it at the end.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace nerith::prueba {

class Raiz {
 public:
  Raiz() {
    std::random_device azar;
    ruta_ = std::filesystem::temp_directory_path() / ("nerith-nucleo-" + std::to_string(azar()));
    std::filesystem::create_directories(ruta_);
  }
  ~Raiz() {
    std::error_code e;
    std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, e);
    std::filesystem::remove_all(ruta_, e);
  }
  Raiz(const Raiz&) = delete;
  Raiz& operator=(const Raiz&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

inline std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void escribir(const std::filesystem::path& ruta, const std::string& texto) {
  std::ofstream(ruta, std::ios::binary) << texto;
}

// The names in a folder.
inline std::set<std::string> nombres(const std::filesystem::path& carpeta) {
  std::set<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(carpeta)) n.insert(e.path().filename().string());
  return n;
}

// Permission bits do not stop the superuser, so tests of unwritable folders skip under it.
inline bool somos_superusuario() { return ::geteuid() == 0; }

}  // namespace nerith::prueba
