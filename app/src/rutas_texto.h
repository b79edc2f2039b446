#pragma once
// How a file's path travels as text: to the page and back over the bridge, and in the library's file, both
// of which hold UTF-8 JSON. The system names a file by bytes, which need not be UTF-8 ("caf\xE9.tolm" is a
// legal name), and a path repaired into UTF-8 no longer names the file. So a path travels as its very bytes
// when they are UTF-8 (and could not be read back as an address), and otherwise as the "file://" address of
// its absolute form, whose escapes keep every byte (GLib's filename conversions); only the form shown to the
// user is repaired. A text that is no "file://" address is the path of its bytes, so that a library file
// written before this form reads as it always did.
//
// Below every layer: the shell (launch paths, dialogs), the core (the library's file) and the commands use it.
// Thread-safety: pure functions.
#include <filesystem>
#include <string>
#include <string_view>

namespace nerith {

// The text of `ruta`: its bytes when they are UTF-8 and do not begin with "file:"; else the "file://"
// address of its absolute form (a relative path is taken from the working directory).
std::string texto_de_ruta(const std::filesystem::path& ruta);

// The path a text names: a "file://" address of this machine gives the path it names, its escapes undone
// byte for byte (one GLib refuses, such as "%00", too: the caller then refuses the path for what it holds);
// any other text, and an address of another host, the path of its own bytes.
std::filesystem::path ruta_de_texto(std::string_view texto);

// `ruta` as the user reads it: valid UTF-8, bytes that are not shown as U+FFFD.
std::string ruta_mostrada(const std::filesystem::path& ruta);

}  // namespace nerith
