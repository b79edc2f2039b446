#include "nucleo/ficheros_de_entradas.h"

#include <cerrno>
#include <exception>

#include "nucleo/diario.h"
#include "nucleo/estado.h"
#include "nucleo/importar.h"
#include "nucleo/inflados.h"
#include "nucleo/sustitucion.h"
#include "rutas_texto.h"

namespace nerith {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

Fallo fallo_fichero_cambiado(const fs::path& ruta, std::string_view id) {
  return Fallo(codigo::fichero_cambiado, {{"ruta", ruta_mostrada(ruta)}, {"id", std::string(id)}},
               std::string(kFicheroCambiado));
}

namespace {

// How many times a file that is not the one looked at once opened is looked at again.
constexpr int kMiradas = 3;

using Comprobacion = std::expected<Hallazgo, Fallo>;

// Hashes the file at `ruta`, looked at as `visto` at `momento`, for the entry `id`, once however many ask for the
// same file at the same time; a file found holding other bytes is remembered as such when that identity is sure.
Comprobacion comprobar(Estado& estado, std::string_view id, const fs::path& ruta, const fmt_::FileIdentity& visto,
                       std::int64_t momento) {
  std::optional<std::promise<Comprobacion>> mia;
  std::shared_future<Comprobacion> comprobacion;
  estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) {
    FicheroDeEntrada& fichero = f.por_id[std::string(id)];
    if (fichero.comprobando && fichero.comprobando->first == visto) {
      comprobacion = fichero.comprobando->second;
      return;
    }
    mia.emplace();
    comprobacion = mia->get_future().share();
    fichero.comprobando.emplace(visto, comprobacion);
  });
  if (!mia) return comprobacion.get();

  // Hashed with no lock held.
  const auto terminar = [&](const Comprobacion* hecha) {
    estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) {
      FicheroDeEntrada& fichero = f.por_id[std::string(id)];
      if (fichero.comprobando && fichero.comprobando->first == visto) fichero.comprobando.reset();
      if (hecha && *hecha && **hecha == Hallazgo::ajeno && identidad_asentada(visto, momento)) fichero.ajeno = visto;
    });
  };
  Comprobacion hecha;
  try {
    pasar("entrada.resumida");
    auto resumen = resumir_fichero(ruta);
    if (!resumen) {
      hecha = std::unexpected(std::move(resumen.error().con("ruta", ruta_mostrada(ruta)).con("id", std::string(id))));
    } else if (resumen->fichero != visto) {
      hecha = Hallazgo::otro;  // the bytes hashed may be of another file than the one opened
    } else {
      hecha = resumen->sha256 == id ? Hallazgo::suyo : Hallazgo::ajeno;
    }
  } catch (...) {
    terminar(nullptr);
    mia->set_exception(std::current_exception());
    throw;
  }
  terminar(&hecha);
  mia->set_value(hecha);
  return hecha;
}

// The entry `id`, whose file is still at `ruta`, is read from the file `visto` (a sure identity) from now on;
// the library saves it with its next save.
void aprender(Estado& estado, std::string_view id, const fs::path& ruta, const fmt_::FileIdentity& visto) {
  estado.biblioteca.con([&](Biblioteca& b) {
    Entrada* entrada = entrada_por_id(b, id);
    if (!entrada || entrada->fichero == visto || ruta_documento(b, *entrada) != ruta) return;
    entrada->fichero = visto;
    b.identidades_por_guardar = true;
  });
}

bool es_ajeno(Estado& estado, std::string_view id, const fmt_::FileIdentity& visto) {
  return estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) {
    const auto it = f.por_id.find(id);
    return it != f.por_id.end() && it->second.ajeno == visto;
  });
}

void marcar_ajeno(Estado& estado, std::string_view id, const fmt_::FileIdentity& visto) {
  estado.ficheros_de_entradas.con([&](FicherosDeEntradas& f) { f.por_id[std::string(id)].ajeno = visto; });
}

// The failure to look at an entry's file at `ruta`.
Fallo fallo_al_mirar(int error, const fs::path& ruta, std::string_view id) {
  Parametros parametros{{"ruta", ruta_mostrada(ruta)}, {"id", std::string(id)}};
  if (error == ENOENT) {
    return Fallo(codigo::no_encontrado, std::move(parametros), "No encuentro el fichero: " + ruta_mostrada(ruta));
  }
  return fallo_de_errno(error, std::move(parametros));
}

// How far a road takes the file it finds without hashing it.
enum class Confianza {
  identidad,  // a file of the entry's identity (a sure one: an entry keeps no other)
  ninguna,    // none: the file is hashed whatever its identity
};

