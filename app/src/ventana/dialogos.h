#pragma once
// The options and answers of the shell's native open and save dialogs, apart from the window system. The
// page calls "plugin:dialog|open" and "plugin:dialog|save" with {"options": {...}}; members it leaves out
// take their defaults.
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

// The open dialog's answer: null when cancelled (no paths), the list when `multiple`, else the one path; each
// path (the bytes the system names the file by) as `texto_de_ruta` writes it, which the commands read back.
json::Valor respuesta_abrir(const std::vector<std::string>& rutas, bool multiple);

// The save dialog's answer: the chosen path (as `texto_de_ruta` writes it), or null when cancelled.
json::Valor respuesta_guardar(const std::optional<std::string>& ruta);

}  // namespace nerith
