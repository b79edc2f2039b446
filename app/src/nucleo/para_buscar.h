#pragma once
// The documents that library searches keep open from one search to the next: what opening a file for a
// search learns (its recognised schema, the statements its searches prepare) and the stored vectors its
// searches read, so that the next search of the library opens and reads none of it again. The first
// kLectoresConPaginas documents kept also keep the pages of the file their searches read (at most
// kPaginasParaBuscar each), from the search that opens them on, so that the next searches of a small library,
// the user's second query among them, read none of them again. The others let go of those pages as soon as
// each use of them ends: the system's file cache holds them already, and a thousand documents would hold a
// hundred megabytes of copies, written into as each is kept.
//
// A kept document serves a search while its file is the one it was opened from (same path and identity)
// (`sigue_siendo_suyo`); otherwise it is let go of, and opened again or refused by the rule of every road that
// reads an entry (nucleo/ficheros_de_entradas.h). One whose file is deleted is let go of too, unlike a
// document open in the reader (`sigue_leyendose`): a search shows hits only of documents the reader can open.
// A gzip-wrapped document keeps the inflated image it is read from (on disk, not in memory). The documents kept are bounded by count (the files they hold open), by
// the memory their readers hold (`Reader::memory_bytes`), within which one budget shared by all of them
// bounds their cached vectors, and by the disk their images take. A library search ends by letting go of the
// documents of entries it did not search (removed from the library, say) and of those past the bounds.
//
// Thread-safety: every function may be called from any thread at once; a kept document's reader is used
// under its own lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nucleo/inflados.h"
#include "nucleo/identidad.h"
#include "tolm/format/document.h"
#include "tolm/format/reader.h"
#include "tolm/format/search.h"

namespace nerith {

struct Estado;

// A document kept open for library searches: its record and its reader, used under the document's lock, with
// the inflated image the reader reads (for a gzip-wrapped file).
class LectorParaBuscar {
 public:
  LectorParaBuscar(tolm::format::Document documento, std::shared_ptr<ImagenInflada> imagen,
                   tolm::format::Reader lector, IdentidadLector identidad);

  const tolm::format::Document& documento() const { return documento_; }
  const IdentidadLector& identidad() const { return identidad_; }
  // Whether that identity is sure by now (`sigue_siendo_suyo`).
  std::atomic<bool>& asentada() const { return asentada_; }

  // Calls `f(const Reader&)` holding the reader lock, and answers what it answers; unless the document keeps
  // its pages (`retener_paginas`), the pages it read are let go of before the lock is.
  template <class F>
  decltype(auto) con_lector(F&& f) const {
    std::lock_guard cerrojo(cerrojo_);
    memoria_ = std::nullopt;  // what the reader holds may change
    const Soltar soltar{*this};
    return std::forward<F>(f)(lector_);
  }
  // `con_lector`, then, in the same hold, the memory the reader holds measured for `memoria` (while what it
  // walks is still in the processor's caches): the figure stands until the reader is used again.
  template <class F>
  decltype(auto) con_lector_medido(F&& f) const {
    std::lock_guard cerrojo(cerrojo_);
    memoria_ = std::nullopt;
    struct Medir {
      const LectorParaBuscar& yo;
      ~Medir() { yo.memoria_ = yo.lector_.memory_bytes(); }
    } medir{*this};
    const Soltar soltar{*this};  // destroyed first: the figure is of what stays
    return std::forward<F>(f)(lector_);
  }

  // The memory the reader holds (`Reader::memory_bytes`), read under its lock unless measured since its last
  // use.
  std::uint64_t memoria() const;
  // The bytes on disk of the inflated image it holds (0 for a file read where it is).
  std::uint64_t disco() const { return disco_; }
  // Whether the pages its uses read stay cached for the next use: set as it is kept (true among the first
  // kept), then by `podar_lectores_para_buscar` at the end of each search; once false, its next use lets go of
  // those it holds.
  void retener_paginas(bool retener) const { retener_.store(retener, std::memory_order_relaxed); }

 private:
  // Lets go of the pages the reader's connection caches (`Reader::release_cached_pages`) as a use ends, under
  // the reader lock (the connection is opened without SQLite's own mutex), unless they are kept.
  struct Soltar {
    const LectorParaBuscar& yo;
    ~Soltar() {
      if (!yo.retener_.load(std::memory_order_relaxed)) yo.lector_.release_cached_pages();
    }
  };

