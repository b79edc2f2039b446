/*
 * Posting turns each record, end mark or answer into a queue entry under the lock, and the first
 * post after a drain schedules one delivery. That delivery takes the whole queue and joins
 * neighbouring channel mail into one JSON array, which an answer cuts short.
 */
#include "ventana/buzon.h"

#include <fmt/core.h>

#include <utility>

namespace nerith {

Buzon::Buzon(Programar programar, Salida& salida) : programar_(std::move(programar)), salida_(&salida) {}

void Buzon::desconectar() { salida_ = nullptr; }

void Buzon::registro(std::uint32_t canal, std::uint64_t indice, std::string registro) {
  anadir({.texto = fmt::format("[{},{},{}]", canal, indice, registro)});
}

void Buzon::fin(std::uint32_t canal, std::uint64_t total) {
  anadir({.texto = fmt::format("[{},null,{}]", canal, total)});
}

void Buzon::respuesta(std::uint64_t ranura, std::string texto) {
  anadir({.ranura = ranura, .texto = std::move(texto), .es_respuesta = true});
}

void Buzon::anadir(Correo c) {
  bool programar = false;
  {
    std::lock_guard bloqueo(cerrojo_);
    cola_.push_back(std::move(c));
    programar = !std::exchange(programado_, true);
  }
  // One pending delivery drains everything posted until it runs, so a burst costs few page calls.
  if (programar) programar_([yo = shared_from_this()] { yo->repartir(); });
}

void Buzon::repartir() {
  std::deque<Correo> correo;
  {
    std::lock_guard bloqueo(cerrojo_);
    correo.swap(cola_);
    // Cleared in the same locked step that takes the queue, so a later post schedules a delivery
    // of its own instead of being stranded.
    programado_ = false;
  }
  if (!salida_) return;
  std::string lote;
  const auto enviar_lote = [&] {
    if (lote.empty()) return;
    lote += ']';
    salida_->lote(std::move(lote));
    lote.clear();
  };
  for (auto& c : correo) {
    if (c.es_respuesta) {
      enviar_lote();  // records posted before an answer reach the page before it
      salida_->respuesta(c.ranura, std::move(c.texto));
      continue;
    }
    // Two records and the end mark of channel 3 become [[3,0,{}],[3,1,{}],[3,null,2]].
    lote += lote.empty() ? '[' : ',';
    lote += c.texto;
  }
  enviar_lote();
}

}  // namespace nerith
