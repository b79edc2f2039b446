#pragma once
// Numbers that a window test takes from its environment.
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace nerith::prueba {

// The whole number in the environment variable `nombre`, or `si_no` when it is unset or not a number.
inline int entero_del_entorno(const char* nombre, int si_no) {
  const char* valor = std::getenv(nombre);
  if (!valor) return si_no;
  const std::string_view texto(valor);
  int n = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  return error == std::errc{} && fin == texto.data() + texto.size() ? n : si_no;
}


}  // namespace nerith::prueba
