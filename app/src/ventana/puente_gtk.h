#pragma once
// Joins the command bridge and the `tolm` scheme to the window's web view. Main thread only.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "json_puente.h"
#include "ventana/esquema_tolm.h"
#include "ventana/tabla_comandos.h"
#include "ventana/ventana.h"

namespace nerith {

struct OpcionesPuente {
  TablaComandos comandos;     // the application's commands
  ServidorRecursos recursos;  // answers each `tolm` request, on a new thread of its own
};

class PuenteVentana;

struct BorrarPuenteVentana {
  void operator()(PuenteVentana* p) const;
};
using PuenteVentanaPtr = std::unique_ptr<PuenteVentana, BorrarPuenteVentana>;

// Registers the `tolm` scheme, the bridge's message handler and the page's scripts; call before the page
// loads. The handle must outlive the main loop.
std::expected<PuenteVentanaPtr, std::string> conectar_puente(const Ventana& v, OpcionesPuente opciones);

// Sends the page the event `evento` with the JSON value `carga`, for the listeners the page's `escuchar`
// made; an event the page does not listen to is dropped there.
void emitir_evento(PuenteVentana& puente, std::string_view evento, const json::Valor& carga);

}  // namespace nerith
