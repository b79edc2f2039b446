#include "nucleo/ficheros_de_entradas.h"

#include <exception>

#include "nucleo/estado.h"
#include "nucleo/inflados.h"
#include "rutas_texto.h"

namespace nerith {

namespace fs = std::filesystem;

Fallo fallo_fichero_cambiado(const fs::path& ruta, std::string_view id) {
  return Fallo(codigo::fichero_cambiado, {{"ruta", ruta_mostrada(ruta)}, {"id", std::string(id)}},
               std::string(kFicheroCambiado));
}

namespace {

using Veredicto = std::expected<void, Fallo>;

// The verdict already known for the file `ahora` of the entry whose record is `leido`: none when it must be
// hashed.
std::optional<Veredicto> conocido(const FicheroDeEntrada& leido, const fs::path& ruta, std::string_view id,
                                  const IdentidadFichero& ahora) {
  if (leido.leido == ahora) return Veredicto();
  if (leido.ajeno == ahora) return std::unexpected(fallo_fichero_cambiado(ruta, id));
  return std::nullopt;
}

// The record of the entry `id`, whose file holds `bytes` bytes (0: not known). The first file seen for it is
// recorded as the one it is read from, unless it has another size: that one cannot hold the entry's bytes,
// and is hashed like any other file that changed.
FicheroDeEntrada& registro(FicherosDeEntradas& f, std::string_view id, std::uint64_t bytes,
                           const IdentidadFichero& ahora) {
  const auto [it, primero] = f.por_id.try_emplace(std::string(id));
  if (primero && (bytes == 0 || ahora.bytes < 0 || static_cast<std::uint64_t>(ahora.bytes) == bytes)) {
    it->second.leido = ahora;
  }
  return it->second;
}

}  // namespace

std::optional<std::expected<void, Fallo>> fichero_conocido(Estado& estado, std::string_view id, std::uint64_t bytes,
                                                           const fs::path& ruta, const IdentidadFichero& ahora) {
  return estado.ficheros_de_entradas.con(
      [&](FicherosDeEntradas& f) { return conocido(registro(f, id, bytes, ahora), ruta, id, ahora); });
}

std::expected<void, Fallo> admitir_fichero(Estado& estado, std::string_view id, std::uint64_t bytes,
                                           const fs::path& ruta, const IdentidadFichero& ahora) {
  std::optional<Veredicto> ya;
  std::optional<std::promise<Veredicto>> mia;
  std::shared_future<Veredicto> comprobacion;
  estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) {
    FicheroDeEntrada& leido = registro(f, id, bytes, ahora);
    ya = conocido(leido, ruta, id, ahora);
    if (ya) return;
    if (leido.comprobando && leido.comprobando->first == ahora) {
      comprobacion = leido.comprobando->second;
    } else {
      mia.emplace();
      comprobacion = mia->get_future().share();
      leido.comprobando.emplace(ahora, comprobacion);
    }
  });
  if (ya) return std::move(*ya);
  if (!mia) return comprobacion.get();

  // Hashed with no lock held; the identity is looked at again after, so a change meanwhile is not taken for
  // the entry's file.
  const auto terminar = [&](const auto& anotar) {
    estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) {
      FicheroDeEntrada& leido = f.por_id[std::string(id)];
      if (leido.comprobando && leido.comprobando->first == ahora) leido.comprobando.reset();
      anotar(leido);
    });
  };
  std::optional<std::expected<IdentidadFichero, Fallo>> visto;
  try {
    visto.emplace(identidad_con_id(ruta, id));
  } catch (...) {
    terminar([](FicheroDeEntrada&) {});
    mia->set_exception(std::current_exception());
    throw;
  }
  Veredicto veredicto;
  if (*visto) {
    terminar([&](FicheroDeEntrada& leido) { leido.leido = **visto; });
  } else if (visto->error().codigo == codigo::fichero_cambiado) {
    veredicto = std::unexpected(fallo_fichero_cambiado(ruta, id));
    terminar([&](FicheroDeEntrada& leido) { leido.ajeno = ahora; });
  } else {
    veredicto = std::unexpected(std::move(visto->error().con("id", std::string(id))));
    terminar([](FicheroDeEntrada&) {});
  }
  mia->set_value(veredicto);
  return veredicto;
}

void fichero_comprobado(Estado& estado, std::string_view id, const IdentidadFichero& identidad) {
  estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) {
    FicheroDeEntrada& leido = f.por_id[std::string(id)];
    leido.leido = identidad;
    if (leido.ajeno == identidad) leido.ajeno.reset();
  });
}

std::expected<tolm::format::ValidationReport, Fallo> validar_entrada(Estado& estado, std::string_view id) {
  const auto hallada = estado.biblioteca.con([&](const Biblioteca& b) { return hallar_entrada(b, id); });
  if (!hallada) return std::unexpected(hallada.error());
  // An entry without a usable path is validated as a file that is not there.
  const fs::path ruta = hallada->ruta.value_or(fs::path());
  // A file that cannot be looked at is left to the validation, which says why it cannot be read.
  const auto antes = mirar_fichero(ruta);
  const std::uint64_t bytes = hallada->entrada.bytes;
  std::optional<Veredicto> ya;
  if (antes) ya = fichero_conocido(estado, id, bytes, ruta, *antes);
  if (ya && !*ya) return std::unexpected(std::move(ya->error()));
  // Checked first, then hashed when it must be: a file another program is writing says so, not that it changed.
  auto informe = validar_fichero(estado, ruta);
  if (!informe || !antes) return informe;
  if (!ya) {
    auto admitido = admitir_fichero(estado, id, bytes, ruta, *antes);
    if (!admitido && admitido.error().codigo == codigo::fichero_cambiado) {
      return std::unexpected(std::move(admitido.error()));
    }
    // A file that cannot be read to be hashed (a folder in its place, say) is reported on as the check found it.
    if (!admitido) return informe;
  }
  // A report of a file that changed while it was checked may be of neither version.
  if (!sigue_igual(ruta, *antes)) return std::unexpected(fallo_fichero_cambiado(ruta, id));
  return informe;
}

}  // namespace nerith
