#include "comandos/anotaciones.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "nucleo/biblioteca.h"
#include "nucleo/ficheros.h"
#include "tolm/format/finish.h"
#include "tolm/format/text.h"
#include "ventana/json_puente.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNombreConNul = "file name contained an unexpected NUL byte";

std::unexpected<std::string> fallo(std::string_view texto) { return std::unexpected(std::string(texto)); }
std::unexpected<std::string> fallo_os(int numero) { return std::unexpected(texto_error_os(numero)); }

// A system call would stop at the NUL and act on another name.
bool con_nul(std::string_view ruta) { return ruta.find('\0') != std::string_view::npos; }

// What an annotation file may hold, the one rule of every save and every read: nothing but white space (nothing
// to lose, nothing to show), or one JSON value in UTF-8 that the bridge's reader takes, so no deeper than
// json::kProfundidadMaxima. Answers why not.
std::expected<void, std::string> admisible(std::string_view bytes) {
  const bool en_blanco = std::all_of(bytes.begin(), bytes.end(),
                                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (en_blanco) return {};
  if (!tolm::format::utf8_valid(bytes)) return std::unexpected(std::string("not valid UTF-8"));
  auto valor = json::leer(bytes);
  if (!valor) return std::unexpected(std::move(valor.error()));
  return {};
}

// The refusal of a found annotation file that cannot be read, or holds what the rule above refuses (then with
// the code that lets the page ask for it to be set aside); none for a file that may be read and replaced.
std::optional<FalloConCodigo> rechazo_de(const FicheroLeido& fichero, const fs::path& ruta) {
  if (fichero.lectura == LecturaFichero::no_existe) return std::nullopt;
  if (fichero.lectura == LecturaFichero::ilegible && fichero.error != 0) {
    return FalloConCodigo(texto_anotaciones_sin_leer(ruta.string(), fichero.error));
  }
  if (fichero.lectura == LecturaFichero::leido && admisible(fichero.bytes)) return std::nullopt;
  return FalloConCodigo(std::string(kCodigoAnotacionesIlegibles), texto_anotaciones_ilegibles(ruta.string()));
}

}  // namespace

std::string texto_anotaciones_ilegibles(std::string_view ruta) {
  return "El fichero de anotaciones que ya existe no es JSON válido y no se sobrescribe: " + std::string(ruta);
}

std::string texto_anotaciones_sin_leer(std::string_view ruta, int error) {
  return "No puedo leer el fichero de anotaciones que ya existe, y no se sobrescribe: " + std::string(ruta) + ": " +
         texto_error_os(error);
}

std::string texto_anotaciones_rechazadas(std::string_view motivo) {
  return "Las anotaciones no se guardan: no se podrían volver a leer (" + std::string(motivo) + ").";
}

ResultadoConCodigo cuerpo_leer_anotaciones(Estado& estado, std::string_view id) {
  return estado.biblioteca.con([&](const Biblioteca& b) -> ResultadoConCodigo {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return fallo(kNoEstaEnBiblioteca);
    const auto ruta = ruta_anotaciones(b, *entrada);
    if (!ruta) return json::Valor();
    FicheroLeido fichero = leer_fichero(*ruta);
    if (auto rechazo = rechazo_de(fichero, *ruta)) return std::unexpected(std::move(*rechazo));
    if (fichero.lectura == LecturaFichero::no_existe) return json::Valor();
    return json::Valor(std::move(fichero.bytes));
  });
}

ResultadoConCodigo cuerpo_guardar_anotaciones(Estado& estado, std::string_view id, std::string_view json,
                                              bool apartar) {
  // What could not be read back is never written: the next save would have to refuse it.
  if (auto valido = admisible(json); !valido) return fallo(texto_anotaciones_rechazadas(valido.error()));
  return estado.biblioteca.con([&](const Biblioteca& b) -> ResultadoConCodigo {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return fallo(kNoEstaEnBiblioteca);
    const auto ruta = ruta_anotaciones(b, *entrada);
    if (!ruta) return fallo_os(ENOENT);  // an entry whose id names no file of the library
    if (con_nul(ruta->native())) return fallo(kNombreConNul);
    // Annotations that the page could not read came to it as a refusal; a save must not replace them unseen.
    if (auto rechazo = rechazo_de(leer_fichero(*ruta), *ruta)) {
      if (!apartar || rechazo->codigo != kCodigoAnotacionesIlegibles) return std::unexpected(std::move(*rechazo));
      // Asked for by the page once it told the user: the old file keeps its bytes under a name of its own.
      auto apartado = apartar_fichero(*ruta, ".ilegible-" + tolm::format::utc_timestamp());
      if (!apartado) return std::unexpected(std::move(apartado.error()));
    }
    auto escrito = escribir_atomico(*ruta, json);
    if (!escrito) return std::unexpected(std::move(escrito.error()));
    return nada();
  });
}

ResultadoConCodigo cuerpo_copiar_fichero(Estado& estado, std::string_view id, std::string_view destino) {
  return estado.biblioteca.con([&](const Biblioteca& b) -> ResultadoConCodigo {
    const Entrada* entrada = entrada_por_id(b, id);
    if (!entrada) return fallo(kNoEstaEnBiblioteca);
    const auto origen = ruta_documento(b, *entrada);
    if (!origen) return fallo_os(ENOENT);  // an entry whose id names no file of the library
    auto copiado = copiar_directo(*origen, fs::path(std::string(destino)));
    if (!copiado) return std::unexpected(fallo_de_texto(std::move(copiado.error()), {{"accion", "guardar"}, {"ruta", std::string(destino)}}));
    return nada();
  });
}

ResultadoConCodigo cuerpo_escribir_fichero(std::string_view ruta, const std::vector<std::uint8_t>& datos) {
  auto escrito = escribir_directo(fs::path(std::string(ruta)),
                                  std::string_view(reinterpret_cast<const char*>(datos.data()), datos.size()));
  if (!escrito) return std::unexpected(fallo_de_texto(std::move(escrito.error()), {{"accion", "guardar"}, {"ruta", std::string(ruta)}}));
  return nada();
}

void registrar_anotaciones(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar(
      "leer_anotaciones", [estado](const std::string& id) { return cuerpo_leer_anotaciones(*estado, id); },
      arg::Texto{"id"});
  tabla.registrar(
      "guardar_anotaciones",
      [estado](const std::string& id, const std::string& json, const std::optional<bool>& apartar) {
        return cuerpo_guardar_anotaciones(*estado, id, json, apartar.value_or(false));
      },
      arg::Texto{"id"}, arg::Texto{"json"}, arg::Opcional<arg::Booleano>{"apartar"});
  tabla.registrar(
      "copiar_fichero",
      [estado](const std::string& id, const std::string& destino) { return cuerpo_copiar_fichero(*estado, id, destino); },
      arg::Texto{"id"}, arg::Texto{"destino"});
  tabla.registrar(
      "escribir_fichero",
      [](const std::string& ruta, const std::vector<std::uint8_t>& datos) {
        return cuerpo_escribir_fichero(ruta, datos);
      },
      arg::Texto{"ruta"}, arg::Octetos{"datos"});
}

}  // namespace nerith
