#pragma once
// The options and answers of the shell's native open and save dialogs, and the folder a save dialog starts
// in, apart from the window system. The page calls "plugin:dialog|open" and "plugin:dialog|save" with
// {"options": {...}}; members it leaves out take their defaults.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_puente.h"
#include "ventana/argumentos.h"

namespace nerith {

struct FiltroDialogo {
  std::string nombre;
  std::vector<std::string> extensiones;  // without the dot, e.g. "tolm"

  static constexpr std::string_view nombre_registro = "DialogFilter";
  static constexpr auto miembros = std::make_tuple(arg::Texto{"name"}, arg::Textos{"extensions"});
};

struct OpcionesDialogo {
  std::optional<std::string> titulo;
  std::optional<std::string> ruta_inicial;  // a proposed file name, or a path to start in
  std::optional<std::vector<FiltroDialogo>> filtros;
  std::optional<bool> multiple;  // open: several files may be chosen
  std::optional<bool> carpeta;   // open: choose a folder instead of files

  static constexpr std::string_view nombre_registro = "DialogOptions";
  static constexpr auto miembros = std::make_tuple(
      arg::TextoOpcional{"title"}, arg::TextoOpcional{"defaultPath"},
      arg::Opcional<arg::Lista<arg::Registro<FiltroDialogo>>>{"filters"}, arg::Opcional<arg::Booleano>{"multiple"},
      arg::Opcional<arg::Booleano>{"directory"});
};

// The options of a dialog call: the `options` member, all defaults when it is absent or null.
std::expected<OpcionesDialogo, std::string> leer_opciones_dialogo(const Argumentos& a);

// A glob that matches file names ending in "." and the extension, in any letter case ("*.[tT][oO][lL][mM]").
std::string patron_de_extension(std::string_view extension);

// True when the file name `nombre` (its bytes, UTF-8 or not) ends in "." and one of `extensiones`, in any
// ASCII letter case. The dialog's patterns match the name it shows, which for a name that is not UTF-8 is
// repaired and marked (" (invalid encoding)"), so they alone would hide such a file.
bool nombre_con_extension(std::string_view nombre, const std::vector<std::string>& extensiones);

// The folders a save dialog may start in, best first: that of the file last saved through one in this run,
// the user's documents folder (none when the system names none) and the home folder.
struct CarpetasGuardar {
  std::optional<std::filesystem::path> ultima;
  std::optional<std::filesystem::path> documentos;
  std::optional<std::filesystem::path> casa;
};

// Where a save dialog starts, and the file name it proposes.
struct InicioGuardar {
  std::optional<std::filesystem::path> carpeta;  // none: no candidate is a folder now
  std::string nombre;                            // UTF-8; empty when none is proposed
};

// Where a save dialog starts when the page proposes `ruta_inicial` (a path as `texto_de_ruta` writes it, or
// nothing). An absolute path that names a folder now starts there; one whose parent is a folder now starts
// in that parent and proposes its last part. Otherwise the dialog starts in the first of `carpetas` that is a
// folder now (a link to one counts; one removed since, a file or a relative path, which would name a folder
// of the working directory, do not), and proposes the last part of what the page gave. The name field holds
// UTF-8 only, so a name that is not is proposed repaired (U+FFFD); "." and ".." are proposed as no name. The
// folders keep their bytes. Looks at the file system; never fails. Thread-safety: a pure function.
InicioGuardar inicio_guardar(const std::optional<std::string>& ruta_inicial, const CarpetasGuardar& carpetas);

// The open dialog's answer: null when cancelled (no paths), the list when `multiple`, else the one path; each
// path (the bytes the system names the file by) as `texto_de_ruta` writes it, which the commands read back.
json::Valor respuesta_abrir(const std::vector<std::string>& rutas, bool multiple);

// The save dialog's answer: the chosen path (as `texto_de_ruta` writes it), or null when cancelled.
json::Valor respuesta_guardar(const std::optional<std::string>& ruta);

}  // namespace nerith
