#include "nucleo/recursos.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "tolm/format/blob.h"

namespace nerith {

namespace fmt_ = tolm::format;

namespace {

// A blob kept open across the pieces of one answer, with the document whose reader it reads through (kept
// alive by it, even once the cache has dropped the document). The blob is used and let go only under the
// document's reader lock: after the answer's last byte, after a failed piece, or at the latest when this goes.
class BlobAbierto {
 public:
  BlobAbierto(std::shared_ptr<DocumentoAbierto> documento, fmt_::OpenBlob blob, std::uint64_t fin)
      : documento_(std::move(documento)), blob_(std::move(blob)), fin_(fin) {}
  BlobAbierto(const BlobAbierto&) = delete;
  BlobAbierto& operator=(const BlobAbierto&) = delete;

  // Still open when the answer was dropped before its end (the page went elsewhere): the blob is let go on a
  // thread of its own, since this may go on the main thread, which must not wait for the reader lock while a
  // search holds it.
  ~BlobAbierto() {
    if (!blob_) return;
    auto soltar = [documento = std::move(documento_), blob = std::move(blob_)]() mutable {
      documento->con_lector_sin_medir([&](const fmt_::Reader&) { blob.reset(); });
    };
    try {
      std::thread(std::move(soltar)).detach();
    } catch (...) {
      soltar();  // no thread could start: let it go here
    }
  }

  std::optional<std::string> leer(std::uint64_t desde, std::size_t cuantos) {
    return documento_->con_lector_sin_medir([&](const fmt_::Reader&) -> std::optional<std::string> {
      if (!blob_ || desde > fin_ || cuantos > fin_ - desde) return std::nullopt;
      // A file rewritten or replaced since the answer began, whatever its header and size say now (the
      // program's own writer leaves the change counter at 0), gives nothing more: by the rule every road that
      // reads the entry goes by.
      if (!fichero_sin_cambios(*documento_)) {
        blob_.reset();
        return std::nullopt;
      }
      auto trozo = blob_->read(desde, cuantos);
      // Let go as soon as nothing more is to be read, so that another program may write the file again.
      if (!trozo || desde + cuantos == fin_) blob_.reset();
      if (!trozo) return std::nullopt;
      return std::move(*trozo);
    });
  }

 private:
  std::shared_ptr<DocumentoAbierto> documento_;
  std::optional<fmt_::OpenBlob> blob_;  // under the document's reader lock
  std::uint64_t fin_;                   // one past the answer's last byte
};

}  // namespace

std::optional<RecursoLeido> leer_blob(const fmt_::Reader& lector, std::string_view clave, const ElegirBytes& elegir) {
  auto leido = fmt_::read_blob_range(lector, clave, [&](std::uint64_t total) -> std::optional<fmt_::ByteRange> {
    const auto tramo = elegir(total);
    if (!tramo) return std::nullopt;
    return fmt_::ByteRange{tramo->first, tramo->second};
  });
  if (!leido || !*leido) return std::nullopt;
  return RecursoLeido{std::move((*leido)->mime), (*leido)->total, std::move((*leido)->data)};
}

std::optional<RecursoLeido> leer_recurso(Estado& estado, std::string_view entrada, std::string_view clave,
                                         const ElegirBytes& elegir) {
  const auto documento = obtener_documento(estado, entrada);
  if (!documento) return std::nullopt;
  std::shared_ptr<BlobAbierto> abierto;
  auto leido = (*documento)->con_lector_sin_medir([&](const fmt_::Reader& lector) -> std::optional<RecursoLeido> {
    auto blob = fmt_::open_blob(lector, clave);
    if (!blob || !*blob) return std::nullopt;
    const std::uint64_t total = (*blob)->total();
    const auto tramo = elegir(total);
    std::uint64_t desde = 0;
    std::uint64_t bytes = total;
    if (tramo) {
      if (tramo->first > tramo->second || tramo->second >= total) return std::nullopt;
      desde = tramo->first;
      bytes = tramo->second - tramo->first + 1;
    }
    // The first piece now; the blob stays open for the rest, read as the answer is sent, and every piece must
    // be of the file as it is now.
    const auto ahora = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kTrozoRecurso));
    if (bytes > ahora) (*blob)->watch();
    auto primero = (*blob)->read(desde, ahora);
    if (!primero) return std::nullopt;
    RecursoLeido r{(*blob)->mime(), total, std::move(*primero)};
    if (bytes > ahora) abierto = std::make_shared<BlobAbierto>(*documento, std::move(**blob), desde + bytes);
    return r;
  });
  if (leido && abierto) {
    leido->resto = [abierto](std::uint64_t desde, std::size_t cuantos) -> std::optional<std::string> {
      if (cuantos == 0) return std::string();
      return abierto->leer(desde, cuantos);
    };
  }
  return leido;
}

}  // namespace nerith
