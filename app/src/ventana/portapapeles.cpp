/*
 * Reads a clipboard call's text, then its optional HTML; the first argument refused ends the
 * reading and its error is passed on.
 */
#include "ventana/portapapeles.h"

namespace nerith {

std::expected<ContenidoPortapapeles, std::string> leer_contenido_portapapeles(const Argumentos& a) {
  auto texto = leer_argumento(arg::Texto{"text"}, a);
  if (!texto) return std::unexpected(std::move(texto.error()));
  auto html = leer_argumento(arg::TextoOpcional{"html"}, a);
  if (!html) return std::unexpected(std::move(html.error()));
  return ContenidoPortapapeles{std::move(*texto), std::move(*html)};
}

}  // namespace nerith
