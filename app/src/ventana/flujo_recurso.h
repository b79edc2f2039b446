#pragma once
// The body of a `tolm` answer too large to hold at once, as a GIO input stream: the part already read, then
// the rest of the bytes read piece by piece as the stream is read.
//
// Thread-safety: one reader at a time, as every GInputStream. GIO's asynchronous read of a stream of this
// kind runs the read on one of its worker threads, so the pieces are never read on the main thread.
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ventana/esquema_tolm.h"

namespace nerith {

// The most bytes `flujo_recurso_nuevo`'s stream asks of `leer` at once.
inline constexpr std::size_t kTrozoFlujo = 1 << 20;

// A new stream (the caller owns its reference) giving `inicio`, then `bytes` bytes read through `leer` from
// byte `desde` of the blob, in pieces of at most kTrozoFlujo, one piece held at a time. A piece that cannot
// be read fails the read with G_IO_ERROR_FAILED "no está", and every later read the same way.
GInputStream* flujo_recurso_nuevo(std::string inicio, LeerTrozo leer, std::uint64_t desde, std::uint64_t bytes);

}  // namespace nerith
