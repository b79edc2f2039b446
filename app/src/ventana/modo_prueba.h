#pragma once
// The window test mode, which only a test's environment turns on.
//   TOLM_PRUEBA_VENTANA=<seconds>  a whole number above zero: the page reports its result through the
//                                  "prueba" message handler and the program ends with the reported status,
//                                  or with 3 when no report comes within that many seconds.
//   TOLM_PRUEBA_PAGINA=<file>      the page's half of the window tests: a script the tests' build makes beside
//                                  the page, which the program never holds, run in the page's top frame in
//                                  that mode alone.
//   TOLM_PRUEBA_CAIDAS=<n>         how many times the test makes the view's web process end (0 when unset):
//                                  the run fails when the process ended any other number of times.
//   TOLM_PRUEBA_FALLAR_ACTIVO=<a,b> page files the window answers "not found" once each: the first request
//                                  whose file name begins with one of these (a chunk such as "PanelBuscar"),
//                                  as a page file that failed to load.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nerith {

struct ModoPrueba {
  int segundos = 0;   // 0 outside window test mode
  std::string guion;  // the script run in the page; empty for none
  int caidas = 0;     // the ends of the view's web process the test expects
  std::vector<std::string> fallar_activos;  // beginnings of page file names to fail once each
};

// Whether the page file at `ruta` is to fail now: its file name (after the last "/") begins with one of
// `pendientes`, which is then taken out, so that each fails once.
bool tomar_fallo_activo(std::vector<std::string>& pendientes, std::string_view ruta);

// The mode the environment asks for. Outside window test mode nothing is read, whatever TOLM_PRUEBA_PAGINA
// names; in it, a TOLM_PRUEBA_PAGINA that names no readable, non-empty file is an error (the run then fails at
// once, not at its watchdog). A TOLM_PRUEBA_CAIDAS that is not a whole number from 0 up counts as 0.
std::expected<ModoPrueba, std::string> modo_prueba();

}  // namespace nerith
