/*
 * Holds the rules for a view whose web process ended: which address to load, whether to load it or
 * ask, and the language and words of the question. Only the counter has state: al_terminar
 * compares its time with the one al_recargar stored, so the caller must report each reload.
 */
#include "ventana/vista_caida.h"

namespace nerith {

std::string direccion_tras_caida(std::string_view actual, std::string_view pagina, std::string_view origen) {
  std::string direccion(pagina.substr(0, pagina.find('#')));
  // The page's fragment is cut first, or the mark would land inside it: "p?a#b" gives
  // "p?a&vista-reiniciada".
  direccion += direccion.find('?') == std::string::npos ? '?' : '&';
  direccion += kMarcaVistaReiniciada;
  const bool propia = actual.size() > origen.size() && actual.starts_with(origen) && actual[origen.size()] == '/';
  if (const auto almohadilla = actual.find('#'); propia && almohadilla != std::string_view::npos) {
    direccion += actual.substr(almohadilla);
  }
  return direccion;
}

CaidasVista::Decision CaidasVista::al_terminar(Reloj::time_point ahora) {
  ++veces_;
  // An end exactly 30 seconds after the reload loads again, as does the first end, with no reload
  // stored.
  if (ultima_recarga_ && ahora - *ultima_recarga_ < kVistaCaidaOtraVez) return Decision::preguntar;
  return Decision::recargar;
}

std::string_view lengua_ventana(std::string_view de_la_pagina, const char* const* lenguas) {
  if (de_la_pagina == "es" || de_la_pagina == "en") return de_la_pagina;
  for (; lenguas && *lenguas; ++lenguas) {
    const std::string_view l(*lenguas);
    for (const std::string_view es : {"es", "ca", "gl", "eu"}) {
      if (l.starts_with(es)) return "es";
    }
    if (l.starts_with("en")) return "en";
  }
  return "en";
}

TextosVistaCaida textos_vista_caida(std::string_view lengua) {
  if (lengua == "en") {
    return {"The view has stopped again",
            "The window's view stopped twice in a short time. Everything you saved is kept; a note you were "
            "typing may have been lost. You can load the view once more, or quit and start the program again.",
            "Load the view again", "Quit"};
  }
  return {"La vista se ha vuelto a detener",
          "La vista de la ventana se ha detenido dos veces en poco tiempo. Todo lo que guardaste se conserva; "
          "una nota que estuvieras escribiendo puede haberse perdido. Puedes volver a cargar la vista o salir y "
          "abrir el programa de nuevo.",
          "Volver a cargar la vista", "Salir"};
}

}  // namespace nerith
