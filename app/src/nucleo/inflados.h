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
// so that the start-up clean-up (which looks in that folder) removes one a crash left. The folder is never
// reached through a link: a symbolic link in its place is refused, and its mode is set on the folder opened,
// never on a path. An image is removed when its last holder lets it go, or at a normal exit
// (`cerrar_imagenes`), and is locked (shared) for as long as it lives, so that the clean-up of another running
// copy of the program never takes it.
//
// Thread-safety: every function may be called from any thread at once.
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fallo.h"
#include "nucleo/ficheros.h"
#include "nucleo/identidad.h"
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
  ImagenInflada(std::filesystem::path origen, std::optional<tolm::format::FileIdentity> identidad, FicheroTemporal fichero)
      : origen_(std::move(origen)), identidad_(std::move(identidad)), fichero_(std::move(fichero)) {}
  // The document file and the image, as the format library opens them.
  tolm::format::InflatedFile fichero() const { return {origen_, fichero_.ruta()}; }
  // The document file inflated, as it was once read whole (none when its name no longer led to it then).
  const std::optional<tolm::format::FileIdentity>& identidad() const { return identidad_; }

 private:
  std::filesystem::path origen_;
  std::optional<tolm::format::FileIdentity> identidad_;
  FicheroTemporal fichero_;
};

// Why a document file could not be opened: as opening it says (`error`: the format's refusal of the document,
// or `Io` with the system's text), and, when the failure was the program's own rather than the document's
// (its folder of images or the image file could not be made or written, the disk it lies on is full),
// `propio`: that failure with the code of its condition, so that no one takes it for a fault of the document.
struct FalloFichero {
  tolm::format::FormatError error;
  std::optional<Fallo> propio;
};

// What a road answers for a file it could not open: the program's own failure (`propio`) as it is, else the
// format's refusal of the file (`fallo_de_rechazo`, with `parametros`).
Fallo fallo_de_apertura(FalloFichero fallo, Parametros parametros = {});

using ResultadoImagen = std::expected<std::shared_ptr<ImagenInflada>, FalloFichero>;

// What a validation answers: the report, and the file checked, as the check held it (none when it could not
// open it, or its name no longer led to it then).
struct Validacion {
  tolm::format::ValidationReport informe;
  std::optional<tolm::format::FileIdentity> fichero;
};

// The images held now and those being made, by the identity of their file (`tolm::format::FileIdentity`: device,
// inode, size, modification and change times, the one rule every road that keeps a document open goes by):
// a file changed since its image was made gets a new one.
struct Inflados {
  std::map<std::string, std::weak_ptr<ImagenInflada>, std::less<>> hechas;
  std::map<std::string, std::shared_future<ResultadoImagen>, std::less<>> en_curso;
  // Validations running now, by the same identity, so that concurrent ones of one file share one run.
  std::map<std::string, std::shared_future<std::expected<Validacion, Fallo>>, std::less<>> validaciones;
  // Set by `cerrar_imagenes`: no image file is made any more.
  bool cerradas = false;
};

// The image of the file at `ruta` when it is gzip-wrapped: the one held for this very file, else made now
// (with the format library's default inflation limit). Null when the file is not gzip-wrapped, or cannot be
// examined (opening it then says why). Failures: the format error of inflating it (`inflate_document`: the
// same texts as opening it); or the program's own (`propio`): the images' folder is a symbolic link or not a
// folder (`codigo::enlace_simbolico`, or `codigo::no_es_carpeta`), it or the image file cannot be made, or
// the image cannot be written (the system's text, with its code: a full disk `codigo::sin_espacio`), the data
// directory lies so deep that the image's full name, links resolved, is longer than the database layer opens
// (`imagenes_fuera_de_alcance`: refused before inflating anything); after `cerrar_imagenes`, "El programa se
// está cerrando.".
ResultadoImagen imagen_inflada(Estado& estado, const std::filesystem::path& ruta);

// The refusal `imagen_inflada` answers, before inflating anything, where the data directory lies too deep for
// an image (`carpeta_de_datos_honda`: `codigo::ruta_demasiado_larga`, "ruta" the images' folder, "lugar"
// "datos"), judged on the images' folder (made when missing) and the one length of every image's name, so that
// the import and every later open of a document give one verdict; none when an image fits, or the folder cannot
// be made (inflating then says why).
std::optional<Fallo> imagenes_fuera_de_alcance(Estado& estado);

// At a normal exit: no image is made any more, and the files of every image this process made are removed
// from the images' folder (a reader still holding one reads it until the process ends). Never fails.
void cerrar_imagenes(Estado& estado);

// A document file opened for reading, and the image it is read from when it is gzip-wrapped (kept with the
// reader, which must go first).
struct LectorDeFichero {
  std::shared_ptr<ImagenInflada> imagen;
  tolm::format::Reader lector;
  // The file read, as the reading held it (`Reader::file_identity`, or the image's `identidad`).
  std::optional<tolm::format::FileIdentity> identidad() const {
    return imagen ? imagen->identidad() : lector.file_identity();
  }
};

// `open_path(ruta, limites)`, except that a gzip-wrapped file is read from its image (`imagen_inflada`, whose
// failures it answers as they are). A plain file is opened at once (`open_path_unless_gzip`).
std::expected<LectorDeFichero, FalloFichero> abrir_fichero(Estado& estado, const std::filesystem::path& ruta,
                                                           const tolm::format::OpenLimits& limites);

// `validate_path(ruta)`, except that a gzip-wrapped file is validated from its image; validations of one
// unchanged file that overlap share one run and its answer. The report says what the document is, its own
// failure to open included (E001 for a file that is not SQLite, an empty one...); when the check cannot be
// made, because the file cannot be read for a cause that says nothing of the document (`try_validate_path`,
// with `fallo_de_rechazo`'s code and "ruta": another program writes the file or left a write of its own
// interrupted, `documento_en_uso`, `escritura_interrumpida`; it is not there, may not be read or the disk
// fails, the system's condition; a folder, pipe, device or socket stands in its place, `es_carpeta`,
// `no_es_fichero`, or in its journal's, `diario_no_es_fichero`), or because the program's own image of it
// cannot be had (`FalloFichero::propio`: a full disk, a link in place of the images' folder), the answer is
// that failure instead, never a report that would call a sound document invalid.
std::expected<Validacion, Fallo> validar_fichero(Estado& estado, const std::filesystem::path& ruta);

}  // namespace nerith
