#include "arranque.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comandos/biblioteca.h"
#include "comandos/registro.h"
#include "ia/llavero.h"
#include "nucleo/inflados.h"
#include "nucleo/medidas.h"
#include "nucleo/preparar.h"
#include "nucleo/recursos.h"
#include "ventana/configuracion.h"
#include "ventana/esquema_tolm.h"
#include "ventana/shell.h"

namespace nerith {
namespace {

// The Gemini key kept in the desktop's Secret Service, or none.
std::expected<std::optional<std::string>, Fallo> leer_clave_guardada() {
  auto llavero = llavero_secret_service();
  if (!llavero) return std::nullopt;
  return leer_clave_llavero(*llavero);
}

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
        auto estado = preparar_estado(*raiz, leer_clave_guardada, argumentos);
        if (!estado) return std::unexpected(std::move(estado.error()));
        registrar_comandos(comandos, *estado);
        recursos = servidor_recursos(*estado);
        *estado_listo = *estado;
        return {};
      },
      .antes_de_cargar = {},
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
