#pragma once
// A mailbox for tests: deliveries wait until the test calls `repartir`, on the test's thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ventana/buzon.h"

namespace nerith {

struct CorreoPrueba final : Buzon::Salida {
  std::mutex cerrojo;
  std::vector<std::function<void()>> programadas;
  std::vector<std::string> lotes;
  std::vector<std::pair<std::uint64_t, std::string>> respuestas;
  std::vector<std::string> orden;  // "lote" and "respuesta", in delivery order
  std::shared_ptr<Buzon> buzon = std::make_shared<Buzon>(
      [this](std::function<void()> f) {
        std::lock_guard bloqueo(cerrojo);
        programadas.push_back(std::move(f));
      },
      *this);

  void lote(std::string texto) override {
    lotes.push_back(std::move(texto));
    orden.push_back("lote");
  }
  void respuesta(std::uint64_t ranura, std::string texto) override {
    respuestas.emplace_back(ranura, std::move(texto));
    orden.push_back("respuesta");
  }

  // Runs what is programmed, as the main loop would; returns how many deliveries ran.
  std::size_t repartir() {
    std::vector<std::function<void()>> ahora;
    {
      std::lock_guard bloqueo(cerrojo);
      ahora.swap(programadas);
    }
    for (auto& f : ahora) f();
    return ahora.size();
  }
};

}  // namespace nerith
