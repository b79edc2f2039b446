#include "nucleo/ficheros.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "nucleo/diario.h"
#include "rutas_texto.h"
#include "tolm/format/document_file.h"
#include "tolm/format/error.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

std::unexpected<Fallo> fallo(int numero) { return std::unexpected(fallo_de_errno(numero)); }
std::unexpected<Fallo> nombre_con_nul_rechazado() {
  return std::unexpected(Fallo(codigo::datos_no_validos, std::string(kNombreConNul)));
}

// The system calls stop at a NUL byte and would act on another name.
bool nombre_con_nul(const fs::path& ruta) { return ruta.native().find('\0') != std::string::npos; }

constexpr int kIntentos = 100;

// A part of a name that no earlier call in any process is likely to have made; the exclusive creation
// settles the rest. Of one length always: the process id, a count of the calls and the clock's low 24 bits,
// each padded with zeros to its widest (7 digits hold every process id the system gives, at most 4,194,304;
// 10 digits every count of 32 bits; 6 hexadecimal digits the clock's bits), so that whether a name fits a
// limit never depends on which process made it, nor when.
constexpr std::size_t kLargoParteUnica = 7 + 1 + 10 + 1 + 6;
std::string parte_unica() {
  static std::atomic<std::uint32_t> contador{0};
  const auto reloj = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return fmt::format("{:07}-{:010}-{:06x}", static_cast<long>(::getpid()), contador.fetch_add(1), reloj & 0xffffffu);
}

constexpr std::string_view kMarcaTemporal = ".nerith-tmp-";

