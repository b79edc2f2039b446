/*
 * Keeps a note on disk of each library write under way and, from the notes left behind, finishes
 * or undoes those writes. A note goes out through texto_de_apunte and NotaEnCurso::escribir and
 * comes back through apunte_de_texto in reparar_escrituras. There reparar changes the library in
 * memory only and queues the work on files in Pendientes; then the library is saved, the queued
 * files are moved or removed, and the notes go last. That order must stay: a stop before the end
 * leaves notes from which the next start can repeat the work.
 */
#include "nucleo/diario.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "nucleo/biblioteca_json.h"
#include "nucleo/ficheros.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

// Null means no watcher. Atomic, so that one thread may pass a step while another sets or clears
// it.
std::atomic<VigiaDePasos> vigia_de_pasos{nullptr};

// A path in a note: its text when it is UTF-8, else its bytes one by one, so that any name comes back whole.
Json json_de_ruta(const fs::path& ruta) {
  const std::string& bytes = ruta.native();
  if (tolm::format::utf8_valid(bytes)) return bytes;
  Json lista = Json::array();
  // The unsigned type matters: the bytes 0x61 0xFF become [97, 255], whereas a signed char would
  // give -1, which ruta_de_json refuses.
  for (const unsigned char c : bytes) lista.push_back(c);
  return lista;
}

std::optional<fs::path> ruta_de_json(const Json& valor) {
  if (valor.is_string()) return fs::path(valor.get<std::string>());
  if (!valor.is_array()) return std::nullopt;
  std::string bytes;
  for (const Json& c : valor) {
    // Checked at full width before the cast: 256 would otherwise become the byte 0 and name
    // another file.
    if (!c.is_number_unsigned() || c.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(c.get<std::uint64_t>()));
  }
  return fs::path(bytes);
}

// These words are the stored form: apunte_de_texto compares against the same three, so both must
// change together.
constexpr std::string_view nombre_de_tipo(Apunte::Tipo tipo) {
  switch (tipo) {
    case Apunte::Tipo::anadir: return "anadir";
    case Apunte::Tipo::sustituir: return "sustituir";
    case Apunte::Tipo::quitar: return "quitar";
  }
  return "";
}

// A name that sorts in the order the notes were written.
std::string nombre_de_nota() {
  static std::atomic<unsigned> contador{0};
  const auto ahora = std::chrono::system_clock::now().time_since_epoch();
  // Zero-padded to 20 digits so that sorting as text is sorting by time; unpadded, 10 would come
  // before 9. The process id and the counter tell apart notes made at the same instant.
  return fmt::format("{:020}-{}-{}.json", std::chrono::duration_cast<std::chrono::nanoseconds>(ahora).count(),
                     ::getpid(), contador.fetch_add(1));
}

bool hay_fichero(const fs::path& ruta) {
  struct stat visto {};
  // lstat looks at the name itself, so a link whose target is gone still counts as present;
  // nodo_de follows links and would find nothing.
  return ::lstat(ruta.c_str(), &visto) == 0;
}

bool mismo_fichero(const fs::path& a, const fs::path& b) {
  const auto na = nodo_de(a);
  // Without the first test two missing files would compare equal, as both give nullopt.
  return na && na == nodo_de(b);
}

// True when an entry of the library has `ruta` as its document or as a notes file named after its id.
bool nombrado(const Biblioteca& b, const fs::path& ruta) {
  for (const Entrada& e : b.entradas) {
    if (ruta_documento(b, e) == ruta) return true;
    // An id that is not valid is not used to build file names.
    if (!id_valido(e.id)) continue;
    const std::string notas = e.id + ".tolma.json";
    if (ruta == b.raiz / "ficheros" / notas || ruta == b.raiz / "anotaciones" / notas) return true;
  }
  return false;
}

// True only for direct children of the folder; the paths are compared as written, without asking
// the disk.
bool en_ficheros(const Biblioteca& b, const fs::path& ruta) { return ruta.parent_path() == b.raiz / "ficheros"; }

// The new file of the note is where it was to be placed.
bool colocado(const Apunte& a) { return a.fichero && a.nodo && nodo_de(*a.fichero) == a.nodo; }

// What is left to do on disk once the library is saved.
struct Pendientes {
  std::vector<fs::path> borrar;                          // unless an entry names them
  std::vector<std::pair<fs::path, fs::path>> notas;      // the old name goes; moved when the new one is missing
  std::vector<std::pair<fs::path, fs::path>> enlaces;    // the new name goes when it is the old one's link
};

