#pragma once
// Documents handed over as bytes: a file dropped on the page, of any size, crosses the bridge as a run of
// bounded pieces (or as one byte list, read a block at a time) appended to a temporary file of the data
// directory (a `FicheroTemporal` of lead `kGuiaRecibido`), and is then imported from that file as a copy kept
// by the library. Memory stays bounded by the size of one piece, whatever the file's size. A reception is
// either the caller's own (`recepcion_nueva`, for a document handed over in one call) or kept under an id
// between the calls that bring its pieces (`recepcion_abrir`); both go the same road.
//
// Thread-safety: receptions may be used from any threads at once; the pieces of one reception are appended
// one at a time, in the order the calls take its lock (the page sends each after the previous answer).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "nucleo/ficheros.h"
#include "nucleo/protegido.h"

namespace nerith {

struct Estado;
struct ResultadoImportacion;

// One reception under way: its file and the bytes appended so far.
struct Recepcion {
  FicheroTemporal fichero;
  std::uint64_t bytes = 0;
};

// The receptions under way, by id.
struct Recepciones {
  std::uint64_t siguiente = 1;
  std::map<std::string, std::shared_ptr<Protegido<Recepcion>>, std::less<>> abiertas;
};

// A reception of the caller's own, under no id and not counted in `kRecepcionesMax`. Failures: a data directory
// that lies too deep for the copy the document would become (`copias_fuera_de_alcance`); the system's text when
// the temporary file cannot be made.
std::expected<Recepcion, Fallo> recepcion_nueva(const Estado& estado);

// Appends `bytes` to the reception's file. Failures: the system's text of the write.
std::expected<void, Fallo> recepcion_escribir(Recepcion& recepcion, std::string_view bytes);

// Empties the reception's file, so that its document is received again from its start. Failures: the
// system's text.
std::expected<void, Fallo> recepcion_vaciar(Recepcion& recepcion);

// Imports the reception's file as a stored copy named `nombre` (`importar_documento`): every failure is in
// the result. The file goes with the reception.
ResultadoImportacion recepcion_importar(Estado& estado, const Recepcion& recepcion, std::string nombre);

// How many receptions may be under way at once (each holds a file open).
inline constexpr std::size_t kRecepcionesMax = 16;

inline constexpr std::string_view kRecepcionDesconocida = "No hay tal envío de fichero en curso.";
inline constexpr std::string_view kDemasiadasRecepciones = "Hay demasiados envíos de fichero en curso.";

// Starts a reception and answers its id. Failures: kDemasiadasRecepciones, or those of `recepcion_nueva`.
std::expected<std::string, Fallo> recepcion_abrir(Estado& estado);

// Appends `bytes` to the reception `id`. Failures: kRecepcionDesconocida, or the system's text of the write
// (the reception then ends and its file goes).
std::expected<void, Fallo> recepcion_anadir(Estado& estado, std::string_view id, std::string_view bytes);

// Ends the reception `id` and imports its file as a stored copy named `nombre` (`importar_documento`); the
// temporary file goes afterwards. Failures: kRecepcionDesconocida; every failure of the import is in the
// result.
std::expected<ResultadoImportacion, Fallo> recepcion_importar(Estado& estado, std::string_view id,
                                                                    std::string nombre);

// Ends the reception `id` and removes its file; an unknown id is no failure.
void recepcion_descartar(Estado& estado, std::string_view id);

}  // namespace nerith
