/*
 * Implements a GInputStream subclass whose reads are served from one piece in memory, refilled
 * through a callback when it runs out. The constructor function fills the state before handing the
 * stream over, the read function moves through it, and finalization frees it.
 */
#include "ventana/flujo_recurso.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nerith {
namespace {

// What the stream holds: the piece being given and where the rest is.
struct Trozos {
  std::string trozo;         // the piece being given (first the part read beforehand)
  std::size_t dado = 0;      // bytes of `trozo` already given
  LeerTrozo leer;
  std::uint64_t siguiente = 0;  // the blob's byte where the next piece begins
  std::uint64_t quedan = 0;     // bytes still to read through `leer`
  // Once set it stays set, so a reader cannot go on past a missing piece.
  bool fallido = false;
};

struct FlujoRecurso {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GInputStream padre;
  // Held by pointer because GObject allocates the instance without running C++ constructors.
  Trozos* trozos;
};

struct FlujoRecursoClass {
  GInputStreamClass padre;
};

G_DEFINE_TYPE(FlujoRecurso, flujo_recurso, G_TYPE_INPUT_STREAM)

gssize leer_flujo(GInputStream* flujo, void* destino, gsize cuantos, GCancellable* cancelable, GError** error) {
  Trozos& t = *reinterpret_cast<FlujoRecurso*>(flujo)->trozos;
  if (g_cancellable_set_error_if_cancelled(cancelable, error)) return -1;
  if (t.dado == t.trozo.size()) {
    if (!t.fallido && t.quedan > 0) {
      // With 2.5 MiB left, successive reads ask for 1 MiB, 1 MiB and 0.5 MiB.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozoFlujo, t.quedan));
      std::optional<std::string> leido;
      // An exception must not unwind through GLib's C frames, so it becomes a failed piece.
      try {
        leido = t.leer(t.siguiente, n);
      } catch (...) {
        leido.reset();
      }
      if (!leido || leido->size() != n) {
        t.fallido = true;
      } else {
        t.trozo = std::move(*leido);
        t.dado = 0;
        t.siguiente += n;
        t.quedan -= n;
      }
    }
    if (t.fallido) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "no está");
      return -1;
    }
  }
  const std::size_t n = std::min<std::size_t>(cuantos, t.trozo.size() - t.dado);
  if (n > 0) std::memcpy(destino, t.trozo.data() + t.dado, n);
  t.dado += n;
  // Zero, when nothing is left to give, is how a GInputStream reports its end.
  return static_cast<gssize>(n);
}

void finalizar_flujo(GObject* objeto) {
  delete reinterpret_cast<FlujoRecurso*>(objeto)->trozos;
  // The parent's finalize must run last, as it releases the instance itself.
  G_OBJECT_CLASS(flujo_recurso_parent_class)->finalize(objeto);
}

void flujo_recurso_class_init(FlujoRecursoClass* clase) {
  G_OBJECT_CLASS(clase)->finalize = finalizar_flujo;
  G_INPUT_STREAM_CLASS(clase)->read_fn = leer_flujo;
}

void flujo_recurso_init(FlujoRecurso* flujo) { flujo->trozos = new Trozos(); }

}  // namespace

GInputStream* flujo_recurso_nuevo(std::string inicio, LeerTrozo leer, std::uint64_t desde, std::uint64_t bytes) {
  auto* flujo = static_cast<FlujoRecurso*>(g_object_new(flujo_recurso_get_type(), nullptr));
  Trozos& t = *flujo->trozos;
  t.trozo = std::move(inicio);
  t.leer = std::move(leer);
  t.siguiente = desde;
  t.quedan = bytes;
  return G_INPUT_STREAM(flujo);
}

}  // namespace nerith
