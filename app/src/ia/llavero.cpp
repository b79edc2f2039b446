/*
 * Stores, reads and deletes one secret through libsecret's blocking calls, and turns the store's
 * answers into the program's `Fallo`. The class makes one libsecret call per operation, with the
 * same schema and attribute values, so that reading and deleting find what storing wrote. GErrors
 * become texts in `texto_fallo`; an absent entry has no GError and is known by its text,
 * kNadaEnLlavero. The free functions take any `Llavero`: reading and deleting compare that text,
 * so an implementation must answer it exactly, and other failures go through `fallo_llavero`.
 */
#include "ia/llavero.h"

#include <libsecret/secret.h>

#include <string>
#include <utility>

namespace nerith {

namespace {

// Built once, on first use, even when several threads arrive together. The zeroed struct leaves a
// null name after the two attributes, which is where libsecret stops reading them. With
// SECRET_SCHEMA_NONE the schema's name takes part in matching, so another name would no longer
// find a key already stored.
const SecretSchema& esquema() {
  static const SecretSchema e = [] {
    SecretSchema s{};
    s.name = kServicioLlavero.data();  // a literal: null-terminated
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return e;
}

constexpr const char* kNoHay = kNadaEnLlavero.data();  // a literal: null-terminated

// The store's text for a GError, which it frees. A bus or connection failure means the store could not be
// reached; anything else is the service's own failure.
FalloLlavero texto_fallo(GError* error) {
  // `guardar` goes by the returned flag, not by the error, so the null case is caught before the
  // dereferences below.
  if (error == nullptr) return {"Platform secure storage failure: unknown error"};
  // G_DBUS_ERROR_NO_REPLY sets this flag; G_DBUS_ERROR_SERVICE_UNKNOWN gets the same "Couldn't
  // access" prefix but leaves it false.
  const bool sin_respuesta = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  const bool acceso = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  std::string texto = std::string(acceso ? "Couldn't access platform secure storage: "
                                         : "Platform secure storage failure: ") +
                      error->message;
  g_error_free(error);
  return {std::move(texto), sin_respuesta};
}

class LlaveroSecretService final : public Llavero {
 public:
  std::expected<std::string, FalloLlavero> leer() override {
    GError* error = nullptr;
    SecretValue* valor = secret_password_lookup_binary_sync(&esquema(), nullptr, &error, "service",
                                                            kServicioLlavero.data(), "account",
                                                            kCuentaLlavero.data(), nullptr);
    // The value is null after a failure as well as when nothing matches, so the error is tested
    // first.
    if (error != nullptr) return std::unexpected(texto_fallo(error));
    if (valor == nullptr) return std::unexpected(FalloLlavero{kNoHay});
    gsize largo = 0;
    const gchar* datos = secret_value_get(valor, &largo);
    std::expected<std::string, FalloLlavero> resultado = std::string(datos, largo);
    // Given a length, the check also refuses a NUL byte inside the secret. `datos` belongs to
    // `valor`, so the copy and the check both come before the unref.
    if (!g_utf8_validate(datos, static_cast<gssize>(largo), nullptr)) {
      resultado = std::unexpected(FalloLlavero{"Data is not UTF-8 encoded"});
    }
    secret_value_unref(valor);
    return resultado;
  }

  std::expected<void, FalloLlavero> guardar(std::string_view secreto) override {
    SecretValue* valor = secret_value_new(secreto.data(), static_cast<gssize>(secreto.size()), "text/plain");
    GError* error = nullptr;
    const gboolean hecho = secret_password_store_binary_sync(
        &esquema(), SECRET_COLLECTION_DEFAULT, "Nerith TOLM: Gemini API key", valor, nullptr, &error, "service",
        kServicioLlavero.data(), "account", kCuentaLlavero.data(), nullptr);
    // Released before the result is looked at, so that both ways out free it.
    secret_value_unref(valor);
    if (!hecho) return std::unexpected(texto_fallo(error));
    return {};
  }

  std::expected<void, FalloLlavero> borrar() override {
    GError* error = nullptr;
    const gboolean borrado = secret_password_clear_sync(&esquema(), nullptr, &error, "service",
                                                        kServicioLlavero.data(), "account",
                                                        kCuentaLlavero.data(), nullptr);
    if (error != nullptr) return std::unexpected(texto_fallo(error));
    if (!borrado) return std::unexpected(FalloLlavero{kNoHay});
    return {};
  }
};

}  // namespace

std::unique_ptr<Llavero> llavero_secret_service() { return std::make_unique<LlaveroSecretService>(); }

namespace {

Fallo fallo_llavero(const FalloLlavero& fallo) {
  return Fallo(fallo.sin_respuesta ? codigo::llavero_sin_respuesta : codigo::llavero, "llavero: " + fallo.texto);
}

}  // namespace

std::expected<void, Fallo> guardar_clave_llavero(Llavero& llavero, std::string_view clave) {
  if (auto hecho = llavero.guardar(clave); !hecho) return std::unexpected(fallo_llavero(hecho.error()));
  return {};
}

std::expected<void, Fallo> borrar_clave_llavero(Llavero& llavero) {
  auto borrada = llavero.borrar();
  if (!borrada && borrada.error().texto != kNadaEnLlavero) return std::unexpected(fallo_llavero(borrada.error()));
  return {};
}

std::expected<std::optional<std::string>, Fallo> leer_clave_llavero(Llavero& llavero) {
  auto clave = llavero.leer();
  if (!clave && clave.error().texto != kNadaEnLlavero) return std::unexpected(fallo_llavero(clave.error()));
  // After the line above, a failure can only be the absent entry.
  if (!clave || clave->empty()) return std::nullopt;
  return std::optional<std::string>(std::move(*clave));
}

}  // namespace nerith
