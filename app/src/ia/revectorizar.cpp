#include "ia/revectorizar.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "ia/espacios.h"
#include "ia/motores.h"
#include "nucleo/diario.h"
#include "nucleo/fallos.h"
#include "nucleo/ficheros_de_entradas.h"
#include "nucleo/ficheros.h"
#include "nucleo/importar.h"
#include "nucleo/inflados.h"
#include "nucleo/sustitucion.h"
#include "tolm/format/convert.h"
#include "tolm/format/digest.h"
#include "tolm/format/error.h"
#include "tolm/format/finish.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/text.h"
#include "tolm/format/validate.h"
#include "tolm/format/writer.h"

namespace nerith {

namespace {

namespace fs = std::filesystem;
namespace tf = tolm::format;

constexpr std::size_t kBloqueGzip = 1 << 20;  // compressed bytes written at a time

std::string sin_sufijos(std::string_view nombre, std::string_view sufijo) {
  while (nombre.ends_with(sufijo)) nombre.remove_suffix(sufijo.size());
  return std::string(nombre);
}

std::string unir(const std::vector<std::string>& partes, std::string_view separador) {
  std::string texto;
  for (const auto& parte : partes) {
    if (!texto.empty()) texto += separador;
    texto += parte;
  }
  return texto;
}

struct Hallada {
  Entrada entrada;
  fs::path ruta;  // its file
};

// What the re-vectorised document was made from.
struct Reescrito {
  std::size_t textos;   // fragments embedded
};

// A copy of the open document with `espacio` and one vector of it per fragment, built and finished in the
// file `fichero` (never whole in memory, whatever its blobs hold). Tells of each batch before embedding it,
// then of the writing.
std::expected<Reescrito, Fallo> documento_con_vectores(Estado& estado, const DocumentoAbierto& doc,
                                                        const fs::path& fichero, const tf::Space& espacio,
                                                        std::string_view motor, std::uint64_t dims,
                                                        const AvisoRevectorizar& avisar,
                                                        const ConexionGemini& conexion) {
  std::vector<tf::Fragment> fragmentos;
  auto escritor = doc.con_lector([&](const tf::Reader& lector) -> tf::Result<tf::Writer> {
    auto leidos = tf::read_fragments(lector);
    if (!leidos) return std::unexpected(std::move(leidos.error()));
    fragmentos = std::move(*leidos);
    return tf::convert_to_current_in_file(lector, fichero);
  });
  if (!escritor) return std::unexpected(fallo_de_formato(escritor.error()));
  std::optional<std::string> titulo;
  if (const std::string* t = tf::json_to_string(tf::json_member(doc.documento().metadata, "title"))) titulo = *t;

  if (auto puesto = tf::put_space(*escritor, espacio); !puesto) {
    // A space is put again only while no vector refers to it: the document already has vectors of this one,
    // made with the same engine and dimensions, and is told so before any text is embedded.
    const auto espacios = doc.con_lector([](const tf::Reader& lector) { return tf::read_spaces(lector); });
    if (espacios && std::any_of(espacios->begin(), espacios->end(), [&](const tf::Space& e) { return e.id == espacio.id; })) {
      return std::unexpected(Fallo(codigo::ya_tiene_espacio, {{"espacio", espacio.id}},
                                   fmt::format("El documento ya tiene vectores del espacio {}.", espacio.id)));
    }
    return std::unexpected(fallo_de_formato(puesto.error()));
  }
  std::vector<std::string> textos;
  textos.reserve(fragmentos.size());
  for (const auto& f : fragmentos) textos.push_back(f.text);
  const std::size_t total = textos.size();
  const std::size_t lote = motor_por_nombre(motor) == Motor::gemini ? kLoteGemini : kLoteLocal;
  if (auto abierto = tf::begin_batch(*escritor); !abierto) return std::unexpected(fallo_de_formato(abierto.error()));
  for (std::size_t desde = 0; desde < total; desde += lote) {
    const std::size_t cuantos = std::min(lote, total - desde);
    avisar("vectores", desde, total);
    auto vectores =
        incrustar_documentos(estado, motor, std::span(textos).subspan(desde, cuantos), titulo, dims, conexion);
    if (!vectores) return std::unexpected(std::move(vectores.error()));
    // The i-th vector belongs to the i-th text; a short answer leaves the rest without one.
    const std::size_t pares = std::min(cuantos, vectores->size());
    for (std::size_t i = 0; i < pares; ++i) {
      auto puesto = tf::put_vector(*escritor, tf::TargetKind::Fragment, fragmentos[desde + i].id, espacio.id,
                                   (*vectores)[i]);
      if (!puesto) return std::unexpected(fallo_de_formato(puesto.error()));
    }
  }
  avisar("escribir", total, total);
  if (auto hecho = tf::finish_in_file(*escritor); !hecho) return std::unexpected(fallo_de_formato(hecho.error()));
  return Reescrito{total};
}

// Writes the finished file `plano` into `fichero` gzip-wrapped, a block at a time, and answers the SHA-256 of
// what was written: the id of the file as stored.
std::expected<std::string, Fallo> comprimir_documento(const fs::path& plano, FicheroTemporal& fichero) {
  FILE* entrada = std::fopen(plano.c_str(), "rbe");
  if (entrada == nullptr) return std::unexpected(fallo_de_errno(errno));
  const std::unique_ptr<FILE, int (*)(FILE*)> cerrar_entrada(entrada, std::fclose);
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(fallo_de_errno(ENOMEM));
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> cerrar(&z, deflateEnd);
  const auto leido = std::make_unique_for_overwrite<unsigned char[]>(kBloqueGzip);
  const auto salida = std::make_unique_for_overwrite<unsigned char[]>(kBloqueGzip);
  tf::Sha256 resumen;
  for (int r = Z_OK; r != Z_STREAM_END;) {
    if (z.avail_in == 0) {
      z.next_in = leido.get();
      z.avail_in = static_cast<uInt>(std::fread(leido.get(), 1, kBloqueGzip, entrada));
      if (std::ferror(entrada)) return std::unexpected(fallo_de_errno(EIO));
    }
    const int final = std::feof(entrada) ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = salida.get();
      z.avail_out = static_cast<uInt>(kBloqueGzip);
      r = deflate(&z, final);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return std::unexpected(fallo_de_errno(EIO));
      const std::string_view hecho(reinterpret_cast<const char*>(salida.get()), kBloqueGzip - z.avail_out);
      resumen.update(hecho);
      if (auto escrito = fichero.escribir(hecho); !escrito) return std::unexpected(std::move(escrito.error()));
    } while (z.avail_out == 0);
  }
  return resumen.finish_hex();
}

// The new entry made from the written file, before it takes its place (`ruta` set when the old entry had
// one; the caller sets it to the final path).
std::expected<Entrada, Fallo> entrada_del_fichero(Estado& estado, const fs::path& fichero, std::string id,
                                                        std::string nombre, const Entrada& vieja, bool previa) {
  auto abierto = abrir_fichero(estado, fichero, tf::default_open_limits());
  if (!abierto) return std::unexpected(fallo_de_apertura(std::move(abierto.error())));
  std::error_code error;
  const std::uintmax_t tamano = fs::file_size(fichero, error);
  if (error) return std::unexpected(fallo_de_errno(error.value()));
  std::optional<std::string> ruta;
  if (vieja.ruta) ruta = std::string();
  auto nueva = metadatos_csl(std::move(id), std::move(nombre), abierto->lector, tamano, std::move(ruta),
                             previa ? &vieja : nullptr);
  if (!nueva) return std::unexpected(fallo_de_formato(nueva.error()));
  return std::move(*nueva);
}

// The entry was removed while its document was re-vectorised: it is no longer in the library.
// The entry no longer has the id it had when its document was read: removed meanwhile, or given a new file of
// its document by another re-vectorising (then what was read is no longer its document).
Fallo sin_la_entrada(const Biblioteca& b, std::string_view id) {
  if (posicion_actual(b, id)) return Fallo(codigo::fichero_cambiado, {{"id", std::string(id)}}, std::string(kFicheroCambiado));
  return Fallo(codigo::quitado_mientras, {{"id", std::string(id)}}, std::string(kQuitadoMientras));
}

// A copy: the entry that already has the new id, or the file placed under a free name and its entry first.
std::expected<Entrada, Fallo> recordar_copia(Estado& estado, FicheroTemporal& temporal, Entrada nueva,
                                             const Hallada& hallada, const tf::Space& espacio) {
  return estado.biblioteca.con([&](Biblioteca& b) -> std::expected<Entrada, Fallo> {
    if (!posicion_por_id(b.entradas, hallada.entrada.id)) return std::unexpected(sin_la_entrada(b, hallada.entrada.id));
    if (const auto posicion = posicion_por_id(b.entradas, nueva.id)) return b.entradas[*posicion];
    Apunte apunte;
    apunte.nodo = nodo_de(temporal.ruta());
    std::optional<NotaEnCurso> nota;
    if (hallada.entrada.ruta) {
      // The name becomes a path component: a separator in it must not lead elsewhere, nor a NUL cut it short.
      std::string tallo = tallo_de_nombre(hallada.entrada.nombre);
      std::replace(tallo.begin(), tallo.end(), '/', '-');
      std::replace(tallo.begin(), tallo.end(), '\0', '-');
      const std::string espacio_seguro = nombre_seguro(espacio.id);
      const fs::path carpeta = hallada.ruta.has_parent_path() ? hallada.ruta.parent_path() : b.raiz;
      const std::size_t maximo = largo_maximo_nombre(carpeta);
      // Its name is known once it is placed: a crash before the note leaves it beside the document, unnamed
      // by the library but whole, where the user sees it.
      auto puesto = temporal.colocar_libre([&](int n) {
        const std::string cola = n == 1 ? fmt::format(" ({}).tolm", espacio_seguro)
                                        : fmt::format(" ({}) ({}).tolm", espacio_seguro, n);
        // Shortened as temporary names are: the stem cut at a character's boundary so that the whole name
        // fits the folder's limit, for a document whose own name is near it.
        return carpeta / (std::string(cortar_en_caracter(tallo, maximo > cola.size() ? maximo - cola.size() : 0)) + cola);
      });
      if (!puesto) return std::unexpected(std::move(puesto.error()));
      pasar("copia.colocado");
      nueva.nombre = puesto->filename().string();
      nueva.ruta = puesto->native();
      apunte.entrada = nueva;
      apunte.fichero = *puesto;
      auto escrita = NotaEnCurso::escribir(b.raiz, apunte);
      if (!escrita) return std::unexpected(std::move(escrita.error()));
      nota.emplace(std::move(*escrita));
      pasar("copia.apuntado");
    } else {
      // Named by its content: a file already there holds these very bytes. Noted first, so that a crash
      // before the library names it leaves it to be put back at the next start.
      const fs::path final = ruta_de_copia(b.raiz, nueva.id);
      apunte.entrada = nueva;
      apunte.fichero = final;
      auto escrita = NotaEnCurso::escribir(b.raiz, apunte);
      if (!escrita) return std::unexpected(std::move(escrita.error()));
      nota.emplace(std::move(*escrita));
      pasar("copia.apuntado");
      if (auto puesto = temporal.reemplazar(final); !puesto && !temporal.colocado()) {
        nota->retirar();
        return std::unexpected(std::move(puesto.error()));
      }
      pasar("copia.colocado");
    }
    // The file just written keeps no identity yet: it is hashed at its first use.
    nueva.fichero.reset();
    if (!poner_entrada(b, nueva, std::nullopt)) return b.entradas[*posicion_por_id(b.entradas, nueva.id)];
    // The file is in place: a failed save leaves the entry in memory for the next save, and the note for the
    // next start.
    if (auto guardada = guardar_biblioteca(b); !guardada) return std::unexpected(std::move(guardada.error()));
    pasar("copia.guardado");
    nota->retirar();
    return nueva;
  });
}

// In place: the file put in its place and the entry with the old id replaced by the new one at its place
// (`sustituir_entrada`), under one hold of the library's lock, so that an entry removed meanwhile is never
// brought back and a file kept where the user has it is replaced only while it still has `identidad` (the
// bytes read). A stored copy's old file goes once the library names the new one.
std::expected<Entrada, Fallo> recordar_en_su_fichero(Estado& estado, FicheroTemporal& temporal, Entrada nueva,
                                                     const Hallada& hallada, const fs::path& final,
                                                     const std::optional<tf::FileIdentity>& identidad) {
  return estado.biblioteca.con([&](Biblioteca& b) -> std::expected<Entrada, Fallo> {
    const auto posicion = posicion_por_id(b.entradas, hallada.entrada.id);
    if (!posicion) return std::unexpected(sin_la_entrada(b, hallada.entrada.id));
    if (identidad && !sigue_igual(hallada.ruta, *identidad)) {
      return std::unexpected(Fallo(codigo::fichero_cambiado, {{"ruta", hallada.ruta.string()}}, std::string(kFicheroCambiado)));
    }
    // The file is in place before the save: a failed save leaves the change in memory, for the next save.
    return sustituir_entrada(b, *posicion, std::move(nueva), final, &temporal, SiNoSeGuarda::conservar);
  });
}

}  // namespace

