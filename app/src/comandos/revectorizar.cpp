#include "comandos/revectorizar.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "comandos/lectura.h"
#include "ia/espacios.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/importar.h"
#include "tolm/format/convert.h"
#include "tolm/format/digest.h"
#include "tolm/format/error.h"
#include "tolm/format/finish.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/text.h"
#include "tolm/format/validate.h"
#include "tolm/format/writer.h"

namespace nerith {

namespace {

namespace fs = std::filesystem;
namespace tf = tolm::format;

constexpr std::string_view kMotorGemini = "gemini";
constexpr std::string_view kDestinoFichero = "fichero";

json::Valor progreso(std::string_view fase, std::size_t hecho, std::size_t total) {
  json::Valor o = json::Valor::object();
  o["fase"] = fase;
  o["hecho"] = hecho;
  o["total"] = total;
  return o;
}

std::string sin_sufijos(std::string_view nombre, std::string_view sufijo) {
  while (nombre.ends_with(sufijo)) nombre.remove_suffix(sufijo.size());
  return std::string(nombre);
}

// The written file's name with its extension replaced by a part no other call has and "tolm.tmp": the file
// is ours alone, even when two runs write beside the same document.
fs::path ruta_temporal(const fs::path& escrito) {
  static std::atomic<unsigned> contador{0};
  std::string nombre = escrito.filename().string();
  if (const auto punto = nombre.rfind('.'); punto != std::string::npos && punto != 0) nombre.resize(punto);
  return escrito.parent_path() / fmt::format("{}.{}-{}.tolm.tmp", nombre, ::getpid(), contador.fetch_add(1));
}

// A file of ours that is deleted when it goes, unless it was put in place.
class FicheroTemporal {
 public:
  explicit FicheroTemporal(fs::path ruta) : ruta_(std::move(ruta)) {}
  FicheroTemporal(const FicheroTemporal&) = delete;
  FicheroTemporal& operator=(const FicheroTemporal&) = delete;
  ~FicheroTemporal() {
    if (!ruta_.empty()) ::unlink(ruta_.c_str());
  }
  const fs::path& ruta() const { return ruta_; }
  void soltar() { ruta_.clear(); }

