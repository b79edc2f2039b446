#pragma once
// The command `revectorizar`: recomputes a library document's fragment vectors with another engine or width,
// writes the document with the new space as a new file (beside it, or in place of its own file), checks it
// with the validator and records it in the library. Progress goes to the command's channel.
//
// Thread-safety: bodies may run at once. The library's lock is taken twice, briefly (the look-up, then the
// recording and the save); the open document's lock while its fragments are read and it is copied. No lock
// is held while texts are embedded or the file is written, validated, hashed or put in place.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "ia/gemini.h"
#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "ventana/argumentos.h"
#include "ventana/canal.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// The options as the page sends them under the key `o`: by member name (others ignored) or as the array of
// the four member values. `modelo` is read and never used: the local engine embeds with the machine's model.
struct OpcionesRevectorizar {
  std::string motor;                  // "gemini", "prueba", any other text: the local engine
  std::optional<std::string> modelo;
  std::uint64_t dims = 0;             // the width of the new vectors
  std::string destino;                // "fichero" rewrites the document's own file; anything else makes a copy

  static constexpr std::string_view nombre_registro = "OpcionesRevectorizar";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"motor"}, arg::TextoOpcional{"modelo"},
                                                   arg::Cuenta{"dims"}, arg::Texto{"destino"});
};

// Texts embedded per call: 64 for Gemini, 16 for the other engines.
inline constexpr std::size_t kLoteGemini = 64;
inline constexpr std::size_t kLoteLocal = 16;

// The position of the first entry whose id equals `id` byte for byte; none when no entry has it.
std::optional<std::size_t> posicion_por_id(std::span<const Entrada> entradas, std::string_view id);

// The stem a copy is named after: `nombre` less every trailing ".tolm", then less every trailing ".gz"
// ("Libro.tolm.gz" gives "Libro.tolm").
std::string tallo_de_nombre(std::string_view nombre);

// A space id as part of a file name: every ":" and "/" as "-".
std::string nombre_seguro(std::string_view id);

// Re-vectorises the entry `id` and answers its new entry. In order:
//  1. the engine's space for `dims` ("No hay modelo de vectores descargado." when none), created now;
//  2. the entry, by id ("No está en la biblioteca."), and its file; the open document (its failure text);
//  3. a copy of the document with the space; its fragments' texts embedded in batches (kLoteGemini or
//     kLoteLocal), each batch announced on `canal` as {"fase":"vectores","hecho":<texts before it>,
//     "total":<texts>}; the engine's failure text ("Falta la clave de Gemini.", "El modelo de pruebas solo
//     existe en modo pruebas."...) ends the call with nothing written;
//  4. {"fase":"escribir",…} with both counts the number of texts; the file is written to a temporary file of
//     its own beside its final place and validated: a file with error issues is deleted and refused with
//     "El fichero revectorizado no es válido: " and the error codes joined by ", "; the document's own file
//     is untouched until then;
//  5. the new id is the SHA-256 of the file; the old document leaves the cache of open documents and the
//     file takes its final place:
//     - a file kept where the user had it: "fichero" replaces it; otherwise "<stem> (<space id, safe>).tolm"
//       in its folder (a file of that name is replaced), named so in the library;
//     - a stored copy: <raiz>/ficheros/<new id>.tolm, the new entry named as the old one ("fichero") or
//       "<old name less .tolm> (<space id>).tolm";
//  6. the library: a copy goes first; "fichero" replaces the old entry at its place, keeping when it was
//     added and the reading position (a stored copy's annotation file follows it, its old file is deleted).
//     When the old entry was removed meanwhile, the new one goes first and no other entry is touched.
//     The library is saved (its failure text answered, the change kept in memory), then
//     {"fase":"hecho",…} is sent.
// Failures of the format, of the file system and of the engines answer their display texts.
std::expected<Entrada, std::string> cuerpo_revectorizar(Estado& estado, std::string_view id, std::string_view motor,
                                                        std::uint64_t dims, std::string_view destino, Canal& canal,
                                                        const ConexionGemini& conexion = {});

void registrar_revectorizar(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
