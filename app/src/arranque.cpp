#include "arranque.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comandos/biblioteca.h"
#include "comandos/registro.h"
#include "ia/clave.h"
#include "nucleo/inflados.h"
#include "nucleo/medidas.h"
#include "nucleo/preparar.h"
#include "nucleo/recursos.h"
#include "ventana/configuracion.h"
#include "ventana/esquema_tolm.h"
#include "ventana/shell.h"

namespace nerith {
namespace {

}  // namespace

ServidorRecursos servidor_recursos(std::shared_ptr<Estado> estado) {
  return [estado = std::move(estado)](const PeticionRecurso& peticion) {
    return servir_recurso(peticion, [&](std::string_view entrada, std::string_view clave, const ElegirTramo& elegir) {
      return leer_recurso(*estado, entrada, clave, elegir).transform([](RecursoLeido r) {
        return Recurso{std::move(r.tipo), r.total, std::move(r.bytes), std::move(r.resto)};
      });
    });
  };
}

std::expected<std::shared_ptr<Estado>, std::string> preparar_programa(const std::filesystem::path& raiz,
                                                                     std::span<const std::string> argumentos,
                                                                     TablaComandos& comandos,
                                                                     ServidorRecursos& recursos) {
  auto estado = preparar_estado(raiz, {}, argumentos);
  if (!estado) return estado;
  (*estado)->clave_por_leer.poner(true);
  registrar_comandos(comandos, *estado);
  recursos = servidor_recursos(*estado);
  return estado;
}

void al_mostrar_programa(Estado& estado) { empezar_lectura_clave(estado); }

void arrancar(int argc, char** argv) {
  inicio_proceso();
  std::vector<std::string> argumentos(argv, argv + argc);
  const auto raiz = directorio_datos(configuracion::identificador);
  // Set by the set-up hook; what later launches hand over is queued in it.
  auto estado_listo = std::make_shared<std::shared_ptr<Estado>>();
  const int estado_salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [&raiz, &argumentos, estado_listo](TablaComandos& comandos,
                                                     ServidorRecursos& recursos) -> std::expected<void, std::string> {
        if (!raiz) return std::unexpected(raiz.error());
        // One copy of the program per data directory, whatever the session bus says; held until the end.
        auto reserva = reservar_carpeta_datos(*raiz);
        if (!reserva) return std::unexpected(std::move(reserva.error()));
        static Descriptor carpeta_reservada;
        carpeta_reservada = std::move(*reserva);
        auto estado = preparar_programa(*raiz, argumentos, comandos, recursos);
        if (!estado) return std::unexpected(std::move(estado.error()));
        *estado_listo = *estado;
        return {};
      },
      .antes_de_cargar = {},
      .al_mostrar =
          [estado_listo] {
            if (*estado_listo) al_mostrar_programa(**estado_listo);
          },
      // A later launch over the same data directory hands its documents to this copy.
      .nombre_unico = raiz ? nombre_en_bus(configuracion::identificador, *raiz) : std::string(),
      .argumentos = argumentos,
      .recibir_rutas =
          [estado_listo](std::vector<std::string> rutas, const EmitirEvento& emitir) {
            if (*estado_listo && encolar_rutas(**estado_listo, rutas) > 0) {
              emitir(kEventoFicherosPendientes, nullptr);
            }
          },
  });
  // Nothing else of the program runs at exit: every change was written when it was made, and threads that
  // are still running must not meet destroyed statics. What it holds on disk goes: the inflated images.
  if (*estado_listo) cerrar_imagenes(**estado_listo);
  std::fflush(nullptr);
  std::_Exit(estado_salida);
}

}  // namespace nerith
