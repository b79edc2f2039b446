/*
 * Answers a request for a page file from the table built into the program: a binary search finds
 * the path, the entry's Brotli stream is decoded into a new string, and the content type is picked
 * from the path's ending. Nothing decoded is kept, so each successful call pays for decoding again
 * and the caller owns the bytes it gets.
 */
#include "ventana/activos.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ventana/activos_tabla.h"

namespace nerith {
namespace {

std::optional<std::string> descomprimir(const activos::Activo& a) {
  std::string plano(a.tam_plano, '\0');
  size_t tam = plano.size();
  // `tam` goes in as the room available and comes out as the bytes written, so a stream that
  // decodes to fewer bytes than the table states is refused too.
  const auto r = BrotliDecoderDecompress(a.comprimido.size(), a.comprimido.data(), &tam,
                                         reinterpret_cast<uint8_t*>(plano.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || tam != a.tam_plano) return std::nullopt;
  return plano;
}

}  // namespace

std::string_view tipo_de_activo(std::string_view ruta) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> tipos{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".csl", "application/xml"},
      {".xml", "application/xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {"/_headers", "text/plain; charset=utf-8"},
  }};
  // The dot is part of the ending, so "/a.mjs" does not match ".js".
  for (const auto& [fin, tipo] : tipos) {
    if (ruta.ends_with(fin)) return tipo;
  }
  return "application/octet-stream";
}

std::optional<ActivoServido> servir_activo(std::string_view ruta) {
  const std::span tabla(activos::tabla, activos::cantidad);
  // The search needs the table's byte order; it may land on the next greater path, hence the
  // equality check below.
  const auto it = std::lower_bound(tabla.begin(), tabla.end(), ruta,
                                   [](const activos::Activo& a, std::string_view r) { return a.ruta < r; });
  if (it == tabla.end() || it->ruta != ruta) return std::nullopt;
  auto plano = descomprimir(*it);
  if (!plano) return std::nullopt;
  return ActivoServido{std::move(*plano), std::string(tipo_de_activo(ruta))};
}

std::span<const std::string_view> hashes_de_scripts() {
  return {activos::hashes_script, activos::cantidad_hashes};
}

}  // namespace nerith
