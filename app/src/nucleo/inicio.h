#pragma once
// What the page is told when it starts (or reloads): the test mode, the queries to time, the script to
// run and the library files that did not read at start-up; and the launch paths waiting to be opened.
//
// Thread-safety: every function may be called from any thread at once; each takes the fields of `Estado`
// it reads one at a time. The environment is read afresh on every call.
#include <optional>
#include <string>
#include <vector>

#include "json_puente.h"
#include "nucleo/estado.h"

namespace nerith {

// A library file that did not read at start-up, for the page to tell the user: where it was and where it
// was set aside (none when it could not be, and it stays where it was).
struct FicheroIlegible {
  std::string fichero;
  std::optional<std::string> apartado;
};

// What the page is told when it starts: the test mode, the queries to time and the script to run.
struct Arranque {
  bool pruebas = false;                 // the test mode just decided
  std::vector<std::string> consultas;   // the queries the page times after its first `abrir`
  std::optional<json::Valor> guion;     // the script the page runs once; none is written as null
  std::vector<FicheroIlegible> ilegibles;
  // The names of the documents the start-up put back into the library (`Biblioteca::recuperadas`).
  std::vector<std::string> recuperados;
};

// The queries that the page times: the non-empty pieces of TOLM_MEDIR_CONSULTAS split at "|", when
// TOLM_MEDIR is set; empty otherwise.
std::vector<std::string> consultas_a_medir();

// The JSON value of the whole text of the file named by TOLM_GUION; none when the variable is unset, the
// file cannot be read, is not UTF-8 or does not hold exactly one JSON value nested at most
// json::kProfundidadMaxima levels. A file that is refused is told on the standard error, with the reason.
std::optional<json::Valor> guion_de_arranque();

// The library files that did not read at start-up, as texts (invalid UTF-8 repaired): "biblioteca.json" and
// "colecciones.json" still where they were (no `apartado`), then each file set aside. Each is recorded in
// the timing log as it is answered: "fichero_apartado" with the new path, or "fichero_ilegible" with the
// path of one still where it was. Every call answers them again, so a reloaded page shows them too.
std::vector<FicheroIlegible> ficheros_ilegibles(Estado& estado);

// The page starts: records "proceso_hasta_nucleo" (from `inicio_proceso()`), sets the test mode (true only
// when `pruebas` is true and TOLM_PRUEBAS is set) and answers the `Arranque`. Never fails.
Arranque iniciar(Estado& estado, bool pruebas);

// Takes out the launch paths, consecutive repeats dropped; later calls answer what was queued since.
std::vector<std::string> tomar_pendientes(Estado& estado);

}  // namespace nerith
