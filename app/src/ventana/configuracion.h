#pragma once
// The program's fixed configuration: identity, the window, the page's content-security policy and what
// the page may call.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace nerith::configuracion {

inline constexpr std::string_view nombre_producto = "Nerith TOLM";  // also the window title
inline constexpr std::string_view nombre_programa = "nerith-tolm";
inline constexpr std::string_view version = "0.1.0";
// Also the Secret Service name and the name of the per-user data directory.
inline constexpr std::string_view identificador = "org.nerith.tolm.reader.desktop";

inline constexpr std::string_view etiqueta_ventana = "main";
inline constexpr int ancho_inicial = 1320;  // logical pixels, inner size
inline constexpr int alto_inicial = 860;
inline constexpr int ancho_minimo = 380;
inline constexpr int alto_minimo = 480;
inline constexpr unsigned char fondo_rgb[3] = {0xf5, 0xf0, 0xe8};  // paper colour until the page paints

// The page is served under this scheme and host; its origin is what the policy calls 'self'.
inline constexpr std::string_view esquema_pagina = "nerith";
inline constexpr std::string_view origen_pagina = "nerith://main";
inline constexpr std::string_view pagina_inicial = "nerith://main/index.html";

// The address the window loads: the page document, with the query "?pruebas" in test mode (TOLM_PRUEBAS
// set), which the page reads as its test flag; the asset lookup ignores the query.
std::string direccion_pagina(bool pruebas);

// The scheme that serves document resources (images, media) to the page.
inline constexpr std::string_view esquema_documentos = "tolm";

// The command bridge lives in a script world of its own, reachable only from the page's top frame.
inline constexpr std::string_view mundo_puente = "nerith";
inline constexpr std::string_view manejador_puente = "nerith";

// The shell's own commands that the page may call: the open and save dialogs, the desktop clipboard and
// event listening. Every other "plugin:" command (the message, ask and confirm dialogs among them) is
// refused; the application's commands are always allowed.
inline constexpr std::array<std::string_view, 5> comandos_shell_permitidos = {
    "plugin:dialog|open", "plugin:dialog|save", "plugin:clipboard|write", "plugin:event|listen",
    "plugin:event|unlisten"};

// Whether `carpeta` (the kernel's DRM device folder, "/dev/dri") holds a GPU render node ("renderD…").
bool hay_nodo_render(const std::filesystem::path& carpeta);

// Without a GPU render node WebKit composites its layers through a software GL renderer, which costs every
// frame several times what painting the page without compositing does (typing in the library's filter goes
// from about 70 ms a keystroke to about 30). There it turns compositing off for the web processes, through
// the environment they inherit, unless WEBKIT_DISABLE_COMPOSITING_MODE was already set. Call before the
// toolkit starts any thread.
void elegir_composicion(const std::filesystem::path& carpeta_dri = "/dev/dri");

// The content-security policy of the page document, with one hash source per script file of the page.
std::string politica_seguridad();

}  // namespace nerith::configuracion