bool es_hexadecimal(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool es_digito(char c) { return c >= '0' && c <= '9'; }

// Takes from the front of `texto` one or more characters of `clase`, then `fin` when given; false when that
// is not what `texto` starts with.
template <class Clase>
bool tomar(std::string_view& texto, Clase clase, std::optional<char> fin) {
  std::size_t n = 0;
  while (n < texto.size() && clase(texto[n])) ++n;
  if (n == 0) return false;
  texto.remove_prefix(n);
  if (!fin) return texto.empty();
  if (texto.empty() || texto.front() != *fin) return false;
  texto.remove_prefix(1);
  return true;
}

std::expected<void, Fallo> vaciar_carpeta(const fs::path& carpeta) {
  Descriptor d(::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return fallo(errno);
  // Some file systems cannot flush a folder; the rename is then all they offer.
  if (::fsync(d.get()) != 0 && errno != EINVAL) return fallo(errno);
  return {};
}

}  // namespace


Descriptor::Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& otro) noexcept {
  if (this != &otro) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(otro.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::cerrar() {
  if (fd_ < 0) return 0;
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

std::expected<void, Fallo> escribir_todo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t escritos = ::write(fd, bytes.data(), bytes.size());
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return fallo(errno);
    }
    if (escritos == 0) return std::unexpected(Fallo(codigo::entrada_salida, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(escritos));
  }
  return {};
}

std::string_view cortar_en_caracter(std::string_view texto, std::size_t maximo) {
  if (texto.size() <= maximo) return texto;
  std::size_t largo = maximo;
  // Never half a character: back to the first byte of the one that would be cut.
  while (largo > 0 && (static_cast<unsigned char>(texto[largo]) & 0xc0) == 0x80) --largo;
  return texto.substr(0, largo);
}

namespace {

// The lead of a temporary name as `nombre_temporal` keeps it in a folder whose names hold `maximo` bytes.
std::string_view guia_cortada(std::string_view guia, std::size_t maximo) {
  const std::size_t cola = kMarcaTemporal.size() + kLargoParteUnica;
  return cortar_en_caracter(guia, maximo > cola ? maximo - cola : 0);
}

}  // namespace

std::string nombre_temporal(std::string_view guia, std::size_t maximo) {
  return fmt::format("{}{}{}", guia_cortada(guia, maximo), kMarcaTemporal, parte_unica());
}

std::size_t largo_nombre_temporal(std::string_view guia, std::size_t maximo) {
  return guia_cortada(guia, maximo).size() + kMarcaTemporal.size() + kLargoParteUnica;
}

std::optional<long> proceso_de_nombre_temporal(std::string_view nombre) {
  const auto marca = nombre.rfind(kMarcaTemporal);
  if (marca == std::string_view::npos) return std::nullopt;
  const std::string_view unica = nombre.substr(marca + kMarcaTemporal.size());
  std::string_view resto = unica;
  if (!(tomar(resto, es_digito, '-') && tomar(resto, es_digito, '-') && tomar(resto, es_hexadecimal, std::nullopt))) {
    return std::nullopt;
  }
  long proceso = 0;
  const auto fin = unica.find('-');
  const auto [p, error] = std::from_chars(unica.data(), unica.data() + fin, proceso);
  if (error != std::errc() || p != unica.data() + fin) return std::nullopt;
  return proceso;
}

bool es_nombre_temporal(std::string_view nombre) { return proceso_de_nombre_temporal(nombre).has_value(); }

std::size_t largo_maximo_nombre(const fs::path& carpeta) {
  const long maximo = ::pathconf(carpeta.empty() ? "." : carpeta.c_str(), _PC_NAME_MAX);
  return maximo > 0 ? static_cast<std::size_t>(maximo) : std::size_t{NAME_MAX};
}

std::expected<FicheroTemporal, Fallo> FicheroTemporal::crear(const fs::path& carpeta, std::string_view guia) {
  if (nombre_con_nul(carpeta / guia)) return nombre_con_nul_rechazado();
  const std::size_t maximo = largo_maximo_nombre(carpeta);
  for (int intento = 0; intento < kIntentos; ++intento) {
    fs::path ruta = carpeta / nombre_temporal(guia, maximo);
    Descriptor fd(::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.abierto()) {
      if (errno == EEXIST) continue;
      return fallo(errno);
    }
    // The lock is what tells a clean-up that the file is in use. A clean-up may have locked and removed the
    // file between its creation and this lock: then the name no longer leads to it, and another name is tried.
    // A file system without locks still takes the file: the clean-up cannot lock it either, and so leaves it.
    bool sin_cerrojo = false;
    while (!sin_cerrojo && ::flock(fd.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
        const int error = errno;
        ::unlink(ruta.c_str());
        return fallo(error);
      }
      sin_cerrojo = true;
    }
    struct stat propio {}, nombrado {};
    if (::fstat(fd.get(), &propio) == 0 && ::lstat(ruta.c_str(), &nombrado) == 0 && propio.st_dev == nombrado.st_dev &&
        propio.st_ino == nombrado.st_ino) {
      return FicheroTemporal(std::move(ruta), std::move(fd));
    }
  }
  return fallo(EEXIST);
}

std::expected<FicheroTemporal, Fallo> FicheroTemporal::junto_a(const fs::path& destino) {
  return crear(destino.parent_path(), destino.filename().native());
}

FicheroTemporal::~FicheroTemporal() {
  if (!ruta_.empty() && fd_.abierto()) ::unlink(ruta_.c_str());
}

std::expected<void, Fallo> FicheroTemporal::escribir(std::string_view bytes) {
  vaciado_ = false;
  return escribir_todo(fd_.get(), bytes);
}

std::expected<void, Fallo> FicheroTemporal::vaciar() {
  if (vaciado_) return {};
  // The data and the size are what a reader needs; other attributes only when they were changed here.
  if ((permisos_cambiados_ ? ::fsync(fd_.get()) : ::fdatasync(fd_.get())) != 0) return fallo(errno);
  vaciado_ = true;
  return {};
}

std::expected<void, Fallo> FicheroTemporal::permisos(unsigned modo) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(modo)) != 0) return fallo(errno);
  permisos_cambiados_ = true;
  vaciado_ = false;
  return {};
}

std::expected<void, Fallo> FicheroTemporal::tras_colocar(const fs::path& destino) {
  ruta_.clear();
  return vaciar_carpeta(destino.parent_path());
}

std::expected<void, Fallo> FicheroTemporal::reemplazar(const fs::path& destino) {
  if (nombre_con_nul(destino)) return nombre_con_nul_rechazado();
  if (ruta_.empty()) return fallo(ENOENT);
  if (auto vaciado = vaciar(); !vaciado) return vaciado;
  if (::rename(ruta_.c_str(), destino.c_str()) != 0) return fallo(errno);
  return tras_colocar(destino);
}

