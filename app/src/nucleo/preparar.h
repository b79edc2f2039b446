#pragma once
// The set-up of the shared state at start-up: the per-user data directory and its folders, the stored
// Gemini key, the library files and the documents named on the command line; the one copy of the program
// per data directory, and the documents a later launch hands over.
//
// Thread-safety: `preparar_estado` and `reservar_carpeta_datos` run once, on the main thread, before any
// command or resource request is served; the others may be called from any thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fallo.h"
#include <string_view>
#include <vector>

#include "nucleo/estado.h"
#include "nucleo/ficheros.h"

namespace nerith {

// Reads the stored Gemini key: the key, or none for every failure (no key store, no entry, anything else).
// May throw; a throw counts as no key.
using LeerClave = std::function<std::expected<std::optional<std::string>, Fallo>()>;

// The per-user data directory of the application `identificador`: the XDG user data directory
// ($XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, the home taken from the user
// database when HOME is not an absolute path) joined with `identificador`. Fails with a description when
// no home can be found. Touches no file.
std::expected<std::filesystem::path, std::string> directorio_datos(std::string_view identificador);

// The launch arguments to open: of `argumentos` after the first (the program's own path), in order and as
// given, those whose full Unicode lower-case form ends with ".tolm" or ".tolm.gz".
std::vector<std::string> filtrar_argumentos(std::span<const std::string> argumentos);

// Queues in `pendientes`, after what waits there, the paths of `rutas` (all of them, none taken for the
// program's own) that `filtrar_argumentos` would keep, in order and as given; answers how many.
std::size_t encolar_rutas(Estado& estado, std::span<const std::string> rutas);

// The program's unique name on the session bus over the data directory `raiz` of the application
// `identificador`: `identificador` itself for the usual one ($HOME/.local/share/<identificador>, the home
// as `directorio_datos` finds it), else `identificador` followed by ".d" and 16 hexadecimal digits of a
// digest of `raiz`'s real path, so that a copy of the program over another data directory (a test's) never
// hands its documents to the copy that keeps the user's library, and one that reaches the same folder through
// a link (a linked $XDG_DATA_HOME) always does. Paths are compared by their real form (links resolved, as far
// as they exist). A valid bus name. Writes no file.
std::string nombre_en_bus(std::string_view identificador, const std::filesystem::path& raiz);

// Takes the data directory `raiz` for this process, so that no two copies of the program ever write one
// library: creates it with its missing parents, then holds an exclusive lock (flock) on the directory
// itself until the answered handle goes (the program keeps it until it ends; the lock is never inherited
// by the processes it starts). While another process holds it the answer is the failure "el programa ya se
// está ejecutando con la carpeta de datos <raiz>: sigue en su ventana (esta copia se cierra sin escribir
// nada)", and nothing has been written. A file system without locks gives a handle without one. Other
// failures: the system's text.
std::expected<Descriptor, std::string> reservar_carpeta_datos(const std::filesystem::path& raiz);

// The folders where the program's temporary files lie: `raiz`, its "ficheros", "anotaciones", "inflados"
// (the images of gzip-wrapped documents) and "en_curso" (the notes of writes under way), and the folder of every document of `biblioteca` kept where the
// user had it, each once, in that order.
std::vector<std::filesystem::path> carpetas_de_temporales(const Biblioteca& biblioteca);

// Builds the one `Estado` over the data directory `raiz`, in this order: creates `raiz` with its missing
// parents (the only failure: the system's text); reads the key with `leer_clave` (an empty key is none;
// `clave_en_llavero` is true exactly when a key was read; a failure, or an exception, of the store is kept in
// `fallo_llavero` with the code `codigo::llavero`; an empty `leer_clave` reads nothing: the program reads
// the key later, on a thread of its own, see ia/clave.h); creates "ficheros" and "anotaciones" in it (errors
// ignored); reads "biblioteca.json" and "colecciones.json" (`leer_biblioteca`), sets aside one that did not
// read (`apartar_ilegibles`) and finishes or undoes the writes a crash interrupted (`reparar_escrituras`); queues the documents of
// `filtrar_argumentos(argumentos)` in `pendientes`. Then the temporary files a crash left in
// `carpetas_de_temporales` (but for a symbolic link in place of "inflados", which is never followed) are removed (`limpiar_temporales`, which never touches those of a copy of the
// program still running) on a thread of their own, so that a slow folder never holds up the start.
std::expected<std::shared_ptr<Estado>, std::string> preparar_estado(const std::filesystem::path& raiz,
                                                                    const LeerClave& leer_clave,
                                                                    std::span<const std::string> argumentos);

}  // namespace nerith
