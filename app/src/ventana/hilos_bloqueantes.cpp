#include "ventana/hilos_bloqueantes.h"

#include <system_error>
#include <thread>
#include <utility>

namespace nerith {

struct HilosBloqueantes::Estado {
  std::size_t maximo;
  std::chrono::milliseconds reposo;
  mutable std::mutex cerrojo;
  std::condition_variable aviso;      // a job was queued, or the pool closes
  std::condition_variable terminado;  // a thread ended
  std::deque<std::move_only_function<void()>> cola;
  std::size_t vivos = 0;
  std::size_t libres = 0;
  bool cerrado = false;

  // The loop of one thread: holds the shared state so the pool object may go first.
  static void trabajar(std::shared_ptr<Estado> e) {
    std::unique_lock bloqueo(e->cerrojo);
    for (;;) {
      while (e->cola.empty() && !e->cerrado) {
        ++e->libres;
        const bool despierto = e->aviso.wait_for(bloqueo, e->reposo, [&] { return !e->cola.empty() || e->cerrado; });
        --e->libres;
        if (!despierto) break;
      }
      if (e->cola.empty() || e->cerrado) break;
      auto trabajo = std::move(e->cola.front());
      e->cola.pop_front();
      bloqueo.unlock();
      trabajo();
      trabajo = nullptr;  // its captures go before the lock is taken again
      bloqueo.lock();
    }
    --e->vivos;
    e->terminado.notify_all();
  }
};

HilosBloqueantes::HilosBloqueantes(std::size_t maximo, std::chrono::milliseconds reposo)
    : estado_(std::make_shared<Estado>()) {
  estado_->maximo = maximo == 0 ? 1 : maximo;
  estado_->reposo = reposo;
}

HilosBloqueantes::~HilosBloqueantes() {
  std::deque<std::move_only_function<void()>> caidos;
  std::unique_lock bloqueo(estado_->cerrojo);
  estado_->cerrado = true;
  caidos.swap(estado_->cola);
  estado_->aviso.notify_all();
  // Idle threads see the flag and end promptly; busy ones are left to finish their job.
  estado_->terminado.wait(bloqueo, [&] { return estado_->libres == 0; });
  bloqueo.unlock();
}

bool HilosBloqueantes::lanzar(std::move_only_function<void()> trabajo) {
  std::unique_lock bloqueo(estado_->cerrojo);
  if (estado_->cerrado) return false;
  estado_->cola.push_back(std::move(trabajo));
  // Each queued job beyond the idle threads gets a thread of its own, up to the limit.
  if (estado_->cola.size() <= estado_->libres || estado_->vivos >= estado_->maximo) {
    estado_->aviso.notify_one();
    return true;
  }
  try {
    std::thread(Estado::trabajar, estado_).detach();
    ++estado_->vivos;
  } catch (const std::system_error&) {
    if (estado_->vivos > 0) return true;  // a running thread will take it
    estado_->cola.pop_back();
    return false;
  }
  return true;
}

std::size_t HilosBloqueantes::hilos() const {
  std::lock_guard bloqueo(estado_->cerrojo);
  return estado_->vivos;
}

}  // namespace nerith
