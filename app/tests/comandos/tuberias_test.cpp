// No road that reads a document ever waits for a named pipe's writer: a pipe made where the document's journal
// goes while it is open (SQLite opens that place to see whether a write was cut short, at the start of every
// read), or put in the document's own place (or a socket, or a link) at any instant another program may choose
// (between each look at the file and the next opening of it), is refused at once with the code of what it is.
// Each test keeps a watchdog, which comes as the pipe's writer should a road wait after all: the test then fails
// rather than hang. A document under another program's lease is not waited for either: every road tells it at
// once as held by that program, and reads it once the holder has let go, the reader the moment it does, even
// when it takes its lease back a moment later. Nor is a file the user saves to, or a document's notes, under
// such a lease: told alike, it keeps its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "comandos/anotaciones.h"
#include "comandos/apoyo.h"
#include "comandos/busqueda.h"
#include "comandos/citas.h"
#include "comandos/lectura.h"
#include "nucleo/biblioteca.h"
#include "nucleo/diario.h"
#include "nucleo/importar.h"
#include "nucleo/para_buscar.h"
#include "nucleo/recursos.h"
#include "tolm/format/reader.h"
#include "tolm/format/testing/layer_open.h"
#include "tolm/format/testing/lease_holder.h"
#include "tolm/format/testing/pipe_watchdog.h"
#include "tolm/format/unit.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::Entorno;
using tolm::format::testing::LeaseHolder;
using tolm::format::testing::PipeWatchdog;

tolm::docgen::Options obra_corta(std::uint64_t semilla) {
  tolm::docgen::Options o;
  o.units = 3;
  o.fragments_per_unit = 2;
  o.dims = 0;
  o.seed = semilla;
  return o;
}

ResultadoBusqueda buscar_en(Entorno& e, std::string ambito) {
  return cuerpo_buscar(*e.estado, PeticionBusqueda{std::move(ambito), "de", "lexica", std::nullopt, "es"});
}

// The notice's code of `id` in a search's answer; "" when it has none.
std::string aviso_en(const ResultadoBusqueda& r, const std::string& id) {
  for (const Aviso& a : r.avisos)
    if (a.documento == id) return a.codigo.value_or("(sin código)") + (a.codigo == "documento_ilegible" ? ": " + a.motivo : "");
  return "";
}

// A named pipe made where a document's journal goes once the document is open, in the reader and among the
// documents a library search keeps, is refused by the next search of the library and of the document, with
// the code of what stands there, beside the other documents' hits; once the pipe goes, both read it again.
TEST(Tuberias, APipeMadeWhereTheJournalGoesWhileTheDocumentIsOpenIsToldByTheNextSearch) {
  Entorno e;
  e.anadir(obra_corta(1), "Otra.tolm");
  const std::string id = e.anadir(obra_corta(2), "Obra.tolm");
  const fs::path diario = e.raiz() / "Obra.tolm-journal";
  const ResultadoBusqueda antes = buscar_en(e, "biblioteca");
  ASSERT_TRUE(antes.avisos.empty());
  ASSERT_TRUE(cuerpo_abrir(*e.estado, id).has_value());

  ASSERT_EQ(::mkfifo(diario.c_str(), 0600), 0);
  {
    const PipeWatchdog vigia({diario});
    const ResultadoBusqueda en_biblioteca = buscar_en(e, "biblioteca");
    const ResultadoBusqueda en_documento = buscar_en(e, id);
    EXPECT_FALSE(vigia.came()) << "a search waited for the pipe's writer";
    EXPECT_EQ(aviso_en(en_biblioteca, id), "diario_no_es_fichero");
    EXPECT_EQ(aviso_en(en_documento, id), "diario_no_es_fichero");
    EXPECT_EQ(en_biblioteca.avisos.size(), 1u);
    EXPECT_FALSE(en_biblioteca.aciertos.empty());  // the other document's
  }
  fs::remove(diario);
  const ResultadoBusqueda despues = buscar_en(e, "biblioteca");
  EXPECT_TRUE(despues.avisos.empty());
  EXPECT_EQ(despues.aciertos.size(), antes.aciertos.size());
  EXPECT_TRUE(buscar_en(e, id).avisos.empty());
}

// A document of the library kept in place, plain or gzip-wrapped: its path, a copy of its bytes, its entry's id
// and the key of its first unit's image.
struct Obra {
  fs::path ruta;
  fs::path original;
  std::string id;
  std::string clave;
};

