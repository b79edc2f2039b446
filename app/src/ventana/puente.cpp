#include "ventana/puente.h"

#include <fmt/core.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "ventana/configuracion.h"

namespace nerith {
namespace {

bool permitido(std::string_view nombre) {
  const auto& lista = configuracion::comandos_shell_permitidos;
  return std::find(lista.begin(), lista.end(), nombre) != lista.end();
}

// The answer of a task, with no exception leaving the blocking thread.
Desenlace ejecutar(const Tarea& tarea, const Argumentos& a) {
  try {
    return tarea(a);
  } catch (const std::exception& e) {
    return {std::unexpected(std::string(e.what())), {}, std::string(codigo::sistema.texto())};
  } catch (...) {
    return {std::unexpected(std::string("the command failed")), {}, std::string(codigo::sistema.texto())};
  }
}

}  // namespace

std::string texto_respuesta(const Desenlace& d) {
  std::string canales = "[";
  for (const auto c : d.canales) {
    if (canales.size() > 1) canales += ',';
    canales += fmt::format("{}", c);
  }
  canales += ']';
  if (d.resultado) return fmt::format("[0,{},{}]", json::escribir(*d.resultado), canales);
  if (d.codigo.empty()) return fmt::format("[1,{},{}]", json::cadena(d.resultado.error()), canales);
  // A failure with a code rejects with an object the page can read; its message is shown as any other.
  json::Valor fallo = json::Valor::object();
  fallo["mensaje"] = d.resultado.error();
  fallo["codigo"] = d.codigo;
  if (!d.parametros.empty()) fallo["parametros"] = parametros_json(d.parametros);
  return fmt::format("[1,{},{}]", json::escribir(fallo), canales);
}

Contestador::Contestador(std::uint64_t ranura, std::shared_ptr<Buzon> buzon)
    : ranura_(ranura), buzon_(std::move(buzon)) {}

Contestador::Contestador(Contestador&& otro) noexcept : ranura_(otro.ranura_), buzon_(std::move(otro.buzon_)) {}

Contestador::~Contestador() {
  if (buzon_) rechazar("the command was cancelled");
}

void Contestador::contestar(const Desenlace& d) {
  if (!buzon_) return;
  auto buzon = std::move(buzon_);
  buzon->respuesta(ranura_, texto_respuesta(d));
}

Puente::Puente(TablaComandos comandos, std::shared_ptr<Buzon> buzon, std::string origen_propio)
    : comandos_(std::make_shared<const TablaComandos>(std::move(comandos))),
      buzon_(std::move(buzon)),
      origen_propio_(std::move(origen_propio)) {
  registrar_shell("plugin:event|listen", [this](const Argumentos& a, Contestador c) {
    if (auto evento = leer_argumento(arg::Texto{"event"}, a); !evento) return c.rechazar(std::move(evento.error()));
    c.resolver(siguiente_escucha_++);
  });
  registrar_shell("plugin:event|unlisten", [](const Argumentos& a, Contestador c) {
    if (auto evento = leer_argumento(arg::Texto{"event"}, a); !evento) return c.rechazar(std::move(evento.error()));
    if (auto id = leer_argumento(arg::Cuenta{"id"}, a); !id) return c.rechazar(std::move(id.error()));
    c.resolver(nullptr);
  });
}

void Puente::registrar_shell(std::string nombre, ComandoShell comando) {
  shell_.emplace_back(std::move(nombre), std::move(comando));
}

void Puente::recibir(Llamada llamada) {
  Contestador contestador(llamada.ranura, buzon_);
  // Only the top frame of the program's own page reaches the commands; a document from anywhere else
  // (a frame, another origin) is refused before its call is looked at.
  if (llamada.origen != origen_propio_) {
    return contestador.rechazar(
        fmt::format("Command {} not allowed from origin {}", llamada.nombre, llamada.origen));
  }
  if (!llamada.principal) {
    return contestador.rechazar(fmt::format("Command {} not allowed from a frame", llamada.nombre));
  }
  if (llamada.nombre.starts_with("plugin:")) {
    if (!permitido(llamada.nombre)) {
      return contestador.rechazar(fmt::format("Command {} not allowed", llamada.nombre));
    }
    const auto it = std::find_if(shell_.begin(), shell_.end(), [&](const auto& s) { return s.first == llamada.nombre; });
    if (it == shell_.end()) return contestador.rechazar(fmt::format("Command {} not found", llamada.nombre));
    json::Repetidos repetidos;
    const auto valor = json::leer(llamada.argumentos, repetidos);
    if (valor) repetidos.situar(*valor);
    const Argumentos a{llamada.nombre, &valor, {buzon_, &repetidos}};
    try {
      it->second(a, std::move(contestador));
    } catch (...) {
      // The handler's slot went with the exception and has rejected the call as cancelled.
    }
    return;
  }
  const Tarea* tarea = comandos_->buscar(llamada.nombre);
  if (!tarea) return contestador.rechazar(fmt::format("Command {} not found", llamada.nombre));
  // Arguments are read on the blocking thread too: a large argument never holds up the main thread.
  auto trabajo = [comandos = comandos_, tarea, buzon = buzon_, llamada = std::move(llamada),
                  contestador = std::move(contestador)]() mutable {
    json::Repetidos repetidos;
    std::optional<std::expected<json::Valor, std::string>> valor;
    if (!comandos->lee_su_texto(llamada.nombre)) valor.emplace(json::leer(llamada.argumentos, repetidos));
    if (valor && *valor) repetidos.situar(**valor);
    const Argumentos a{llamada.nombre, valor ? &*valor : nullptr, {buzon, &repetidos}, llamada.argumentos};
    contestador.contestar(ejecutar(*tarea, a));
  };
  // When no thread can start, the dropped job's slot rejects the call as cancelled.
  hilos_.lanzar(std::move(trabajo));
}

}  // namespace nerith