void reparar(Biblioteca& b, const Apunte& a, bool& cambio, Pendientes& p) {
  const auto posicion = [&](std::string_view id) { return posicion_por_id(b.entradas, id); };
  switch (a.tipo) {
    case Apunte::Tipo::anadir:
      // poner_entrada runs only when the tests before it hold. Once the library is saved with the
      // entry, the same note finds the id and changes nothing, so a repeat does not add it twice.
      if (!posicion(a.entrada.id) && colocado(a) && poner_entrada(b, a.entrada, std::nullopt)) {
        b.recuperadas.push_back(a.entrada);
        cambio = true;
      }
      return;
    case Apunte::Tipo::sustituir: {
      auto nueva = posicion(a.entrada.id);
      const auto vieja = posicion(a.vieja);
      if (!nueva && vieja && colocado(a) && poner_entrada(b, a.entrada, *vieja)) {
        // The new entry now stands where the old one did, so the branch below treats the write as
        // finished.
        nueva = vieja;
        cambio = true;
      }
      if (nueva) {
        // The new entry won: the notes leave the old name, and the replaced files go.
        if (a.notas) p.notas.push_back(*a.notas);
        p.borrar.insert(p.borrar.end(), a.borrar.begin(), a.borrar.end());
      } else {
        // The new entry did not get in, so its side is undone: the notes' second name goes, and
        // the new file too, but only if it lies in "ficheros". A file elsewhere is left alone.
        if (a.notas) p.enlaces.push_back(*a.notas);
        if (a.fichero && en_ficheros(b, *a.fichero)) p.borrar.push_back(*a.fichero);
        // Neither entry is in the library, so the old one's files have no owner either; again only
        // those in "ficheros" are queued.
        if (!vieja) {
          for (const fs::path& f : a.borrar)
            if (en_ficheros(b, f)) p.borrar.push_back(f);
        }
      }
      return;
    }
    case Apunte::Tipo::quitar:
      // While the library still names the entry, its removal was not saved, and its files must
      // stay.
      if (!posicion(a.vieja)) p.borrar.insert(p.borrar.end(), a.borrar.begin(), a.borrar.end());
      return;
  }
}

}  // namespace

void vigilar_pasos(VigiaDePasos vigia) { vigia_de_pasos.store(vigia); }

void pasar(std::string_view paso) {
  // Loaded once into a local: a second load for the call could find null if the watcher were
  // cleared in between.
  if (const VigiaDePasos vigia = vigia_de_pasos.load()) vigia(paso);
}

std::optional<NodoFichero> nodo_de(const fs::path& ruta) {
  struct stat visto {};
  if (::stat(ruta.c_str(), &visto) != 0) return std::nullopt;
  return NodoFichero{static_cast<std::uint64_t>(visto.st_dev), static_cast<std::uint64_t>(visto.st_ino)};
}

