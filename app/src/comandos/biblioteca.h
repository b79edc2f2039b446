#pragma once
// The commands that start the page and keep the user's library: `iniciar`, `medida`,
// `ficheros_pendientes`, `biblioteca`, `importar`, `importar_bytes` (and its four commands for a document
// handed over in parts), `quitar`, `recordar_posicion`,
// `colecciones`, `guardar_coleccion`, `borrar_coleccion`. Bodies run on the blocking pool and may run at
// once; they meet only under the locks of `Estado`. Commands that change the library hold its lock from the
// look-up through the write of its file, so the file is always written from a whole state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_puente.h"
#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "nucleo/importar.h"
#include "nucleo/inicio.h"
#include "ventana/argumentos.h"
#include "ventana/canal.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// What `iniciar` tells the page: the platform, its capabilities, the queries to time and the script to run.
// {"plataforma":"linux","capacidades":{"iaLocal":true,"webgpu":false,"llavero":true,
// "escribirEnFichero":true,"pruebas":…},"consultas":[…],"guion":…,"ilegibles":[{"fichero":…,
// "apartado":… or null}…],"recuperados":[the names of the documents the start-up put back…]}: six members,
// all always written.
json::Valor a_json(const Arranque& arranque);

// One progress record sent on a command's channel; `detalle` is left out when absent.
struct Progreso {
  std::string fase;  // "importar", "descargar", "vectores", "escribir", "hecho"
  std::uint64_t hecho = 0;
  std::uint64_t total = 0;
  std::optional<std::string> detalle;
};

json::Valor a_json(const Progreso& progreso);

// {"nombre", "ok", "entrada", "repetido", "error", "codigo"}: `entrada` only with `ok`, `repetido` only when
// true and with `ok`, `error` only without `ok`, `codigo` only without `ok` and when the result has one.
json::Valor a_json(const ResultadoImportacion& resultado);

// A collection as the page sends it under the key `c`: by member name (others ignored) or as the array
// of the three member values, all three required.
struct ColeccionRecibida {
  std::string id;
  std::string nombre;
  std::vector<std::string> items;

  static constexpr std::string_view nombre_registro = "Coleccion";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"id"}, arg::Texto{"nombre"}, arg::Textos{"items"});
};

// The page starts (`iniciar`, with `ficheros_ilegibles`): answers the `Arranque`. Never fails.
Resultado cuerpo_iniciar(Estado& estado, bool pruebas);
// Records one measure of the page; answers whether the timing log is on. Never fails.
Resultado cuerpo_medida(Estado& estado, std::string_view nombre, double ms, const std::optional<std::string>& detalle);
// The launch paths waiting (`tomar_pendientes`), each as `texto_de_ruta` writes it (a path whose bytes are not
// UTF-8 as the "file://" address that keeps them), for `importar` to read back. Never fails.
Resultado cuerpo_ficheros_pendientes(Estado& estado);
// The event that tells the page that paths wait for `ficheros_pendientes` again (handed over by a later
// launch of the program); it carries nothing.
inline constexpr std::string_view kEventoFicherosPendientes = "tolm://abrir";
// The name an imported path is shown under: its last component, "documento.tolm" when it has none (empty,
// a root, or ending in "..").
std::string nombre_de_ruta(std::string_view ruta);

// Imports the paths one after the other, in place, sending before each the `Progreso` {"importar", its
// position, their number, its name}; answers one `ResultadoImportacion` per path, in order. A text that
// begins with "content://" is refused (no `detalle` in its record); a "file://" address names the path whose
// bytes its escapes keep (`ruta_de_texto`), any other text is the path as it is; a path holding a NUL is
// refused before any system call. Names and progress show the path repaired into UTF-8. Never fails as a
// whole.
Resultado cuerpo_importar(Estado& estado, const std::vector<std::string>& rutas, Canal& canal);
// Imports a document handed over as bytes (`nombre` text, `datos` byte list, decoded from the call's argument
// text as any command's) as a copy kept by the library, through a reception of its own (`recepcion_nueva`,
// whose file goes afterwards); answers a list of its one result. The byte list goes into the reception as it
// is read, a block at a time, so that the call holds little more than its argument text whatever the size.
// Fails with the refusal of an argument, or with the system's text when the temporary file cannot be written.
Resultado cuerpo_importar_bytes(Estado& estado, const Argumentos& argumentos);
// A document handed over in parts (a dropped file of any size, see nucleo/recepciones.h):
// `importar_bytes_abrir` answers the id of a new reception; `importar_bytes_parte` appends a piece sent as
// standard Base64 text (null, or "No es Base64 válido." and the reception continues); `importar_bytes_cerrar`
// imports what was received under `nombre` as a copy kept by the library and answers a list of its one
// `ResultadoImportacion`, as `importar_bytes` does; `importar_bytes_descartar` drops it (null). An unknown id
// is refused with its text.
Resultado cuerpo_importar_bytes_abrir(Estado& estado);
Resultado cuerpo_importar_bytes_parte(Estado& estado, std::string_view id, std::string_view parte);
Resultado cuerpo_importar_bytes_cerrar(Estado& estado, std::string_view id, std::string nombre);
Resultado cuerpo_importar_bytes_descartar(Estado& estado, std::string_view id);
// Copies of the entries (newest first) or of the collections (stored order). Never fail.
Resultado cuerpo_biblioteca(Estado& estado);
Resultado cuerpo_colecciones(Estado& estado);
// Removes the document from the library (`quitar_documento`). Answers null or the write's system text (the
// change stays in memory).
Resultado cuerpo_quitar(Estado& estado, std::string_view id);
// Records where the entry's reader was (`recordar_posicion`). Answers null or the write's system text.
Resultado cuerpo_recordar_posicion(Estado& estado, std::string_view id, std::int64_t ord);
// Save `c` as received (`guardar_coleccion`), or drop the collections with `id` (`borrar_coleccion`). Answer
// null or the write's system text (the change stays in memory).
Resultado cuerpo_guardar_coleccion(Estado& estado, ColeccionRecibida c);
Resultado cuerpo_borrar_coleccion(Estado& estado, std::string_view id);

void registrar_biblioteca(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
