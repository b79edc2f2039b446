#pragma once
// The user's library: its entries and collections, their two files in the data directory, and where a
// document's file and its annotation file lie. Plain data and functions; the caller holds the library's
// lock (it lives in `Estado`) around every use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fallo.h"
#include "nucleo/identidad.h"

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
  // Canonical path of a file kept where the user had it: the bytes the system names it by, UTF-8 or not (in
  // JSON, `texto_de_ruta`'s form).
  std::optional<std::string> ruta;
  std::string anadido;                // ISO 8601 UTC, to the second, suffix Z
  std::optional<std::string> abierto;
  std::optional<std::int64_t> ultimaUnidad;
  std::optional<std::string> miniatura;  // a "data:" address
  // The file the entry was made of, or last found holding its bytes: its document is read from a file of this
  // identity without being hashed again. None in libraries of earlier versions: the file is then hashed once.
  std::optional<tolm::format::FileIdentity> fichero;
};

// A named set of works, named by their `source_sha256`.
struct Coleccion {
  std::string id;
  std::string nombre;
  std::vector<std::string> items;
};

// A list file that did not read, and the name it was set aside under.
struct FicheroApartado {
  std::filesystem::path fichero;   // "<raiz>/biblioteca.json" or "<raiz>/colecciones.json"
  std::filesystem::path apartado;  // "<fichero>.ilegible-<UTC time>" (then "-2", "-3"... when taken)
};

struct Biblioteca {
  std::filesystem::path raiz;        // the data directory
  std::vector<Entrada> entradas;     // newest first
  std::vector<Coleccion> colecciones;
  // A file that was found at start-up but did not read: its list started empty, and the file is to be set
  // aside (renamed to "<name>.ilegible-<UTC time>"), at start-up by `apartar_ilegibles` or, when that
  // failed, before the first save of that list writes in its place.
  bool biblioteca_ilegible = false;
  bool colecciones_ilegible = false;
  // The files set aside so far, for the page to be told.
  std::vector<FicheroApartado> apartados;
  // The entries that the start-up put back into the library (a document stored when a crash came before
  // the library named it), for the page to be told.
  std::vector<Entrada> recuperadas;
  // Old id -> new id of each entry that took a new file of its document since the start, so that a request
  // made under the old id still finds the document.
  std::map<std::string, std::string, std::less<>> renombradas;
  // An entry's `fichero` changed (its file found holding its bytes under another identity) since the library
  // was last saved: the next save writes it, so that a later run need not hash that file again.
  bool identidades_por_guardar = false;
};

// True when `id` is 64 lowercase hexadecimal digits: only such an id ever becomes part of a path.
bool id_valido(std::string_view id);

// A stored copy's document file in the data directory `raiz`: <raiz>/ficheros/<id>.tolm, for a valid `id`.
std::filesystem::path ruta_de_copia(const std::filesystem::path& raiz, std::string_view id);
// The length in bytes of the name of every stored copy's file (a valid id's 64 digits and ".tolm"), whatever
// its id: what its folder must leave room for.
std::size_t largo_nombre_de_copia();

// The path of the entry's document file: its `ruta`, else <raiz>/ficheros/<id>.tolm; none when the entry
// has no `ruta` and its id is not valid (such an id never names a file). Touches no file.
std::optional<std::filesystem::path> ruta_documento(const Biblioteca& biblioteca, const Entrada& entrada);