std::string texto_de_apunte(const Apunte& a) {
  Json nota = Json::object();
  nota["tipo"] = std::string(nombre_de_tipo(a.tipo));
  if (a.tipo != Apunte::Tipo::quitar) nota["entrada"] = a_json_guardada(a.entrada);
  if (!a.vieja.empty()) nota["vieja"] = a.vieja;
  if (a.fichero) nota["fichero"] = json_de_ruta(*a.fichero);
  if (a.nodo) nota["nodo"] = Json::array({a.nodo->dispositivo, a.nodo->nodo});
  if (a.notas) nota["notas"] = Json::array({json_de_ruta(a.notas->first), json_de_ruta(a.notas->second)});
  Json borrar = Json::array();
  for (const fs::path& f : a.borrar) borrar.push_back(json_de_ruta(f));
  nota["borrar"] = std::move(borrar);
  // With the default handler, dump throws on text that is not UTF-8; replace writes a substitute
  // character instead. Paths do not depend on it, since json_de_ruta has already turned such names
  // into numbers.
  return nota.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Apunte> apunte_de_texto(std::string_view texto) {
  // With exceptions off, a broken text gives a discarded value, which is not an object and so is
  // refused by the next test.
  const Json nota = Json::parse(texto, nullptr, false);
  if (!nota.is_object()) return std::nullopt;
  Apunte a;
  // A missing `tipo` gives null, which equals none of the three words. The reference keeps the
  // returned temporary alive.
  const Json& tipo = nota.value("tipo", Json());
  if (tipo == "anadir") {
    a.tipo = Apunte::Tipo::anadir;
  } else if (tipo == "sustituir") {
    a.tipo = Apunte::Tipo::sustituir;
  } else if (tipo == "quitar") {
    a.tipo = Apunte::Tipo::quitar;
  } else {
    return std::nullopt;
  }
  if (a.tipo != Apunte::Tipo::quitar) {
    // Each member is looked for before it is indexed: operator[] on a const Json must not be given
    // an absent key.
    if (!nota.contains("entrada")) return std::nullopt;
    auto entrada = entrada_de_json(nota["entrada"]);
    if (!entrada) return std::nullopt;
    a.entrada = std::move(*entrada);
  }
  if (nota.contains("vieja")) {
    if (!nota["vieja"].is_string()) return std::nullopt;
    a.vieja = nota["vieja"].get<std::string>();
  }
  // Replacing and removing need the old id, because reparar takes an id it cannot find as an entry
  // already gone and queues its files for deletion.
  if (a.tipo != Apunte::Tipo::anadir && a.vieja.empty()) return std::nullopt;
  if (nota.contains("fichero")) {
    a.fichero = ruta_de_json(nota["fichero"]);
    if (!a.fichero) return std::nullopt;
  }
  if (nota.contains("nodo")) {
    const Json& n = nota["nodo"];
    if (!n.is_array() || n.size() != 2 || !n[0].is_number_unsigned() || !n[1].is_number_unsigned()) return std::nullopt;
    a.nodo = NodoFichero{n[0].get<std::uint64_t>(), n[1].get<std::uint64_t>()};
  }
  if (nota.contains("notas")) {
    const Json& n = nota["notas"];
    if (!n.is_array() || n.size() != 2) return std::nullopt;
    auto desde = ruta_de_json(n[0]);
    auto hasta = ruta_de_json(n[1]);
    if (!desde || !hasta) return std::nullopt;
    a.notas.emplace(std::move(*desde), std::move(*hasta));
  }
  if (nota.contains("borrar")) {
    if (!nota["borrar"].is_array()) return std::nullopt;
    for (const Json& f : nota["borrar"]) {
      auto ruta = ruta_de_json(f);
      if (!ruta) return std::nullopt;
      a.borrar.push_back(std::move(*ruta));
    }
  }
  return a;
}

std::expected<NotaEnCurso, Fallo> NotaEnCurso::escribir(const fs::path& raiz, const Apunte& apunte) {
  const fs::path carpeta = raiz / kCarpetaEnCurso;
  std::error_code error;
  fs::create_directories(carpeta, error);
  if (error) return std::unexpected(fallo_de_errno(error.value(), {{"ruta", carpeta.string()}}));
  fs::path ruta = carpeta / nombre_de_nota();
  if (auto escrita = escribir_atomico(ruta, texto_de_apunte(apunte)); !escrita) {
    return std::unexpected(std::move(escrita.error()));
  }
  return NotaEnCurso(std::move(ruta));
}

void NotaEnCurso::retirar() {
  // An empty path marks a note already retired, so a second call does nothing.
  if (ruta_.empty()) return;
  ::unlink(ruta_.c_str());
  // The folder goes with its last note (a folder that still holds one stays).
  ::rmdir(ruta_.parent_path().c_str());
  ruta_.clear();
}

void reparar_escrituras(Biblioteca& b) {
  // With the entries unknown, every file would look unnamed and could be deleted below. Both early
  // returns therefore come before any note is read or removed.
  if (b.biblioteca_ilegible) return;
  for (const FicheroApartado& a : b.apartados)
    if (a.fichero == b.raiz / "biblioteca.json") return;

  std::vector<fs::path> notas;
  std::error_code error;
  // A missing folder sets `error`, which ends the loop at once with no notes.
  for (fs::directory_iterator it(b.raiz / kCarpetaEnCurso, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string nombre = it->path().filename().native();
    if (nombre.ends_with(".json") && !es_nombre_temporal(nombre)) notas.push_back(it->path());
  }
  if (notas.empty()) {
    ::rmdir((b.raiz / kCarpetaEnCurso).c_str());
    return;
  }
  // The notes share one folder, so this sorts by name and thus by time; each note is then applied
  // to the library as the earlier ones left it.
  std::sort(notas.begin(), notas.end());

  bool cambio = false;
  Pendientes p;
  for (const fs::path& ruta : notas) {
    const FicheroLeido leido = leer_fichero(ruta);
    if (leido.lectura != LecturaFichero::leido) continue;
    // A note is written whole in one step: one that does not read was never a note of ours.
    if (const auto apunte = apunte_de_texto(leido.bytes)) reparar(b, *apunte, cambio, p);
  }
  // The files go only once the library that no longer names them is on disk.
  if (cambio && !guardar_biblioteca(b)) return;

  for (const auto& [vieja, nueva] : p.notas) {
    // Nothing to do when the old name is gone, and nothing may be done while an entry still uses
    // it.
    if (!hay_fichero(vieja) || nombrado(b, vieja)) continue;
    if (hay_fichero(nueva)) {
      ::unlink(vieja.c_str());
    } else {
      // The form with an error code keeps a failed rename from throwing and stopping the start.
      std::error_code ignorado;
      fs::rename(vieja, nueva, ignorado);
    }
  }
  for (const auto& [vieja, nueva] : p.enlaces) {
    // Removed only when both names lead to the same file, so the content lives on under the old
    // name; a separate file under the new name stays.
    if (mismo_fichero(vieja, nueva) && !nombrado(b, nueva)) ::unlink(nueva.c_str());
  }
  for (const fs::path& f : p.borrar) {
    // Asked now, not when the file was queued: a later note may have put in an entry that names
    // it.
    if (!nombrado(b, f)) ::unlink(f.c_str());
  }
  for (const fs::path& ruta : notas) ::unlink(ruta.c_str());
  ::rmdir((b.raiz / kCarpetaEnCurso).c_str());
}

}  // namespace nerith