std::expected<bool, Fallo> FicheroTemporal::colocar_sin_reemplazar(const fs::path& destino) {
  if (nombre_con_nul(destino)) return nombre_con_nul_rechazado();
  if (ruta_.empty()) return fallo(ENOENT);
  if (auto vaciado = vaciar(); !vaciado) return std::unexpected(std::move(vaciado.error()));
  if (::renameat2(AT_FDCWD, ruta_.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return fallo(errno);
    // A file system without the no-replace rename: a hard link is made only when the name is free.
    if (::link(ruta_.c_str(), destino.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return fallo(errno);
    }
    ::unlink(ruta_.c_str());
  }
  auto hecho = tras_colocar(destino);
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  return true;
}

std::expected<void, Fallo> escribir_atomico(const fs::path& ruta, std::string_view bytes) {
  if (nombre_con_nul(ruta)) return nombre_con_nul_rechazado();
  auto temporal = FicheroTemporal::junto_a(ruta);
  if (!temporal) return std::unexpected(std::move(temporal.error()));
  if (auto escrito = temporal->escribir(bytes); !escrito) return escrito;
  pasar("atomico.escrito");
  return temporal->reemplazar(ruta);
}

std::vector<fs::path> limpiar_temporales(std::span<const fs::path> carpetas) {
  std::vector<fs::path> quitados;
  for (const fs::path& carpeta : carpetas) {
    std::error_code error;
    fs::directory_iterator it(carpeta, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path ruta = it->path();
      if (!es_nombre_temporal(ruta.filename().native())) continue;
      Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat propio {};
      if (!fd.abierto() || ::fstat(fd.get(), &propio) != 0 || !S_ISREG(propio.st_mode)) continue;
      // Held by a running writer: not debris.
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      struct stat nombrado {};
      if (::lstat(ruta.c_str(), &nombrado) != 0 || nombrado.st_dev != propio.st_dev || nombrado.st_ino != propio.st_ino) {
        continue;
      }
      if (::unlink(ruta.c_str()) == 0) quitados.push_back(ruta);
    }
  }
  return quitados;
}

bool carpeta_admite_ficheros(const fs::path& carpeta) {
  if (nombre_con_nul(carpeta)) return false;
  const std::size_t maximo = largo_maximo_nombre(carpeta);
  for (int intento = 0; intento < kIntentos; ++intento) {
    const fs::path sonda = carpeta / nombre_temporal(kGuiaSonda, maximo);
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

std::expected<std::optional<fs::path>, Fallo> apartar_fichero(const fs::path& ruta, std::string_view sufijo) {
  if (nombre_con_nul(ruta)) return nombre_con_nul_rechazado();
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

Fallo fallo_fichero_en_uso(const fs::path& ruta) {
  const std::string mostrada = ruta_mostrada(ruta);
  return Fallo(codigo::en_uso_por_otro, {{"ruta", mostrada}, {"lugar", "fichero"}},
               "Otro programa tiene en uso el fichero, y se le ha pedido que lo suelte: " + mostrada);
}

Fallo fallo_enlaces_en_bucle(const fs::path& ruta) {
  const std::string mostrada = ruta_mostrada(ruta);
  return Fallo(codigo::enlace_simbolico, {{"ruta", mostrada}, {"lugar", "fichero"}},
               "La ruta pasa por enlaces simbólicos que forman un bucle y no llevan a ningún fichero: " + mostrada);
}

namespace {

// The failure of an open of `ruta`, a file the user chose to write, refused by the system with `error`: a file
// another program holds under a lease, what is no file and takes no writer now (a named pipe without a reader,
// a socket, a device without its driver: ENXIO) and a path whose links go round in a loop (ELOOP), each told as
// what it is with the file named; anything else by the system's condition.
std::unexpected<Fallo> fallo_al_abrir_destino(int error, const fs::path& ruta) {
  if (error == EWOULDBLOCK) return std::unexpected(fallo_fichero_en_uso(ruta));
  if (error == ELOOP) return std::unexpected(fallo_enlaces_en_bucle(ruta));
  if (error == ENXIO) {
    return std::unexpected(Fallo(codigo::no_es_fichero, {{"ruta", ruta_mostrada(ruta)}}, texto_error_os(error)));
  }
  return fallo(error);
}

// A descriptor opened without waiting (O_NONBLOCK) made to wait again on its reads and writes.
void esperar_en_lo_sucesivo(int fd) {
  if (const int banderas = ::fcntl(fd, F_GETFL); banderas >= 0) ::fcntl(fd, F_SETFL, banderas & ~O_NONBLOCK);
}

}  // namespace

std::expected<void, Fallo> escribir_directo(const fs::path& ruta, std::string_view bytes) {
  if (nombre_con_nul(ruta)) return nombre_con_nul_rechazado();
  // Not waiting for another program's lease: the system refuses such an open before it empties the file.
  Descriptor fichero(::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (fichero.get() < 0) return fallo_al_abrir_destino(errno, ruta);
  esperar_en_lo_sucesivo(fichero.get());
  auto hecho = escribir_todo(fichero.get(), bytes);
  if (!hecho) return hecho;
  if (const int error = fichero.cerrar(); error != 0) return fallo(error);
  return {};
}

std::expected<void, Fallo> copiar_abierto(tolm::format::DocumentFile& origen, const tolm::format::FileIdentity& fuente,
                                          unsigned permisos, const fs::path& destino) {
  if (nombre_con_nul(destino)) return nombre_con_nul_rechazado();
  // Opened without truncating, so that the source met under another name is recognised before any harm.
  Descriptor salida(::open(destino.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, permisos));
  if (salida.get() < 0) return fallo_al_abrir_destino(errno, destino);
  struct stat a {};
  if (::fstat(salida.get(), &a) != 0) return fallo(errno);
  if (static_cast<std::uint64_t>(a.st_dev) == fuente.device && static_cast<std::uint64_t>(a.st_ino) == fuente.inode) {
    return std::unexpected(Fallo(codigo::copia_sobre_si_mismo, std::string(kCopiaSobreSiMismo)));
  }
  // A regular destination is emptied and takes the source's bits; a device or a pipe is only written to.
  if (S_ISREG(a.st_mode)) {
    if (::ftruncate(salida.get(), 0) != 0) return fallo(errno);
    if (::fchmod(salida.get(), permisos) != 0) return fallo(errno);
  }
  esperar_en_lo_sucesivo(salida.get());

  std::vector<std::uint8_t> bloque(1 << 20);
  for (std::uint64_t desde = 0;;) {
    const auto leidos = origen.read_at(desde, bloque);
    if (!leidos) return fallo(leidos.error().os_errno() > 0 ? leidos.error().os_errno() : EIO);
    if (*leidos == 0) break;
    auto escrito = escribir_todo(salida.get(), std::string_view(reinterpret_cast<const char*>(bloque.data()), *leidos));
    if (!escrito) return escrito;
    desde += *leidos;
  }
  if (const int error = salida.cerrar(); error != 0) return fallo(error);
  return {};
}

namespace {

fs::file_type tipo_de(mode_t modo) {
  if (S_ISREG(modo)) return fs::file_type::regular;
  if (S_ISDIR(modo)) return fs::file_type::directory;
  if (S_ISFIFO(modo)) return fs::file_type::fifo;
  if (S_ISSOCK(modo)) return fs::file_type::socket;
  if (S_ISBLK(modo)) return fs::file_type::block;
  if (S_ISCHR(modo)) return fs::file_type::character;
  return fs::file_type::unknown;
}

}  // namespace

FicheroLeido leer_fichero(const fs::path& ruta) {
  const auto ilegible = [](int error) { return FicheroLeido{LecturaFichero::ilegible, {}, error}; };
  const auto no_regular = [](mode_t modo) { return FicheroLeido{LecturaFichero::ilegible, {}, 0, tipo_de(modo)}; };
  if (nombre_con_nul(ruta)) return ilegible(EINVAL);
  // Looked at first: a pipe or a device in the file's place is not even opened (opening one may wait, or act).
  struct stat visto {};
  if (::stat(ruta.c_str(), &visto) != 0) return errno == ENOENT ? FicheroLeido{} : ilegible(errno);
  if (!S_ISREG(visto.st_mode)) return no_regular(visto.st_mode);
  // Not blocking on open all the same: the name may lead elsewhere by now.
  Descriptor fichero(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fichero.get() < 0) {
    if (errno == EWOULDBLOCK) return FicheroLeido{LecturaFichero::en_uso_por_otro, {}, EWOULDBLOCK};
    return errno == ENOENT ? FicheroLeido{} : ilegible(errno);
  }
  struct stat info {};
  if (::fstat(fichero.get(), &info) != 0) return ilegible(errno);
  if (!S_ISREG(info.st_mode)) return no_regular(info.st_mode);
  std::string bytes;
  char bloque[65536];
  for (;;) {
    const ssize_t leidos = ::read(fichero.get(), bloque, sizeof bloque);
    if (leidos < 0) {
      if (errno == EINTR) continue;
      return ilegible(errno);
    }
    if (leidos == 0) break;
    bytes.append(bloque, static_cast<std::size_t>(leidos));
  }
  return {LecturaFichero::leido, std::move(bytes), 0};
}

}  // namespace nerith
