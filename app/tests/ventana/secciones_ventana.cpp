// A note and a selection cited on a page of the real manual that holds several sections, in the real program's
// window: a copy of the Spanish Debian Reference (TOLM_PRUEBA_DOCUMENTO; when it names no file the test is
// skipped, status 77) is imported to stay where it is, in a temporary folder (never the user's), and the reader
// opens at its unit 138, which holds the end of § 5.5.1 (the section its own anchor names), § 5.5.2 and the
// start of § 5.6. The driver (argv[2], run in the page after the drivers' shared helpers, argv[1]) notes «NAT»
// (§ 5.6), cites and highlights «WAN» (§ 5.5.2) and cites the page with "c", with the user's clicks through the
// window system and the desktop clipboard read back with xclip ({"portapapeles": "leer"}). The program then
// checks, against the document's own passages, that the sidecar's note and highlight each carry the citation
// and the URI of their own section, with a range of the unit's text that holds their words, that the copied
// citation of the selection names § 5.5.2 and that of the page § 5.5.1. Built only with the tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "json_puente.h"
#include "pulsar.h"
#include "tolm/format/anchor.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/unit.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;
namespace tf = tolm::format;

namespace {

constexpr int kPosicion = 138;
constexpr std::string_view kNota = "traducción de direcciones";

// Each word the driver annotates, with the section whose words it is.
struct Caso {
  std::string palabra;
  std::string seccion;
  std::string tipo;
};
const Caso kCasos[] = {
    {"NAT", "5.6. Infraestructura Netfilter", "nota"},
    {"WAN", "5.5.2. Optimización TCP en redes WAN", "subrayado"},
};
constexpr std::string_view kPrimera = "5.5.1. Encontrando la MTU óptima";

prueba::VentanaConducida ventana_;

// The standard output of a fixed command line (no outside text reaches it).
std::string salida_de(const char* orden) {
  std::string texto;
  if (FILE* f = ::popen(orden, "r")) {
    char trozo[4096];
    for (std::size_t n; (n = std::fread(trozo, 1, sizeof trozo, f)) > 0;) texto.append(trozo, n);
    ::pclose(f);
  }
  return texto;
}

// The clipboard is read in another thread: the program that owns it must keep answering xclip meanwhile.
bool atender(const json::Valor& registro) {
  if (prueba::pulsar_si_pide(ventana_.vista, registro)) return true;
  if (!registro.contains("portapapeles")) return false;
  std::thread([] {
    json::Valor r{{"UTF8_STRING", salida_de("timeout 5 xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null")}};
    prueba::en_principal([r] { prueba::contestar(ventana_.vista, r); });
  }).detach();
  return true;
}

// The unit at the reader's position and its passages, as the document holds them.
struct Pagina {
  tf::Unit unidad;
  std::vector<tf::Fragment> pasajes;
};

std::optional<Pagina> leer_pagina(const fs::path& documento) {
  auto lector = tf::open_path(documento);
  if (!lector) return std::nullopt;
  auto unidad = tf::read_unit_at(*lector, kPosicion);
  if (!unidad || !*unidad) return std::nullopt;
  auto pasajes = tf::read_unit_fragments(*lector, (*unidad)->id);
  if (!pasajes) return std::nullopt;
  return Pagina{std::move(**unidad), std::move(*pasajes)};
}

// The passage whose range in the unit's text holds code point `punto`, or none.
const tf::Fragment* pasaje_en(const Pagina& p, long punto) {
  for (const auto& f : p.pasajes) {
    const auto& chars = tf::json_member(f.anchor, "chars");
    if (chars.is_array() && chars.size() == 2 && chars[0].is_number_integer() && chars[1].is_number_integer() &&
        chars[0].get<long>() <= punto && punto < chars[1].get<long>()) {
      return &f;
    }
  }
  return nullptr;
}

// What is wrong with the sidecar's annotation `a` for `caso`, or empty.
std::string mal_anotada(const json::Valor& a, const Caso& caso, const Pagina& p) {
  const auto& selectores = a.at("target").at("selector");
  const std::string uri = selectores.at(0).value("value", "");
  const std::string exacto = selectores.at(1).value("exact", "");
  const std::string cita = a.value("tolm:citation", "");
  const std::string tipo = a.value("motivation", "") == "commenting" ? "nota" : "subrayado";
  std::smatch m;
  if (exacto != caso.palabra || tipo != caso.tipo) return fmt::format("a {} on «{}»", tipo, exacto);
  if (!std::regex_search(uri, m, std::regex("[#&]char=([0-9]+),([0-9]+)$"))) return "no range at the end of " + uri;
  const long desde = std::stol(m[1]);
  if (prueba::tramo(p.unidad.text, desde, std::stol(m[2])) != caso.palabra) return m[0].str() + " does not hold the word in the unit's text";
  const tf::Fragment* f = pasaje_en(p, desde);
  if (!f) return "no passage of the document holds " + m[0].str();
  const auto& ruta = tf::json_member(f->anchor, "path");
  if (!ruta.is_array() || ruta.empty() || ruta.back() != caso.seccion) return "the document places the word elsewhere";
  std::string s = "s=";
  for (std::size_t i = 0; i < ruta.size(); ++i) s += (i ? "/" : "") + tf::percent_encode(ruta[i].get<std::string>());
  const std::string para = fmt::format("para={}", tf::json_member(f->anchor, "paragraph").dump());
  if (uri.find("#" + s + "&" + para + "&") == std::string::npos) return "the URI " + uri + " does not name § " + caso.seccion;
  if (cita.find("§ " + caso.seccion + ", párr. ") == std::string::npos) return "the citation «" + cita + "» does not name its section";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const char* pedido_doc = std::getenv("TOLM_PRUEBA_DOCUMENTO");
  const fs::path manual = pedido_doc ? pedido_doc : "";
  if (manual.empty() || !fs::is_regular_file(manual)) {
    std::printf("secciones: SKIPPED: no document at %s\n", manual.c_str());
    return 77;
  }
  const auto inicio = prueba::empezar_con_driver(argc, argv, "secciones");
  if (!inicio) return 2;
  const fs::path& base = inicio->base;
  const fs::path raiz = base / "datos";
  const fs::path documento = base / "docs" / "manual.tolm";
  const fs::path sidecar = base / "docs" / "manual.tolma.json";
  fs::create_directories(base / "docs");
  fs::create_directories(raiz);
  std::error_code error;
  fs::copy_file(manual, documento, error);
  const auto id = error ? std::expected<std::string, std::string>(std::unexpected(error.message()))
                        : prueba::importar_en_su_sitio(raiz, documento);
  const auto pagina = id ? leer_pagina(documento) : std::nullopt;
  if (!id || !pagina) {
    std::fprintf(stderr, "secciones: the manual could not be imported or read: %s\n", id ? "no unit 138" : id.error().c_str());
    fs::remove_all(base, error);
    return 2;
  }

  prueba::Conductor conductor("secciones");
  conductor.tomar = atender;
  json::Valor final;
  conductor.al_final = [&](const json::Valor& r) { final = r; };
  const json::Valor pedido{{"nota", std::string(kNota)}, {"palabras", json::Valor::array({kCasos[0].palabra, kCasos[1].palabra})}};
  const std::string previo = prueba::preferir_lengua("es") + "history.replaceState(null, '', '#/leer/' + " +
                             json::escribir(json::Valor(*id)) + " + '/" + std::to_string(kPosicion) +
                             "');window.__secciones = " + json::escribir(pedido) + ";";
  int resultado = prueba::ejecutar_con_conductor(conductor, prueba::preparar_programa(raiz), previo, inicio->guion, 110, ventana_);

  if (resultado == 0) {
    std::string por_que;
    try {
      const auto fichero = json::leer(prueba::leer_texto(sidecar));
      const auto& items = fichero.value().at("first").at("items");
      if (items.size() != std::size(kCasos)) por_que = fmt::format("{} annotations", items.size());
      for (std::size_t i = 0; i < std::size(kCasos) && por_que.empty(); ++i) {
        if (auto mal = mal_anotada(items.at(i), kCasos[i], *pagina); !mal.empty()) por_que = kCasos[i].palabra + ": " + mal;
      }
      const std::string seleccion = final.value("seleccion", "");
      const std::string citada = "«" + kCasos[1].palabra + "» (";
      if (por_que.empty() && (!seleccion.starts_with(citada) || seleccion.find("§ " + kCasos[1].seccion) == std::string::npos)) {
        por_que = "the selection was copied as «" + seleccion + "»";
      }
      const std::string pagina_citada = final.value("pagina", "");
      if (por_que.empty() && pagina_citada.find("§ " + std::string(kPrimera)) == std::string::npos) {
        por_que = "the page was copied as «" + pagina_citada + "»";
      }
    } catch (const std::exception& e) {
      por_que = std::string("a member is missing: ") + e.what();
    }
    if (por_que.empty()) {
      std::printf("secciones: the note and the highlight name their own sections; the page its first\n");
    } else {
      std::fprintf(stderr, "secciones: %s; sidecar:\n%s\n", por_que.c_str(), prueba::leer_texto(sidecar).c_str());
      resultado = 1;
    }
  }
  fs::remove_all(base, error);
  return resultado;
}
