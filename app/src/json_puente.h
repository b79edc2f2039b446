#pragma once
// The bridge's JSON: the system's strict JSON layer (`tolm/json/json.h`) with the bridge's nesting limit.
// It knows no layer of the program and every layer may use it (library `nerith_json`): the shell reads and
// writes the page's calls with it, and the core holds an annotation file to what its reader takes.
// Thread-safe: no shared state.
#include "tolm/json/json.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerith::json {

using Valor = tolm::json::Value;

// How many arrays and objects `leer` lets nest inside one another.
inline constexpr std::size_t kProfundidadMaxima = 512;

// Reads one JSON text (white space around it allowed, nothing else after it) by `tolm::json::parse`. Never
// throws; fails with the reader's description of the first problem, or "JSON nested deeper than 512 levels"
// for a text that opens more than kProfundidadMaxima arrays and objects inside one another.
std::expected<Valor, std::string> leer(std::string_view texto);

// The members that the objects of a text name more than once. The value read keeps only the last of them
// (the JSON library's rule), so a reader that must refuse a member given twice (a record's) asks here.
class Repetidos {
 public:
  // Where the value read now lives: the notes find its objects from there. Call it once the value is in the
  // place it will be read from (moving the value moves its members, so notes cannot follow them alone).
  void situar(const Valor& raiz) { raiz_ = &raiz; }
  // The keys that `objeto`, a part of the value situated, names more than once, each once, in the order of
  // their second naming; empty for an object without repeats, and for any value before `situar`.
  const std::vector<std::string>& de(const Valor& objeto) const;

 private:
  friend std::expected<Valor, std::string> leer(std::string_view texto, Repetidos& repetidos);
  const Valor* raiz_ = nullptr;
  // Each object with repeats, by its JSON pointer from the root.
  std::vector<std::pair<Valor::json_pointer, std::vector<std::string>>> objetos_;
};

// `leer`, noting in `repetidos` the members that each object names more than once (an object that a later
// naming of its own member replaced leaves no note).
std::expected<Valor, std::string> leer(std::string_view texto, Repetidos& repetidos);

// What `leer_desviando` hands the elements of one array member to, instead of keeping them.
class Desvio {
 public:
  virtual ~Desvio() = default;
  // The member's array starts (again, when the object names the member twice: the later one counts).
  virtual void empezar() = 0;
  // One element, in order. A nested array or object comes as an empty one, its content skipped.
  virtual void elemento(const Valor& valor) = 0;
};

// `leer`, except that the elements of the array that the top-level object's member `clave` holds are not
// kept but handed to `desvio` as they are read, so that a long list never becomes a value in memory; the
// member then reads as an empty array. A member `clave` that is no array is kept as it is.
std::expected<Valor, std::string> leer_desviando(std::string_view texto, std::string_view clave, Desvio& desvio);

// Compact JSON (no spaces or line breaks), members in insertion order, every character written as itself
// except what JSON must escape; a non-finite number becomes null and an invalid UTF-8 sequence in a
// string becomes U+FFFD. Never throws.
std::string escribir(const Valor& valor);

// A text as a JSON string literal, with the same rules as `escribir`.
std::string cadena(std::string_view texto);

// How a refusal names a value that did not fit (`tolm::json::describe`): "null", "boolean `true`",
// "integer `-1`", "floating point `3.0`", "string \"x\"", "sequence" or "map".
std::string describir(const Valor& valor);

}  // namespace nerith::json
