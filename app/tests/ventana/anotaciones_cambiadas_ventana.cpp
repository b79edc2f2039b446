// Annotations after their document's text changed, in the real program's window: a generated document kept
// where the user has it, its first unit given a text of the test's own, is imported into a temporary data
// directory (never the user's), and the program runs twice over it, each run in a child process of its own.
// In the first the driver (argv[2], a script run in the page) highlights one word and notes another. With the
// program closed, this program edits the unit's text in the file with bare SQL, keeping the file's size: one
// annotated word is replaced by another of its size and words before the other one change, so that it moves.
// In the second run the reader stops on the changed file's error page, whose "import again" button the driver
// clicks as a user does; in the document imported anew the moved word's mark must lie on that word, the
// replaced word's nowhere, and the annotations tab must say, in the window's language, that the replaced one
// is not found in this version of the text. The sidecar file must stay as the first run left it: nothing is
// saved for what was only drawn. TOLM_PRUEBA_LENGUA=en runs it in English. Built only with the tests.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "json_puente.h"
#include "nucleo/biblioteca.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/testing/database.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

prueba::Conductor conductor("anotaciones_cambiadas");

// What each language's run writes and changes: the unit's text before and after the edit (the same number of
// bytes), the word noted and the word highlighted, the one of them that the edit replaced (the other moves),
// and the window's words the driver uses and expects.
struct Textos {
  std::string antes, despues;
  std::string anotada, subrayada, perdida;
  std::string nota, boton_nota, boton_subrayar, guardar, importar_de_nuevo, no_encontrada;
};

Textos textos_de(const std::string& lengua) {
  // 𝔄 lies outside the Basic Multilingual Plane: code points and UTF-16 offsets part ways after it.
  if (lengua == "en") {
    return {"This is the 𝔄 book for the reader who reads slowly; the sea comes back every evening to the shore.",
            "This is a 𝔄 book for the reader who reads slowly; the tide comes back every evening to the shores.",
            "reader",
            "sea",
            "sea",
            "Read it again.",
            "Note",
            "Highlight",
            "Save",
            "Import it again",
            "Not found in this version of the text"};
  }
  // The 32 code units before «mar» begin inside 𝔄: a note's context never keeps half of it, which would make
  // a file the program refuses to save.
  return {"El lector al que va este libro lee 𝔄 despacio, muy despacio; ya el mar vuelve cada tarde a la costa.",
          "El editor al que va este libro lee 𝔄 muy despacio, muy despacio; ya el mar vuelve cada tarde a casa.",
          "lector",
          "mar",
          "lector",
          "Volver a leer.",
          "Nota",
          "Subrayar",
          "Guardar",
          "Volver a importar",
          "No se encuentra en esta versión del texto"};
}

// One run of the program over the data directory `raiz`, the reader opened on entry `id`, with the driver's
// request `pedido`.
int ejecutar(const fs::path& raiz, const std::string& lengua, const std::string& id, const json::Valor& pedido,
             const std::string& guion) {
  const std::string previo = prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(id)) + " + '/1');window.__anotaciones_cambiadas = " +
                             json::escribir(pedido) + ";";
  prueba::VentanaConducida ventana;
  conductor.tomar = [&](const json::Valor& registro) {
    return ventana.vista && prueba::pulsar_si_pide(ventana.vista, registro);
  };
  return prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, guion, 90, ventana);
}

