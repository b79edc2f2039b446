#include "nucleo/identidad.h"

#include <sys/stat.h>

#include <cerrno>

namespace nerith {
namespace {

std::int64_t nanosegundos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

IdentidadFichero identidad_de_stat(const struct stat& visto) {
  return IdentidadFichero{static_cast<std::uint64_t>(visto.st_dev), static_cast<std::uint64_t>(visto.st_ino),
                          static_cast<std::int64_t>(visto.st_size), nanosegundos(visto.st_mtim),
                          nanosegundos(visto.st_ctim)};
}

}  // namespace

std::expected<IdentidadFichero, int> mirar_fichero(const std::filesystem::path& ruta) {
  struct stat visto {};
  if (::stat(ruta.c_str(), &visto) != 0) return std::unexpected(errno);
  return identidad_de_stat(visto);
}

std::expected<IdentidadFichero, int> mirar_descriptor(int fd) {
  struct stat visto {};
  if (::fstat(fd, &visto) != 0) return std::unexpected(errno);
  return identidad_de_stat(visto);
}

bool sigue_igual(const std::filesystem::path& ruta, const IdentidadFichero& identidad) {
  const auto ahora = mirar_fichero(ruta);
  return ahora && *ahora == identidad;
}

IdentidadFichero identidad_de(const tolm::format::FileIdentity& f) {
  return IdentidadFichero{f.device, f.inode, f.size, f.modified_ns, f.changed_ns};
}

std::optional<IdentidadFichero> identidad_de(const std::optional<tolm::format::FileIdentity>& fichero) {
  if (!fichero) return std::nullopt;
  return identidad_de(*fichero);
}

}  // namespace nerith
