#pragma once
// The core's careful file operations: the atomic replacement of a file, the test of whether a folder takes
// new files, setting a file aside under a new name, and reading a small file whole. Failures carry the
// system's text as the page shows it: "No such file or directory (os error 2)".
//
// Thread-safety: every function may be called from any thread; two calls on the same target are the
// caller's to order (the library's saves run under its lock).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nerith {

// The text of an operating-system error number: the system's English description, " (os error ", the
// number and ")". Independent of the process locale.
std::string texto_error_os(int numero);

// Puts `bytes` at `ruta` in one step. The bytes go to a new sibling, created exclusively under a name no
// other file has (never following a link, mode 0666 less the umask), whose name is `ruta` with its
// extension followed by a unique part and ".tmp" ("biblioteca.json" gives "biblioteca.json.<unique>.tmp";
// a name without an extension uses "x": "notas" gives "notas.x.<unique>.tmp"). The sibling is flushed to
// storage, renamed over `ruta`, and the folder is flushed after. No folder is created. On a failure before
// the rename succeeds the sibling is removed and `ruta` keeps its content; a failed flush of the folder is
// reported although the new content is in place (a file system that cannot flush folders is not a
// failure).
std::expected<void, std::string> escribir_atomico(const std::filesystem::path& ruta, std::string_view bytes);

// True when a new file can be made in `carpeta`: an empty probe file named ".tolm-nerith-<pid>" (with a
// further suffix when that name is taken) is created exclusively and removed again; a failure to remove
// it is ignored. Never fails and never touches a file it did not create.
bool carpeta_admite_ficheros(const std::filesystem::path& carpeta);

// Renames `ruta` to a name that no file has yet, `ruta` followed by `sufijo` (then "-2", "-3"... when that
// name is taken), without replacing anything. Answers the new path, none when nothing has the name `ruta`,
// or the system's error.
std::expected<std::optional<std::filesystem::path>, std::string> apartar_fichero(const std::filesystem::path& ruta,
                                                                                 std::string_view sufijo);

// Writes `bytes` into a new file of `carpeta` named `prefijo`, a part that no other file there has, and
// `sufijo`; the file is created exclusively (never following a link, mode 0666 less the umask). Answers its
// path; on a failure nothing of it stays behind. The caller removes the file when done.
std::expected<std::filesystem::path, std::string> escribir_temporal(const std::filesystem::path& carpeta,
                                                                    std::string_view prefijo,
                                                                    std::string_view sufijo, std::string_view bytes);

// Writes `bytes` at `ruta` itself, for a path the user chose: created (mode 0666 less the umask) or
// truncated, no temporary file and no folder made, so a failure in the middle leaves it partly written.
// Failures: the system's text, "file name contained an unexpected NUL byte", "failed to write whole buffer".
std::expected<void, std::string> escribir_directo(const std::filesystem::path& ruta, std::string_view bytes);

// Copies the regular file `origen` (or the one a link names) to `destino`, for a path the user chose: a
// regular destination is created or emptied and gets the source's permission bits; no folder is made.
// `destino` naming the source itself, by any name, is refused with `kCopiaSobreSiMismo` and leaves it
// intact. Neither file is waited on when it is a pipe. Failures: the system's text, "the source path is
// neither a regular file nor a symlink to a regular file", "file name contained an unexpected NUL byte",
// "failed to write whole buffer".
std::expected<void, std::string> copiar_directo(const std::filesystem::path& origen,
                                                const std::filesystem::path& destino);

inline constexpr std::string_view kCopiaSobreSiMismo = "El destino es el propio fichero del documento.";

// What reading a file whole found.
enum class LecturaFichero { leido, no_existe, ilegible };

struct FicheroLeido {
  LecturaFichero lectura = LecturaFichero::no_existe;
  std::string bytes;  // the content, when read
};

// Reads a regular file whole. `no_existe` only when nothing has that name; anything else that keeps the
// content from being read (not a regular file, no permission, an I/O error) is `ilegible`.
FicheroLeido leer_fichero(const std::filesystem::path& ruta);

}  // namespace nerith
