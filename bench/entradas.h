#pragma once
// The library entries of a benchmark's documents, made as the program makes them: through its own import
// (`importar_documento`), so that each entry is what a user's library holds, the SHA-256 of its file's bytes
// as its id, its description from the document, and the identity of its file, by which every road reads it
// without hashing it again; or, for a library too large to import one by one (the import saves the library
// each time), by the same rule: the file hashed and looked at as the import hashes it (`resumir_fichero`).
//
// A benchmark generates its documents just before it imports them, and the program keeps no identity of a file
// written within the last seconds (it hashes such a file again at its next use, which a user's library of
// files written earlier never does): the import reads the clock as if the files had been left alone for a
// while (`adelantar_reloj`, for the import only).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "nucleo/identidad.h"
#include "nucleo/importar.h"

namespace nerith::bench {

// The clock read `kMargenAsentada` and more ahead for as long as the object lives (one at a time).
class RelojAdelantado {
 public:
  RelojAdelantado() { adelantar_reloj(2 * kMargenAsentada); }
  ~RelojAdelantado() { adelantar_reloj(std::chrono::nanoseconds::zero()); }
  RelojAdelantado(const RelojAdelantado&) = delete;
  RelojAdelantado& operator=(const RelojAdelantado&) = delete;
};

[[noreturn]] inline void no_entra(const std::filesystem::path& ruta, const std::string& por_que) {
  std::fprintf(stderr, "cannot put %s into the library: %s\n", ruta.c_str(), por_que.c_str());
  std::exit(2);
}

// Imports the document at `ruta` into the library of `estado` (whose `raiz` is set), kept where it is, or
// stored as a copy with `copia`, and answers its entry; the library is saved in its data directory, as
// every import saves it. A refusal ends the program with its reason (status 2).
inline Entrada importar(Estado& estado, const std::filesystem::path& ruta, bool copia = false) {
  const RelojAdelantado reloj;
  auto importado = importar_documento(estado, ruta, ruta.filename().string(), copia);
  if (!importado.ok || !importado.entrada) no_entra(ruta, importado.error.value_or("no entry"));
  if (!importado.entrada->fichero && !copia) no_entra(ruta, "its file was changing while it was imported");
  return *importado.entrada;
}

// The entry of the document at `ruta` kept where it is, by the import's rule: its id and size as hashing
// it finds them, its canonical path and the identity of the file hashed, sure as the clock is read for an
// import. The description the import reads from the document is left out. Ends the program with the reason
// when the file cannot be read (status 2). May run on several threads at once.
inline Entrada entrada_de(const std::filesystem::path& ruta) {
  const std::int64_t momento =
      momento_actual() + std::chrono::duration_cast<std::chrono::nanoseconds>(2 * kMargenAsentada).count();
  auto resumen = resumir_fichero(ruta);
  if (!resumen) no_entra(ruta, resumen.error().mensaje);
  if (!resumen->fichero || !identidad_asentada(*resumen->fichero, momento)) {
    no_entra(ruta, "its file was changing while it was hashed");
  }
  std::error_code error;
  const std::filesystem::path canonica = std::filesystem::canonical(ruta, error);
  Entrada e;
  e.id = std::move(resumen->sha256);
  e.nombre = ruta.filename().string();
  e.ruta = (error ? ruta : canonica).string();
  e.bytes = resumen->bytes;
  e.fichero = resumen->fichero;
  return e;
}

}  // namespace nerith::bench
