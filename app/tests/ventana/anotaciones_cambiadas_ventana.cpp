// Annotations after their document's text changed, in the real program's window: a generated document kept
// where the user has it, its first unit given a text of the test's own, is imported into a temporary data
// directory (never the user's), and the program runs twice over it, each run in a child process of its own. In
// the first the driver (argv[2], a script run in the page) highlights one word and notes another. With the
// program closed, this program edits the unit's text in the file with bare SQL, keeping the file's size: one
// annotated word is replaced by another of its size and words before the other one change, so that it moves.
// In the second run the reader stops on the changed file's error page, whose "import again" button the driver
// clicks as a user does; in the document imported anew the moved word's mark must lie on that word, the
// replaced word's nowhere, and the annotations tab must say, in the window's language, that the replaced one
// is not found in this version of the text, as must the notes' Markdown export, saved through the native
// dialog from that tab. The sidecar file must stay as the first run left it: nothing is saved for what was
// only drawn. A second document goes the same road with the opening sentence of the Debian Reference, which
// names «Debian» twice: a note on the second, and as many characters put before the sentence as lie between
// the two, so that the first now lies at the note's old range; the note must be drawn on the second, the words
// it was made on. TOLM_PRUEBA_LENGUA=en runs it in English. Built only with the tests.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "contestar_dialogos.h"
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
// bytes where `mismo_tamano`), the word noted (its `vez`th occurrence, from 1) and the word highlighted (none
// when empty), the one of them that the edit replaced (the other moves; none when empty), and the window's
// words the driver uses and expects.
struct Textos {
  std::string antes, despues;
  std::string anotada, subrayada, perdida;
  std::string nota, boton_nota, boton_subrayar, guardar, importar_de_nuevo, no_encontrada, exportar_markdown;
  int vez = 1;
  bool mismo_tamano = true;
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
            "Not found in this version of the text",
            "Export the notes (.md)"};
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
          "No se encuentra en esta versión del texto",
          "Exportar las notas (.md)"};
}

// The Debian case: the note on the second «Debian» of the manual's opening sentence, and a sentence as long as
// the distance between the two put before it (96 code points in Spanish, 106 in English).
Textos textos_debian(const std::string& lengua) {
  Textos t = textos_de(lengua);
  if (lengua == "en") {
    t.antes = "The Debian Reference (version 2.100) (2023-02-04 11:59:01 UTC) is intended to provide a broad overview "
              "of the Debian system administration as a post-installation user’s guide.";
    t.despues = "This guide was first published in 2008 and it has been brought up to date with each stable release "
                "since. " + t.antes;
  } else {
    t.antes = "La Guía de referencia de Debian (version 2.100) (2023-02-04 11:59:01 UTC) pretende aportar una visión "
              "amplia del sistema Debian y servir de guía al usuario después de la instalación.";
    t.despues = "Esta guía se editó por primera vez en 2008 y se ha puesto al día en cada nueva versión estable. " + t.antes;
  }
  t.anotada = "Debian";
  t.vez = 2;
  t.subrayada.clear();
  t.perdida.clear();
  t.mismo_tamano = false;
  return t;
}

fs::path g_markdown;  // where the save dialog puts the notes' Markdown export

// The shell's save dialog, which chooses `g_markdown`.
gboolean contestar_dialogos(gpointer) {
  prueba::contestar_dialogos([](GtkFileChooser*) -> std::optional<std::string> { return g_markdown.string(); });
  return G_SOURCE_CONTINUE;
}

// One run of the program over the data directory `raiz`, the reader opened on entry `id`, with the driver's
// request `pedido`. The driver's request {"leer_markdown": true} is answered {"markdown": the text saved at
// `markdown`, or null while there is none}.
int ejecutar(const fs::path& raiz, const std::string& lengua, const std::string& id, const json::Valor& pedido,
             const std::string& guion, const fs::path& markdown) {
  const std::string previo = prueba::preferir_lengua(lengua) + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(id)) + " + '/1');window.__anotaciones_cambiadas = " +
                             json::escribir(pedido) + ";";
  prueba::VentanaConducida ventana;
  conductor.tomar = [&](const json::Valor& registro) {
    if (ventana.vista && registro.contains("leer_markdown")) {
      std::error_code error;
      const bool hay = fs::is_regular_file(markdown, error);
      prueba::contestar(ventana.vista, json::Valor{{"markdown", hay ? json::Valor(prueba::leer_texto(markdown)) : json::Valor()}});
      return true;
    }
    return ventana.vista && prueba::pulsar_si_pide(ventana.vista, registro);
  };
  g_markdown = markdown;
  g_timeout_add(200, contestar_dialogos, nullptr);
  return prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, guion, 90, ventana);
}

