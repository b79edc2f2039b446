/*
 * Checks the command table that registrar_comandos fills against a hand-written index of the
 * commands the page calls. The comparison runs both ways: a registered name needs a row with the
 * same arguments in the same order, and a row marked as registered needs a command in the table.
 * No command is run, so only names and signatures are covered.
 */
#include "comandos/registro.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nerith {
namespace {

// One expected command. For "abrir" the table's signature must be exactly {"id text", "esperar opt
// boolean"}: a swapped order, a changed kind or a lost "opt" fails the comparison.
struct Fila {
  std::string nombre;
  std::vector<std::string> argumentos;  // "key kind", in decoding order
  // A false here lets the command be absent, but once the command is registered the test fails
  // until the row is set to true.
  bool registrado;                      // set once the command's group is built
};

// Every command the page may invoke, with its arguments in decoding order.
const std::vector<Fila>& indice() {
  // Static storage keeps the rows in place, since the test holds pointers into them.
  static const std::vector<Fila> filas = {
      {"medida", {"nombre text", "ms number", "detalle opt text"}, true},
      {"iniciar", {"pruebas boolean"}, true},
      {"ficheros_pendientes", {}, true},
      {"biblioteca", {}, true},
      {"importar", {"rutas list of texts", "canal channel"}, true},
      {"importar_bytes", {"nombre text", "datos byte list"}, true},
      {"importar_bytes_abrir", {}, true},
      {"importar_bytes_parte", {"id text", "parte text"}, true},
      {"importar_bytes_cerrar", {"id text", "nombre text"}, true},
      {"importar_bytes_descartar", {"id text"}, true},
      {"quitar", {"id text"}, true},
      {"recordar_posicion", {"id text", "ord integer"}, true},
      {"colecciones", {}, true},
      {"guardar_coleccion", {"c record Coleccion"}, true},
      {"borrar_coleccion", {"id text"}, true},
      {"abrir", {"id text", "esperar opt boolean"}, true},
      {"unidades", {"id text", "desde integer", "hasta integer"}, true},
      {"fragmentos", {"id text", "unidad opt text"}, true},
      {"figuras", {"id text"}, true},
      {"procedencia", {"id text"}, true},
      {"validar", {"id text"}, true},
      {"volcado", {"id text"}, true},
      {"unidades_por_folio", {"id text", "folio text"}, true},
      {"buscar", {"p record PeticionBusqueda"}, true},
      {"citar", {"id text", "ancla JSON value", "lengua text", "fin opt JSON value"}, true},
      {"uri_ancla", {"id text", "ancla JSON value", "fin opt JSON value"}, true},
      {"referencia", {"id text", "formato text"}, true},
      {"leer_anotaciones", {"id text"}, true},
      {"guardar_anotaciones", {"id text", "json text", "apartar opt boolean"}, true},
      {"copiar_fichero", {"id text", "destino text"}, true},
      {"escribir_fichero", {"ruta text", "datos byte list"}, true},
      {"modelos", {}, true},
      {"descargar_modelo", {"id text", "canal channel"}, true},
      {"borrar_modelo", {"id text"}, true},
      {"estado_clave", {}, true},
      {"guardar_clave", {"clave text", "persistir boolean"}, true},
      {"borrar_clave", {}, true},
      {"espacio_de", {"motor text", "dims count", "modelo opt text"}, true},
      {"revectorizar", {"id text", "o record OpcionesRevectorizar", "canal channel"}, true},
      {"generar", {"prompt text", "o record OpcionesGenerar", "canal channel"}, true},
      {"juzgar", {"afirmacion text", "pasaje text", "motor text"}, true},
  };
  return filas;
}

TEST(RegistroComandos, EveryCommandOnceWithItsArguments) {
  // Changes together with the index: a row added or dropped needs this number adjusted too.
  ASSERT_EQ(indice().size(), 41u);
  TablaComandos tabla;
  registrar_comandos(tabla, std::make_shared<Estado>(std::filesystem::temp_directory_path()));
  // ADD_FAILURE does not stop the test, so one run names each repeated command.
  for (const auto& nombre : tabla.repetidos()) ADD_FAILURE() << "registered twice: " << nombre;

  std::map<std::string, const Fila*> por_nombre;
  for (const auto& fila : indice()) por_nombre[fila.nombre] = &fila;
  for (const auto& nombre : tabla.nombres()) {
    SCOPED_TRACE(nombre);
    const auto it = por_nombre.find(nombre);
    // Fatal because the next checks dereference `it`.
    ASSERT_NE(it, por_nombre.end()) << "a command the page does not know";
    EXPECT_TRUE(it->second->registrado) << "registered but not marked in the index";
    EXPECT_EQ(*tabla.firma(nombre), it->second->argumentos);
  }
  // The loop above walks only what is registered and would pass on an empty table; this one
  // catches commands that are missing.
  for (const auto& fila : indice()) {
    if (fila.registrado) {
      EXPECT_NE(tabla.buscar(fila.nombre), nullptr) << "missing: " << fila.nombre;
    }
  }
}

}  // namespace
}  // namespace nerith
