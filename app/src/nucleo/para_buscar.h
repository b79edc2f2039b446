#pragma once
// The documents that library searches keep open from one search to the next: what opening a file for a
// search learns (its recognised schema, the statements its searches prepare, the pages they read) and the
// stored vectors its searches read, so that the next search of the library opens and reads none of it again.
//
// A kept document serves a search only while its file is the one it was opened from (same device, inode,
// size and modification time); otherwise it is opened again. The documents kept are bounded by count (the
// files they hold open) and by the memory their readers hold (`Reader::memory_bytes`), within which one budget
// shared by all of them bounds their cached vectors. A library search ends by letting go of the documents of entries it did not
// search (removed from the library, say) and of those past the bounds.
//
// Thread-safety: every function may be called from any thread at once; a kept document's reader is used
// under its own lock.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/inflados.h"
#include "tolm/format/document.h"
#include "tolm/format/reader.h"
#include "tolm/format/search.h"

namespace nerith {

struct Estado;

// Which file a document was opened from: its device, inode, size and modification time, and its path.
struct IdentidadLector {
  dev_t dispositivo = 0;
  ino_t nodo = 0;
  std::int64_t tamano = -1;
  std::timespec modificado{};
  std::filesystem::path ruta;

  bool operator==(const IdentidadLector& otra) const;
};

// A document kept open for library searches: its record and its reader, used under the document's lock, with
// the inflated image the reader reads (for a gzip-wrapped file).
class LectorParaBuscar {
 public:
  LectorParaBuscar(tolm::format::Document documento, std::shared_ptr<ImagenInflada> imagen,
                   tolm::format::Reader lector, IdentidadLector identidad);

  const tolm::format::Document& documento() const { return documento_; }
  const IdentidadLector& identidad() const { return identidad_; }

  // Calls `f(const Reader&)` holding the reader lock, and answers what it answers.
  template <class F>
  decltype(auto) con_lector(F&& f) const {
    std::lock_guard cerrojo(cerrojo_);
    return std::forward<F>(f)(lector_);
  }

  // The memory the reader holds (`Reader::memory_bytes`), read under its lock.
  std::uint64_t memoria() const;

 private:
  tolm::format::Document documento_;
  IdentidadLector identidad_;
  mutable std::mutex cerrojo_;
  std::shared_ptr<ImagenInflada> imagen_;  // declared before the reader, which reads it until it goes
  tolm::format::Reader lector_;
};

// The kept documents, in the order they were kept (entry id, document).
struct LectoresParaBuscar {
  std::vector<std::pair<std::string, std::shared_ptr<LectorParaBuscar>>> lista;
  // The budget of the vectors that all of them keep cached.
  std::shared_ptr<tolm::format::VectorBudget> vectores;
};

// The bounds of the kept documents: how many (a quarter of the files the process may hold open, at most
// kLectoresParaBuscarMax), the bytes of their cached vectors (an eighth of the machine's memory, between
// 256 MiB and 4 GiB), and the memory their readers hold in all: that of the vectors and
// kMemoriaParaBuscar more (their connections' caches, statements and schemas, an image held in memory).
inline constexpr std::size_t kLectoresParaBuscarMax = 4096;
inline constexpr std::uint64_t kMemoriaParaBuscar = std::uint64_t{256} << 20;
std::size_t lectores_para_buscar_max();
std::uint64_t vectores_para_buscar_max();

// The document of the entry `id` for a library search: the kept one when its file is unchanged, else the file
// opened as `abrir_para_buscar` opens it (the same checks and failure texts) with room for cached vectors,
// and kept unless it is gzip-wrapped (its image is in memory) or the count bound is reached. The second
// member tells whether it is kept.
std::expected<std::pair<std::shared_ptr<LectorParaBuscar>, bool>, std::string> lector_para_buscar(Estado& estado,
                                                                                                std::string_view id);

// Lets go of the kept documents of entries not in `ids`, then of the most recently kept ones while the kept
// documents' memory exceeds its bound. A document in use by a search closes when that search lets it go.
void podar_lectores_para_buscar(Estado& estado, std::span<const std::string> ids);

}  // namespace nerith
