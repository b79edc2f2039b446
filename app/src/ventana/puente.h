#pragma once
// The command bridge between the page and the program: takes each page call on the main thread, refuses
// calls that do not come from the program's own page, passes the shell's permitted commands to their
// handlers and runs the application's command tasks on the blocking pool. Every call gets exactly one
// answer, delivered with channel records through the mailbox.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json_puente.h"
#include "ventana/argumentos.h"
#include "ventana/buzon.h"
#include "ventana/hilos_bloqueantes.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// One page call as the shell hands it over.
struct Llamada {
  std::uint64_t ranura = 0;  // the reply slot, answered exactly once through the mailbox
  std::string origen;        // origin of the calling document, e.g. "nerith://main"
  bool principal = false;    // whether the caller is the top frame
  std::string nombre;        // command name as the page sent it
  std::string argumentos;    // JSON text of the argument object
};

// The answer text that the page shim reads: [0,<result>,[<closed channels>]] on success,
// [1,"<message>",[<closed channels>]] on failure.
std::string texto_respuesta(const Desenlace& d);

// The reply slot of one call. Thread-safe to move between threads; answered at most once. One dropped
// without an answer rejects the call with "the command was cancelled".
class Contestador {
 public:
  Contestador(std::uint64_t ranura, std::shared_ptr<Buzon> buzon);
  Contestador(Contestador&& otro) noexcept;
  Contestador& operator=(Contestador&&) = delete;
  Contestador(const Contestador&) = delete;
  ~Contestador();

  void contestar(const Desenlace& d);
  void resolver(const json::Valor& valor) { contestar({valor, {}}); }
  void rechazar(std::string mensaje) { contestar({std::unexpected(std::move(mensaje)), {}}); }

 private:
  std::uint64_t ranura_;
  std::shared_ptr<Buzon> buzon_;  // null once answered
};

class Puente {
 public:
  // A shell command: runs on the main thread and may answer later (a dialog answers when it closes).
  using ComandoShell = std::function<void(const Argumentos& argumentos, Contestador contestador)>;

  // `origen_propio` is the only origin whose top frame may call.
  Puente(TablaComandos comandos, std::shared_ptr<Buzon> buzon, std::string origen_propio);

  // Adds a shell command ("plugin:…"); it can only be called when the permission list names it. The event
  // listening commands are built in: the page keeps its listeners itself and the shell sends every event
  // to the page (`emitir_evento`), so listening just hands out ids.
  void registrar_shell(std::string nombre, ComandoShell comando);

  // Takes one call; main thread only, never blocks.
  void recibir(Llamada llamada);

 private:
  std::shared_ptr<const TablaComandos> comandos_;
  std::shared_ptr<Buzon> buzon_;
  std::string origen_propio_;
  std::vector<std::pair<std::string, ComandoShell>> shell_;
  std::uint64_t siguiente_escucha_ = 1;
  HilosBloqueantes hilos_;
};

}  // namespace nerith
