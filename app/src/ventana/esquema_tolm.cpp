/*
 * Turns a resource request into a status, headers and a body. The path is cut out of the address
 * and decoded into an entry and a key, and the resolver gets a callback that turns the range
 * header into byte positions once the blob's size is known. That callback also keeps its choice,
 * from which the status, the lengths and the check on the resolver's bytes are worked out.
 * Whatever the resolver left unread is passed on as a reader with its start and count.
 */
#include "ventana/esquema_tolm.h"

#include <fmt/core.h>

#include <algorithm>

#include "tolm/utf8/utf8.h"
#include "ventana/decimal.h"

namespace nerith {
namespace {

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The result is a view into `uri` or a literal, so it must not outlive the address.
std::string_view ruta_de_uri(std::string_view uri) {
  const auto dos_puntos = uri.find(':');
  std::string_view resto = dos_puntos == std::string_view::npos ? uri : uri.substr(dos_puntos + 1);
  resto = resto.substr(0, resto.find_first_of("?#"));
  if (resto.starts_with("//")) {
    const auto barra = resto.find('/', 2);
    resto = barra == std::string_view::npos ? std::string_view{} : resto.substr(barra);
  }
  return resto.empty() ? std::string_view("/") : resto;
}

std::string decodificar_porcentaje(std::string_view texto) {
  std::string bytes;
  bytes.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // A "%" with fewer than two characters after it, as in "a%4", is kept as it stands.
    if (texto[i] == '%' && i + 2 < texto.size()) {
      const int alto = valor_hex(texto[i + 1]), bajo = valor_hex(texto[i + 2]);
      if (alto >= 0 && bajo >= 0) {
        bytes += static_cast<char>(alto * 16 + bajo);
        i += 2;
        continue;
      }
    }
    bytes += texto[i];
  }
  return tolm::utf8::lossy(bytes);
}

Tramo rango_pedido(std::string_view valor, std::uint64_t total) {
  for (const char c : valor) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view prefijo = "bytes=";
  if (!valor.starts_with(prefijo)) return std::nullopt;
  const std::string_view especificacion = valor.substr(prefijo.size());
  const auto guion = especificacion.find('-');
  if (guion == std::string_view::npos) return std::nullopt;
  const auto inicio = leer_decimal<std::uint64_t>(especificacion.substr(0, guion));
  if (!inicio) return std::nullopt;
  const std::string_view texto_fin = especificacion.substr(guion + 1);
  std::uint64_t fin = total == 0 ? 0 : total - 1;
  if (!texto_fin.empty()) {
    const auto f = leer_decimal<std::uint64_t>(texto_fin);
    if (!f) return std::nullopt;
    fin = *f;
  }
  // An empty blob always leaves here, since no start is below 0, so `total - 1` in the return
  // never wraps round. For 100 bytes, "bytes=90-500" becomes 90..99, while "bytes=100-" gives
  // none.
  if (*inicio > fin || *inicio >= total) return std::nullopt;
  return std::pair{*inicio, std::min(fin, total - 1)};
}

RespuestaRecurso respuesta_texto(unsigned estado, std::string_view mensaje) {
  return {estado, {{"content-type", "text/plain; charset=utf-8"}}, std::string(mensaje)};
}

Recurso recurso_de_bytes(std::string tipo, std::string bytes, const ElegirTramo& elegir) {
  Recurso r{std::move(tipo), bytes.size(), {}};
  if (const Tramo tramo = elegir(r.total)) {
    // Both ends are inclusive, hence the + 1: 90..99 is 10 bytes.
    r.bytes = bytes.substr(tramo->first, tramo->second - tramo->first + 1);
  } else {
    r.bytes = std::move(bytes);
  }
  return r;
}

RespuestaRecurso servir_recurso(const PeticionRecurso& peticion, const ResolverRecurso& resolver) {
  std::string_view ruta = ruta_de_uri(peticion.uri);
  while (ruta.starts_with('/')) ruta.remove_prefix(1);
  const std::string decodificada = decodificar_porcentaje(ruta);
  const auto barra = decodificada.find('/');
  if (barra == std::string::npos) return respuesta_texto(400, "ruta");
  const std::string_view entrada = std::string_view(decodificada).substr(0, barra);
  // The key is decoded a second time, and only after the split, so a "/" inside it does not cut
  // it: "7%2Fa%252Fb" becomes "7/a%2Fb", then entry "7" and key "a/b".
  const std::string clave = decodificar_porcentaje(std::string_view(decodificada).substr(barra + 1));

  Tramo rango;
  const ElegirTramo elegir = [&](std::uint64_t total) {
    // Kept outside the callback because the status and content-range must describe the same range
    // the resolver was given.
    rango = peticion.rango ? rango_pedido(*peticion.rango, total) : std::nullopt;
    return rango;
  };
  auto recurso = resolver ? resolver(entrada, clave, elegir) : std::nullopt;
  if (!recurso) return respuesta_texto(404, "no está");
  const std::uint64_t total = recurso->total;
  const std::uint64_t pedidos = rango ? rango->second - rango->first + 1 : total;
  // The headers promise `pedidos` bytes, so a body of another size is refused here; with `resto`,
  // a shorter beginning is acceptable.
  if (recurso->resto ? recurso->bytes.size() > pedidos : recurso->bytes.size() != pedidos) {
    return respuesta_texto(404, "no está");
  }

  // A stored type that cannot be a header value is replaced by one the page never runs; the blob is still sent.
  if (std::any_of(recurso->tipo.begin(), recurso->tipo.end(),
                  [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; })) {
    recurso->tipo = "application/octet-stream";
  }
  RespuestaRecurso r;
  r.cabeceras = {{"content-type", std::move(recurso->tipo)},
                 {"accept-ranges", "bytes"},
                 {"access-control-allow-origin", "*"},
                 {"cache-control", "max-age=31536000, immutable"}};
  if (rango) {
    const auto [s, e] = *rango;
    r.estado = 206;
    r.cabeceras.emplace_back("content-range", fmt::format("bytes {}-{}/{}", s, e, total));
    r.cabeceras.emplace_back("content-length", fmt::format("{}", e - s + 1));
  } else {
    r.estado = 200;
    r.cabeceras.emplace_back("content-length", fmt::format("{}", total));
  }
  r.cuerpo = std::move(recurso->bytes);
  if (recurso->resto && r.cuerpo.size() < pedidos) {
    r.resto = std::move(recurso->resto);
    // For "bytes=100-199" with 40 bytes in `cuerpo`, reading goes on from byte 140 for 60 more.
    r.resto_desde = (rango ? rango->first : 0) + r.cuerpo.size();
    r.resto_bytes = pedidos - r.cuerpo.size();
  }
  return r;
}

}  // namespace nerith
