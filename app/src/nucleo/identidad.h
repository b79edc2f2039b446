#pragma once
// The identity of a file: what tells one state of a file from another without reading it, as the program
// looks at a document's file before it reads it and keeps it with the library entry made of it.
//
// Thread-safety: pure functions of the file system.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "tolm/format/document_file.h"

namespace nerith {

// A change of a file's bytes, another file renamed over its name or a rewrite where it stands changes at
// least one of these (its times move by the system clock's tick; the change time is one no program can set
// back).
struct IdentidadFichero {
  std::uint64_t dispositivo = 0;
  std::uint64_t nodo = 0;
  std::int64_t bytes = 0;
  std::int64_t modificado_ns = 0;  // last change of its content
  std::int64_t cambiado_ns = 0;    // last change of its content or attributes

  friend bool operator==(const IdentidadFichero&, const IdentidadFichero&) = default;
};

// Which file a document was opened from: its identity and its path.
struct IdentidadLector {
  IdentidadFichero fichero;
  std::filesystem::path ruta;

  friend bool operator==(const IdentidadLector&, const IdentidadLector&) = default;
};

// The identity of the file at `ruta` (links followed), or the errno of looking at it.
std::expected<IdentidadFichero, int> mirar_fichero(const std::filesystem::path& ruta);

// The identity of the file open as `fd` (one of the program's own, such as a temporary file it has just put
// in place), or the errno of looking at it.
std::expected<IdentidadFichero, int> mirar_descriptor(int fd);

// True when the file at `ruta` still has `identidad`.
bool sigue_igual(const std::filesystem::path& ruta, const IdentidadFichero& identidad);

// The format's identity of a file it opened, as the program keeps it.
IdentidadFichero identidad_de(const tolm::format::FileIdentity& fichero);
std::optional<IdentidadFichero> identidad_de(const std::optional<tolm::format::FileIdentity>& fichero);

}  // namespace nerith
