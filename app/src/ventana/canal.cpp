/*
 * Parses channel numbers and feeds a channel's numbered records into the mailbox. Sending and
 * closing share one lock, so no record can follow the end mark.
 */
#include "ventana/canal.h"

#include <utility>

#include "ventana/decimal.h"

namespace nerith {

std::optional<std::uint32_t> numero_de_canal(std::string_view texto) {
  if (!texto.starts_with(prefijo_canal)) return std::nullopt;
  return leer_decimal<std::uint32_t>(texto.substr(prefijo_canal.size()));
}

// The mutex sits on the heap because a std::mutex cannot be moved, while the channel can.
Canal::Canal(std::uint32_t numero, std::shared_ptr<Buzon> buzon)
    : numero_(numero), buzon_(std::move(buzon)), cerrojo_(std::make_unique<std::mutex>()) {}

Canal::Canal(Canal&& otro) noexcept
    : numero_(otro.numero_),
      buzon_(std::move(otro.buzon_)),
      siguiente_(otro.siguiente_),
      cerrojo_(std::move(otro.cerrojo_)) {}

Canal::~Canal() { cerrar(); }

void Canal::enviar(const json::Valor& registro) {
  if (!cerrojo_) return;
  std::string texto = json::escribir(registro);
  // The index is taken and the record posted under one lock, so posting order is index order.
  std::lock_guard bloqueo(*cerrojo_);
  if (!buzon_) return;
  buzon_->registro(numero_, siguiente_++, std::move(texto));
}

void Canal::cerrar() {
  // A moved-from channel has no lock, so its destructor posts no second end mark.
  if (!cerrojo_) return;
  std::lock_guard bloqueo(*cerrojo_);
  if (!buzon_) return;
  buzon_->fin(numero_, siguiente_);
  buzon_.reset();
}

}  // namespace nerith