// The path of the entry's annotation file, chosen afresh on every call:
// - a stored copy (no `ruta`): <raiz>/ficheros/<id>.tolma.json;
// - a file kept in place: a sidecar beside it that holds no other work's notes (whose annotations' targets
//   name the entry's `source_sha256`, or no work at all; the page writes "tolm:sha256-<source_sha256>"):
//   1. "<name>.tolma.json" with the file's whole name ("Obra.tolm.gz.tolma.json"), when it exists: made
//      when the shared name below held another's notes;
//   2. "<stem>.tolma.json", when it exists; the stem is the file name before its last "." (a name without
//      a dot, or whose only dot leads, is its own stem; "documento" when the name is not UTF-8), less a
//      final ".tolm", so "Obra.tolm.gz", "Obra.tolm" and "Obra" all give "Obra". When another entry of the
//      same work is the document the stem is made for ("Obra.tolm" beside "Obra.tolm.gz"), the file is
//      that one's;
//   3. when the folder takes new files (tested with a probe file that is removed again): the stem's file
//      when it does not exist yet, else the whole name's.
//   So two documents in one folder never read or write each other's notes, files made before keep being
//   found, and a document rewritten in place (same path and work, new id) keeps its file. A name longer
//   than the folder takes (`largo_maximo_nombre`) is never a candidate;
// - otherwise <raiz>/anotaciones/<id>.tolma.json.
// None when the answer would be built from an id that is not valid. Never fails otherwise.
std::optional<std::filesystem::path> ruta_anotaciones(const Biblioteca& biblioteca, const Entrada& entrada);

// Write the whole list of entries to <raiz>/biblioteca.json, or of collections to <raiz>/colecciones.json,
// through `escribir_atomico`. When the list's file did not read at start-up it is first set aside (and
// recorded in `apartados`); when that fails nothing is written, so the unreadable file is never lost.
// Failures are the system's text, "… (os error N)", with the condition's code and "accion" "guardar", "ruta".
std::expected<void, Fallo> guardar_biblioteca(Biblioteca& biblioteca);
std::expected<void, Fallo> guardar_colecciones(Biblioteca& biblioteca);

// Sets aside, now, each list file marked unreadable, so that the user can be told where it went before
// anything is written; each one set aside is added to `apartados` and loses its mark. One that cannot be
// renamed keeps its mark (the next save of its list tries again and fails rather than overwrite it).
void apartar_ilegibles(Biblioteca& biblioteca);

// The library as the data directory `raiz` holds it: both files read whole and strictly. A missing file
// gives an empty list; a file that cannot be read or does not decode gives an empty list too, is left as it
// is and marked unreadable (see `Biblioteca`).
Biblioteca leer_biblioteca(const std::filesystem::path& raiz);

// Entries are looked up by id (see `kNoEstaEnBiblioteca`).

// The one rule that keeps one entry per id, on every road that adds an entry or replaces one: `nueva` goes
// first (`en_lugar_de` none), or takes the place of the entry at `en_lugar_de` with that entry's `anadido`,
// `abierto` and `ultimaUnidad` (the old id is then recorded in `renombradas`); unless another entry already
// has `nueva`'s id, whose position is then the failure, and nothing changes. Answers the new entry's position.
std::expected<std::size_t, std::size_t> poner_entrada(Biblioteca& biblioteca, Entrada nueva,
                                                      std::optional<std::size_t> en_lugar_de);

// The position of the entry that the id `id` names now: its own, or, for an id an entry had before it took a
// new file of its document, that entry's. None when the document is no longer in the library.
std::optional<std::size_t> posicion_actual(const Biblioteca& biblioteca, std::string_view id);

// The position of the first entry whose id is `id`; none when no entry has it.
std::optional<std::size_t> posicion_por_id(std::span<const Entrada> entradas, std::string_view id);

// The first entry whose id is `id`; null when no entry has it.
const Entrada* entrada_por_id(const Biblioteca& biblioteca, std::string_view id);
Entrada* entrada_por_id(Biblioteca& biblioteca, std::string_view id);

// A copy of an entry, and the path of its document file (`ruta_documento`).
struct EntradaHallada {
  Entrada entrada;
  std::optional<std::filesystem::path> ruta;  // none when the entry has no `ruta` and its id names no file
};

// The entry `id` and its document file's path, or `kNoEstaEnBiblioteca` (`codigo::no_en_biblioteca`, "id"). Touches
// no file.
std::expected<EntradaHallada, Fallo> hallar_entrada(const Biblioteca& biblioteca, std::string_view id);

}  // namespace nerith
