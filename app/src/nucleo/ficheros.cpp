#include "nucleo/ficheros.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "tolm/format/error.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

// An owned file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; answers the errno of a failed close, or 0.
  int cerrar() {
    const int r = ::close(std::exchange(fd_, -1));
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::unexpected<std::string> fallo(int numero) { return std::unexpected(texto_error_os(numero)); }

// The system calls stop at a NUL byte and would act on another name.
bool nombre_con_nul(const fs::path& ruta) { return ruta.native().find('\0') != std::string::npos; }

constexpr int kIntentos = 100;

// A part of a name that no earlier call in any process is likely to have made; the exclusive creation
// settles the rest.
std::string parte_unica() {
  static std::atomic<unsigned> contador{0};
  const auto reloj = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return fmt::format("{}-{}-{:x}", ::getpid(), contador.fetch_add(1), reloj & 0xffffffu);
}

// A file just made under a name of its own, open for writing.
struct Creado {
  fs::path ruta;
  int fd;
};

// Creates a new file exclusively (never following a link, mode 0666 less the umask) under the name that
// `nombrar` gives for a unique part, with another part while a name is taken.
template <class Nombrar>
std::expected<Creado, std::string> crear_unico(const Nombrar& nombrar) {
  for (int intento = 0; intento < kIntentos; ++intento) {
    fs::path ruta = nombrar(parte_unica());
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Creado{std::move(ruta), fd};
    if (errno != EEXIST) return fallo(errno);
  }
  return fallo(EEXIST);
}

// The extension of the file name as the temporary name carries it: what follows its last "."; "x" for a
// name without one, a name whose only dot is its first character, and "..".
std::pair<std::string, std::string> nombre_y_extension(const std::string& nombre) {
  const auto punto = nombre.rfind('.');
  if (nombre == ".." || punto == std::string::npos || punto == 0) return {nombre, "x"};
  return {nombre.substr(0, punto), nombre.substr(punto + 1)};
}

constexpr std::string_view kNombreConNul = "file name contained an unexpected NUL byte";

std::expected<void, std::string> escribir_todo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t escritos = ::write(fd, bytes.data(), bytes.size());
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return fallo(errno);
    }
    if (escritos == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(escritos));
  }
  return {};
}

std::expected<void, std::string> vaciar_carpeta(const fs::path& carpeta) {
  Descriptor d(::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return fallo(errno);
  // Some file systems cannot flush a folder; the rename is then all they offer.
  if (::fsync(d.get()) != 0 && errno != EINVAL) return fallo(errno);
  return {};
}

}  // namespace

std::string texto_error_os(int numero) { return tolm::format::os_error_text(numero); }

std::expected<void, std::string> escribir_atomico(const fs::path& ruta, std::string_view bytes) {
  if (nombre_con_nul(ruta)) return std::unexpected(std::string(kNombreConNul));
  const auto [base, extension] = nombre_y_extension(ruta.filename().string());
  auto creado = crear_unico(
      [&](const std::string& unica) { return ruta.parent_path() / fmt::format("{}.{}.{}.tmp", base, extension, unica); });
  if (!creado) return std::unexpected(std::move(creado.error()));
  const fs::path& temporal = creado->ruta;
  Descriptor fichero(creado->fd);
  auto hecho = escribir_todo(fichero.get(), bytes);
  if (hecho && ::fsync(fichero.get()) != 0) hecho = fallo(errno);
  if (const int error = fichero.cerrar(); hecho && error != 0) hecho = fallo(error);
  if (hecho && ::rename(temporal.c_str(), ruta.c_str()) != 0) hecho = fallo(errno);
  if (!hecho) {
    ::unlink(temporal.c_str());
    return hecho;
  }
  return vaciar_carpeta(ruta.parent_path());
}

