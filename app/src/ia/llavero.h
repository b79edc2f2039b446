#pragma once
// The Gemini key kept in the desktop's Secret Service: one entry, identified by the application's service
// name and the account "gemini-api-key", whose secret is the key as UTF-8 text. `Llavero` is the store seen
// by the program (the Secret Service, or a fake in tests); the three functions below are what the start-up
// and the key commands call. The key is never written anywhere else and never put into a message.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fallo.h"

namespace nerith {

// The application's identifier, the service name under which the key is stored.
inline constexpr std::string_view kServicioLlavero = "org.nerith.tolm.reader.desktop";
inline constexpr std::string_view kCuentaLlavero = "gemini-api-key";

// What the store answers when nothing is stored.
inline constexpr std::string_view kNadaEnLlavero = "No matching entry found in secure storage";

// One stored secret. Failures are the store's display texts: kNadaEnLlavero when nothing is stored, "Data is not UTF-8 encoded" for a secret that is no text, and
// "Couldn't access platform secure storage: {}" or "Platform secure storage failure: {}" followed by the bus
// or service error's text.
// Thread-safety: implementations may be called from several threads at once; the last write wins.

// A failure of the store: its display text, and whether the store did not answer in time (a bus time-out).
struct FalloLlavero {
  std::string texto;
  bool sin_respuesta = false;
};

class Llavero {
 public:
  virtual ~Llavero() = default;
  // The stored secret.
  virtual std::expected<std::string, FalloLlavero> leer() = 0;
  // Stores `secreto` (the empty text too), replacing what was stored.
  virtual std::expected<void, FalloLlavero> guardar(std::string_view secreto) = 0;
  // Deletes the stored secret; fails when nothing was stored.
  virtual std::expected<void, FalloLlavero> borrar() = 0;
};

// The desktop's Secret Service over the D-Bus session bus, in its default collection. Every call blocks its
// thread until the service answers; without a session bus or a Secret Service it fails at once.
std::unique_ptr<Llavero> llavero_secret_service();

// Stores the key (as given, the empty text too). Failure: "llavero: " followed by the store's text, with the
// code `codigo::llavero`, or `codigo::llavero_sin_respuesta` when the store did not answer in time.
std::expected<void, Fallo> guardar_clave_llavero(Llavero& llavero, std::string_view clave);

// Removes the stored key. Nothing stored is success: the key is gone all the same. Any other failure (no
// Secret Service, a refusal) is "llavero: " followed by the store's text, with the code `codigo::llavero`, or
// `codigo::llavero_sin_respuesta` when the store did not answer in time: the key may still be stored.
std::expected<void, Fallo> borrar_clave_llavero(Llavero& llavero);

// The key read at start-up: the stored secret when it is a non-empty text; nothing when nothing is stored
// or the secret is empty. Any other failure of the store is "llavero: " followed by its text, with the code
// `codigo::llavero` (`codigo::llavero_sin_respuesta` for a time-out): the store did not answer, which is not the same as no key.
std::expected<std::optional<std::string>, Fallo> leer_clave_llavero(Llavero& llavero);

}  // namespace nerith