 private:
  fs::path ruta_;
};

std::unexpected<std::string> fallo_os(int numero) { return std::unexpected(tf::os_error_text(numero)); }

// Writes `bytes` to a new file of its own beside `escrito` (created exclusively, never through a link) and
// flushes it to storage; answers its path. With `modo` the file takes those permission bits, else 0666 less
// the umask. A file that could not be written whole is removed again.
std::expected<fs::path, std::string> escribir_temporal(const fs::path& escrito, std::span<const std::uint8_t> bytes,
                                                      std::optional<mode_t> modo) {
  fs::path ruta;
  int fd = -1;
  for (int intento = 0; intento < 100 && fd < 0; ++intento) {
    ruta = ruta_temporal(escrito);
    fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fallo_os(errno);
  }
  if (fd < 0) return fallo_os(EEXIST);
  int error = 0;
  if (modo && ::fchmod(fd, *modo) != 0) error = errno;
  while (error == 0 && !bytes.empty()) {
    const ssize_t escritos = ::write(fd, bytes.data(), bytes.size());
    if (escritos < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(escritos));
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(ruta.c_str());
    return fallo_os(error);
  }
  return ruta;
}

// Renames `desde` over `hasta` and flushes the folder; a folder that cannot be flushed is no failure.
std::expected<void, std::string> poner_en_su_sitio(const fs::path& desde, const fs::path& hasta) {
  if (::rename(desde.c_str(), hasta.c_str()) != 0) return fallo_os(errno);
  const fs::path carpeta = hasta.parent_path();
  const int fd = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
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
  std::optional<fs::path> ruta;
};

// Where the new file goes and what the new entry is called. `final` is empty for a stored copy, whose final
// name is its new id.
struct Destino {
  fs::path escrito;
  fs::path final;
  std::string nombre;
};

Destino destino_de(const Estado& estado, const Hallada& hallada, const fs::path& ruta, const tf::Space& espacio,
                   bool fichero) {
  const Entrada& vieja = hallada.entrada;
  if (vieja.ruta) {
    if (fichero) return {ruta, ruta, vieja.nombre};
    // The name becomes a path component: a separator in it must not lead elsewhere, nor a NUL cut it short.
    std::string tallo = tallo_de_nombre(vieja.nombre);
    std::replace(tallo.begin(), tallo.end(), '/', '-');
    std::replace(tallo.begin(), tallo.end(), '\0', '-');
    std::string nombre = fmt::format("{} ({}).tolm", tallo, nombre_seguro(espacio.id));
    const fs::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : estado.raiz;
    fs::path final = carpeta / nombre;
    return {final, final, std::move(nombre)};
  }
  if (fichero) return {ruta, {}, vieja.nombre};
  return {ruta.parent_path() / fmt::format(".nuevo-{}.tolm", ::getpid()), {},
          fmt::format("{} ({}).tolm", sin_sufijos(vieja.nombre, ".tolm"), espacio.id)};
}

struct Reescrito {
  tf::Bytes bytes;     // the finished file
  std::size_t textos;  // fragments embedded
};

// A copy of the open document with `espacio` and one vector of it per fragment, finished into the bytes of
// a file. Announces each batch on `canal` before embedding it, then the writing.
std::expected<Reescrito, std::string> documento_con_vectores(Estado& estado, const DocumentoAbierto& doc,
                                                              const tf::Space& espacio, std::string_view motor,
                                                              std::uint64_t dims, Canal& canal,
                                                              const ConexionGemini& conexion) {
  std::vector<tf::Fragment> fragmentos;
  auto escritor = doc.con_lector([&](const tf::Reader& lector) -> tf::Result<tf::Writer> {
    auto leidos = tf::read_fragments(lector);
    if (!leidos) return std::unexpected(std::move(leidos.error()));
    fragmentos = std::move(*leidos);
    return tf::convert_to_current(lector);
  });
  if (!escritor) return std::unexpected(escritor.error().message());
  std::optional<std::string> titulo;
  if (const std::string* t = tf::json_to_string(tf::json_member(doc.documento().metadata, "title"))) titulo = *t;

  if (auto puesto = tf::put_space(*escritor, espacio); !puesto) return std::unexpected(puesto.error().message());
  const std::vector<std::string> textos = textos_de_fragmentos(fragmentos);
  const std::size_t total = textos.size();
  const std::size_t lote = motor == kMotorGemini ? kLoteGemini : kLoteLocal;
  if (auto abierto = tf::begin_batch(*escritor); !abierto) return std::unexpected(abierto.error().message());
  for (std::size_t desde = 0; desde < total; desde += lote) {
    const std::size_t cuantos = std::min(lote, total - desde);
    canal.enviar(progreso("vectores", desde, total));
    auto vectores =
        incrustar_documentos(estado, motor, std::span(textos).subspan(desde, cuantos), titulo, dims, conexion);
    if (!vectores) return std::unexpected(std::move(vectores.error()));
    // The i-th vector belongs to the i-th text; a short answer leaves the rest without one.
    const std::size_t pares = std::min(cuantos, vectores->size());
    for (std::size_t i = 0; i < pares; ++i) {
      auto puesto = tf::put_vector(*escritor, tf::TargetKind::Fragment, fragmentos[desde + i].id, espacio.id,
                                   (*vectores)[i]);
      if (!puesto) return std::unexpected(puesto.error().message());
    }
  }
  canal.enviar(progreso("escribir", total, total));
  auto bytes = tf::finish(*escritor);
  if (!bytes) return std::unexpected(bytes.error().message());
  return Reescrito{std::move(*bytes), total};
}

}  // namespace

std::optional<std::size_t> posicion_por_id(std::span<const Entrada> entradas, std::string_view id) {
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    if (entradas[i].id == id) return i;
  }
  return std::nullopt;
}

std::string tallo_de_nombre(std::string_view nombre) { return sin_sufijos(sin_sufijos(nombre, ".tolm"), ".gz"); }

std::string nombre_seguro(std::string_view id) {
  std::string nombre(id);
  std::replace(nombre.begin(), nombre.end(), ':', '-');
  std::replace(nombre.begin(), nombre.end(), '/', '-');
  return nombre;
}

