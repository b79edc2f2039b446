#pragma once
// What the page asks the desktop clipboard to hold: "plugin:clipboard|write" with {"text": …} and, for a
// copy that also has a rich form, {"html": …}. Apart from the window system; the shell's GTK half offers
// the text under the usual text targets and the HTML under "text/html".
#include <expected>
#include <optional>
#include <string>

#include "ventana/argumentos.h"

namespace nerith {

struct ContenidoPortapapeles {
  std::string texto;
  std::optional<std::string> html;
};

// The content of a clipboard call; fails with the bridge's refusal text.
std::expected<ContenidoPortapapeles, std::string> leer_contenido_portapapeles(const Argumentos& a);

}  // namespace nerith
