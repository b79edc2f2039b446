#pragma once
// The bridge's one place for JSON: strict reading, compact writing and the descriptions of values that
// argument refusals quote. Thread-safe: no shared state.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace nerith::json {

using Valor = nlohmann::ordered_json;

// How many arrays and objects `leer` lets nest inside one another.
inline constexpr std::size_t kProfundidadMaxima = 512;

// Reads one JSON text (white space around it allowed, nothing else after it). Never throws; fails with
// the reader's description of the first problem, or "JSON nested deeper than 512 levels" for a text that
// opens more than kProfundidadMaxima arrays and objects inside one another (refused as soon as the parse
// reaches that level, so no value that deep is ever built).
std::expected<Valor, std::string> leer(std::string_view texto);

// Compact JSON (no spaces or line breaks), members in insertion order, every character written as itself
// except what JSON must escape; a non-finite number becomes null and an invalid UTF-8 sequence in a
// string becomes U+FFFD. Never throws.
std::string escribir(const Valor& valor);

// A text as a JSON string literal, with the same rules as `escribir`.
std::string cadena(std::string_view texto);

// How a refusal names a value that did not fit: "null", "boolean `true`", "integer `-1`",
// "floating point `3.0`", "string \"x\"", "sequence" or "map".
std::string describir(const Valor& valor);

// A number as the shortest text that reads back to the same double, always with a fraction or an
// exponent ("3.0", "0.1", "1e+30"); independent of the process locale.
std::string texto_decimal(double x);

}  // namespace nerith::json
