#pragma once
// A fresh temporary folder for one test, removed with everything in it at the end.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "carpeta_prueba.h"

namespace nerith::prueba {

// A fresh temporary folder for one test.
struct Raiz : CarpetaPrueba {
  Raiz() : CarpetaPrueba("nerith-nucleo-") {}
};

inline std::string leer(const std::filesystem::path& ruta) { return CarpetaPrueba::leer_todo(ruta); }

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