Obra obra_en_biblioteca(Entorno& e, bool gzip) {
  Obra obra;
  const std::string ext = gzip ? ".tolm.gz" : ".tolm";
  obra.ruta = e.raiz() / ("Obra" + ext);
  obra.original = e.raiz() / "original";
  const fs::path plano = e.generar(obra_corta(2), "plano.tolm");
  if (gzip) {
    EXPECT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + obra.original.string() + "'").c_str()), 0);
  } else {
    fs::copy_file(plano, obra.original);
  }
  fs::copy_file(obra.original, obra.ruta);
  const ResultadoImportacion importada = importar_documento(*e.estado, obra.ruta, "Obra", false);
  EXPECT_TRUE(importada.ok && importada.entrada) << importada.error.value_or("");
  if (!importada.entrada) return obra;
  obra.id = importada.entrada->id;
  auto lector = tolm::format::open_path(obra.ruta);
  EXPECT_TRUE(lector.has_value());
  if (!lector) return obra;
  auto unidad = tolm::format::read_unit_at(*lector, 1);
  EXPECT_TRUE(unidad && *unidad && (*unidad)->image);
  if (unidad && *unidad && (*unidad)->image) obra.clave = (*unidad)->image->substr(5);  // after "blob:"
  return obra;
}

// A road that reads the document, and what it answers: "ok", or the code of its refusal.
struct Camino {
  const char* nombre;
  std::function<std::string()> recorrer;
};

// Every road that reads `obra`: the reader's, a resource's, both searches, validation, a citation, a copy saved
// elsewhere, and its import again.
std::vector<Camino> caminos_de(Entorno& e, const Obra& obra) {
  const auto codigo_de = [](const auto& r) { return r ? std::string("ok") : std::string(r.error().codigo.texto()); };
  const std::string& id = obra.id;
  const fs::path copia = e.raiz() / "copia.tolm";
  return {
      {"abrir", [&e, id, codigo_de] { return codigo_de(cuerpo_abrir(*e.estado, id)); }},
      {"unidades", [&e, id, codigo_de] { return codigo_de(cuerpo_unidades(*e.estado, id, 1, 2)); }},
      {"recurso",
       [&e, id, clave = obra.clave] {
         const auto r = leer_recurso(*e.estado, id, clave, [](std::uint64_t) { return std::nullopt; });
         return std::string(r ? "ok" : "no servido");
       }},
      {"buscar en el documento",
       [&e, id] {
         const std::string aviso = aviso_en(buscar_en(e, id), id);
         return aviso.empty() ? std::string("ok") : aviso;
       }},
      {"buscar en la biblioteca",
       [&e, id] {
         const std::string aviso = aviso_en(buscar_en(e, "biblioteca"), id);
         return aviso.empty() ? std::string("ok") : aviso;
       }},
      {"validar", [&e, id, codigo_de] { return codigo_de(cuerpo_validar(*e.estado, id)); }},
      {"citar", [&e, id, codigo_de] { return codigo_de(cuerpo_referencia(*e.estado, id, "bibtex")); }},
      {"copiar", [&e, id, copia, codigo_de] { return codigo_de(cuerpo_copiar_fichero(*e.estado, id, copia.string())); }},
      {"importar",
       [&e, ruta = obra.ruta] {
         const ResultadoImportacion r = importar_documento(*e.estado, ruta, "Obra", false);
         return r.ok ? std::string(r.repetido ? "ok" : "nueva") : r.codigo.value_or("(sin código)");
       }},
  };
}

// Where something is put in the document's place: at the program's look at the entry's file, or as SQLite's
// file layer opens the file for the n-th time on the road (its own connection, the file read as bytes to find
// its wrapping, inflate it, hash it or copy it).
struct Cambiazo {
  static inline fs::path ruta;      // the document's path
  static inline std::string nombre;  // its full name, as the layer opens it
  static inline int en_apertura = 0;  // 0: at the look
  static inline void (*poner)(const fs::path& donde) = nullptr;  // makes what is put in place, at `donde`
  static inline std::atomic<int> aperturas{0};
  static inline std::atomic<bool> hecho{false};

