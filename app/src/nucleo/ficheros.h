#pragma once
// The core's careful file operations: the one handle of an open file, the one temporary file that replaces
// or joins another in one step (and the start-up clean-up of those a crash left), the atomic replacement of
// a file, the test of whether a folder takes new files, setting a file aside under a new name, and reading a
// small file whole. Failures carry the
// condition's code (`fallo_de_errno`) and the system's text: "No such file or directory (os error 2)".
//
// Thread-safety: every function may be called from any thread; two calls on the same target are the
// caller's to order (the library's saves run under its lock).
#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fallo.h"
#include "nucleo/identidad.h"
#include "tolm/format/document_file.h"

namespace nerith {

// The refusal of a path whose name holds a NUL byte (no system call can name such a file).
inline constexpr std::string_view kNombreConNul = "file name contained an unexpected NUL byte";

// `texto_error_os` (fallo.h): the system's English description, " (os error ", the number and ")",
// independent of the process locale.

// An owned file descriptor, closed when it goes: the one handle of an open file in the program.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& otro) noexcept;
  Descriptor& operator=(Descriptor&& otro) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  bool abierto() const { return fd_ >= 0; }
  // Closes now; answers the errno of a failed close (a late write error may show only here), or 0.
  int cerrar();

 private:
  int fd_;
};

// Writes all of `bytes` at the descriptor's position, repeating writes the system interrupts. Failures: the
// system's text, "failed to write whole buffer" when a write makes no progress.
std::expected<void, Fallo> escribir_todo(int fd, std::string_view bytes);

// The one rule for the names of the program's temporary files, which both makes them (here) and recognises
// them (`es_nombre_temporal`): a lead that tells what the file is for (the name of the file it will become, or
// one of the leads below), the mark ".nerith-tmp-", then a part no earlier call is likely to have made,
// "<pid>-<n>-<hex>", each number padded with zeros to a fixed width (7, 10 and 6 digits):
// "biblioteca.json.nerith-tmp-0004242-0000000000-01a2b3". The mark is what the start-up clean-up goes by, so
// that no user's file ("informe.2024-05.tolm.tmp") is ever taken for one. A lead too long for the whole name to
// fit in `maximo` bytes (the folder's limit, `largo_maximo_nombre`) is cut, at a UTF-8 character's boundary; a
// lead may be empty. Every name made from one lead in one folder is as long as any other
// (`largo_nombre_temporal`), whichever process makes it and whenever.
std::string nombre_temporal(std::string_view guia, std::size_t maximo);

// The length in bytes of every name `nombre_temporal(guia, maximo)` makes.
std::size_t largo_nombre_temporal(std::string_view guia, std::size_t maximo);

// The leads of the temporary files not named after the file they become.
inline constexpr std::string_view kGuiaCopia = ".importando";  // a document being stored in "ficheros"
inline constexpr std::string_view kGuiaRecibido = ".import";   // a document the page hands over as bytes
inline constexpr std::string_view kGuiaSonda = ".sonda";       // the probe of `carpeta_admite_ficheros`
inline constexpr std::string_view kGuiaInflado = ".inflado";   // the image of a gzip document read from disk

// True when `nombre` is a name `nombre_temporal` makes. Names of earlier versions ("<name>.<pid>-<n>.tolm.tmp",
// ".import-<pid>-<n>.tolm"...) are not: they cannot be told from a user's own file names.
bool es_nombre_temporal(std::string_view nombre);

// The process id a name of `nombre_temporal` carries (the process that made it); none for any other name.
std::optional<long> proceso_de_nombre_temporal(std::string_view nombre);

// The longest start of `texto` of at most `maximo` bytes that does not end inside a UTF-8 character: how a
// lead of `nombre_temporal`, or any name made from another's, is cut to fit a folder's limit.
std::string_view cortar_en_caracter(std::string_view texto, std::size_t maximo);

// The longest file name, in bytes, that the file system of `carpeta` takes (pathconf's NAME_MAX; 255 when the
// system does not say).
std::size_t largo_maximo_nombre(const std::filesystem::path& carpeta);

