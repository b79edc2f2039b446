// No road that reads a document ever waits for a named pipe's writer: a pipe made where the document's journal
// goes while it is open (SQLite opens that place to see whether a write was cut short, at the start of every
// read), or put in the document's own place at any instant another program may choose (between each look at
// the file and the next opening of it), is refused at once with the code of what it is. Each test keeps a
// watchdog, which comes as the pipe's writer should a road wait after all: the test then fails rather than hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comandos/anotaciones.h"
#include "comandos/apoyo.h"
#include "comandos/busqueda.h"
#include "comandos/citas.h"
#include "comandos/lectura.h"
#include "nucleo/diario.h"
#include "nucleo/importar.h"
#include "nucleo/para_buscar.h"
#include "nucleo/recursos.h"
#include "tolm/format/reader.h"
#include "tolm/format/testing/layer_open.h"
#include "tolm/format/testing/pipe_watchdog.h"
#include "tolm/format/unit.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::Entorno;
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

// Where a pipe is put in the document's place: at the program's look at the entry's file, or as SQLite's file
// layer opens the file for the n-th time on the road (its own connection, the file read as bytes to find its
// wrapping, inflate it, hash it or copy it).
struct Cambiazo {
  static inline fs::path ruta;      // the document's path
  static inline std::string nombre;  // its full name, as the layer opens it
  static inline int en_apertura = 0;  // 0: at the look
  static inline std::atomic<int> aperturas{0};
  static inline std::atomic<bool> hecho{false};

  static void poner_tuberia() {
    if (hecho.exchange(true)) return;
    const fs::path tubo = fs::path(ruta) += ".tubo";
    EXPECT_EQ(::mkfifo(tubo.c_str(), 0600), 0);
    fs::rename(tubo, ruta);
  }
  static void al_pasar(std::string_view paso) {
    if (en_apertura == 0 && paso == "entrada.mirada") poner_tuberia();
  }
  static void al_abrir(std::string_view abierto) {
    if (en_apertura > 0 && abierto == nombre && ++aperturas == en_apertura) poner_tuberia();
  }
};

TEST(Tuberias, APipePutInTheDocumentsPlaceAtEachLookAndOpenOfARoadIsRefusedAtOnce) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip-wrapped" : "plain");
    Entorno e;
    const std::string ext = gzip ? ".tolm.gz" : ".tolm";
    e.anadir(obra_corta(1), "Otra.tolm");
    const fs::path ruta = e.raiz() / ("Obra" + ext);
    const fs::path original = e.raiz() / "original";
    const fs::path plano = e.generar(obra_corta(2), "plano.tolm");
    if (gzip) {
      ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + original.string() + "'").c_str()), 0);
    } else {
      fs::copy_file(plano, original);
    }
    fs::copy_file(original, ruta);
    const ResultadoImportacion importada = importar_documento(*e.estado, ruta, "Obra", false);
    ASSERT_TRUE(importada.ok && importada.entrada) << importada.error.value_or("");
    const std::string id = importada.entrada->id;
    std::string clave;
    {
      auto lector = tolm::format::open_path(ruta);
      ASSERT_TRUE(lector.has_value());
      auto unidad = tolm::format::read_unit_at(*lector, 1);
      ASSERT_TRUE(unidad && *unidad && (*unidad)->image);
      clave = (*unidad)->image->substr(5);  // after "blob:"
    }
    Cambiazo::ruta = ruta;
    Cambiazo::nombre = fs::canonical(ruta).string();

    // What each road answers: "ok", or the code of its refusal.
    const auto codigo_de = [](const auto& r) { return r ? std::string("ok") : std::string(r.error().codigo.texto()); };
    const fs::path copia = e.raiz() / "copia.tolm";
    struct Camino {
      const char* nombre;
      std::function<std::string()> recorrer;
    };
    const std::vector<Camino> caminos{
        {"abrir", [&] { return codigo_de(cuerpo_abrir(*e.estado, id)); }},
        {"unidades", [&] { return codigo_de(cuerpo_unidades(*e.estado, id, 1, 2)); }},
        {"recurso",
         [&] {
           const auto r = leer_recurso(*e.estado, id, clave, [](std::uint64_t) { return std::nullopt; });
           return std::string(r ? "ok" : "no servido");
         }},
        {"buscar en el documento",
         [&] {
           const std::string aviso = aviso_en(buscar_en(e, id), id);
           return aviso.empty() ? std::string("ok") : aviso;
         }},
        {"buscar en la biblioteca",
         [&] {
           const std::string aviso = aviso_en(buscar_en(e, "biblioteca"), id);
           return aviso.empty() ? std::string("ok") : aviso;
         }},
        {"validar", [&] { return codigo_de(cuerpo_validar(*e.estado, id)); }},
        {"citar", [&] { return codigo_de(cuerpo_referencia(*e.estado, id, "bibtex")); }},
        {"copiar", [&] { return codigo_de(cuerpo_copiar_fichero(*e.estado, id, copia.string())); }},
        {"importar",
         [&] {
           const ResultadoImportacion r = importar_documento(*e.estado, ruta, "Obra", false);
           return r.ok ? std::string(r.repetido ? "ok" : "nueva") : r.codigo.value_or("(sin código)");
         }},
    };
    for (const Camino& camino : caminos) {
      // At the look, then at each opening, until the road opens the file fewer times.
      for (int en = 0;; ++en) {
        SCOPED_TRACE(std::string(camino.nombre) + (en == 0 ? ", at the look" : ", at opening " + std::to_string(en)));
        // Read from scratch: its own bytes in place, nothing of it open or kept.
        fs::remove(ruta);
        fs::copy_file(original, ruta);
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
            const tolm::format::testing::BeforeLayerOpen antes(&Cambiazo::al_abrir);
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
          EXPECT_EQ(respuesta, "no_es_fichero");
        }
      }
    }
  }
}

}  // namespace
}  // namespace nerith
