#include "arranque.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comandos/registro.h"
#include "ia/llavero.h"
#include "nucleo/medidas.h"
#include "nucleo/preparar.h"
#include "nucleo/recursos.h"
#include "ventana/configuracion.h"
#include "ventana/esquema_tolm.h"
#include "ventana/shell.h"

namespace nerith {
namespace {

// The Gemini key kept in the desktop's Secret Service, or none.
std::optional<std::string> leer_clave_guardada() {
  auto llavero = llavero_secret_service();
  return llavero ? leer_clave_llavero(*llavero) : std::nullopt;
}

}  // namespace

ServidorRecursos servidor_recursos(std::shared_ptr<Estado> estado) {
  return [estado = std::move(estado)](const PeticionRecurso& peticion) {
    return servir_recurso(peticion, [&](std::string_view entrada, std::string_view clave, const ElegirTramo& elegir) {
      return leer_recurso(*estado, entrada, clave, elegir).transform([](RecursoLeido r) {
        return Recurso{std::move(r.tipo), r.total, std::move(r.bytes)};
      });
    });
  };
}

void arrancar(int argc, char** argv) {
  inicio_proceso();
  std::vector<std::string> argumentos(argv, argv + argc);
  const int estado_salida = ejecutar_shell({
      .comandos = {},
      .recursos = {},
      .preparar = [argumentos = std::move(argumentos)](TablaComandos& comandos,
                                                        ServidorRecursos& recursos) -> std::expected<void, std::string> {
        auto raiz = directorio_datos(configuracion::identificador);
        if (!raiz) return std::unexpected(std::move(raiz.error()));
        auto estado = preparar_estado(*raiz, leer_clave_guardada, argumentos);
        if (!estado) return std::unexpected(std::move(estado.error()));
        registrar_comandos(comandos, *estado);
        recursos = servidor_recursos(*estado);
        return {};
      },
      .antes_de_cargar = {},
  });
  // Nothing of the program runs at exit: every change was written when it was made, and threads that are
  // still running must not meet destroyed statics.
  std::fflush(nullptr);
  std::_Exit(estado_salida);
}

}  // namespace nerith