bool carpeta_admite_ficheros(const fs::path& carpeta) {
  if (nombre_con_nul(carpeta)) return false;
  const std::string propio = fmt::format(".tolm-nerith-{}", ::getpid());
  for (int intento = 0; intento < kIntentos; ++intento) {
    const fs::path sonda = carpeta / (intento == 0 ? propio : fmt::format("{}-{}", propio, parte_unica()));
    const int fd = ::open(sonda.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(sonda.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::expected<std::optional<fs::path>, std::string> apartar_fichero(const fs::path& ruta, std::string_view sufijo) {
  if (nombre_con_nul(ruta)) return std::unexpected(std::string(kNombreConNul));
  for (int n = 1; n <= kIntentos; ++n) {
    fs::path destino = ruta;
    destino += n == 1 ? std::string(sufijo) : fmt::format("{}-{}", sufijo, n);
    if (::renameat2(AT_FDCWD, ruta.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return destino;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) return fallo(errno);
    // A file system without the no-replace rename: look first, then rename.
    struct stat visto {};
    if (::lstat(destino.c_str(), &visto) == 0) continue;
    if (::rename(ruta.c_str(), destino.c_str()) == 0) return destino;
    if (errno == ENOENT) return std::nullopt;
    return fallo(errno);
  }
  return fallo(EEXIST);
}

std::expected<fs::path, std::string> escribir_temporal(const fs::path& carpeta, std::string_view prefijo,
                                                      std::string_view sufijo, std::string_view bytes) {
  if (nombre_con_nul(carpeta / fmt::format("{}{}", prefijo, sufijo))) return std::unexpected(std::string(kNombreConNul));
  auto creado = crear_unico([&](const std::string& unica) { return carpeta / fmt::format("{}{}{}", prefijo, unica, sufijo); });
  if (!creado) return std::unexpected(std::move(creado.error()));
  fs::path ruta = std::move(creado->ruta);
  Descriptor fichero(creado->fd);
  auto hecho = escribir_todo(fichero.get(), bytes);
  if (const int error = fichero.cerrar(); hecho && error != 0) hecho = fallo(error);
  if (!hecho) {
    ::unlink(ruta.c_str());
    return std::unexpected(std::move(hecho.error()));
  }
  return ruta;
}

std::expected<void, std::string> escribir_directo(const fs::path& ruta, std::string_view bytes) {
  if (nombre_con_nul(ruta)) return std::unexpected(std::string(kNombreConNul));
  Descriptor fichero(::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fichero.get() < 0) return fallo(errno);
  auto hecho = escribir_todo(fichero.get(), bytes);
  if (!hecho) return hecho;
  if (const int error = fichero.cerrar(); error != 0) return fallo(error);
  return {};
}

std::expected<void, std::string> copiar_directo(const fs::path& origen, const fs::path& destino) {
  if (nombre_con_nul(origen) || nombre_con_nul(destino)) return std::unexpected(std::string(kNombreConNul));
  Descriptor entrada(::open(origen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (entrada.get() < 0) return fallo(errno);
  struct stat de {};
  if (::fstat(entrada.get(), &de) != 0) return fallo(errno);
  if (!S_ISREG(de.st_mode)) {
    return std::unexpected(std::string("the source path is neither a regular file nor a symlink to a regular file"));
  }
  const mode_t permisos = de.st_mode & 07777;

  // Opened without truncating, so that the source met under another name is recognised before any harm.
  Descriptor salida(::open(destino.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, permisos));
  if (salida.get() < 0) return fallo(errno);
  struct stat a {};
  if (::fstat(salida.get(), &a) != 0) return fallo(errno);
  if (a.st_dev == de.st_dev && a.st_ino == de.st_ino) return std::unexpected(std::string(kCopiaSobreSiMismo));
  // A regular destination is emptied and takes the source's bits; a device or a pipe is only written to.
  if (S_ISREG(a.st_mode)) {
    if (::ftruncate(salida.get(), 0) != 0) return fallo(errno);
    if (::fchmod(salida.get(), permisos) != 0) return fallo(errno);
  }
  if (const int banderas = ::fcntl(salida.get(), F_GETFL); banderas >= 0) {
    ::fcntl(salida.get(), F_SETFL, banderas & ~O_NONBLOCK);
  }

  std::string bloque(1 << 20, '\0');
  for (;;) {
    const ssize_t leidos = ::read(entrada.get(), bloque.data(), bloque.size());
    if (leidos < 0) {
      if (errno == EINTR) continue;
      return fallo(errno);
    }
    if (leidos == 0) break;
    auto escrito = escribir_todo(salida.get(), std::string_view(bloque.data(), static_cast<std::size_t>(leidos)));
    if (!escrito) return escrito;
  }
  if (const int error = salida.cerrar(); error != 0) return fallo(error);
  return {};
}

FicheroLeido leer_fichero(const fs::path& ruta) {
  if (nombre_con_nul(ruta)) return {LecturaFichero::ilegible, {}};
  // Not blocking on open: a FIFO in the file's place must not hold up the caller.
  Descriptor fichero(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fichero.get() < 0) return {errno == ENOENT ? LecturaFichero::no_existe : LecturaFichero::ilegible, {}};
  struct stat info {};
  if (::fstat(fichero.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {LecturaFichero::ilegible, {}};
  std::string bytes;
  char bloque[65536];
  for (;;) {
    const ssize_t leidos = ::read(fichero.get(), bloque, sizeof bloque);
    if (leidos < 0) {
      if (errno == EINTR) continue;
      return {LecturaFichero::ilegible, {}};
    }
    if (leidos == 0) break;
    bytes.append(bloque, static_cast<std::size_t>(leidos));
  }
  return {LecturaFichero::leido, std::move(bytes)};
}

}  // namespace nerith
