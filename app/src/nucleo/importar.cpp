#include "nucleo/importar.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <utility>

#include "fallo.h"
#include "nucleo/diario.h"
#include "nucleo/fallos.h"
#include "nucleo/ficheros.h"
#include "nucleo/ficheros_de_entradas.h"
#include "nucleo/inflados.h"
#include "nucleo/medidas.h"
#include "nucleo/para_buscar.h"
#include "nucleo/sustitucion.h"
#include "tolm/format/base64.h"
#include "tolm/format/blob.h"
#include "tolm/format/digest.h"
#include "tolm/format/document.h"
#include "tolm/format/error.h"
#include "tolm/format/finish.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"
#include "tolm/format/space.h"
#include "tolm/format/text.h"
#include "tolm/format/unit.h"

namespace nerith {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;

namespace {

constexpr std::size_t kBloque = 1 << 20;  // bytes read at a time



// Reads the file once, in blocks of kBloque bytes, into SHA-256 and, when `copia` is given, into it. What is
// not a regular file once links are followed is refused before any byte is read (a named pipe or a device
// may never end), and the file is read as the format reads a document file, which never drops the locks a
// reader of the process holds on it (the document may be open in the program while it is imported again).
std::expected<ResumenFichero, Fallo> resumir(const fs::path& ruta, FicheroTemporal* copia) {
  auto abierta = fmt_::DocumentFile::open(ruta);
  if (!abierta) return std::unexpected(fallo_de_lectura(abierta.error()));
  fmt_::DocumentFile& fuente = *abierta;
  const auto bloque = std::make_unique_for_overwrite<std::uint8_t[]>(kBloque);
  fmt_::Sha256 resumen;
  ResumenFichero r;
  for (;;) {
    const auto n = fuente.read({bloque.get(), kBloque});
    if (!n) return std::unexpected(fallo_de_lectura(n.error()));
    if (*n == 0) break;
    const std::string_view leido(reinterpret_cast<const char*>(bloque.get()), *n);
    resumen.update(leido);
    if (copia) {
      if (auto escrito = copia->escribir(leido); !escrito) return std::unexpected(std::move(escrito.error()));
    }
    r.bytes += *n;
  }
  r.sha256 = resumen.finish_hex();
  r.fichero = fuente.identity();
  return r;
}

// One name per name, the way the library lists people: "literal", or "given family".
std::string nombre_de_autor(const fmt_::Json& autor) {
  if (!autor.is_object()) return {};
  if (const std::string* literal = fmt_::json_to_string(fmt_::json_member(autor, "literal"))) return *literal;
  std::string nombre;
  for (const char* parte : {"given", "family"}) {
    if (const std::string* texto = fmt_::json_to_string(fmt_::json_member(autor, parte))) {
      if (!nombre.empty()) nombre += ' ';
      nombre += *texto;
    }
  }
  return nombre;
}

std::string autores_de(const fmt_::Json& metadatos, const fmt_::Document& documento) {
  const fmt_::Json& autores = fmt_::json_member(metadatos, "author");
  std::string texto;
  if (autores.is_array() && !autores.empty()) {
    for (std::size_t i = 0; i < autores.size(); ++i) {
      if (i > 0) texto += "; ";
      texto += nombre_de_autor(autores[i]);
    }
  }
  if (texto.empty() && documento.authors && !documento.authors->empty()) return *documento.authors;
  return texto;
}

// A whole number written in decimal, with an optional sign, that fits 64 signed bits.
std::optional<std::int64_t> entero_de_texto(std::string_view texto) {
  // One sign at most: a "+" is dropped, a "-" stays for the conversion.
  const bool mas = texto.starts_with('+');
  if (mas) texto.remove_prefix(1);
  const std::string_view cifras = !mas && texto.starts_with('-') ? texto.substr(1) : texto;
  if (cifras.empty() || cifras.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t valor = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (error != std::errc{} || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

// The first date part of "issued" when it is a whole number (or its text); otherwise the documents row's year.
std::optional<std::int64_t> anio_de(const fmt_::Json& metadatos, const fmt_::Document& documento) {
  const fmt_::Json& partes = fmt_::json_member(fmt_::json_member(metadatos, "issued"), "date-parts");
  if (partes.is_array() && !partes.empty() && partes[0].is_array() && !partes[0].empty()) {
    const fmt_::Json& primera = partes[0][0];
    if (auto entero = fmt_::json_to_i64(primera)) return entero;
    if (const std::string* texto = fmt_::json_to_string(primera)) {
      if (auto entero = entero_de_texto(*texto)) return entero;
    }
  }
  return documento.year;
}

// The first unit's thumbnail (or image, when it has no thumbnail) as a "data:" address, when it is a stored
// blob small enough to live in the library. Every failure just means no thumbnail.
std::optional<std::string> miniatura_de(const fmt_::Reader& lector) {
  auto unidad = fmt_::read_unit_at(lector, 1);
  if (!unidad || !*unidad) return std::nullopt;
  const std::optional<std::string>& referencia = (*unidad)->thumbnail ? (*unidad)->thumbnail : (*unidad)->image;
  if (!referencia) return std::nullopt;
  auto blob = fmt_::resolve_blob_ref(lector, *referencia);
  if (!blob || !*blob || (*blob)->data.size() > kMiniaturaMax) return std::nullopt;
  return fmt::format("data:{};base64,{}", (*blob)->mime, fmt_::base64_encode((*blob)->data));
}

}  // namespace

std::expected<ResumenFichero, Fallo> resumir_fichero(const fs::path& ruta) { return resumir(ruta, nullptr); }

std::optional<Fallo> copias_fuera_de_alcance(const fs::path& raiz) {
  return carpeta_de_datos_honda(raiz / "ficheros", largo_nombre_de_copia(), "copies of documents");
}

std::expected<std::string, Fallo> sha256_fichero(const fs::path& ruta) {
  auto r = resumir(ruta, nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->sha256);
}

fmt_::Result<Entrada> metadatos_csl(std::string id, std::string nombre, const fmt_::Reader& lector,
                                    std::uint64_t bytes, std::optional<std::string> ruta, const Entrada* previa) {
  auto documento = fmt_::read_document(lector);
  if (!documento) return std::unexpected(std::move(documento.error()));
  const fmt_::Json& m = documento->metadata;
  Entrada e;
  if (const std::string* titulo = fmt_::json_to_string(fmt_::json_member(m, "title"))) {
    e.titulo = *titulo;
  } else {
    e.titulo = documento->title.value_or(nombre);
  }
  e.autores = autores_de(m, *documento);
  e.anio = anio_de(m, *documento);
  auto espacios = fmt_::read_spaces(lector);
  if (!espacios) return std::unexpected(std::move(espacios.error()));
  for (auto& espacio : *espacios) e.espacios.push_back(std::move(espacio.id));
  e.miniatura = miniatura_de(lector);
  if (previa) {
    e.anadido = previa->anadido;
    e.abierto = previa->abierto;
    e.ultimaUnidad = previa->ultimaUnidad;
  } else {
    e.anadido = fmt_::utc_timestamp();
  }
  e.id = std::move(id);
  e.nombre = std::move(nombre);
  e.source_sha256 = std::move(documento->source_sha256);
  e.tipo = std::move(documento->kind);
  e.unidades = documento->unit_count;
  e.version = lector.version();
  e.legacy = lector.dialect() == fmt_::Dialect::Legacy;
  e.bytes = bytes;
  e.ruta = std::move(ruta);
  return e;
}

namespace {

std::optional<Entrada> entrada_con_id(const Biblioteca& b, const std::string& id) {
  const Entrada* entrada = entrada_por_id(b, id);
  if (!entrada) return std::nullopt;
  return *entrada;
}

// The position of the entry that keeps the file at `ruta` in place; none for a stored copy.
std::optional<std::size_t> entrada_con_ruta(const Biblioteca& b, const std::optional<std::string>& ruta) {
  if (!ruta) return std::nullopt;
  for (std::size_t i = 0; i < b.entradas.size(); ++i)
    if (b.entradas[i].ruta == ruta) return i;
  return std::nullopt;
}

// The refusal of the file at `ruta` as opening it answers it (`fallo_de_rechazo`), a gzip-wrapped file left
// uninflated, but refused when its image could not be opened where it would be made (`imagenes_fuera_de_alcance`);
// none when it opens. With `solo_por_otros`, only a refusal for another program's sake (another program holds it
// to write it, its write-ahead log holds changes, or a write of its own was left cut short).
std::optional<Fallo> rechazo_al_abrir(Estado& estado, const fs::path& ruta, bool solo_por_otros) {
  auto abierto = fmt_::open_path_unless_gzip(ruta, fmt_::default_open_limits());
  if (abierto && !*abierto && !solo_por_otros) return imagenes_fuera_de_alcance(estado);
  if (abierto || (solo_por_otros && abierto.error().other_writer() == fmt_::OtherWriter::None)) return std::nullopt;
  return fallo_de_rechazo(abierto.error());
}

// A failed import: the failure's text, code and parameters.
ResultadoImportacion fallo(std::string nombre, Fallo f) {
  return {std::move(nombre),      false, std::nullopt, false, std::move(f.mensaje), std::string(f.codigo.texto()),
          std::move(f.parametros)};
}

ResultadoImportacion repetida(std::string nombre, Entrada entrada) {
  return {std::move(nombre), true, std::move(entrada), true, std::nullopt, std::nullopt};
}

// The path an entry keeps of a file kept in place: its canonical path, the path as given when that cannot be
// resolved; the bytes that name the file (a path repaired into UTF-8 would name no file).
std::string ruta_de_entrada(const fs::path& ruta) {
  std::error_code error;
  const fs::path canonica = fs::canonical(ruta, error);
  return (error ? ruta : canonica).native();
}

// The entry `existente`, kept in place, whose bytes the file at `ruta` holds (looked at as `visto` at `momento`,
// hashed as `resumen`), moved to that file when its own file is lost (`fichero_perdido`): its `ruta`, `nombre`
// and identity become those of the file found (the identity when sure); its id, place in the library, dates,
// reading position and collections stay. One write of the library, under its lock, then the documents open
// under that id (read from the old file) are let go of. Answers the entry moved; none when it stays as it was
// (a stored copy, its own file still there, or the library changed meanwhile); or the failure of saving the
// library, which is then left as it was.
std::expected<std::optional<Entrada>, Fallo> mudar_entrada(Estado& estado, const Entrada& existente,
                                                           const fs::path& ruta, std::string nombre,
                                                           const ResumenFichero& resumen,
                                                           const std::optional<fmt_::FileIdentity>& visto,
                                                           std::int64_t momento) {
  if (!existente.ruta) return std::nullopt;
  const std::string nueva = ruta_de_entrada(ruta);
  if (nueva == *existente.ruta || !fichero_perdido(estado, existente.id)) return std::nullopt;
  // The file hashed must be the one looked at, as for a new entry.
  if (!visto || resumen.fichero != visto) return std::unexpected(fallo_fichero_cambiado(ruta, existente.id));
  auto movida = estado.biblioteca.con([&](Biblioteca& b) -> std::expected<std::optional<Entrada>, Fallo> {
    const auto posicion = posicion_por_id(b.entradas, existente.id);
    // Moved, removed or given another file meanwhile; and one path is never two entries' files.
    if (!posicion || b.entradas[*posicion].ruta != existente.ruta || entrada_con_ruta(b, nueva)) return std::nullopt;
    Entrada& entrada = b.entradas[*posicion];
    const Entrada antes = entrada;
    entrada.ruta = nueva;
    entrada.nombre = std::move(nombre);
    entrada.fichero = identidad_asentada(*visto, momento) ? visto : std::nullopt;
    if (auto guardada = guardar_biblioteca(b); !guardada) {
      b.entradas[*posicion] = antes;
      return std::unexpected(std::move(guardada.error()));
    }
    pasar("importar.mudado");
    return entrada;
  });
  if (movida && *movida) {
    // What was read from the old file under this id is let go of: the next use opens the new one.
    cerrar_documento(estado, existente.id);
    soltar_lector_para_buscar(estado, existente.id);
  }
  return movida;
}

ResultadoImportacion importar_sin_medir(Estado& estado, const fs::path& ruta, std::string nombre, bool copia) {
  // A copy is made in <raiz>/ficheros under a name of its own, removed unless it is put in place.
  std::optional<FicheroTemporal> temporal;
  if (copia) {
    if (auto lejos = copias_fuera_de_alcance(estado.raiz)) return fallo(std::move(nombre), std::move(*lejos));
    auto creada = FicheroTemporal::crear(estado.raiz / "ficheros", kGuiaCopia);
    if (!creada) return fallo(std::move(nombre), std::move(creada.error()));
    temporal.emplace(std::move(*creada));
  }
  // A file read where it stands is hashed, then opened apart: looked at before and after, so that an entry is
  // never made of one version's id and another's description.
  std::optional<fmt_::FileIdentity> visto;
  std::int64_t momento = 0;
  if (!copia) {
    momento = momento_actual();
    if (const auto mirado = fmt_::look_at_file(ruta)) visto = *mirado;
  }
  auto resumen = resumir(ruta, temporal ? &*temporal : nullptr);
  if (!resumen) return fallo(std::move(nombre), std::move(resumen.error()));
  const std::string& id = resumen->sha256;
  pasar("importar.resumido");

  auto existente = estado.biblioteca.con([&](const Biblioteca& b) { return entrada_con_id(b, id); });
  // The bytes just hashed are the document only while no other program writes it (a write-ahead log beside
  // the file may hold changes it does not have yet): before an entry of the same bytes answers for it, or a
  // copy of those bytes alone is taken, the file is refused as opening it refuses it. A file read where it
  // stands is opened further on anyway, unless an entry answers for it: it is then opened here as every road
  // opens it, and refused by whatever keeps every road from reading it.
  if (existente || copia) {
    if (auto rechazo = rechazo_al_abrir(estado, ruta, copia)) return fallo(std::move(nombre), std::move(*rechazo));
  }
  if (existente) {
    // A document moved elsewhere and imported from its new place: its entry follows it there.
    if (!copia) {
      auto movida = mudar_entrada(estado, *existente, ruta, nombre, *resumen, visto, momento);
      if (!movida) return fallo(std::move(nombre), std::move(movida.error()));
      if (*movida) return repetida(std::move(nombre), std::move(**movida));
    }
    return repetida(std::move(nombre), std::move(*existente));
  }

  // The document read is the copy when there is one: the bytes just hashed.
  const fs::path& leido = temporal ? temporal->ruta() : ruta;
  std::optional<std::string> ruta_entrada;
  if (!copia) ruta_entrada = ruta_de_entrada(ruta);
  std::optional<fmt_::FileIdentity> leido_de;
  std::shared_ptr<const ResumenApertura> resumen_apertura;
  std::expected<Entrada, Fallo> entrada = [&]() -> std::expected<Entrada, Fallo> {
    auto abierto = abrir_fichero(estado, leido, fmt_::default_open_limits());
    if (!abierto) return std::unexpected(fallo_de_apertura(std::move(abierto.error())));
    // Read as the entry's first opening will read it (its units, then what the reader first shows of it), at
    // what reading it costs: every unit row read and judged, none held. A document damaged where that reading
    // meets it (pages overwritten, rows no SQLite writer leaves) is refused now, as such, rather than kept as an
    // entry that never opens. Any other failure of that reading (a row its maker wrote wrong) is the roads' to
    // tell, as ever. The summary read is kept for that first opening.
    if (auto unidades = fmt_::count_units(abierto->lector); !unidades && unidades.error().damaged()) {
      return std::unexpected(fallo_de_formato(unidades.error()));
    }
    if (auto leido_resumen = leer_resumen_apertura(abierto->lector); leido_resumen) {
      resumen_apertura = std::make_shared<const ResumenApertura>(std::move(*leido_resumen));
    } else if (leido_resumen.error().damaged()) {
      return std::unexpected(fallo_de_formato(leido_resumen.error()));
    }
    leido_de = abierto->identidad();
    auto leida = metadatos_csl(id, nombre, abierto->lector, resumen->bytes, std::move(ruta_entrada), nullptr);
    if (!leida) return std::unexpected(fallo_de_formato(leida.error()));
    return std::move(*leida);
  }();
  if (!entrada) return fallo(std::move(nombre), std::move(entrada.error()));
  if (!copia) {
    // The file hashed and the file described must both be the one looked at, as the reading of each held it.
    if (!visto || resumen->fichero != visto || leido_de != visto) {
      return fallo(std::move(nombre), fallo_fichero_cambiado(ruta, id));
    }
    // Kept only when sure: a file whose times are that recent is hashed again at its next use.
    if (identidad_asentada(*visto, momento)) entrada->fichero = *visto;
  }
  // Flushed before the lock is taken: the library, saved next, must never name a copy a crash could leave short.
  if (temporal) {
    if (auto vaciada = temporal->vaciar(); !vaciada) return fallo(std::move(nombre), std::move(vaciada.error()));
  }

  // Checked again under the hold that inserts: of two overlapping imports of one file, the second is a repeat.
  std::optional<std::string> id_sustituido;
  ResultadoImportacion r = estado.biblioteca.con([&](Biblioteca& b) -> ResultadoImportacion {
    if (auto existente = entrada_con_id(b, id)) return repetida(std::move(nombre), std::move(*existente));
    if (const auto anterior = entrada_con_ruta(b, entrada->ruta)) {
      // The file an entry holds was rewritten (by a run cut short after writing it, or by another
      // program): the entry follows its file, as it does when the program rewrites it in place.
      const std::string vieja = b.entradas[*anterior].id;
      auto hecha = sustituir_entrada(b, *anterior, *entrada, ruta, nullptr, SiNoSeGuarda::deshacer);
      if (!hecha) return fallo(std::move(nombre), std::move(hecha.error()));
      id_sustituido = vieja;
      return {std::move(nombre), true, std::move(*hecha), false, std::nullopt, std::nullopt};
    }
    // A stored copy: noted before it is placed, so that a crash before the library names it leaves it to be
    // put back into the library at the next start, never a file that nothing names.
    const fs::path copia_final = ruta_de_copia(b.raiz, id);
    std::optional<NotaEnCurso> nota;
    if (temporal) {
      Apunte apunte;
      apunte.entrada = *entrada;
      apunte.fichero = copia_final;
      apunte.nodo = nodo_de(temporal->ruta());
      auto escrita = NotaEnCurso::escribir(b.raiz, apunte);
      if (!escrita) return fallo(std::move(nombre), std::move(escrita.error()));
      nota.emplace(std::move(*escrita));
      pasar("importar.apuntado");
      // Once in place, only a folder that could not be flushed is left to report: the entry goes in anyway.
      if (auto puesta = temporal->reemplazar(copia_final); !puesta && !temporal->colocado()) {
        nota->retirar();
        return fallo(std::move(nombre), std::move(puesta.error()));
      }
      pasar("importar.colocado");
      // The copy just written keeps no identity yet: it is hashed at its first use, and its identity kept once
      // its times lie far enough back to be sure.
    }
    if (!poner_entrada(b, *entrada, std::nullopt)) return repetida(std::move(nombre), *entrada_con_id(b, id));
    if (auto guardada = guardar_biblioteca(b); !guardada) {
      // A failed import leaves the library as it was, in memory and on disk.
      b.entradas.erase(b.entradas.begin());
      if (temporal) ::unlink(copia_final.c_str());
      if (nota) nota->retirar();
      return fallo(std::move(nombre), std::move(guardada.error()));
    }
    pasar("importar.guardado");
    if (nota) nota->retirar();
    return {std::move(nombre), true, std::move(*entrada), false, std::nullopt, std::nullopt};
  });
  // The old id's document, when open, was read from bytes the file no longer holds.
  if (id_sustituido) cerrar_documento(estado, *id_sustituido);
  // The entry's first opening reads these bytes: what the import read of them is not read again.
  if (r.ok && !r.repetido) guardar_resumen_importado(estado, id, std::move(resumen_apertura));
  return r;
}

}  // namespace

ResultadoImportacion importar_documento(Estado& estado, const fs::path& ruta, std::string nombre, bool copia) {
  const auto inicio = std::chrono::steady_clock::now();
  const std::string detalle = nombre;
  ResultadoImportacion r = importar_sin_medir(estado, ruta, std::move(nombre), copia);
  registrar_medida(estado.raiz, "importar", detalle,
                   milisegundos_entre(inicio, std::chrono::steady_clock::now()));
  return r;
}

}  // namespace nerith
