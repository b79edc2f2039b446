#pragma once
// The set-up of the shared state at start-up: the per-user data directory and its folders, the stored
// Gemini key, the library files and the documents named on the command line.
//
// Thread-safety: run once, on the main thread, before any command or resource request is served.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/estado.h"

namespace nerith {

// Reads the stored Gemini key: the key, or none for every failure (no key store, no entry, anything else).
// May throw; a throw counts as no key.
using LeerClave = std::function<std::optional<std::string>()>;

// The per-user data directory of the application `identificador`: the XDG user data directory
// ($XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, the home taken from the user
// database when HOME is not an absolute path) joined with `identificador`. Fails with a description when
// no home can be found. Touches no file.
std::expected<std::filesystem::path, std::string> directorio_datos(std::string_view identificador);

// The launch arguments to open: of `argumentos` after the first (the program's own path), in order and as
// given, those whose full Unicode lower-case form ends with ".tolm" or ".tolm.gz".
std::vector<std::string> filtrar_argumentos(std::span<const std::string> argumentos);

// The folders where the program's temporary files lie: `raiz`, its "ficheros" and "anotaciones", and the
// folder of every document of `biblioteca` kept where the user had it, each once, in that order.
std::vector<std::filesystem::path> carpetas_de_temporales(const Biblioteca& biblioteca);

// Builds the one `Estado` over the data directory `raiz`, in this order: creates `raiz` with its missing
// parents (the only failure: the system's text); reads the key with `leer_clave` (an empty key is none;
// `clave_en_llavero` is true exactly when a key was read); creates "ficheros" and "anotaciones" in it (errors
// ignored); reads "biblioteca.json" and "colecciones.json" (`leer_biblioteca`); queues the documents of
// `filtrar_argumentos(argumentos)` in `pendientes`. Then the temporary files a crash left in
// `carpetas_de_temporales` are removed (`limpiar_temporales`, which never touches those of a copy of the
// program still running) on a thread of their own, so that a slow folder never holds up the start.
std::expected<std::shared_ptr<Estado>, std::string> preparar_estado(const std::filesystem::path& raiz,
                                                                    const LeerClave& leer_clave,
                                                                    std::span<const std::string> argumentos);

}  // namespace nerith
