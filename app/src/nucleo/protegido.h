#pragma once
// A value behind a lock of its own. Every access goes through `con`, which holds the lock for exactly the
// call of its function: one operation per hold, as the shared state's fields require.
//
// An exception that leaves a function while it holds the lock stops the process (std::terminate): the
// value may be half changed, and no later holder may see it so.
#include <mutex>
#include <utility>

namespace nerith {

template <class T>
class Protegido {
 public:
  Protegido() = default;
  explicit Protegido(T valor) : valor_(std::move(valor)) {}

  // Calls `f(valor)` with the lock held and answers what it answers.
  template <class F>
  decltype(auto) con(F&& f) noexcept {
    std::lock_guard cerrojo(mutex_);
    return std::forward<F>(f)(valor_);
  }
  template <class F>
  decltype(auto) con(F&& f) const noexcept {
    std::lock_guard cerrojo(mutex_);
    return std::forward<F>(f)(valor_);
  }

  // A copy of the value, taken under the lock.
  T copia() const {
    std::lock_guard cerrojo(mutex_);
    return valor_;
  }

  void poner(T valor) {
    std::lock_guard cerrojo(mutex_);
    valor_ = std::move(valor);
  }

 private:
  mutable std::mutex mutex_;
  T valor_{};
};

}  // namespace nerith