// `abrir_fichero_de_entrada`, taking the file found as far as `confianza` says.
std::expected<IdentidadLector, Fallo> abrir_de_entrada(Estado& estado, std::string_view id, const AbrirFichero& abrir,
                                                       Confianza confianza) {
  std::optional<fs::path> ultima;
  for (int mirada = 0; mirada < kMiradas; ++mirada) {
    auto hallada = estado.biblioteca.con([&](const Biblioteca& b) { return hallar_entrada(b, id); });
    if (!hallada) return std::unexpected(std::move(hallada.error()));
    if (!hallada->ruta) {
      return std::unexpected(Fallo(codigo::no_encontrado, {{"id", std::string(id)}},
                                   "No encuentro el fichero: " + ruta_mostrada(fs::path(std::string(id)))));
    }
    const fs::path& ruta = *hallada->ruta;
    ultima = ruta;
    const Entrada& entrada = hallada->entrada;
    const std::int64_t momento = momento_actual();
    const auto mirado = fmt_::look_at_file(ruta);
    if (!mirado) return std::unexpected(fallo_al_mirar(mirado.error().os_errno(), ruta, id));
    if (!*mirado) return std::unexpected(fallo_al_mirar(ENOENT, ruta, id));
    const fmt_::FileIdentity& visto = **mirado;
    pasar("entrada.mirada");
    // An entry keeps only a sure identity: a file of that identity holds its bytes. Any other file is hashed, as
    // is the file of an entry that keeps none (of a library written before entries kept their file's identity,
    // or whose file was too recent to be sure when last hashed).
    const bool de_su_tamano =
        entrada.bytes == 0 || (visto.size >= 0 && static_cast<std::uint64_t>(visto.size) == entrada.bytes);
    const bool suyo = confianza == Confianza::identidad && entrada.fichero == visto;
    if (!suyo && es_ajeno(estado, id, visto)) return std::unexpected(fallo_fichero_cambiado(ruta, id));

    auto abierto = abrir(ruta);
    if (!abierto) return std::unexpected(std::move(abierto.error().con("id", std::string(id))));
    // Another file renamed over the path, or this one written, between the look and the opening.
    if (*abierto != visto) continue;
    if (suyo) return IdentidadLector{visto, ruta, true};

    // Hashed once opened: a file another program is writing has been refused as in use by now, not as changed.
    if (!de_su_tamano) {
      marcar_ajeno(estado, id, visto);
      return std::unexpected(fallo_fichero_cambiado(ruta, id));
    }
    auto hallazgo = comprobar(estado, id, ruta, visto, momento);
    if (!hallazgo) return std::unexpected(std::move(hallazgo.error()));
    switch (*hallazgo) {
      case Hallazgo::suyo: {
        const bool asentada = identidad_asentada(visto, momento);
        if (asentada) aprender(estado, id, ruta, visto);
        return IdentidadLector{visto, ruta, asentada};
      }
      case Hallazgo::ajeno:
        return std::unexpected(fallo_fichero_cambiado(ruta, id));
      case Hallazgo::otro:
        break;
    }
  }
  // A file that changes at every look is not read under the entry.
  return std::unexpected(fallo_fichero_cambiado(ultima.value_or(fs::path()), id));
}

}  // namespace

std::expected<IdentidadLector, Fallo> abrir_fichero_de_entrada(Estado& estado, std::string_view id,
                                                               const AbrirFichero& abrir) {
  return abrir_de_entrada(estado, id, abrir, Confianza::identidad);
}

namespace {

// How a road that only asks which file is at the entry's path "opens" it: the look itself, taken again, is what
// the file is.
std::expected<std::optional<fmt_::FileIdentity>, Fallo> solo_mirar(const fs::path& ruta) {
  const auto ahora = fmt_::look_at_file(ruta);
  return ahora ? *ahora : std::nullopt;
}

}  // namespace

std::expected<IdentidadLector, Fallo> confirmar_fichero_de_entrada(Estado& estado, std::string_view id) {
  // A file about to be written over is hashed, whatever its identity: what is lost otherwise is the user's.
  return abrir_de_entrada(estado, id, solo_mirar, Confianza::ninguna);
}

bool fichero_perdido(Estado& estado, std::string_view id) {
  const auto suyo = abrir_fichero_de_entrada(estado, id, solo_mirar);
  if (suyo) return false;
  const Codigo c = suyo.error().codigo;
  return c == codigo::no_encontrado || c == codigo::no_es_carpeta || c == codigo::fichero_cambiado ||
         c == codigo::es_carpeta || c == codigo::no_es_fichero || c == codigo::documento_vacio;
}

bool sigue_siendo_suyo(Estado& estado, std::string_view id, const IdentidadLector& leido,
                       std::atomic<bool>& asentada, AbiertoPara para) {
  const std::int64_t momento = momento_actual();
  if (const Mirada mirada = mirar_fichero_leido(leido); mirada != Mirada::igual) return sigue_leyendose(mirada, para);
  // Hashed once the identity can become sure: while the file's times are that recent, a hash would prove
  // nothing of the next instant.
  if (asentada.load(std::memory_order_acquire) || !identidad_asentada(leido.fichero, momento)) return true;
  const auto hallazgo = comprobar(estado, id, leido.ruta, leido.fichero, momento);
  if (!hallazgo) return sigue_leyendose(leido, para);  // gone meanwhile, or not to be read now: asked again next time
  if (*hallazgo != Hallazgo::suyo) return false;
  asentada.store(true, std::memory_order_release);
  aprender(estado, id, leido.ruta, leido.fichero);
  return true;
}

void guardar_identidades(Estado& estado) {
  estado.biblioteca.con([](Biblioteca& b) {
    if (b.identidades_por_guardar) (void)guardar_biblioteca(b);
  });
}

std::expected<tolm::format::ValidationReport, Fallo> validar_entrada(Estado& estado, std::string_view id) {
  // Opened first as every road opens the entry's file: one that no road reads (another program's write in the
  // way, an empty file, one that is no document any more) is refused alike, before any hash, never checked as
  // another version of the document.
  auto abierto = abrir_lector_de_entrada(estado, id, tolm::format::default_open_limits());
  guardar_identidades(estado);
  if (!abierto) return std::unexpected(std::move(abierto.error()));
  const IdentidadLector& fuente = abierto->identidad;
  auto validado = validar_fichero(estado, fuente.ruta);
  if (!validado) return std::unexpected(std::move(validado.error().con("id", std::string(id))));
  // A report of another file than the one opened, or of a file that changed while it was checked, may be of
  // neither version.
  if (validado->fichero != fuente.fichero || !sigue_igual(fuente.ruta, fuente.fichero)) {
    return std::unexpected(fallo_fichero_cambiado(fuente.ruta, id));
  }
  return std::move(validado->informe);
}

}  // namespace nerith
