#pragma once
// A channel: the ordered stream of records that a running command sends to the page receiver that the
// page made for the call. Its text form on the wire is "__CHANNEL__:" followed by its number.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "json_puente.h"
#include "ventana/buzon.h"

namespace nerith {

inline constexpr std::string_view prefijo_canal = "__CHANNEL__:";

// The channel number of a text form: the prefix, then only a decimal number (one leading "+" allowed)
// that fits in 32 bits without sign. No value for anything else.
std::optional<std::uint32_t> numero_de_canal(std::string_view texto);

class Canal {
 public:
  Canal(std::uint32_t numero, std::shared_ptr<Buzon> buzon);
  Canal(Canal&& otro) noexcept;
  Canal& operator=(Canal&&) = delete;
  Canal(const Canal&) = delete;
  ~Canal();  // closes the channel when still open

  std::uint32_t numero() const { return numero_; }

  // Sends one record (written as compact JSON) with the next index, starting at 0. Thread-safe; records
  // reach the page in index order. Does nothing once the channel is closed.
  void enviar(const json::Valor& registro);

  // Sends the end mark with the number of records sent; later calls and sends do nothing.
  void cerrar();

 private:
  std::uint32_t numero_;
  std::shared_ptr<Buzon> buzon_;  // null once closed or moved from
  std::uint64_t siguiente_ = 0;
  std::unique_ptr<std::mutex> cerrojo_;
};

}  // namespace nerith