// The code points of `texto` before byte `bytes` (UTF-8).
long long puntos_antes(const std::string& texto, std::size_t bytes) {
  long long n = 0;
  for (std::size_t i = 0; i < bytes && i < texto.size(); ++i) n += (static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80;
  return n;
}

// The byte where the `vez`th occurrence (from 1) of `palabra` starts in `texto`, or npos.
std::size_t buscar_vez(const std::string& texto, const std::string& palabra, int vez) {
  std::size_t en = texto.find(palabra);
  for (int k = 1; k < vez && en != std::string::npos; ++k) en = texto.find(palabra, en + 1);
  return en;
}

// What is wrong with the sidecar (empty when nothing): it must hold the annotations, each with the range of
// its words in the text before, in code points.
std::string revisar_sidecar(const fs::path& sidecar, const Textos& t) {
  const auto fichero = json::leer(prueba::leer_texto(sidecar));
  if (!fichero) return "not JSON";
  try {
    const auto& items = fichero->at("first").at("items");
    if (items.size() != (t.subrayada.empty() ? 1U : 2U)) return "not one annotation for each word";
    for (const auto& item : items) {
      std::string exacto;
      std::string uri;
      for (const auto& selector : item.at("target").at("selector")) {
        if (selector.value("type", "") == "TextQuoteSelector") exacto = selector.value("exact", "");
        if (selector.value("type", "") == "TolmAnchorSelector") uri = selector.value("value", "");
      }
      const std::size_t en = buscar_vez(t.antes, exacto, exacto == t.anotada ? t.vez : 1);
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

// One document's road: made and imported, annotated in a first run, its unit's text edited with the program
// closed, checked in a second run. `base` is a folder of its own.
int recorrer(const Textos& t, const fs::path& base, const std::string& lengua, const std::string& guion) {
  const fs::path raiz = base / "datos";
  const fs::path documento = base / "docs" / "Obra.tolm";
  const fs::path sidecar = base / "docs" / "Obra.tolma.json";
  fs::create_directories(documento.parent_path());
  fs::create_directories(raiz);
  if (t.mismo_tamano && t.antes.size() != t.despues.size()) {
    std::fprintf(stderr, "anotaciones_cambiadas: the edited text is not of the same size\n");
    return 2;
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
    return 2;
  }
  if (auto puesto = poner_texto(t.antes); !puesto) {
    std::fprintf(stderr, "anotaciones_cambiadas: %s\n", puesto.error().message().c_str());
    return 2;
  }
  const auto id = prueba::importado_o_aviso(prueba::importar_en_su_sitio(raiz, documento), raiz, "el documento",
                                            "anotaciones_cambiadas");
  if (!id) return 2;

  // First run: the note, and the highlight when there is one.
  const json::Valor anotar{{"fase", "anotar"},
                           {"subrayar", t.subrayada},
                           {"anotar", t.anotada},
                           {"vez", t.vez},
                           {"nota", t.nota},
                           {"botones", json::Valor{{"nota", t.boton_nota}, {"subrayar", t.boton_subrayar}, {"guardar", t.guardar}}}};
  const fs::path markdown = base / "notas.md";
  int resultado = prueba::en_proceso_propio([&] { return ejecutar(raiz, lengua, *id, anotar, guion, markdown); });
  if (resultado != 0) return resultado;
  if (const std::string mal = revisar_sidecar(sidecar, t); !mal.empty()) {
    std::fprintf(stderr, "anotaciones_cambiadas: the sidecar is wrong (%s):\n%s\n", mal.c_str(),
                 prueba::leer_texto(sidecar).c_str());
    return 1;
  }
  const std::string notas = prueba::leer_texto(sidecar);

  // The program is closed; the unit's text changes in the file, which keeps its size where asked to.
  const auto tamano = fs::file_size(documento);
  if (auto puesto = poner_texto(t.despues); !puesto) {
    std::fprintf(stderr, "anotaciones_cambiadas: %s\n", puesto.error().message().c_str());
    return 2;
  }
  if (t.mismo_tamano && fs::file_size(documento) != tamano) {
    std::fprintf(stderr, "anotaciones_cambiadas: the edit changed the file's size\n");
    return 2;
  }

  // Second run: imported again from the error page, the document shows each annotation on its words or nowhere.
  // The words that stay are expected at their occurrence in the new text: the edit put nothing like them before.
  const std::string movida = t.perdida == t.anotada ? t.subrayada : t.anotada;
  const json::Valor comprobar{{"fase", "comprobar"},
                              {"texto", t.despues},
                              {"movida", movida},
                              {"vez", movida == t.anotada ? t.vez : 1},
                              {"perdida", t.perdida},
                              {"importar", t.importar_de_nuevo},
                              {"dicho", t.no_encontrada},
                              {"exportar", t.exportar_markdown}};
  resultado = prueba::en_proceso_propio([&] { return ejecutar(raiz, lengua, *id, comprobar, guion, markdown); });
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
  return resultado;
}

}  // namespace

int main(int argc, char** argv) {
  const auto inicio = prueba::empezar_con_driver(argc, argv, "anotaciones_cambiadas");
  if (!inicio) return 2;
  const std::string lengua = prueba::lengua_pedida();
  // What is put before the sentence is as long as the way from one «Debian» to the other: the first then lies at
  // the note's range.
  const Textos debian = textos_debian(lengua);
  const std::size_t primera = buscar_vez(debian.antes, debian.anotada, 1);
  const std::size_t segunda = buscar_vez(debian.antes, debian.anotada, 2);
  const std::size_t puesto = debian.despues.size() - debian.antes.size();
  int resultado = 0;
  if (segunda == std::string::npos ||
      puntos_antes(debian.despues, puesto) != puntos_antes(debian.antes, segunda) - puntos_antes(debian.antes, primera)) {
    std::fprintf(stderr, "anotaciones_cambiadas: what is put before is not as long as the way between the two «Debian»\n");
    resultado = 2;
  }
  if (resultado == 0) resultado = recorrer(textos_de(lengua), inicio->base / "cambiada", lengua, inicio->guion);
  if (resultado == 0) resultado = recorrer(debian, inicio->base / "debian", lengua, inicio->guion);
  std::error_code ignorado;
  fs::remove_all(inicio->base, ignorado);
  return resultado;
}
