#pragma once
// The one shared state of the process, built at start-up and alive until the process ends, and the cache of
// open documents. Every field but `raiz` sits behind a lock of its own (`Protegido`), held for one
// operation at a time. The only nestings allowed: a document's reader lock, then a field of `Estado`;
// `clave`, then `clave_en_llavero`; and `aperturas`, then `documentos_abiertos`. Nothing takes them in the
// other order.
//
// Thread-safety: every function here may be called from any thread at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fallo.h"
#include "nucleo/biblioteca.h"
#include "nucleo/ficheros_de_entradas.h"
#include "nucleo/inflados.h"
#include "nucleo/para_buscar.h"
#include "nucleo/protegido.h"
#include "nucleo/recepciones.h"
#include "nucleo/retenidos.h"
#include "tolm/format/document.h"
#include "tolm/format/error.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/unit.h"
#include "tolm/infer/manager.h"

namespace nerith {

class Llavero;  // ia/llavero.h: the store that keeps the Gemini key

// What opening a document shows of it besides its record and units: its meta entries, sections, spaces (by
// id) and extensions, and how many figures and fragments it holds (counted, not read).
struct ResumenApertura {
  tolm::format::MetaMap meta;
  std::vector<tolm::format::Section> secciones;
  std::vector<tolm::format::Space> espacios;
  std::size_t figuras = 0;
  std::size_t fragmentos = 0;
  std::vector<tolm::format::Extension> extensiones;
};

// One open document: its record and every unit, read once and never changed, and its reader behind the
// document's own lock (with the inflated image it reads, for a gzip-wrapped file), and the file it was read
// from. Shared by the cache and by every caller that obtained it, so a caller may keep using a document the
// cache has meanwhile dropped.
class DocumentoAbierto {
 public:
  DocumentoAbierto(tolm::format::Document documento, std::vector<tolm::format::Unit> unidades,
                   tolm::format::Reader lector, IdentidadLector identidad,
                   std::shared_ptr<ImagenInflada> imagen = nullptr);

  const tolm::format::Document& documento() const { return documento_; }
  // The file it was read from, and that file's identity just before it was opened.
  const IdentidadLector& identidad() const { return identidad_; }
  // Whether that identity is sure by now (`sigue_siendo_suyo`).
  std::atomic<bool>& asentada() const { return asentada_; }
  // In the order "ord, id", as the reader answers them.
  const std::vector<tolm::format::Unit>& unidades() const { return unidades_; }
  // Unit id -> ord; of two units with one id, the later one's.
  const std::unordered_map<std::string, std::int64_t>& ord_por_id() const { return ord_por_id_; }

  // What opening the document shows besides its record and units (`leer_resumen_apertura`): read once, under
  // the reader lock, and kept with the document; or the one its import read of the same bytes (`dar_resumen`).
  // A failure to read it is not kept: the next call reads it again.
  tolm::format::Result<std::shared_ptr<const ResumenApertura>> resumen() const;
  // Keeps `resumen`, read of the document's bytes elsewhere, as the document's summary.
  void dar_resumen(std::shared_ptr<const ResumenApertura> resumen);

  // Calls `f(const Reader&)` holding the reader lock, and answers what it answers. The memory the reader
  // holds is measured again as the lock is let go (`bytes`).
  template <class F>
  decltype(auto) con_lector(F&& f) const {
    std::lock_guard cerrojo(cerrojo_);
    const Medicion medir{*this};
    return std::forward<F>(f)(lector_);
  }

  // As `con_lector`, for a use that changes at most the pages SQLite's cache of the reader's connection holds
  // (a blob read, bounded by that cache's size): what the reader holds is not measured again, so `bytes` may
  // lag by that much until the next `con_lector`. Measuring costs more than a small read itself.
  template <class F>
  decltype(auto) con_lector_sin_medir(F&& f) const {
    std::lock_guard cerrojo(cerrojo_);
    return std::forward<F>(f)(lector_);
  }