std::string tallo_de_nombre(std::string_view nombre) { return sin_sufijos(sin_sufijos(nombre, ".tolm"), ".gz"); }

std::string nombre_seguro(std::string_view id) {
  std::string nombre(id);
  std::replace(nombre.begin(), nombre.end(), ':', '-');
  std::replace(nombre.begin(), nombre.end(), '/', '-');
  return nombre;
}

std::expected<Entrada, Fallo> revectorizar_documento(Estado& estado, std::string_view id, std::string_view motor,
                                                           std::uint64_t dims, DestinoRevectorizado destino,
                                                           const AvisoRevectorizar& avisar,
                                                           const ConexionGemini& conexion) {
  if (!motor_por_nombre(motor)) return std::unexpected(motor_desconocido(motor));
  auto espacio = espacio_para_motor(estado, motor, dims);
  if (!espacio) {
    return std::unexpected(
        Fallo(codigo::sin_modelo_vectores, {{"motor", std::string(motor)}}, "No hay modelo de vectores descargado."));
  }
  espacio->created = tf::utc_timestamp();

  auto hallada = estado.biblioteca.con([&](const Biblioteca& b) { return hallar_entrada(b, id); });
  if (!hallada) return std::unexpected(std::move(hallada.error()));
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // An entry without a usable path never opens; this only guards a library changed in between.
  if (!hallada->ruta) {
    return std::unexpected(Fallo(codigo::no_encontrado, {{"id", std::string(id)}}, "No encuentro el fichero: " + tf::utf8_sanitize(id)));
  }
  const Hallada h{std::move(hallada->entrada), std::move(*hallada->ruta)};
  const bool en_su_fichero = destino == DestinoRevectorizado::fichero;
  // A file kept where the user has it is replaced only while it holds the bytes the library read from it:
  // another version put there meanwhile is never written over.
  std::optional<tf::FileIdentity> identidad;
  if (en_su_fichero && h.entrada.ruta) {
    auto vista = confirmar_fichero_de_entrada(estado, h.entrada.id);
    if (!vista) return std::unexpected(std::move(vista.error()));
    identidad = vista->fichero;
  }

  // Beside its final place from the start: the document's folder, or <raiz>/ficheros for a stored copy. A
  // document rewritten in its own gzip-wrapped file is built in a second file there, then compressed.
  const fs::path carpeta = h.ruta.has_parent_path() ? h.ruta.parent_path() : estado.raiz;
  const std::string base = h.entrada.ruta ? tallo_de_nombre(h.ruta.filename().string()) : std::string(".nuevo");
  auto temporal = FicheroTemporal::crear(carpeta, base + ".tolm");
  if (!temporal) return std::unexpected(std::move(temporal.error()));
  const bool gzip = en_su_fichero && (*doc)->con_lector([](const tf::Reader& lector) { return lector.gzip_wrapped(); });
  std::optional<FicheroTemporal> sin_comprimir;
  if (gzip) {
    auto creado = FicheroTemporal::crear(carpeta, base + ".tolm");
    if (!creado) return std::unexpected(std::move(creado.error()));
    sin_comprimir.emplace(std::move(*creado));
  }
  const fs::path plano = gzip ? sin_comprimir->ruta() : temporal->ruta();

  auto reescrito = documento_con_vectores(estado, **doc, plano, *espacio, motor, dims, avisar, conexion);
  if (!reescrito) return std::unexpected(std::move(reescrito.error()));
  doc->reset();

  if (struct stat visto {}; en_su_fichero && h.entrada.ruta && ::stat(h.ruta.c_str(), &visto) == 0) {
    if (auto puesto = temporal->permisos(visto.st_mode & 07777); !puesto) return std::unexpected(puesto.error());
  }
  auto nuevo_id = gzip ? comprimir_documento(plano, *temporal) : sha256_fichero(plano);
  if (!nuevo_id) return std::unexpected(std::move(nuevo_id.error()));
  sin_comprimir.reset();
  if (auto vaciado = temporal->vaciar(); !vaciado) return std::unexpected(std::move(vaciado.error()));

  const auto informe = validar_fichero(estado, temporal->ruta());
  if (!informe) return std::unexpected(informe.error());
  if (!informe->informe.valid) {
    std::vector<std::string> codigos;
    for (const auto& issue : informe->informe.errors) codigos.push_back(issue.code);
    const std::string lista = unir(codigos, ", ");
    return std::unexpected(Fallo(codigo::no_valido, {{"codigos", lista}, {"id", std::string(id)}},
                                 "El fichero revectorizado no es válido: " + lista));
  }
  const std::string nombre =
      en_su_fichero ? h.entrada.nombre : fmt::format("{} ({}).tolm", sin_sufijos(h.entrada.nombre, ".tolm"), espacio->id);
  auto nueva = entrada_del_fichero(estado, temporal->ruta(), *nuevo_id, nombre, h.entrada, en_su_fichero);
  if (!nueva) return std::unexpected(std::move(nueva.error()));

  std::expected<Entrada, Fallo> recordada;
  if (en_su_fichero) {
    const fs::path final = h.entrada.ruta ? h.ruta : ruta_de_copia(estado.raiz, *nuevo_id);
    if (nueva->ruta) nueva->ruta = final.native();
    cerrar_documento(estado, id);
    recordada = recordar_en_su_fichero(estado, *temporal, std::move(*nueva), h, final, identidad);
  } else {
    recordada = recordar_copia(estado, *temporal, std::move(*nueva), h, *espacio);
  }
  if (!recordada) return recordada;
  avisar("hecho", reescrito->textos, reescrito->textos);
  return recordada;
}

}  // namespace nerith
