// Recordings in the most common formats play in the real program's window: an AAC recording or an H.264
// video, each in an MP4 file, made at test time with GStreamer's own tools (gst-launch-1.0 with avenc_aac or
// x264enc), stored in a generated timed document imported as a stored copy into a temporary data directory
// (never the user's). The real page opens it, waits for the length the media back end decodes, plays it with
// a click of the user's and sees its time advance. No sound device is needed: the back end falls back to a
// sink that plays in silence. Environment: TOLM_PRUEBA_FORMATO, "aac" or "h264". Built only with the tests.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "json_puente.h"
#include "pulsar.h"
#include "tolm/docgen/docgen.h"
#include "ventana/ventana.h"
#include "ventana_prueba.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

constexpr int kUnidades = 3;
constexpr int kSegundosPorUnidad = 2;
constexpr int kSegundos = kUnidades * kSegundosPorUnidad;

struct Formato {
  std::string_view nombre;
  std::string_view mime;
  // The pipeline that writes the recording to the file named last, as gst-launch-1.0 arguments.
  std::vector<std::string> tuberia;
};

// A tone of kSegundos in AAC, or kSegundos of the test picture in H.264, each in an MP4 file.
std::optional<Formato> formato(std::string_view nombre) {
  if (nombre == "aac") {
    return Formato{"aac", "audio/mp4",
                   {"audiotestsrc", fmt::format("num-buffers={}", kSegundos * 10), "samplesperbuffer=4410", "!",
                    "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux", "!",
                    "filesink"}};
  }
  if (nombre == "h264") {
    return Formato{"h264", "video/mp4",
                   {"videotestsrc", fmt::format("num-buffers={}", kSegundos * 15), "!",
                    "video/x-raw,width=320,height=240,framerate=15/1", "!", "x264enc", "!",
                    "video/x-h264,profile=main", "!", "mp4mux", "!", "filesink"}};
  }
  return std::nullopt;
}

// Runs gst-launch-1.0 with `f`'s pipeline into `ruta` (no shell: the arguments go as they are) and answers
// the file's bytes, or an error text.
std::expected<tolm::format::Bytes, std::string> grabar(const Formato& f, const fs::path& ruta) {
  std::vector<std::string> argumentos{"gst-launch-1.0", "-q"};
  argumentos.insert(argumentos.end(), f.tuberia.begin(), f.tuberia.end());
  argumentos.push_back("location=" + ruta.string());
  std::vector<char*> argv;
  for (auto& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* errores = nullptr;
  gint estado = 0;
  GError* error = nullptr;
  const auto banderas = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL);
  const bool lanzado =
      g_spawn_sync(nullptr, argv.data(), nullptr, banderas, nullptr, nullptr, nullptr, &errores, &estado, &error);
  std::string fallo;
  if (!lanzado) {
    fallo = fmt::format("gst-launch-1.0 no arrancó: {}", error ? error->message : "?");
  } else if (!g_spawn_check_wait_status(estado, nullptr)) {
    fallo = fmt::format("gst-launch-1.0 falló: {}", errores ? errores : "");
  }
  g_clear_error(&error);
  g_free(errores);
  if (!fallo.empty()) return std::unexpected(fallo);
  std::ifstream entrada(ruta, std::ios::binary);
  tolm::format::Bytes bytes{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
  if (bytes.empty()) return std::unexpected("gst-launch-1.0 no escribió nada en " + ruta.string());
  return bytes;
}

}  // namespace

int main() {
  const char* pedido_formato = std::getenv("TOLM_PRUEBA_FORMATO");
  const auto f = formato(pedido_formato ? pedido_formato : "");
  if (!f) {
    std::fprintf(stderr, "formatos: TOLM_PRUEBA_FORMATO debe ser aac o h264\n");
    return 2;
  }
  const fs::path raiz = fs::temp_directory_path() / fmt::format("nerith-formatos-ventana-{}-{}", f->nombre, ::getpid());
  const fs::path grabacion = raiz.string() + ".mp4";
  auto bytes = grabar(*f, grabacion);
  std::error_code ignorado;
  fs::remove(grabacion, ignorado);
  if (!bytes) {
    std::fprintf(stderr, "formatos: %s\n", bytes.error().c_str());
    return 1;
  }

  tolm::docgen::Options opciones;
  opciones.units = kUnidades;
  opciones.seconds_per_unit = kSegundosPorUnidad;
  opciones.timed = true;
  opciones.recording = tolm::docgen::Recording{.bytes = std::move(*bytes), .mime = std::string(f->mime)};
  opciones.dims = 0;
  opciones.images = false;
  opciones.figure_every = 0;
  opciones.fragments_per_unit = 1;
  const auto id =
      prueba::importado_o_aviso(prueba::importar_generado(raiz, opciones), raiz, "la grabación", "formatos");
  if (!id) return 1;

  const json::Valor pedido{
      {"id", *id}, {"unidades", kUnidades}, {"duracion", kSegundos}, {"formato", std::string(f->nombre)}};
  return prueba::ejecutar_pedido(raiz, "medio", pedido, {},
                                 [](const Ventana& v) { prueba::atender_pulsar(v.contenido, v.vista); });
}