  // Bytes of memory the document holds: its units and their map, its summary once kept, and what its reader
  // held when last let go (its caches and stored vectors; its image when that lies in memory). Read without the
  // reader lock.
  std::uint64_t bytes() const {
    return bytes_fijos_ + bytes_resumen_.load(std::memory_order_relaxed) +
           bytes_lector_.load(std::memory_order_relaxed);
  }

 private:
  struct Medicion {
    const DocumentoAbierto& documento;
    ~Medicion() { documento.bytes_lector_.store(documento.lector_.memory_bytes(), std::memory_order_relaxed); }
  };

  tolm::format::Document documento_;
  IdentidadLector identidad_;
  mutable std::atomic<bool> asentada_;
  std::vector<tolm::format::Unit> unidades_;
  std::unordered_map<std::string, std::int64_t> ord_por_id_;
  std::uint64_t bytes_fijos_ = 0;
  mutable std::atomic<std::uint64_t> bytes_lector_{0};
  mutable std::atomic<std::uint64_t> bytes_resumen_{0};
  mutable std::mutex cerrojo_;
  mutable std::shared_ptr<const ResumenApertura> resumen_;  // under `cerrojo_`
  std::shared_ptr<ImagenInflada> imagen_;  // declared before the reader, which reads it until it goes
  tolm::format::Reader lector_;
};

// Whether `abierto` still reads what its file holds (`sigue_leyendose`: the file at its path has the identity it
// was read under, or is gone), for a use that must not wait on a hash (an answer being read piece by piece).
// Other uses ask `sigue_siendo_suyo`. One look.
bool fichero_sin_cambios(const DocumentoAbierto& abierto);

// Unit id -> ord; when two units share an id the later one in the list wins.
std::unordered_map<std::string, std::int64_t> indexar_por_id(const std::vector<tolm::format::Unit>& unidades);

// A failure to open a library entry's document (a `Fallo`): no entry (`codigo::no_en_biblioteca`), no file
// (`codigo::no_encontrado`), the format's refusal of the file (`fallo_de_rechazo`: "E002"…, or the I/O
// error's condition) or of a record (`fallo_de_formato`); "id" names the entry.
using FalloApertura = Fallo;

// What opening a library entry's document answers.
using ResultadoApertura = std::expected<std::shared_ptr<DocumentoAbierto>, FalloApertura>;

// How many documents the cache keeps open, and how many bytes of memory they may hold together
// (`DocumentoAbierto::bytes`); the most recently used document stays whatever it holds.
inline constexpr std::size_t kDocumentosAbiertosMax = 6;
inline constexpr std::uint64_t kDocumentosAbiertosBytes = 512ull << 20;

struct Estado {
  explicit Estado(std::filesystem::path raiz_, std::uint64_t documentos_abiertos_bytes_ = kDocumentosAbiertosBytes)
      : raiz(std::move(raiz_)), documentos_abiertos_bytes(documentos_abiertos_bytes_) {}
  Estado(const Estado&) = delete;
  Estado& operator=(const Estado&) = delete;

