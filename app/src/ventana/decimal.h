#pragma once
// Reading machine numbers from text, whatever the process locale.
#include <charconv>
#include <optional>
#include <string_view>

namespace nerith {

// One or more decimal digits, optionally after a single "+", whose value fits `T` (unsigned); no value for
// anything else (signs, spaces, an empty text, an overflow).
template <class T>
std::optional<T> leer_decimal(std::string_view texto) {
  if (texto.starts_with('+')) texto.remove_prefix(1);
  // from_chars would take a sign of its own; only plain digits may follow.
  if (texto.empty() || texto.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T n = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  if (error != std::errc{} || fin != texto.data() + texto.size()) return std::nullopt;
  return n;
}

}  // namespace nerith
