#pragma once
// The mailbox between the threads that answer page calls and the main thread that talks to the page.
// Channel records, channel end marks and answers are delivered in the order they were posted, all on the
// thread that `Programar` runs its functions on (the GTK main thread in the program).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace nerith {

// Always held in a shared_ptr: a pending delivery keeps the mailbox alive.
class Buzon : public std::enable_shared_from_this<Buzon> {
 public:
  // Runs a function later on the delivering thread; must not run it before returning.
  using Programar = std::function<void(std::function<void()>)>;

  // What the delivering thread does with the mail. Called only on that thread.
  struct Salida {
    virtual ~Salida() = default;
    // A batch of channel mail as JSON text: an array of [channel, index, record] for records and
    // [channel, null, count] for end marks, in posting order.
    virtual void lote(std::string texto) = 0;
    // The answer for a reply slot (JSON text, see `texto_respuesta`).
    virtual void respuesta(std::uint64_t ranura, std::string texto) = 0;
  };

  // `salida` must stay alive until `desconectar` is called (or the mailbox goes).
  Buzon(Programar programar, Salida& salida);
  Buzon(const Buzon&) = delete;
  Buzon& operator=(const Buzon&) = delete;

  // Thread-safe. `registro` is compact JSON text.
  void registro(std::uint32_t canal, std::uint64_t indice, std::string registro);
  void fin(std::uint32_t canal, std::uint64_t total);
  void respuesta(std::uint64_t ranura, std::string texto);

  // On the delivering thread only: the output is going away. Mail already posted and mail posted later
  // (by command bodies that outlive the window) is dropped undelivered.
  void desconectar();

 private:
  struct Correo {
    std::uint64_t ranura = 0;  // answers
    std::string texto;         // a batch element, or the answer text
    bool es_respuesta = false;
  };
  void anadir(Correo c);
  void repartir();

  Programar programar_;
  Salida* salida_;  // null once disconnected; read and cleared only on the delivering thread
  std::mutex cerrojo_;
  std::deque<Correo> cola_;
  bool programado_ = false;
};

}  // namespace nerith
