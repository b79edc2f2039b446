#pragma once
// Benchmark support: a document gzip-wrapped as users' files are, written a megabyte at a time, so that
// neither the file nor its compressed form is ever held whole.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace nerith::bench {

// Writes the file `plano` gzip-compressed at `nivel` (1, fastest, to 9, smallest) to `destino`; false when
// `plano` cannot be read or `destino` written.
inline bool comprimir(const std::filesystem::path& plano, const std::filesystem::path& destino, int nivel) {
  std::ifstream entrada(plano, std::ios::binary);
  if (!entrada) return false;
  const char modo[] = {'w', 'b', static_cast<char>('0' + nivel), '\0'};
  gzFile salida = gzopen(destino.c_str(), modo);
  if (salida == nullptr) return false;
  std::vector<char> bloque(1 << 20);
  bool escrito = true;
  while (escrito && entrada) {
    entrada.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
    const auto n = static_cast<unsigned>(entrada.gcount());
    escrito = n == 0 || gzwrite(salida, bloque.data(), n) == static_cast<int>(n);
  }
  const bool cerrado = gzclose(salida) == Z_OK;
  return escrito && cerrado && !entrada.bad();
}

}  // namespace nerith::bench