  tolm::format::Document documento_;
  IdentidadLector identidad_;
  mutable std::atomic<bool> asentada_;
  mutable std::mutex cerrojo_;
  mutable std::optional<std::uint64_t> memoria_;  // measured since the reader's last use; under the lock
  mutable std::atomic<bool> retener_{false};
  std::shared_ptr<ImagenInflada> imagen_;  // declared before the reader, which reads it until it goes
  std::uint64_t disco_ = 0;
  tolm::format::Reader lector_;
};

// The most bytes of file pages the connection of a document opened for library searches caches while it is
// used: a search reads a few dozen pages of each document, and the pages of its vectors, read once into the
// vector cache, would otherwise take as many megabytes of fresh memory per document before being let go of.
inline constexpr std::uint64_t kPaginasParaBuscar = std::uint64_t{256} << 10;
// How many kept documents (the first kept) keep the pages their searches read from one search to the next.
inline constexpr std::size_t kLectoresConPaginas = 128;

// The kept documents, in the order they were kept (entry id, document).
// What `lector_para_buscar` answers: the document, and whether it is kept.
using ResultadoParaBuscar = std::expected<std::pair<std::shared_ptr<LectorParaBuscar>, bool>, Fallo>;

struct LectoresParaBuscar {
  std::vector<std::pair<std::string, std::shared_ptr<LectorParaBuscar>>> lista;
  // The same documents by entry id, so that a search of many finds each at once.
  std::unordered_map<std::string, std::shared_ptr<LectorParaBuscar>> por_id;
  // The budget of the vectors that all of them keep cached.
  std::shared_ptr<tolm::format::VectorBudget> vectores;
  // The documents being opened for library searches now (entry id -> the answer to come).
  std::map<std::string, std::shared_future<ResultadoParaBuscar>, std::less<>> aperturas;
  // The bound of the memory their readers hold in all; none for kMemoriaParaBuscar + vectores_para_buscar_max().
  std::optional<std::uint64_t> memoria_max;
  // How many of them (the first kept) keep the pages their searches read, from the search that keeps them on.
  std::size_t con_paginas = kLectoresConPaginas;
};

// The bounds of the kept documents: how many (a quarter of the files the process may hold open, at most
// kLectoresParaBuscarMax), the bytes of their cached vectors (an eighth of the machine's memory, between
// 256 MiB and 4 GiB), and the memory their readers hold in all: that of the vectors and
// kMemoriaParaBuscar more (their connections' statements and schemas, an image held in memory); and
// the bytes of the inflated images they hold on disk, kDiscoParaBuscar.
inline constexpr std::size_t kLectoresParaBuscarMax = 4096;
inline constexpr std::uint64_t kMemoriaParaBuscar = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDiscoParaBuscar = std::uint64_t{2} << 30;
std::size_t lectores_para_buscar_max();
std::uint64_t vectores_para_buscar_max();

// The document of the entry `id` for a library search: the kept one when its file is unchanged, else the file
// opened as `abrir_para_buscar` opens it (the same checks, rule of its file and failure texts) with room for
// cached vectors, and kept unless the count bound is reached; the one kept before goes either way. A document is opened once at a time: searches that want it
// while it is being opened get that opening's answer (its failure too). The second member tells whether it
// is kept.
ResultadoParaBuscar lector_para_buscar(Estado& estado, std::string_view id);

// The document files of the entries `ids` (`ruta_documento`), in that order, looked up in one hold of the
// library's lock: none for an entry the library does not hold or that names no file.
std::vector<std::optional<std::filesystem::path>> rutas_para_buscar(Estado& estado, std::span<const std::string> ids);

// `lector_para_buscar` of an entry whose document file the caller has looked up (`rutas_para_buscar`).
ResultadoParaBuscar lector_para_buscar(Estado& estado, std::string_view id,
                                       const std::optional<std::filesystem::path>& ruta);

// Lets go of the document kept for the entry `id`, if any (its entry now names another file); a search using it
// closes it when it lets it go.
void soltar_lector_para_buscar(Estado& estado, std::string_view id);

// Lets go of the kept documents of entries not in `ids`, and of the most recently kept documents while the
// kept documents' memory exceeds its bound; of those that stay, the first kLectoresConPaginas keep the pages
// their searches read from now on. A document in use by a search closes when that search lets it go.
void podar_lectores_para_buscar(Estado& estado, std::span<const std::string> ids);

}  // namespace nerith