  static void cambiar() {
    if (hecho.exchange(true)) return;
    const fs::path otro = fs::path(ruta) += ".otro";
    poner(otro);
    fs::rename(otro, ruta);
  }
  static void al_pasar(std::string_view paso) {
    if (en_apertura == 0 && paso == "entrada.mirada") cambiar();
  }
  static void al_abrir(std::string_view abierto) {
    if (en_apertura > 0 && abierto == nombre && ++aperturas == en_apertura) cambiar();
  }
};

// A socket bound at `donde`; it stays one once its descriptor is closed.
void poner_socket(const fs::path& donde) {
  const int conector = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  ASSERT_LT(donde.native().size(), sizeof(direccion.sun_path));
  std::snprintf(direccion.sun_path, sizeof(direccion.sun_path), "%s", donde.c_str());
  EXPECT_EQ(::bind(conector, reinterpret_cast<const sockaddr*>(&direccion), sizeof(direccion)), 0);
  ::close(conector);
}

// Whatever is put in the document's place, at any look or opening of any road: a named pipe or a socket is
// refused at once as no file, never waited on nor told as the system's failure to open it ("No such device or
// address"); a symbolic link to another document (which the file layer, opening the name links led to, does not
// follow) is a file changed under the entry, never "too many levels of links". A road that opens the file
// again after a link was put there reads where it leads: another document, refused alike as changed. So too
// where /proc cannot be read (a chroot, some sandboxes), and the layer opens the name again after its look.
TEST(Tuberias, WhatIsPutInTheDocumentsPlaceAtEachLookAndOpenOfARoadIsToldAsWhatItIs) {
  struct Puesto {
    const char* nombre;
    void (*poner)(const fs::path& donde);
    Codigo codigo;
  };
  static fs::path otra_obra;  // another document, which a link put in place leads to
  const Puesto puestos[] = {
      {"a named pipe", [](const fs::path& donde) { EXPECT_EQ(::mkfifo(donde.c_str(), 0600), 0); },
       codigo::no_es_fichero},
      {"a socket", &poner_socket, codigo::no_es_fichero},
      {"a link to another document", [](const fs::path& donde) { fs::create_symlink(otra_obra, donde); },
       codigo::fichero_cambiado},
  };
  for (const Puesto& puesto : puestos) {
    for (const auto& [gzip, sin_proc] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                                         std::pair{true, true}}) {
      SCOPED_TRACE(std::string(puesto.nombre) + (gzip ? ", gzip-wrapped" : ", plain") +
                   (sin_proc ? ", without /proc" : ""));
      Entorno e;
      e.anadir(obra_corta(1), "Otra.tolm");
      Obra obra;
      ASSERT_NO_FATAL_FAILURE(obra = obra_en_biblioteca(e, gzip));
      const fs::path& ruta = obra.ruta;
      const std::string& id = obra.id;
      otra_obra = e.generar(obra_corta(3), "otra-obra.tolm");
      Cambiazo::ruta = ruta;
      Cambiazo::nombre = fs::canonical(ruta).string();
      Cambiazo::poner = puesto.poner;
      for (const Camino& camino : caminos_de(e, obra)) {
        // At the look, then at each opening, until the road opens the file fewer times.
        for (int en = 0;; ++en) {
          SCOPED_TRACE(std::string(camino.nombre) + (en == 0 ? ", at the look" : ", at opening " + std::to_string(en)));
          // Read from scratch: its own bytes in place, nothing of it open or kept.
          fs::remove(ruta);
          fs::copy_file(obra.original, ruta);
          cerrar_documento(*e.estado, id);
          podar_lectores_para_buscar(*e.estado, std::vector<std::string>{});
          Cambiazo::en_apertura = en;
          Cambiazo::aperturas = 0;
          Cambiazo::hecho = false;
          std::string respuesta;
          {
            const PipeWatchdog vigia({ruta}, std::chrono::seconds(5));
            vigilar_pasos(&Cambiazo::al_pasar);
            {
              // Without /proc, at each of the system's opens of the name by the layer's open (its look, its open).
              std::optional<tolm::format::testing::BeforeLayerOpen> antes;
              std::optional<tolm::format::testing::WithoutProc> sin;
              if (sin_proc) {
                sin.emplace(&Cambiazo::al_abrir);
              } else {
                antes.emplace(&Cambiazo::al_abrir);
              }
              respuesta = camino.recorrer();
            }
            vigilar_pasos(nullptr);
            EXPECT_FALSE(vigia.came()) << "the road waited for the pipe's writer";
          }
          if (!Cambiazo::hecho) {
            // The road reached neither the step nor this opening: it reads the document.
            EXPECT_EQ(respuesta, "ok");
            if (en > 0) break;
            continue;
          }
          // Refused as what stands there, or, for an import, its bytes already hashed: the entry they are.
          if (std::string_view(camino.nombre) == "recurso") {
            EXPECT_EQ(respuesta, "no servido");
          } else if (std::string_view(camino.nombre) == "importar" && respuesta == "ok") {
            EXPECT_GT(en, 1);
          } else {
            EXPECT_EQ(respuesta, puesto.codigo.texto());
          }
        }
      }
    }
  }
}