// The code points of `texto` before byte `bytes` (UTF-8).
long long puntos_antes(const std::string& texto, std::size_t bytes) {
  long long n = 0;
  for (std::size_t i = 0; i < bytes && i < texto.size(); ++i) n += (static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80;
  return n;
}

// What is wrong with the sidecar (empty when nothing): it must hold the two annotations, each with the range
// of its words in the text before, in code points.
std::string revisar_sidecar(const fs::path& sidecar, const Textos& t) {
  const auto fichero = json::leer(prueba::leer_texto(sidecar));
  if (!fichero) return "not JSON";
  try {
    const auto& items = fichero->at("first").at("items");
    if (items.size() != 2) return "not two annotations";
    for (const auto& item : items) {
      std::string exacto;
      std::string uri;
      for (const auto& selector : item.at("target").at("selector")) {
        if (selector.value("type", "") == "TextQuoteSelector") exacto = selector.value("exact", "");
        if (selector.value("type", "") == "TolmAnchorSelector") uri = selector.value("value", "");
      }
      const std::size_t en = t.antes.find(exacto);
      if (exacto.empty() || en == std::string::npos) return "a quote not in the text: " + exacto;
      const long long desde = puntos_antes(t.antes, en);
      const std::string rango = "char=" + std::to_string(desde) + "," + std::to_string(desde + puntos_antes(exacto, exacto.size()));
      if (uri.find(rango) == std::string::npos) return "the range of «" + exacto + "» is not " + rango + ": " + uri;
    }
  } catch (const std::exception& e) {
    return e.what();  // a member missing or of another type
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "anotaciones_cambiadas");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path documento = base / "docs" / "Obra.tolm";
  const fs::path sidecar = base / "docs" / "Obra.tolma.json";
  fs::create_directories(documento.parent_path());
  fs::create_directories(raiz);
  const std::string lengua = prueba::lengua_pedida();
  const Textos t = textos_de(lengua);
  const auto terminar = [&](int resultado) {
    std::error_code ignorado;
    fs::remove_all(base, ignorado);
    return resultado;
  };
  if (t.antes.size() != t.despues.size()) {
    std::fprintf(stderr, "anotaciones_cambiadas: the edited text is not of the same size\n");
    return terminar(2);
  }

  // The document, its first unit holding the test's text, imported to stay where it is.
  tolm::docgen::Options opciones;
  opciones.units = 2;
  opciones.dims = 0;
  const auto poner_texto = [&](const std::string& texto) {
    std::string literal = "'";
    for (char c : texto) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return tolm::format::testing::run_sql(documento, "UPDATE units SET text = " + literal + "' WHERE ord = 1");
  };
  if (auto escrito = tolm::docgen::write_document(opciones, documento); !escrito) {
    std::fprintf(stderr, "anotaciones_cambiadas: %s\n", escrito.error().message().c_str());
    return terminar(2);
  }
  if (auto puesto = poner_texto(t.antes); !puesto) {
    std::fprintf(stderr, "anotaciones_cambiadas: %s\n", puesto.error().message().c_str());
    return terminar(2);
  }
  const auto id = prueba::importado_o_aviso(prueba::importar_en_su_sitio(raiz, documento), raiz, "el documento",
                                            "anotaciones_cambiadas");
  if (!id) return terminar(2);

  // First run: the highlight and the note.
  const json::Valor anotar{{"fase", "anotar"},
                           {"subrayar", t.subrayada},
                           {"anotar", t.anotada},
                           {"nota", t.nota},
                           {"botones", json::Valor{{"nota", t.boton_nota}, {"subrayar", t.boton_subrayar}, {"guardar", t.guardar}}}};
  int resultado = prueba::en_proceso_propio([&] { return ejecutar(raiz, lengua, *id, anotar, inicio->guion); });
  if (resultado != 0) return terminar(resultado);
  if (const std::string mal = revisar_sidecar(sidecar, t); !mal.empty()) {
    std::fprintf(stderr, "anotaciones_cambiadas: the sidecar is wrong (%s):\n%s\n", mal.c_str(),
                 prueba::leer_texto(sidecar).c_str());
    return terminar(1);
  }
  const std::string notas = prueba::leer_texto(sidecar);

  // The program is closed; the unit's text changes in the file, which keeps its size.
  const auto tamano = fs::file_size(documento);
  if (auto puesto = poner_texto(t.despues); !puesto) {
    std::fprintf(stderr, "anotaciones_cambiadas: %s\n", puesto.error().message().c_str());
    return terminar(2);
  }
  if (fs::file_size(documento) != tamano) {
    std::fprintf(stderr, "anotaciones_cambiadas: the edit changed the file's size\n");
    return terminar(2);
  }

  // Second run: imported again from the error page, the document shows each annotation on its words or nowhere.
  const json::Valor comprobar{{"fase", "comprobar"},
                              {"texto", t.despues},
                              {"movida", t.perdida == t.anotada ? t.subrayada : t.anotada},
                              {"perdida", t.perdida},
                              {"importar", t.importar_de_nuevo},
                              {"dicho", t.no_encontrada}};
  resultado = prueba::en_proceso_propio([&] { return ejecutar(raiz, lengua, *id, comprobar, inicio->guion); });
  if (resultado == 0 && prueba::leer_texto(sidecar) != notas) {
    std::fprintf(stderr, "anotaciones_cambiadas: the sidecar was written by drawing alone:\n%s\n",
                 prueba::leer_texto(sidecar).c_str());
    resultado = 1;
  }
  if (resultado == 0) {
    const Biblioteca b = leer_biblioteca(raiz);
    if (b.entradas.size() != 1 || b.entradas[0].id == *id) {
      std::fprintf(stderr, "anotaciones_cambiadas: the library does not name the edited file once, under a new id\n");
      resultado = 1;
    }
  }
  return terminar(resultado);
}