  const std::filesystem::path raiz;  // the data directory; never changes
  // How many bytes the open documents may hold together (kDocumentosAbiertosBytes); never changes.
  const std::uint64_t documentos_abiertos_bytes;
  Protegido<Biblioteca> biblioteca;
  // (entry id, document), most recently used last, at most kDocumentosAbiertosMax pairs holding at most
  // `documentos_abiertos_bytes` together (one pair whatever it holds).
  Protegido<std::vector<std::pair<std::string, std::shared_ptr<DocumentoAbierto>>>> documentos_abiertos;
  // The documents being opened for the cache now (entry id -> the answer to come), so that each is opened
  // once however many ask for it at the same time.
  Protegido<std::map<std::string, std::shared_future<ResultadoApertura>, std::less<>>> aperturas;
  Protegido<std::optional<std::string>> clave;  // the user's Gemini key
  Protegido<bool> clave_en_llavero{false};      // the key in memory is also in the Secret Service
  // The key store's failure when the key was read at start-up (none when it answered, with a key or without);
  // forgotten once a key is stored there.
  Protegido<std::optional<Fallo>> fallo_llavero;
  // The stored key has not been read yet: the program reads it on a thread of its own once the window shows
  // (ia/clave.h), never on the main thread; false where nothing is to be read (tests, a key set by the user).
  Protegido<bool> clave_por_leer{false};
  // The read of the stored key under way, numbered: the key, none, or the store's failure once it answers.
  Protegido<std::optional<std::pair<std::uint64_t, std::shared_future<std::expected<std::optional<std::string>, Fallo>>>>>
      lectura_clave;
  Protegido<std::vector<std::string>> pendientes;  // launch paths waiting to be opened
  Protegido<bool> pruebas{false};                  // test mode: the engine "prueba" is allowed
  // Query vectors of searches, keyed by the engine's space id, the engine and the query text.
  Protegido<std::map<std::string, std::vector<float>>> cache_consultas;
  Protegido<std::shared_ptr<tolm::infer::ModelManager>> gestor;  // made on first use
  // Where the key commands keep the key: set at start-up (tests set a fake); left empty, the key
  // commands use the desktop's Secret Service.
  Protegido<std::shared_ptr<Llavero>> llavero;
  // Documents being handed over in parts.
  Protegido<Recepciones> recepciones;
  // Which file each entry is read from (nucleo/ficheros_de_entradas.h).
  Protegido<FicherosDeEntradas> ficheros_de_entradas;
  // Inflated images of gzip-wrapped documents, and the inflations and validations running now.
  Protegido<Inflados> inflados;
  // Documents kept open from one library search to the next (nucleo/para_buscar.h).
  Protegido<LectoresParaBuscar> lectores_para_buscar;
  // The latest turn of each origin of searches (a search panel, say): a search whose turn is older than its
  // origin's latest has been superseded and stops.
  Protegido<std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>, std::less<>>> turnos_busqueda;
  // Query vectors being embedded now, by their key in `cache_consultas`: a search that needs one of them waits
  // for that answer instead of asking the engine again.
  Protegido<std::map<std::string, std::shared_future<std::expected<std::vector<float>, Fallo>>, std::less<>>>
      consultas_en_curso;
  // The opening summaries the latest imports read (entry id, summary), most recent last, at most
  // kResumenesImportadosMax: the first opening of each of those documents takes its own rather than read it
  // again (`guardar_resumen_importado`, `tomar_resumen_importado`).
  Protegido<std::vector<std::pair<std::string, std::shared_ptr<const ResumenApertura>>>> resumenes_importados;
  // The files of documents another program holds, waited for so that each opens the moment that program lets
  // go (nucleo/retenidos.h); its locks are its own, taken with none of these held.
  Retenidos retenidos;
};

// How many opening summaries of imported documents `Estado` keeps for their first opening.
inline constexpr std::size_t kResumenesImportadosMax = kDocumentosAbiertosMax;

// Keeps `resumen`, the opening summary an import read of the bytes whose SHA-256 is the entry id `id`, for the
// first opening of that entry (the oldest kept one dropped past kResumenesImportadosMax).
void guardar_resumen_importado(Estado& estado, std::string id, std::shared_ptr<const ResumenApertura> resumen);
// Takes the summary kept for `id`, if any: none is kept after it.
std::shared_ptr<const ResumenApertura> tomar_resumen_importado(Estado& estado, std::string_view id);

// The open document of the library entry `id`: from the cache (moved to its most recently used end), else
// opened from its file and appended (the oldest dropped past six, or while the documents held hold more than
// `documentos_abiertos_bytes`, the one just used staying whatever it holds). A document is opened once at a
// time: callers that ask while it is being opened wait for that opening and get its answer (its failure too),
// and the cache holds one pair per entry. Every use looks at the file once (`sigue_siendo_suyo`, as a document
// open in the reader: one whose file is deleted goes on being read; one whose identity was not sure yet is
// hashed once at its first use once it can be): a cached document whose file changed leaves the cache, and
// the file is opened again, by the rule of an entry's file (`abrir_fichero_de_entrada`), as is every file
// opened afresh; an identity learnt meanwhile is saved (`guardar_identidades`). Failures, as display texts with their codes: "El documento ya no está en la
// biblioteca." (`codigo::no_en_biblioteca`), "No encuentro el fichero: {path}" (`codigo::no_encontrado`),
// `kFicheroCambiado` (`codigo::fichero_cambiado`), or the format error's text; the last with the code of
// `fallo_de_rechazo` when the file was refused as it was opened (not when a record of it fails to read). A file
// another program holds a lease on is refused at once (`codigo::en_uso_por_otro`), and waited for on a thread
// of its own (`Retenidos::vigilar`), so that it opens the moment that program lets go; once the document is
// opened, the file waited for is let go.
ResultadoApertura obtener_documento(Estado& estado, std::string_view id);

// Reads the `ResumenApertura` of an open document, in the order of its fields: what the reader's opening of a
// document reads after `obtener_documento` (and so what the import reads of a document before it is kept, so
// that one whose opening would meet damage is refused then). Fails with the first read's format error.
tolm::format::Result<ResumenApertura> leer_resumen_apertura(const tolm::format::Reader& lector);

// `obtener_documento`, except that a document another program holds (`codigo::en_uso_por_otro`) is waited for,
// at most `hasta`: opened the moment that program lets go (`Retenidos::esperar`), else refused as it was.
ResultadoApertura obtener_documento_esperando(Estado& estado, std::string_view id, std::chrono::milliseconds hasta);

// A document opened for one search among several (a search of the library): its record and its reader,
// owned by the caller alone. It reads no unit and never enters the cache, so that searching a whole library
// neither reads every unit of every document nor pushes the reader's documents out of the cache.
struct DocumentoParaBuscar {
  tolm::format::Document documento;
  std::shared_ptr<ImagenInflada> imagen;  // the inflated image the reader reads, for a gzip-wrapped file
  tolm::format::Reader lector;
  IdentidadLector identidad;  // the file it was read from, as it was just before it was opened
};

// The file of a library entry opened for reading, and which file it was, as it was just before it was opened.
struct LectorDeEntrada {
  LectorDeFichero abierto;
  IdentidadLector identidad;
};

// The entry `id`'s file opened and recognised as `obtener_documento` opens it on a miss (the rule of an entry's
// file, the format's checks, `limites`, the same failures), but no record of it read: the step every road that
// reads an entry takes first, so that a file none of them reads (another program's write in the way or cut
// short, an empty file, one that is no document) is refused by each alike.
std::expected<LectorDeEntrada, Fallo> abrir_lector_de_entrada(Estado& estado, std::string_view id,
                                                              const tolm::format::OpenLimits& limites);

// The cache's open document of the entry `id`, or null when the cache holds none; the cache's order is left
// unchanged and no file is touched.
std::shared_ptr<DocumentoAbierto> documento_en_cache(Estado& estado, std::string_view id);

// The entry `id` opened from its file as `obtener_documento` opens it on a miss (the same checks, rule of
// its file, limits and failure texts), but without reading its units (so a broken unit row does not fail
// it), without the cache, and with no budget for keeping stored vectors (they are scored as they are read).
std::expected<DocumentoParaBuscar, Fallo> abrir_para_buscar(Estado& estado, std::string_view id);
// The same with `limites` (room for cached vectors, say).
std::expected<DocumentoParaBuscar, Fallo> abrir_para_buscar(Estado& estado, std::string_view id,
                                                                  const tolm::format::OpenLimits& limites);

// Drops every cached pair of `id`, and lets go of its file if it was waited for (`Retenidos::soltar`); never
// fails.
void cerrar_documento(Estado& estado, std::string_view id);

// The shared model manager, made on first use over <raiz>/modelos and the carried catalogue; a failure
// (the inference error's display text) stores nothing, so the next call tries again.
std::expected<std::shared_ptr<tolm::infer::ModelManager>, Fallo> gestor_modelos(Estado& estado);

}  // namespace nerith
