#pragma once
// The JSON forms of the library's records: the same objects in "biblioteca.json", "colecciones.json" and the
// answers to the page (but for an entry's file's identity, which only the file keeps). Writing keeps the members in declaration order and leaves out the absent optional
// members (except `anio`, written as null); reading is strict and whole.
//
// Thread-safety: pure functions.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/biblioteca.h"
#include "tolm/format/json.h"

namespace nerith {

using Json = tolm::format::Json;

// An entry's object as the page receives it: its 17 members in order, without `ruta`, `abierto`,
// `ultimaUnidad` and `miniatura` when absent, `anio` null when absent; `ruta` as `texto_de_ruta` writes a path
// (its bytes when UTF-8, else a "file://" address that keeps them).
Json a_json(const Entrada& entrada);

// The same as the library's file keeps it (and a note of a write under way): with the identity of the entry's
// file as an 18th member when it is known, `fichero`, an object of its five numbers ("dispositivo", "nodo",
// "bytes", "modificado_ns", "cambiado_ns").
Json a_json_guardada(const Entrada& entrada);

// A collection's object: `id`, `nombre`, `items`.
Json a_json(const Coleccion& coleccion);

// Reads one entry from its object (`ruta` by `ruta_de_texto`, so a "file://" address gives back its path's
// bytes and any other text is the path itself, as earlier files hold it). Required: every member but `anio`,
// `ruta`, `abierto`, `ultimaUnidad`, `miniatura` and `fichero` (which files of earlier versions lack), which
// may be missing or null. Members of other names are skipped. Fails with a description
// on a value that is not an object, a missing or null required member, a value of the wrong JSON type, a
// fraction (or any floating-point number) where an integer is wanted, an integer outside its range (a
// negative `bytes`), and an `espacios` element that is not text.
std::expected<Entrada, std::string> entrada_de_json(const Json& valor);

// Reads one collection: `id`, `nombre` and `items` all required.
std::expected<Coleccion, std::string> coleccion_de_json(const Json& valor);

// The text of "biblioteca.json" and "colecciones.json": the array laid out with a two-space indent ("[]"
// when empty), no line break after the final "]".
std::string texto_entradas(const std::vector<Entrada>& entradas);
std::string texto_colecciones(const std::vector<Coleccion>& colecciones);

// Reads a whole file's text: one JSON array (white space around it allowed, nothing else) whose every element
// reads as a record. Any failure fails the whole list, with a description naming the element; a member
// given twice in an element is a failure too.
std::expected<std::vector<Entrada>, std::string> leer_entradas(std::string_view texto);
std::expected<std::vector<Coleccion>, std::string> leer_colecciones(std::string_view texto);

}  // namespace nerith
