#pragma once
// The library's writes of more than one step (a document stored in "ficheros", an entry replaced by a new
// file of its document, an entry removed with its stored copy) note what they are about to do in
// <raiz>/en_curso before their first step and remove the note after their last. Each step is ordered so
// that, at every instant, the library on disk opens every entry it lists with its notes; what a crash can
// still leave (a file placed that the library does not name yet, an entry whose file was rewritten, an old
// copy or notes file no longer named) is finished or undone at the next start by `reparar_escrituras`,
// from the notes alone: it reads no document and hashes no file.
//
// Each write also passes named steps (`pasar`), where a test may stop the process (`vigilar_pasos`); nothing
// else sets the watcher, so a user never meets it.
//
// Thread-safety: `pasar` and `vigilar_pasos` may be called from any thread; notes are written and removed by
// the writes, under the library's lock; `reparar_escrituras` runs at start-up, before any command.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/biblioteca.h"

namespace nerith {

// What is told of each named step a write passes; none in the program.
using VigiaDePasos = void (*)(std::string_view paso);
// For tests: sets (or, with null, clears) the watcher of steps.
void vigilar_pasos(VigiaDePasos vigia);
// A write has reached the step `paso` ("importar.colocado", "sustituir.guardado"…).
void pasar(std::string_view paso);

// The folder of the notes, in the data directory.
inline constexpr std::string_view kCarpetaEnCurso = "en_curso";

// A file as the file system knows it, whatever its name: a rename keeps it.
struct NodoFichero {
  std::uint64_t dispositivo = 0;
  std::uint64_t nodo = 0;
  friend bool operator==(const NodoFichero&, const NodoFichero&) = default;
};

// The file at `ruta` (links followed), or none when nothing has that name.
std::optional<NodoFichero> nodo_de(const std::filesystem::path& ruta);

// What a write is about to do.
struct Apunte {
  enum class Tipo {
    anadir,     // `entrada` goes first in the library once `fichero` (its document) is placed
    sustituir,  // the entry `vieja` becomes `entrada` once `fichero` is its document
    quitar,     // the entry `vieja` goes, then the files of `borrar`
  };
  Tipo tipo = Tipo::anadir;
  Entrada entrada;
  std::string vieja;
  std::optional<std::filesystem::path> fichero;  // the new document file, where it is placed
  std::optional<NodoFichero> nodo;               // that file, to know it once placed
  // Notes linked under the new entry's name (`second`) from the old one's (`first`), for as long as both
  // entries may be the one on disk.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> notas;
  std::vector<std::filesystem::path> borrar;  // files that go once the library no longer names them
};

// A note on disk, removed by `retirar` once its write has ended (done, or undone with nothing left), with its
// folder when that is left empty; notes are written and retired under the library's lock. A note that is
// not retired stays for the next start.
class NotaEnCurso {
 public:
  // Writes the note, whole and flushed, in <raiz>/en_curso (made when missing). Failures: the system's text.
  static std::expected<NotaEnCurso, Fallo> escribir(const std::filesystem::path& raiz, const Apunte& apunte);
  void retirar();

 private:
  explicit NotaEnCurso(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  std::filesystem::path ruta_;
};

// The note's JSON text, and the note read back from one (none for a text that is not a whole note).
std::string texto_de_apunte(const Apunte& apunte);
std::optional<Apunte> apunte_de_texto(std::string_view texto);

// Finishes or undoes, at start-up, each write whose note is still in <raiz>/en_curso, in the order they were
// noted:
// - `anadir`: the entry goes in first when its file is placed and no entry has its id (the user's document
//   is never left unnamed: a dropped file is its only copy); it is recorded in `recuperadas`;
// - `sustituir`: when the library names the old id and the new file is in place, the entry becomes the new
//   one where it stands (its dates and reading position kept); then, whichever entry the library holds,
//   the other one's notes name and stored copy go, unless an entry names them;
// - `quitar`: when the library no longer names the id, its files go (unless an entry names them).
// The library is saved when it changed; the notes are removed only once it is on disk. Nothing is done, and
// every note is kept, while "biblioteca.json" did not read (its entries are unknown). Never fails.
void reparar_escrituras(Biblioteca& biblioteca);

}  // namespace nerith