// What `recorrer` answers, or nothing when it has not answered within a deadline far below the system's
// lease-break time (45 s as a rule): a road that waits for a lease's holder fails the test rather than wait with
// it (the answer is then waited for, the named pipe `tubo`, when one is given, opened for reading meanwhile, so
// that a road waiting for a reader there ends too).
std::optional<std::string> a_tiempo(const std::function<std::string()>& recorrer, const fs::path& tubo = {}) {
  auto respuesta = std::async(std::launch::async, recorrer);
  if (respuesta.wait_for(std::chrono::seconds(15)) == std::future_status::ready) return respuesta.get();
  const int lector = tubo.empty() ? -1 : ::open(tubo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  respuesta.wait();
  if (lector >= 0) ::close(lector);
  return std::nullopt;
}

// How a road answers a document that another program holds a lease on: as held by that program, or, for a
// resource, not served.
std::string en_uso_por_otro(const Camino& camino) {
  return std::string_view(camino.nombre) == "recurso" ? "no servido" : std::string(codigo::en_uso_por_otro.texto());
}

// A document that another program holds a lease on (a Samba server's oplock for one of its clients, an NFS
// server's delegation) is told at once by every road as held by another program, never waited for until the
// system's lease-break time runs out (45 s as a rule), the reader's opening among them; the holder is told to
// let go, and once it has, every road reads the document, never refused as "Resource temporarily unavailable".
// A holder that keeps its lease is told alike. The holder here lets go a moment after it is told, or keeps its
// lease past the end of the test.
TEST(Arriendos, ADocumentUnderAnotherProgramsLeaseIsReadOnEveryRoadOnceTheHolderLetsGo) {
  for (const bool suelta : {true, false}) {
    // A system that takes a lease away within seconds lets the next road in.
    if (!suelta && LeaseHolder::break_time() < std::chrono::seconds(20)) continue;
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(gzip ? "gzip-wrapped" : "plain") + (suelta ? ", a holder that lets go" : ", one that keeps it"));
      Entorno e;
      e.anadir(obra_corta(1), "Otra.tolm");
      Obra obra;
      ASSERT_NO_FATAL_FAILURE(obra = obra_en_biblioteca(e, gzip));
      for (const Camino& camino : caminos_de(e, obra)) {
        SCOPED_TRACE(camino.nombre);
        // Nothing of it open or kept: the road opens the file.
        cerrar_documento(*e.estado, obra.id);
        podar_lectores_para_buscar(*e.estado, std::vector<std::string>{});
        const auto retiene = suelta ? std::chrono::milliseconds(200) : std::chrono::milliseconds(120'000);
        auto titular = LeaseHolder::start(obra.ruta, LeaseHolder::Kind::write, retiene);
        if (!titular && titular.error().unsupported) GTEST_SKIP() << titular.error().why;
        ASSERT_TRUE(titular.has_value()) << titular.error().why;
        const auto mientras = a_tiempo(camino.recorrer);
        ASSERT_TRUE(mientras.has_value()) << "the road waited for the lease's holder";
        EXPECT_EQ(*mientras, en_uso_por_otro(camino));
        if (!suelta) continue;
        ASSERT_TRUE(titular->broken(std::chrono::seconds(10))) << "the road never told the holder";
        EXPECT_EQ(camino.recorrer(), "ok");
      }
    }
  }
}

