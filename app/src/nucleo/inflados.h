#pragma once
// Gzip-wrapped documents read from disk. A gzip-wrapped file is inflated once into a private temporary file
// (`ImagenInflada`) that SQLite then reads through its page cache, so that every road that opens the
// document (the cache of open documents, a library search, validation, import, re-vectorising) costs memory
// bounded independently of the inflated size. The image is shared: every road that opens the same unchanged
// file while an image of it is held uses that image, and concurrent first askers wait for one inflation.
//
// The images live in the data directory's folder "inflados" (kCarpetaInflados, mode 0700), each a
// `FicheroTemporal` of mode 0600: on disk rather than in $XDG_RUNTIME_DIR or a tmpfs /tmp, which would turn
// the inflated size back into memory; private to the user; and named as the program's temporary files are,
// so that the start-up clean-up (which looks in that folder) removes one a crash left. An image is removed
// when its last holder lets it go, and is locked (shared) for as long as it lives, so that the clean-up of
// another running copy of the program never takes it.
//
// Thread-safety: every function may be called from any thread at once.
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "nucleo/ficheros.h"
#include "tolm/format/error.h"
#include "tolm/format/reader.h"
#include "tolm/format/validation_report.h"

namespace nerith {

struct Estado;

// The folder of the data directory that holds the inflated images.
inline constexpr std::string_view kCarpetaInflados = "inflados";

// The inflated image of one gzip-wrapped document file; its file goes when the object does.
class ImagenInflada {
 public:
  ImagenInflada(std::filesystem::path origen, FicheroTemporal fichero)
      : origen_(std::move(origen)), fichero_(std::move(fichero)) {}
  // The document file and the image, as the format library opens them.
  tolm::format::InflatedFile fichero() const { return {origen_, fichero_.ruta()}; }

 private:
  std::filesystem::path origen_;
  FicheroTemporal fichero_;
};

using ResultadoImagen = tolm::format::Result<std::shared_ptr<ImagenInflada>>;

// The images held now and those being made, by the identity of their file (device, inode, size and
// modification time): a file changed since its image was made gets a new one.
struct Inflados {
  std::map<std::string, std::weak_ptr<ImagenInflada>, std::less<>> hechas;
  std::map<std::string, std::shared_future<ResultadoImagen>, std::less<>> en_curso;
  // Validations running now, by the same identity, so that concurrent ones of one file share one run.
  std::map<std::string, std::shared_future<tolm::format::ValidationReport>, std::less<>> validaciones;
};

// The image of the file at `ruta` when it is gzip-wrapped: the one held for this very file, else made now
// (with the format library's default inflation limit). Null when the file is not gzip-wrapped, or cannot be
// examined (opening it then says why). Failures: the format error of inflating it (`inflate_document`: the
// same texts as opening it), or `Io` with the system's text when the image file cannot be made or written.
ResultadoImagen imagen_inflada(Estado& estado, const std::filesystem::path& ruta);

// A document file opened for reading, and the image it is read from when it is gzip-wrapped (kept with the
// reader, which must go first).
struct LectorDeFichero {
  std::shared_ptr<ImagenInflada> imagen;
  tolm::format::Reader lector;
};

// `open_path(ruta, limites)`, except that a gzip-wrapped file is read from its image (`imagen_inflada`).
tolm::format::Result<LectorDeFichero> abrir_fichero(Estado& estado, const std::filesystem::path& ruta,
                                                    const tolm::format::OpenLimits& limites);

// `validate_path(ruta)`, except that a gzip-wrapped file is validated from its image; validations of one
// unchanged file that overlap share one run and its report.
tolm::format::ValidationReport validar_fichero(Estado& estado, const std::filesystem::path& ruta);

}  // namespace nerith
