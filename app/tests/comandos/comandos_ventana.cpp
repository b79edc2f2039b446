// The library, start-up, annotation and file commands through the real bridge: the program's own command
// table over a data directory in a temporary folder (XDG_DATA_HOME points there, never at the user's), with
// generated documents named on the command line, and the test page of tests/comandos/comandos_ventana/,
// which invokes each command as the page does, compares the exact JSON answers and reports through the
// window test hook. One more command, "prueba_fichero", lets the page look at files. Built only with the
// tests.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "comandos/registro.h"
#include "nucleo/ficheros.h"
#include "nucleo/medidas.h"
#include "nucleo/preparar.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/digest.h"
#include "tolm/format/text.h"
#include "ventana/configuracion.h"
#include "ventana/shell.h"

using namespace nerith;
namespace fs = std::filesystem;

namespace {

// Sets or clears the immutable flag of a folder: what keeps the superuser, whom permission bits do not
// stop, from making files in it. False when the file system or the process's capabilities refuse.
bool inmutable(const fs::path& carpeta, bool si) {
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int banderas = 0;
  bool hecho = ::ioctl(fd, FS_IOC_GETFLAGS, &banderas) == 0;
  if (hecho) {
    banderas = si ? (banderas | FS_IMMUTABLE_FL) : (banderas & ~FS_IMMUTABLE_FL);
    hecho = ::ioctl(fd, FS_IOC_SETFLAGS, &banderas) == 0;
  }
  ::close(fd);
  return hecho;
}

// Makes `carpeta` refuse new files; true when it does.
bool cerrar_carpeta(const fs::path& carpeta) {
  if (::geteuid() == 0) inmutable(carpeta, true);
  else ::chmod(carpeta.c_str(), 0555);
  return !carpeta_admite_ficheros(carpeta);
}

void abrir_carpeta(const fs::path& carpeta) {
  if (::geteuid() == 0) inmutable(carpeta, false);
  ::chmod(carpeta.c_str(), 0755);
}

std::string escribir_documento(std::uint64_t semilla, bool imagenes, const fs::path& ruta) {
  tolm::docgen::Options opciones;
  opciones.units = 3;
  opciones.dims = 0;
  opciones.seed = semilla;
  opciones.images = imagenes;
  auto escrito = tolm::docgen::write_document(opciones, ruta);
  return escrito ? std::string() : escrito.error().message();
}

// {"existe", "texto" (null when not UTF-8 or not a file), "sha256" (null when not read)} of a path.
json::Valor describir_fichero(const std::string& ruta) {
  struct stat info {};
  const bool existe = ::lstat(ruta.c_str(), &info) == 0;
  const FicheroLeido f = leer_fichero(ruta);
  const bool leido = f.lectura == LecturaFichero::leido;
  return {{"existe", existe},
          {"texto", leido && tolm::format::utf8_valid(f.bytes) ? json::Valor(f.bytes) : json::Valor()},
          {"sha256", leido ? json::Valor(tolm::format::sha256_hex(f.bytes)) : json::Valor()}};
}

}  // namespace

int main() {
  inicio_proceso();
  char plantilla[] = "/tmp/nerith-comandos-ventana-XXXXXX";
  if (!::mkdtemp(plantilla)) {
    std::perror("prueba: mkdtemp");
    return 1;
  }
  const fs::path base = plantilla;
  const fs::path docs = base / "docs", cerrada = base / "cerrada", fuera = base / "fuera";
  for (const auto& c : {docs, cerrada, fuera}) fs::create_directories(c);
  const fs::path obra = docs / "Obra final.tolm", segunda = docs / "segunda.tolm",
                 en_cerrada = cerrada / "guardada.tolm", tercera = base / "tercera.tolm", guion = base / "guion.json";

  // The environment the commands read, set before any thread starts.
  ::setenv("XDG_DATA_HOME", (base / "datos").c_str(), 1);
  ::setenv("TOLM_PRUEBAS", "", 1);
  ::setenv("TOLM_MEDIR", "1", 1);
  ::setenv("TOLM_MEDIR_CONSULTAS", "uno|dos||", 1);
  ::setenv("TOLM_GUION", guion.c_str(), 1);
  std::ofstream(guion) << R"([{"paso":"esperar","ms":1}])";

  std::string error;
  for (const auto& [semilla, imagenes, ruta] : {std::tuple{1u, true, obra}, std::tuple{2u, false, segunda},
                                                std::tuple{3u, false, en_cerrada}, std::tuple{4u, false, tercera}}) {
    if (error.empty()) error = escribir_documento(semilla, imagenes, ruta);
  }
  const bool cerrada_lista = error.empty() && cerrar_carpeta(cerrada);
  std::ifstream entrada(tercera, std::ios::binary);
  const std::string bytes_tercera((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());

  int salida = 1;
  if (!error.empty()) {
    std::fprintf(stderr, "prueba: no se pudo escribir un documento: %s\n", error.c_str());
  } else {
    const std::vector<std::string> argumentos = {"nerith-tolm", obra, obra, segunda, obra, "notas.txt"};
    salida = ejecutar_shell({
        .comandos = {},
        .recursos = [](const PeticionRecurso& p) { return servir_recurso(p, nullptr); },
        .preparar = [&](TablaComandos& comandos, ServidorRecursos&) -> std::expected<void, std::string> {
          auto raiz = directorio_datos(configuracion::identificador);
          if (!raiz) return std::unexpected(raiz.error());
          auto estado = preparar_estado(*raiz, [] { return std::optional<std::string>(); }, argumentos);
          if (!estado) return std::unexpected(estado.error());
          registrar_comandos(comandos, *estado);
          json::Valor datos = json::Valor::array();
          for (const unsigned char c : bytes_tercera) datos.push_back(c);
          json::Valor entorno = {{"raiz", raiz->string()},
                                 {"docs", docs.string()},
                                 {"fuera", fuera.string()},
                                 {"obra", obra.string()},
                                 {"segunda", segunda.string()},
                                 {"en_cerrada", en_cerrada.string()},
                                 {"cerrada", cerrada_lista},
                                 {"tercera", std::move(datos)},
                                 {"id_tercera", tolm::format::sha256_hex(bytes_tercera)}};
          comandos.registrar("prueba_entorno", [entorno]() -> Resultado { return entorno; });
          comandos.registrar(
              "prueba_fichero", [](const std::string& ruta) -> Resultado { return describir_fichero(ruta); },
              arg::Texto{"ruta"});
          return {};
        },
        .antes_de_cargar = {},
    });
  }
  abrir_carpeta(cerrada);
  std::error_code ignorado;
  fs::remove_all(base, ignorado);
  return salida;
}
