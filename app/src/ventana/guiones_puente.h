#pragma once
// The shell's scripts for the page, held in the program (from puente_pagina.js and puente_mundo.js).
#include <string_view>

namespace nerith::guiones {

extern const std::string_view pagina;  // the page's interface window.__nerith, in the page's own world
extern const std::string_view mundo;   // the bridge's side, in the bridge's script world

}  // namespace nerith::guiones
