/*
 * Holds the files served to the page against the page folder on disk, so the expected values are
 * computed from the files instead of being written down. Bytes, content types and script hashes go
 * through the lookup functions a caller would use; the last three tests also read the embedded
 * table directly, for its order, its shared streams and its total size. The folder must be the one
 * the table was generated from, or the comparisons fail.
 */
#include "ventana/activos.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ventana/activos_tabla.h"
#include "ventana/configuracion.h"

namespace fs = std::filesystem;
using namespace nerith;

namespace {

const fs::path carpeta_pagina = NERITH_PAGE_DIR;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, which then shows up as a mismatch.
std::string leer_archivo(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a script's source expression as a Content-Security-Policy writes it, quotes included. The
// 32 digest bytes become 44 base64 characters; EVP_EncodeBlock also writes a closing NUL but
// leaves it out of the count it returns, so `n` is 44.
std::string fuente_hash(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, d, sizeof d);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

}  // namespace

TEST(Activos, EveryPageFileIsServedWithItsExactBytes) {
  int archivos = 0;
  for (const auto& e : fs::recursive_directory_iterator(carpeta_pagina)) {
    if (!e.is_regular_file()) continue;
    // A file at assets/a.js under the folder is asked for as "/assets/a.js"; generic_string gives
    // forward slashes on every platform.
    const std::string ruta = "/" + fs::relative(e.path(), carpeta_pagina).generic_string();
    SCOPED_TRACE(ruta);
    const auto activo = servir_activo(ruta);
    ASSERT_TRUE(activo.has_value());
    EXPECT_EQ(activo->bytes, leer_archivo(e.path()));
    EXPECT_EQ(activo->tipo, tipo_de_activo(ruta));
    ++archivos;
  }
  // An empty folder would otherwise pass with nothing compared.
  EXPECT_GT(archivos, 0);
}

TEST(Activos, UnknownPathsAreNotFound) {
  // Near misses of a real path: no leading slash, a shortened extension, a trailing slash, and a
  // ".." that must not be resolved to the index.
  for (const char* ruta : {"", "/", "index.html", "/index.htm", "/index.html/", "/../index.html", "/zzz"}) {
    SCOPED_TRACE(ruta);
    EXPECT_FALSE(servir_activo(ruta).has_value());
  }
}

TEST(Activos, ContentTypeFollowsTheFileKind) {
  // Only the path is judged here, so these files need not exist. "/_headers" has no extension and
  // is still text, while another name without one falls back to octet-stream.
  const std::pair<const char*, const char*> casos[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-AP1GjfJR.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BMhpVsJ-.css", "text/css; charset=utf-8"},
      {"/icono.svg", "image/svg+xml"},
      {"/icono-192.png", "image/png"},
      {"/fuentes/mano.woff2", "font/woff2"},
      {"/csl/apa.csl", "application/xml"},
      {"/csl/locales-es-ES.xml", "application/xml"},
      {"/csl/LEEME.txt", "text/plain; charset=utf-8"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/_headers", "text/plain; charset=utf-8"},
      {"/sin-extension", "application/octet-stream"},
  };
  for (const auto& [ruta, tipo] : casos) {
    SCOPED_TRACE(ruta);
    EXPECT_EQ(tipo_de_activo(ruta), tipo);
  }
}

TEST(Activos, PolicyAllowsExactlyThePageScriptsByHash) {
  std::vector<std::string> esperadas;
  for (const auto& e : fs::recursive_directory_iterator(carpeta_pagina)) {
    if (e.is_regular_file() && e.path().extension() == ".js") esperadas.push_back(fuente_hash(leer_archivo(e.path())));
  }
  // Directory order is unspecified, and the comparison below goes element by element, so
  // hashes_de_scripts must itself answer in ascending order.
  std::sort(esperadas.begin(), esperadas.end());
  const auto hashes = hashes_de_scripts();
  ASSERT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), esperadas);

  const std::string politica = configuracion::politica_seguridad();
  std::string script_src = "script-src 'self' 'wasm-unsafe-eval'";
  for (const auto& h : esperadas) script_src += " " + h;
  // The semicolon closes the directive: one more source after the last hash would break the match.
  EXPECT_NE(politica.find(script_src + ";"), std::string::npos) << politica;
  EXPECT_NE(politica.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(politica.find("img-src 'self' tolm: http://tolm.localhost blob: data: https:;"), std::string::npos);
  // "wasm-" is five characters long, so the first "unsafe-eval'" must be the tail of the wasm
  // form; a plain one ahead of it would be found earlier.
  EXPECT_EQ(politica.find("unsafe-eval'"), politica.find("wasm-unsafe-eval'") + 5);  // only the wasm form
}

TEST(Activos, TheFontIsServedUnderBothPathsFromOneStream) {
  std::vector<std::string> rutas;
  for (const auto& e : fs::directory_iterator(carpeta_pagina / "assets")) {
    const std::string nombre = e.path().filename().string();
    if (nombre.starts_with("mano-") && nombre.ends_with(".woff2")) rutas.push_back("/assets/" + nombre);
  }
  ASSERT_EQ(rutas.size(), 1u);
  rutas.push_back("/fuentes/mano.woff2");
  const auto hashed = servir_activo(rutas[0]);
  const auto fijo = servir_activo(rutas[1]);
  ASSERT_TRUE(hashed && fijo);
  EXPECT_EQ(hashed->bytes, fijo->bytes);
  // "wOF2" is the signature that opens a WOFF2 file.
  EXPECT_EQ(hashed->bytes.substr(0, 4), "wOF2");
  EXPECT_EQ(hashed->tipo, "font/woff2");

  const std::span tabla(activos::tabla, activos::cantidad);
  const auto fila = [&](const std::string& ruta) {
    return std::find_if(tabla.begin(), tabla.end(), [&](const activos::Activo& a) { return a.ruta == ruta; });
  };
  // Addresses are compared, not contents: two equal copies of the font would fail here.
  EXPECT_EQ(fila(rutas[0])->comprimido.data(), fila(rutas[1])->comprimido.data());
}

TEST(Activos, TheTableIsSortedAndTheWindowIconIsOpaque) {
  const std::span tabla(activos::tabla, activos::cantidad);
  EXPECT_TRUE(std::is_sorted(tabla.begin(), tabla.end(),
                             [](const activos::Activo& a, const activos::Activo& b) { return a.ruta < b.ruta; }));
  ASSERT_EQ(activos::icono_ventana.size(), 32u * 32u * 4u);
  // Four bytes a pixel, the alpha last, hence the start at 3.
  for (std::size_t i = 3; i < activos::icono_ventana.size(); i += 4) ASSERT_EQ(activos::icono_ventana[i], 255) << i;
  std::set<std::uint32_t> colores;
  for (std::size_t i = 0; i < activos::icono_ventana.size(); i += 4) {
    colores.insert(activos::icono_ventana[i] << 16 | activos::icono_ventana[i + 1] << 8 | activos::icono_ventana[i + 2]);
  }
  EXPECT_GT(colores.size(), 4u);  // a picture, not a plain square
}

TEST(Activos, ThePageStaysUnderOneMegabyteCompressed) {
  std::size_t comprimido = 0;
  std::set<const unsigned char*> vistos;
  for (const auto& a : std::span(activos::tabla, activos::cantidad)) {
    // Rows that share a stream have the same address, so the font with two paths is counted once.
    if (vistos.insert(a.comprimido.data()).second) comprimido += a.comprimido.size();
  }
  EXPECT_LT(comprimido, 1000000u);
}
