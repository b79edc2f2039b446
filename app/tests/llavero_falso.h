#pragma once
// A key store in memory for tests: keeps one secret, or fails every call with a given text, and counts the
// calls it received.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ia/llavero.h"

namespace nerith::prueba {

class LlaveroFalso final : public Llavero {
 public:
  LlaveroFalso() = default;
  explicit LlaveroFalso(std::optional<std::string> guardado) : guardado_(std::move(guardado)) {}

  // Every later call fails with `texto` (as an unreachable Secret Service would); nothing to work again.
  // With `sin_respuesta`, as a store that does not answer in time.
  void fallar_con(std::optional<std::string> texto, bool sin_respuesta = false) {
    std::lock_guard cerrojo(mutex_);
    fallo_ = texto ? std::optional<FalloLlavero>(FalloLlavero{std::move(*texto), sin_respuesta}) : std::nullopt;
  }
  std::optional<std::string> guardado() const {
    std::lock_guard cerrojo(mutex_);
    return guardado_;
  }
  int llamadas() const {
    std::lock_guard cerrojo(mutex_);
    return llamadas_;
  }

  std::expected<std::string, FalloLlavero> leer() override {
    std::lock_guard cerrojo(mutex_);
    ++llamadas_;
    if (fallo_) return std::unexpected(*fallo_);
    if (!guardado_) return std::unexpected(FalloLlavero{"No matching entry found in secure storage"});
    return *guardado_;
  }
  std::expected<void, FalloLlavero> guardar(std::string_view secreto) override {
    std::lock_guard cerrojo(mutex_);
    ++llamadas_;
    if (fallo_) return std::unexpected(*fallo_);
    guardado_ = std::string(secreto);
    return {};
  }
  std::expected<void, FalloLlavero> borrar() override {
    std::lock_guard cerrojo(mutex_);
    ++llamadas_;
    if (fallo_) return std::unexpected(*fallo_);
    if (!guardado_) return std::unexpected(FalloLlavero{"No matching entry found in secure storage"});
    guardado_.reset();
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> guardado_;
  std::optional<FalloLlavero> fallo_;
  int llamadas_ = 0;
};

}  // namespace nerith::prueba