// A new file of the program's own that becomes another file in one step once it is whole: the temporary
// file of every writer (the library's files, annotation files, stored copies, re-vectorised documents,
// documents handed over as bytes). It is created exclusively under a name no other file has (never through
// a link, mode 0666 less the umask) and holds an exclusive lock (flock) on itself for as long as it lives
// under that name, so that the start-up clean-up of any running copy of the program (`limpiar_temporales`)
// never takes it for the debris of a crash (on a file system without locks it is written unlocked, and the
// clean-up, unable to lock it either, leaves it). The handle removes the file when it goes, unless it was
// put in place.
//
// Its name is `nombre_temporal(guia, largo_maximo_nombre(carpeta))`; `junto_a` takes the target's name as the
// lead: "biblioteca.json" gives "biblioteca.json.nerith-tmp-<unique>".
//
// Thread-safety: one handle is used by one thread at a time; handles are independent.
class FicheroTemporal {
 public:
  static std::expected<FicheroTemporal, Fallo> crear(const std::filesystem::path& carpeta,
                                                           std::string_view guia);
  // In the folder of `destino`, named after it.
  static std::expected<FicheroTemporal, Fallo> junto_a(const std::filesystem::path& destino);

  FicheroTemporal(FicheroTemporal&&) noexcept = default;
  FicheroTemporal& operator=(FicheroTemporal&&) = delete;
  ~FicheroTemporal();

  // Its temporary name; empty once it was put in place.
  const std::filesystem::path& ruta() const { return ruta_; }
  bool colocado() const { return ruta_.empty(); }
  int descriptor() const { return fd_.get(); }

  // Appends `bytes` (see `escribir_todo`).
  std::expected<void, Fallo> escribir(std::string_view bytes);
  // Flushes what was written to storage (done by the placing calls when not done before: call it first to
  // keep the flush out of a lock held while placing).
  std::expected<void, Fallo> vaciar();
  // Gives the file the permission bits `modo` (those of the file it will replace).
  std::expected<void, Fallo> permisos(unsigned modo);

  // Flushes the file to storage, renames it over `destino` (replacing any file there) and flushes the
  // folder. A failure before the rename leaves `destino` as it was and the temporary file still held; a
  // folder that cannot be flushed because its file system does not do so is no failure, any other failed
  // flush of the folder is reported although the new content is in place. The file stays locked until the
  // handle goes.
  std::expected<void, Fallo> reemplazar(const std::filesystem::path& destino);

  // Like `reemplazar`, but never replaces a file: the file takes the first of `nombrar(1)`, `nombrar(2)`...
  // (at most 1,000 tries) that no file has, in one step. Answers the path taken.
  template <class Nombrar>
  std::expected<std::filesystem::path, Fallo> colocar_libre(const Nombrar& nombrar) {
    for (int n = 1; n <= 1000; ++n) {
      std::filesystem::path destino = nombrar(n);
      auto puesto = colocar_sin_reemplazar(destino);
      if (!puesto) return std::unexpected(std::move(puesto.error()));
      if (*puesto) return destino;
    }
    return std::unexpected(fallo_de_errno(EEXIST));
  }

 private:
  FicheroTemporal(std::filesystem::path ruta, Descriptor fd) : ruta_(std::move(ruta)), fd_(std::move(fd)) {}
  // Flushes the file; then moves it to `destino` unless a file has that name: true when moved, false when
  // the name is taken; flushes the folder after a move.
  std::expected<bool, Fallo> colocar_sin_reemplazar(const std::filesystem::path& destino);
  std::expected<void, Fallo> tras_colocar(const std::filesystem::path& destino);

  std::filesystem::path ruta_;  // empty once put in place
  Descriptor fd_;
  bool vaciado_ = false;
  bool permisos_cambiados_ = false;
};

// Puts `bytes` at `ruta` in one step: a `FicheroTemporal` beside it, written whole and put in its place with
// `reemplazar`. No folder is created. On a failure before the rename succeeds `ruta` keeps its content and no
// temporary file stays behind.
std::expected<void, Fallo> escribir_atomico(const std::filesystem::path& ruta, std::string_view bytes);

// Removes, in each of `carpetas` (not below them), the temporary files a crash left behind: regular files
// with a name of `es_nombre_temporal` that no process holds locked, so that the files of a copy of the program
// still running are never touched. Answers the paths removed. Never fails; a folder that cannot be read is
// skipped.
std::vector<std::filesystem::path> limpiar_temporales(std::span<const std::filesystem::path> carpetas);

// True when a new file can be made in `carpeta`: an empty probe file named by `nombre_temporal(kGuiaSonda)`
// is created exclusively and removed again; a failure to remove it is ignored (the start-up clean-up takes it
// then). Never fails and never touches a file it did not create.
bool carpeta_admite_ficheros(const std::filesystem::path& carpeta);

