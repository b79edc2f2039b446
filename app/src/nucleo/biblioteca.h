#pragma once
// The user's library: its entries and collections, their two files in the data directory, and where a
// document's file and its annotation file lie. Plain data and functions; the caller holds the library's
// lock (it lives in `Estado`) around every use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/json.h"

namespace nerith {

// One imported document. The members are in the order of its JSON object in "biblioteca.json".
struct Entrada {
  std::string id;             // lowercase hexadecimal SHA-256 of the file's bytes (64 digits)
  std::string source_sha256;  // identity of the work, shared by every file made from the same source
  std::string nombre;         // the file name it was imported under
  std::string titulo;
  std::string autores;
  std::optional<std::int64_t> anio;
  std::string tipo;     // the document's kind
  std::string version;  // the file's format version text
  bool legacy = false;  // a fourth-generation file
  std::int64_t unidades = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> espacios;  // ids of the vector spaces, ordered by id
  std::optional<std::string> ruta;    // canonical path of a file kept where the user had it
  std::string anadido;                // ISO 8601 UTC, to the second, suffix Z
  std::optional<std::string> abierto;
  std::optional<std::int64_t> ultimaUnidad;
  std::optional<std::string> miniatura;  // a "data:" address
};

// A named set of works, named by their `source_sha256`.
struct Coleccion {
  std::string id;
  std::string nombre;
  std::vector<std::string> items;
};

struct Biblioteca {
  std::filesystem::path raiz;        // the data directory
  std::vector<Entrada> entradas;     // newest first
  std::vector<Coleccion> colecciones;
};

// True when `id` is 64 lowercase hexadecimal digits: only such an id ever becomes part of a path.
bool id_valido(std::string_view id);

// The path of the entry's document file: its `ruta`, else <raiz>/ficheros/<id>.tolm; none when the entry
// has no `ruta` and its id is not valid (such an id never names a file). Touches no file.
std::optional<std::filesystem::path> ruta_documento(const Biblioteca& biblioteca, const Entrada& entrada);

}  // namespace nerith
