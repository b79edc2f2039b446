#pragma once
// What the window does when its view's web process ends (a crash, the system's memory limit, anything):
// the page is loaded again at the address it showed, marked so that the page tells the user the view was
// restarted; when the process ends again soon after, the window asks instead of loading in a loop. The
// rules live here, apart from GTK, so that they are tested without a window.
//
// Thread-safety: none; the window uses them on the main thread alone.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nerith {

// The query parameter that tells the page it was loaded again after its view ended.
inline constexpr std::string_view kMarcaVistaReiniciada = "vista-reiniciada";

// How soon after a reload an end of the view counts as "again": then the window asks.
inline constexpr std::chrono::seconds kVistaCaidaOtraVez{30};

// The address to load after the view ended while it showed `actual`: the page's own document
// `pagina` (the start page, with its query, such as "?pruebas") with kMarcaVistaReiniciada added to its
// query, followed by the fragment of `actual` (the page's route: the screen, the document, the unit) when
// `actual` is an address of the page's origin `origen`; without that fragment otherwise.
std::string direccion_tras_caida(std::string_view actual, std::string_view pagina, std::string_view origen);

// Counts the ends of the view and decides what each one calls for.
class CaidasVista {
 public:
  using Reloj = std::chrono::steady_clock;
  enum class Decision { recargar, preguntar };

  // The view ended at `ahora`: load it again, unless it ended within kVistaCaidaOtraVez of the last
  // reload, when the user is asked.
  Decision al_terminar(Reloj::time_point ahora);
  // The page is being loaded again at `ahora` (on its own or because the user asked).
  void al_recargar(Reloj::time_point ahora) { ultima_recarga_ = ahora; }
  // How many times the view ended since the window was built.
  int veces() const { return veces_; }

 private:
  int veces_ = 0;
  std::optional<Reloj::time_point> ultima_recarga_;
};

// The language of the window's own messages: the page's ("es" or "en") when it told one; else the
// system's, by the first of `lenguas` (the locale names in the system's order of preference, as
// g_get_language_names gives them) that starts with "es", "ca", "gl" or "eu" (Spanish) or "en" (English);
// English when none does.
std::string_view lengua_ventana(std::string_view de_la_pagina, const char* const* lenguas);

// The texts of the question the window asks when the view ended again, in `lengua` ("es" or "en"; any
// other reads as Spanish).
struct TextosVistaCaida {
  std::string_view titulo;
  std::string_view detalle;
  std::string_view recargar;
  std::string_view salir;
};
TextosVistaCaida textos_vista_caida(std::string_view lengua);

}  // namespace nerith