// A library search over several documents, one of them held by another program that keeps its lease, answers
// at once with the hits of all the others, as they are without it, and names the held one by its cause, as it
// names a document that failed; searched again while it is held, the same, at once again: no search waits for
// the holder, nor for the search before it.
TEST(Arriendos, ALibrarySearchAnswersTheOthersAndNamesTheDocumentAnotherProgramHolds) {
  Entorno e;
  for (std::uint64_t semilla = 3; semilla <= 5; ++semilla) e.anadir(obra_corta(semilla), "Otra" + std::to_string(semilla) + ".tolm");
  Obra obra;
  ASSERT_NO_FATAL_FAILURE(obra = obra_en_biblioteca(e, false));
  const ResultadoBusqueda antes = buscar_en(e, "biblioteca");
  ASSERT_TRUE(antes.avisos.empty());
  std::vector<std::string> de_las_otras;
  for (const Acierto& a : antes.aciertos)
    if (a.documento != obra.id) de_las_otras.push_back(a.fragment_id + "@" + a.documento);
  ASSERT_FALSE(de_las_otras.empty());
  ASSERT_LT(de_las_otras.size(), antes.aciertos.size()) << "the held document has hits of its own";
  // A system that takes a lease away within seconds lets the next search in.
  if (LeaseHolder::break_time() < std::chrono::seconds(20)) GTEST_SKIP() << "leases are broken within seconds here";
  // Nothing of it kept open: a lease is taken only on a file no one has open.
  podar_lectores_para_buscar(*e.estado, std::vector<std::string>{});
  auto titular = LeaseHolder::start(obra.ruta, LeaseHolder::Kind::write, std::chrono::milliseconds(120'000));
  if (!titular && titular.error().unsupported) GTEST_SKIP() << titular.error().why;
  ASSERT_TRUE(titular.has_value()) << titular.error().why;
  for (int vez = 1; vez <= 3; ++vez) {
    SCOPED_TRACE("search " + std::to_string(vez));
    ResultadoBusqueda r;
    const auto hecha = a_tiempo([&] {
      r = buscar_en(e, "biblioteca");
      return std::string("ok");
    });
    ASSERT_TRUE(hecha.has_value()) << "the search waited for the lease's holder";
    std::vector<std::string> aciertos;
    for (const Acierto& a : r.aciertos) aciertos.push_back(a.fragment_id + "@" + a.documento);
    EXPECT_EQ(aciertos, de_las_otras);
    ASSERT_EQ(r.avisos.size(), 1u);
    EXPECT_EQ(aviso_en(r, obra.id), "en_uso_por_otro");
    EXPECT_EQ(r.documentos, 4u);
  }
}

// What a road that saves or reads a file answers: "ok", or the code of its refusal, with what it says is held
// ("lugar") and the file it names.
std::string respuesta_de(const Resultado& r) {
  if (r) return "ok";
  return fmt::format("{} {} {}", r.error().codigo.texto(), r.error().parametro("lugar"), r.error().parametro("ruta"));
}

// A road that saves or reads a file of the user's: a copy's destination, an export's, a document's notes.
struct ViaDeFichero {
  const char* nombre;
  fs::path fichero;
  bool escribe_en_el;  // opens the file itself for writing
  std::function<Resultado()> recorrer;
  std::string despues;  // what the file holds once the road has gone through
};

// The roads of the entry `obra`, kept in place in `e`, that save or read a file: an export to "Notas.md" and a
// copy to "Copia.tolm" beside it, a save of `nuevas` as its notes and their read.
std::vector<ViaDeFichero> vias_de_fichero(Entorno& e, const Obra& obra, const std::string& nuevas) {
  const std::string id = obra.id;
  const fs::path notas = e.estado->biblioteca.con([&](const Biblioteca& b) {
    return ruta_anotaciones(b, *entrada_por_id(b, id)).value_or(fs::path());
  });
  EXPECT_EQ(notas, e.raiz() / "Obra.tolma.json");  // beside the document
  const fs::path exportado = e.raiz() / "Notas.md";
  const fs::path copia = e.raiz() / "Copia.tolm";
  const std::vector<std::uint8_t> datos{'#', ' ', 'N', 'o', 't', 'a', 's', '\n'};
  return {
      {"escribir_fichero", exportado, true, [=] { return cuerpo_escribir_fichero(exportado.string(), datos); },
       "# Notas\n"},
      {"copiar_fichero", copia, true, [&e, id, copia] { return cuerpo_copiar_fichero(*e.estado, id, copia.string()); },
       prueba::CarpetaPrueba::leer_todo(obra.original)},
      {"guardar_anotaciones", notas, false, [&e, id, nuevas] { return cuerpo_guardar_anotaciones(*e.estado, id, nuevas); },
       nuevas},
      {"leer_anotaciones", notas, false, [&e, id] { return cuerpo_leer_anotaciones(*e.estado, id); }, ""},
  };
}

// A file that another program holds a lease on (a file server's oplock for one of its clients, a sync client)
// where the user saves a copy of a document (`copiar_fichero`) or an export (`escribir_fichero`), or where a
// document's notes lie (read by `leer_anotaciones`, replaced by `guardar_anotaciones`), is told at once by that
// road as a file held by another program, naming it, never waited for until the system's lease-break time runs
// out (45 s as a rule) nor told as the system's error, and keeps its bytes; the holder is told to let go, and
// once it has, the same save or read works. A holder that keeps its lease is told alike. A write lease on each
// file; a read lease too (which forbids only opens for writing) where the road writes into the file itself.
TEST(Arriendos, AFileAnotherProgramHoldsIsToldAtOnceOnEveryRoadThatSavesOrReadsIt) {
  Entorno e;
  Obra obra;
  ASSERT_NO_FATAL_FAILURE(obra = obra_en_biblioteca(e, false));
  const std::string antes = R"([{"id":"antes"}])";
  const std::string nuevas = R"([{"id":"nueva"}])";
  std::vector<ViaDeFichero> vias = vias_de_fichero(e, obra, nuevas);
  vias.back().despues = antes;  // the notes read are those there
  for (const bool suelta : {true, false}) {
    // A system that takes a lease away within seconds lets the next road in.
    if (!suelta && LeaseHolder::break_time() < std::chrono::seconds(20)) continue;
    for (const ViaDeFichero& via : vias) {
      for (const auto tipo : {LeaseHolder::Kind::write, LeaseHolder::Kind::read}) {
        if (tipo == LeaseHolder::Kind::read && !via.escribe_en_el) continue;
        SCOPED_TRACE(fmt::format("{}, a {} lease, {}", via.nombre, tipo == LeaseHolder::Kind::write ? "write" : "read",
                                 suelta ? "a holder that lets go" : "one that keeps it"));
        std::ofstream(via.fichero, std::ios::binary | std::ios::trunc) << antes;
        {
          const auto retiene = suelta ? std::chrono::milliseconds(200) : std::chrono::milliseconds(120'000);
          auto titular = LeaseHolder::start(via.fichero, tipo, retiene);
          if (!titular && titular.error().unsupported) GTEST_SKIP() << titular.error().why;
          ASSERT_TRUE(titular.has_value()) << titular.error().why;
          const auto mientras = a_tiempo([&] { return respuesta_de(via.recorrer()); });
          ASSERT_TRUE(mientras.has_value()) << "the road waited for the lease's holder";
          EXPECT_EQ(*mientras, "en_uso_por_otro fichero " + via.fichero.string());
          if (suelta) {
            ASSERT_TRUE(titular->broken(std::chrono::seconds(10))) << "the road never told the holder";
          }
        }  // one that keeps its lease goes, so that the file may be read here
        EXPECT_EQ(prueba::CarpetaPrueba::leer_todo(via.fichero), antes) << "the file lost its bytes";
        if (!suelta) continue;
        const Resultado despues = via.recorrer();
        EXPECT_EQ(respuesta_de(despues), "ok");
        EXPECT_EQ(prueba::CarpetaPrueba::leer_todo(via.fichero), via.despues);
        if (std::string_view(via.nombre) == "leer_anotaciones" && despues) {
          EXPECT_EQ(despues->get<std::string>(), antes);
        }
      }
    }
  }
}

// What stands where a file of the user's goes and leads to no file is told by each road that saves or reads
// it as what it is, naming the file, never as an error of the system, and stays as it was: a named pipe that no
// program reads (a save that opened it would wait for a reader), symbolic links that lead to each other and a
// link to itself (the path goes round in a loop). Nothing waits: a road still running after 15 seconds fails
// the test, the pipe then read so that it ends.
TEST(Tuberias, WhatLeadsToNoFileWhereAFileOfTheUsersGoesIsToldAsWhatItIs) {
  Entorno e;
  Obra obra;
  ASSERT_NO_FATAL_FAILURE(obra = obra_en_biblioteca(e, false));
  struct Cosa {
    const char* nombre;
    fs::file_type tipo;
    std::function<void(const fs::path& fichero)> poner;
    Codigo codigo;
    std::string lugar;
  };
  const Cosa cosas[] = {
      {"a named pipe without a reader", fs::file_type::fifo,
       [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, codigo::no_es_fichero, ""},
      {"two links that lead to each other", fs::file_type::symlink,
       [](const fs::path& f) {
         const fs::path otro = fs::path(f) += ".otro";
         fs::create_symlink(otro.filename(), f);
         fs::create_symlink(f.filename(), otro);
       },
       codigo::enlace_simbolico, "fichero"},
      {"a link to itself", fs::file_type::symlink, [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       codigo::enlace_simbolico, "fichero"},
  };
  for (const ViaDeFichero& via : vias_de_fichero(e, obra, R"([{"id":"nueva"}])")) {
    for (const Cosa& cosa : cosas) {
      SCOPED_TRACE(fmt::format("{}, {}", via.nombre, cosa.nombre));
      ASSERT_NO_FATAL_FAILURE(cosa.poner(via.fichero));
      const auto respuesta = a_tiempo([&] { return respuesta_de(via.recorrer()); },
                                      cosa.tipo == fs::file_type::fifo ? via.fichero : fs::path());
      ASSERT_TRUE(respuesta.has_value()) << "the road waited";
      EXPECT_EQ(*respuesta, fmt::format("{} {} {}", cosa.codigo.texto(), cosa.lugar, via.fichero.string()));
      EXPECT_EQ(fs::symlink_status(via.fichero).type(), cosa.tipo) << "it was replaced";
      for (const fs::path& puesto : {via.fichero, fs::path(via.fichero) += ".otro"}) fs::remove(puesto);
    }
  }
}

// A document whose holder lets go when told and takes its lease back a moment later (0.5 s here; a file server
// granting its client the next oplock), asked for as the reader asks for it: once at once, told as held by
// another program, then again and again by itself, each time waiting for it, each ask no sooner than 2 seconds
// after the one before began. It opens the moment the holder lets go, by the first ask that waits, where every
// ask used to land while the lease was held again, 20 seconds long and more; and the holder cannot take the
// lease back while the reader has the document open from its file, so that a road that opens the file anew
// reads it too (a gzip-wrapped document is read from its image, and its file is the holder's again).
TEST(Arriendos, ADocumentWhoseHolderTakesItsLeaseBackOpensTheMomentItLetsGo) {
  const auto codigo_de = [](const auto& r) { return r ? std::string("ok") : std::string(r.error().codigo.texto()); };
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip-wrapped" : "plain");
    Entorno e;
    e.anadir(obra_corta(1), "Otra.tolm");
    Obra obra;
    ASSERT_NO_FATAL_FAILURE(obra = obra_en_biblioteca(e, gzip));
    const std::string& id = obra.id;
    auto titular = LeaseHolder::start(obra.ruta, LeaseHolder::Kind::write, std::chrono::milliseconds(200),
                                      std::chrono::milliseconds(500));
    if (!titular && titular.error().unsupported) GTEST_SKIP() << titular.error().why;
    ASSERT_TRUE(titular.has_value()) << titular.error().why;
    const auto primera = a_tiempo([&] { return codigo_de(cuerpo_abrir(*e.estado, id)); });
    ASSERT_TRUE(primera.has_value()) << "the reader waited for the lease's holder";
    EXPECT_EQ(*primera, "en_uso_por_otro");
    int preguntas = 0;
    std::string ultima;
    for (const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         ultima != "ok" && std::chrono::steady_clock::now() < fin;) {
      const auto inicio = std::chrono::steady_clock::now();
      ++preguntas;
      const auto respuesta = a_tiempo([&] { return codigo_de(cuerpo_abrir(*e.estado, id, true)); });
      ASSERT_TRUE(respuesta.has_value()) << "an ask waited past its bound";
      ultima = *respuesta;
      if (ultima == "ok") break;
      EXPECT_EQ(ultima, "en_uso_por_otro");
      std::this_thread::sleep_until(inicio + std::chrono::seconds(2));
    }
    ASSERT_EQ(ultima, "ok") << "never opened in " << preguntas << " asks over 20 seconds";
    EXPECT_EQ(preguntas, 1) << "opened only after the holder had let go";
    EXPECT_TRUE(titular->broken());
    // Past the moment the holder asks for its lease back.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(codigo_de(cuerpo_abrir(*e.estado, id)), "ok");
    EXPECT_EQ(codigo_de(cuerpo_validar(*e.estado, id)), gzip ? "en_uso_por_otro" : "ok");
  }
}

}  // namespace
}  // namespace nerith