// Renames `ruta` to a name that no file has yet, `ruta` followed by `sufijo` (then "-2", "-3"... when that
// name is taken), without replacing anything. Answers the new path, none when nothing has the name `ruta`,
// or the system's error.
std::expected<std::optional<std::filesystem::path>, Fallo> apartar_fichero(const std::filesystem::path& ruta,
                                                                                 std::string_view sufijo);

// The failure of an open of the file at `ruta`, not a document, that another program holds a lease on (a file
// server for one of its clients, a sync client): the open's own EWOULDBLOCK, answered at once (the open does
// not wait) as the system told that program to let go, so that trying again a moment later opens it.
// `codigo::en_uso_por_otro` with "ruta" (as shown) and "lugar" "fichero" (what is held is the file named, not
// a document); the text names the file.
Fallo fallo_fichero_en_uso(const std::filesystem::path& ruta);

// The failure of a file at `ruta` that the user chose (an export's or a copy's destination, an annotation file)
// whose path goes through symbolic links that form a loop (the system's ELOOP), so that it leads to no file:
// `codigo::enlace_simbolico` with "ruta" (as shown) and "lugar" "fichero" (a file of the user's, not a folder of
// the program's own).
Fallo fallo_enlaces_en_bucle(const std::filesystem::path& ruta);

// Writes `bytes` at `ruta` itself, for a path the user chose: created (mode 0666 less the umask) or
// truncated, no temporary file and no folder made, so a failure in the middle leaves it partly written.
// Opened without waiting: a file another program holds a lease on is refused at once and keeps its bytes
// (`fallo_fichero_en_uso`); a named pipe without a reader, a socket or a device without its driver is refused as
// no file (`codigo::no_es_fichero`, "ruta"), a path whose links form a loop as such (`fallo_enlaces_en_bucle`).
// Failures: the system's text, "file name contained an unexpected NUL byte", "failed to write whole buffer".
std::expected<void, Fallo> escribir_directo(const std::filesystem::path& ruta, std::string_view bytes);

// Copies the document file open as `origen` (read from its start), whose identity is `fuente`, to `destino`,
// for a path the user chose: a regular destination is created or emptied and gets the permission bits
// `permisos` (the source's); no folder is made. `destino` naming the source itself, by any name, is refused
// with `kCopiaSobreSiMismo` and leaves it intact. The destination is not waited on when it is a pipe, nor
// when another program holds a lease on it (`fallo_fichero_en_uso`: it keeps its bytes); it is refused as
// `escribir_directo` refuses its own (a pipe without a reader, a loop of links).
// Failures: the system's text, "file name contained an unexpected NUL byte", "failed to write whole buffer".
std::expected<void, Fallo> copiar_abierto(tolm::format::DocumentFile& origen, const tolm::format::FileIdentity& fuente,
                                          unsigned permisos, const std::filesystem::path& destino);

inline constexpr std::string_view kCopiaSobreSiMismo = "El destino es el propio fichero del documento.";

// What reading a file whole found: `en_uso_por_otro` when another program holds a lease on it (the open's own
// EWOULDBLOCK: the open does not wait, and the system told that program to let go).
enum class LecturaFichero { leido, no_existe, ilegible, en_uso_por_otro };

struct FicheroLeido {
  LecturaFichero lectura = LecturaFichero::no_existe;
  std::string bytes;  // the content, when read
  // When `ilegible`: the system's error number of the call that failed (no permission, a name too long, an
  // I/O error...), 0 for a name that leads to something other than a regular file.
  int error = 0;
  // When `ilegible` with `error` 0: what the name leads to (a folder, a named pipe, a socket, a device).
  std::filesystem::file_type tipo = std::filesystem::file_type::none;
};

// Reads a regular file whole. `no_existe` only when nothing has that name; `en_uso_por_otro` when another
// program holds a lease on it (`error` EWOULDBLOCK); anything else that keeps the content from being read (not
// a regular file, no permission, an I/O error) is `ilegible`. What the name leads to is looked at before it is
// opened, and it is opened without waiting, so that a named pipe or a device there is never opened for reading
// nor waited on, nor a file another program holds.
FicheroLeido leer_fichero(const std::filesystem::path& ruta);

}  // namespace nerith
