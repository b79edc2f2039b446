#pragma once
// Answers of the `tolm` scheme, through which the page loads document resources (facsimiles, figures,
// media). An address names a library entry and a blob key: "tolm://localhost/" followed by the
// URI-component encoding of "<entry id>/<key, itself URI-component encoded>". Plain functions, thread-safe
// as long as the resolver is.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerith {

// The bytes of a blob of `total` bytes that an answer carries: the inclusive byte range S..E, or none for
// the whole blob.
using Tramo = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
using ElegirTramo = std::function<Tramo(std::uint64_t total)>;

// Reads `cuantos` bytes of a blob from its byte `desde`: exactly those, or none when they cannot be read. Called
// as the answer is sent, on a thread that is not the main one.
using LeerTrozo = std::function<std::optional<std::string>(std::uint64_t desde, std::size_t cuantos)>;

// A stored blob as the resolver read it: its MIME type (empty when the document stores none), its whole
// size, and the bytes the request asked for.
struct Recurso {
  std::string tipo;
  std::uint64_t total = 0;
  std::string bytes;  // the range `elegir` chose, or all `total` bytes; with `resto`, only their beginning
  // Set when the resolver holds only the beginning of the chosen bytes: the rest, after `bytes`, is read
  // through it as the answer is sent.
  LeerTrozo resto = nullptr;
};

// Finds the blob `clave` of the entry `entrada`, asks `elegir` once, with the blob's size, which bytes to
// read, and answers them: so a range is read without the rest of the blob. No value when there is no such
// blob or it cannot be read. Called on the request's own thread.
using ResolverRecurso =
    std::function<std::optional<Recurso>(std::string_view entrada, std::string_view clave, const ElegirTramo& elegir)>;

// A resolver's answer from a blob held whole in memory: the part that `elegir` chooses, cut out of it.
Recurso recurso_de_bytes(std::string tipo, std::string bytes, const ElegirTramo& elegir);

struct PeticionRecurso {
  std::string uri;                   // the whole request address
  std::optional<std::string> rango;  // the request's `range` header, when it has one
};

struct RespuestaRecurso {
  unsigned estado = 200;
  std::vector<std::pair<std::string, std::string>> cabeceras;  // in sending order
  std::string cuerpo;
  // When set, the body goes on after `cuerpo` with `resto_bytes` more bytes, read through `resto` from byte
  // `resto_desde` of the blob as they are sent.
  LeerTrozo resto = nullptr;
  std::uint64_t resto_desde = 0;
  std::uint64_t resto_bytes = 0;
};

// A scheme's whole answering function: the program's is `servir_recurso` bound to its resolver.
using ServidorRecursos = std::function<RespuestaRecurso(const PeticionRecurso&)>;

// Status `estado`, the single header content-type "text/plain; charset=utf-8", the message as body.
RespuestaRecurso respuesta_texto(unsigned estado, std::string_view mensaje);

// The answer to one request: 400 "ruta" for a path without "/" after decoding, 404 "no está" when the
// resolver has no blob (or answers other bytes than it was asked: more than the chosen bytes, or fewer
// without `resto`), otherwise 200 with the whole blob or 206 with one byte range (a resolver's `resto`
// becoming the answer's), carrying content-type, accept-ranges, access-control-allow-origin, cache-control (then
// content-range) and content-length, in that order. A stored MIME type with control characters cannot be a
// header value and is sent as "application/octet-stream", which the page never runs.
RespuestaRecurso servir_recurso(const PeticionRecurso& peticion, const ResolverRecurso& resolver);

// The path of an address without query and fragment ("/" when it has none), still percent-encoded.
std::string_view ruta_de_uri(std::string_view uri);

// Each "%" with two hexadecimal digits becomes that byte, every other byte stays; the result is read as
// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decodificar_porcentaje(std::string_view texto);

// The byte range S..E (inclusive, E clamped to the last byte) that a `range` value asks of a blob of
// `total` bytes; no value when the value is malformed, of a form not supported (suffix, several ranges)
// or not satisfiable, and the whole blob is sent.
Tramo rango_pedido(std::string_view valor, std::uint64_t total);

}  // namespace nerith