std::expected<Entrada, std::string> cuerpo_revectorizar(Estado& estado, std::string_view id, std::string_view motor,
                                                        std::uint64_t dims, std::string_view destino, Canal& canal,
                                                        const ConexionGemini& conexion) {
  auto espacio = espacio_para_motor(estado, motor, dims);
  if (!espacio) return std::unexpected(std::string("No hay modelo de vectores descargado."));
  espacio->created = tf::utc_timestamp();

  const auto hallada = estado.biblioteca.con([&](const Biblioteca& b) -> std::optional<Hallada> {
    const auto posicion = posicion_por_id(b.entradas, id);
    if (!posicion) return std::nullopt;
    const Entrada& entrada = b.entradas[*posicion];
    return Hallada{entrada, ruta_documento(b, entrada)};
  });
  if (!hallada) return std::unexpected(std::string("No está en la biblioteca."));
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // An entry without a usable path never opens; this only guards a library changed in between.
  if (!hallada->ruta) return std::unexpected("No encuentro el fichero: " + tf::utf8_sanitize(id));

  auto reescrito = documento_con_vectores(estado, **doc, *espacio, motor, dims, canal, conexion);
  if (!reescrito) return std::unexpected(std::move(reescrito.error()));
  doc->reset();
  tf::Bytes& bytes = reescrito->bytes;

  const bool fichero = destino == kDestinoFichero;
  Destino d = destino_de(estado, *hallada, *hallada->ruta, *espacio, fichero);
  std::optional<mode_t> modo;
  if (struct stat visto {}; !d.final.empty() && ::stat(d.final.c_str(), &visto) == 0) modo = visto.st_mode & 07777;
  auto escrito = escribir_temporal(d.escrito, bytes, modo);
  if (!escrito) return std::unexpected(std::move(escrito.error()));
  FicheroTemporal temporal(std::move(*escrito));

  const tf::ValidationReport informe = tf::validate_path(temporal.ruta());
  if (!informe.valid) {
    return std::unexpected("El fichero revectorizado no es válido: " + unir(codigos_de_errores(informe.errors), ", "));
  }
  const std::string nuevo_id =
      tf::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::uint64_t tamano = bytes.size();
  bytes = tf::Bytes();
  if (d.final.empty()) d.final = hallada->ruta->parent_path() / (nuevo_id + ".tolm");

  cerrar_documento(estado, id);
  if (auto puesto = poner_en_su_sitio(temporal.ruta(), d.final); !puesto) return std::unexpected(puesto.error());
  temporal.soltar();

  auto lector = tf::open_path(d.final);
  if (!lector) return std::unexpected(lector.error().message());
  std::optional<std::string> ruta_nueva;
  if (hallada->entrada.ruta) ruta_nueva = tf::utf8_sanitize(d.final.native());
  auto nueva = metadatos_csl(nuevo_id, d.nombre, *lector, tamano, std::move(ruta_nueva),
                             fichero ? &hallada->entrada : nullptr);
  if (!nueva) return std::unexpected(nueva.error().message());

  auto guardada = estado.biblioteca.con([&](Biblioteca& b) {
    const auto posicion = fichero ? posicion_por_id(b.entradas, id) : std::nullopt;
    if (!posicion) {
      // A copy, or a rewritten file whose entry was removed meanwhile: no other entry is touched.
      b.entradas.insert(b.entradas.begin(), *nueva);
      return guardar_biblioteca(b);
    }
    Entrada& vieja = b.entradas[*posicion];
    // What happened to the entry while the vectors were computed carries over.
    nueva->anadido = vieja.anadido;
    nueva->abierto = vieja.abierto;
    nueva->ultimaUnidad = vieja.ultimaUnidad;
    if (!vieja.ruta) {
      const auto notas_viejas = ruta_anotaciones(b, vieja);
      const auto notas_nuevas = ruta_anotaciones(b, *nueva);
      std::error_code ignorado;
      if (notas_viejas && notas_nuevas && *notas_viejas != *notas_nuevas && fs::exists(*notas_viejas, ignorado)) {
        fs::rename(*notas_viejas, *notas_nuevas, ignorado);
      }
      if (*hallada->ruta != d.final) fs::remove(*hallada->ruta, ignorado);
    }
    vieja = *nueva;
    return guardar_biblioteca(b);
  });
  if (!guardada) return std::unexpected(std::move(guardada.error()));
  canal.enviar(progreso("hecho", reescrito->textos, reescrito->textos));
  return std::move(*nueva);
}

void registrar_revectorizar(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar(
      "revectorizar",
      [estado](const std::string& id, const OpcionesRevectorizar& o, nerith::Canal& canal) -> Resultado {
        auto entrada = cuerpo_revectorizar(*estado, id, o.motor, o.dims, o.destino, canal);
        if (!entrada) return std::unexpected(std::move(entrada.error()));
        return a_json(*entrada);
      },
      arg::Texto{"id"}, arg::Registro<OpcionesRevectorizar>{"o"}, arg::Canal{"canal"});
}

}  // namespace nerith
