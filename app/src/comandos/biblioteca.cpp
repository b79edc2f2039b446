#include "comandos/biblioteca.h"

#include <optional>
#include <utility>

#include "nucleo/biblioteca_json.h"
#include "nucleo/colecciones.h"
#include "nucleo/entradas.h"
#include "nucleo/ficheros.h"
#include "nucleo/medidas.h"
#include "nucleo/recepciones.h"
#include "rutas_texto.h"
#include "tolm/format/base64.h"
#include "ventana/esquema_tolm.h"

namespace nerith {
namespace {

ResultadoImportacion rechazo(std::string nombre, Codigo codigo, std::string_view error) {
  return {std::move(nombre), false, std::nullopt, false, std::string(error), std::string(codigo.texto())};
}

Resultado tras_guardar(std::expected<void, Fallo> guardado) {
  if (!guardado) return std::unexpected(std::move(guardado.error()));
  return nada();
}

}  // namespace

json::Valor a_json(const Arranque& arranque) {
  json::Valor o = json::Valor::object();
  o["plataforma"] = "linux";
  json::Valor capacidades = json::Valor::object();
  capacidades["iaLocal"] = true;
  capacidades["webgpu"] = false;
  capacidades["llavero"] = true;
  capacidades["escribirEnFichero"] = true;
  capacidades["pruebas"] = arranque.pruebas;
  o["capacidades"] = std::move(capacidades);
  o["consultas"] = arranque.consultas;
  o["guion"] = arranque.guion ? *arranque.guion : json::Valor();
  json::Valor ilegibles = json::Valor::array();
  for (const auto& i : arranque.ilegibles) {
    ilegibles.push_back({{"fichero", i.fichero}, {"apartado", i.apartado ? json::Valor(*i.apartado) : json::Valor()}});
  }
  o["ilegibles"] = std::move(ilegibles);
  o["recuperados"] = arranque.recuperados;
  return o;
}

json::Valor a_json(const Progreso& progreso) {
  json::Valor o = json::Valor::object();
  o["fase"] = progreso.fase;
  o["hecho"] = progreso.hecho;
  o["total"] = progreso.total;
  if (progreso.detalle) o["detalle"] = *progreso.detalle;
  return o;
}

json::Valor a_json(const ResultadoImportacion& resultado) {
  json::Valor o = json::Valor::object();
  o["nombre"] = resultado.nombre;
  o["ok"] = resultado.ok;
  if (resultado.ok) {
    if (resultado.entrada) o["entrada"] = a_json(*resultado.entrada);
    if (resultado.repetido) o["repetido"] = true;
  } else {
    o["error"] = resultado.error.value_or("");
    if (resultado.codigo) o["codigo"] = *resultado.codigo;
    if (!resultado.parametros.empty()) o["parametros"] = parametros_json(resultado.parametros);
  }
  return o;
}

Resultado cuerpo_iniciar(Estado& estado, bool pruebas) { return a_json(iniciar(estado, pruebas)); }

Resultado cuerpo_medida(Estado& estado, std::string_view nombre, double ms, const std::optional<std::string>& detalle) {
  registrar_medida(estado.raiz, nombre, detalle.value_or(""), ms);
  return medir_activo();
}

Resultado cuerpo_ficheros_pendientes(Estado& estado) {
  // Each as the text that names it again when the page hands it back to `importar`.
  json::Valor rutas = json::Valor::array();
  for (const std::string& ruta : tomar_pendientes(estado)) rutas.push_back(texto_de_ruta(ruta));
  return rutas;
}

std::string nombre_de_ruta(std::string_view ruta) {
  std::string_view ultimo;
  for (std::string_view resto = ruta; !resto.empty();) {
    const auto barra = resto.find('/');
    const std::string_view pieza = resto.substr(0, barra);
    // Empty pieces and "." add nothing: "a//b/." is named "b", and "/" or "./" nothing.
    if (!pieza.empty() && pieza != ".") ultimo = pieza;
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  if (ultimo.empty() || ultimo == "..") return "documento.tolm";
  return std::string(ultimo);
}

Resultado cuerpo_importar(Estado& estado, const std::vector<std::string>& rutas, Canal& canal) {
  json::Valor resultados = json::Valor::array();
  const std::uint64_t total = rutas.size();
  for (std::uint64_t i = 0; i < total; ++i) {
    const std::string& texto = rutas[i];
    if (texto.starts_with("content://")) {
      canal.enviar(a_json(Progreso{"importar", i, total, std::nullopt}));
      resultados.push_back(a_json(rechazo(texto, codigo::contenido_no_admitido, "URI de contenido no admitido en esta plataforma")));
      continue;
    }
    // Only a "file://" address is escaped (the form of a path that is not UTF-8, or a dropped address); a
    // plain path (the open dialog's, the launch arguments', a script's) is the file's name as it is, "%20"
    // and all. The name is shown: repaired, while the path keeps the bytes that name the file.
    const std::string ruta = ruta_de_texto(texto).native();
    std::string nombre = ruta_mostrada(nombre_de_ruta(ruta));
    canal.enviar(a_json(Progreso{"importar", i, total, nombre}));
    // A system call would stop at the NUL and open another file.
    if (ruta.find('\0') != std::string::npos) {
      resultados.push_back(a_json(rechazo(std::move(nombre), codigo::datos_no_validos, kNombreConNul)));
      continue;
    }
    resultados.push_back(a_json(importar_documento(estado, ruta, std::move(nombre), false)));
  }
  return resultados;
}

namespace {

// The elements of a byte list written to a reception as they are read, a block at a time. The first element
// that is not a byte, or the first failed write, is kept and the rest ignored.
class OctetosARecepcion final : public json::Desvio {
 public:
  explicit OctetosARecepcion(Recepcion& recepcion) : recepcion_(recepcion) { bloque_.reserve(kBloque); }

  void empezar() override {
    // The list named again replaces the one before.
    bloque_.clear();
    invalido_.reset();
    if (!error_) {
      if (auto vaciado = recepcion_vaciar(recepcion_); !vaciado) error_ = std::move(vaciado.error());
    }
  }

  void elemento(const json::Valor& valor) override {
    if (invalido_ || error_) return;
    auto octeto = arg::leer_octeto(valor);
    if (!octeto) {
      invalido_ = std::move(octeto.error().texto);
      return;
    }
    bloque_.push_back(static_cast<char>(*octeto));
    if (bloque_.size() == kBloque) volcar();
  }

  // What was read is in the reception: the element refused (`invalido`), or the write's failure.
  std::optional<std::string> invalido() const { return invalido_; }
  std::expected<void, Fallo> terminar() {
    volcar();
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  static constexpr std::size_t kBloque = 256 << 10;

  void volcar() {
    if (!error_ && !bloque_.empty()) {
      if (auto escrito = recepcion_escribir(recepcion_, bloque_); !escrito) error_ = std::move(escrito.error());
    }
    bloque_.clear();
  }

  Recepcion& recepcion_;
  std::string bloque_;
  std::optional<std::string> invalido_;
  std::optional<Fallo> error_;
};

}  // namespace

Resultado cuerpo_importar_bytes(Estado& estado, const Argumentos& argumentos) {
  // A reception of its own per call, so that calls may overlap; its file goes when done.
  auto recepcion = recepcion_nueva(estado);
  if (!recepcion) return std::unexpected(std::move(recepcion.error()));
  OctetosARecepcion octetos(*recepcion);
  const std::expected<json::Valor, std::string> valor = json::leer_desviando(argumentos.texto, "datos", octetos);
  // The rest of the object is read as every command reads its arguments: the list read as empty keeps its
  // kind, and a member that is no list is refused as such.
  const Argumentos leidos{argumentos.comando, &valor, argumentos.entorno};
  auto nombre = leer_argumento(arg::Texto{"nombre"}, leidos);
  // What the shell would refuse in the arguments, refused with its text.
  const auto no_valido = [](std::string texto) { return std::unexpected(Fallo(codigo::datos_no_validos, std::move(texto))); };
  if (!nombre) return no_valido(std::move(nombre.error()));
  if (auto datos = leer_argumento(arg::Octetos{"datos"}, leidos); !datos) return no_valido(std::move(datos.error()));
  if (auto invalido = octetos.invalido()) return no_valido(texto_args_invalidos("datos", argumentos.comando, *invalido));
  if (auto escrito = octetos.terminar(); !escrito) return std::unexpected(std::move(escrito.error()));
  ResultadoImportacion resultado = recepcion_importar(estado, *recepcion, std::move(*nombre));
  json::Valor lista = json::Valor::array();
  lista.push_back(a_json(resultado));
  return lista;
}

Resultado cuerpo_importar_bytes_abrir(Estado& estado) {
  auto id = recepcion_abrir(estado);
  if (!id) return std::unexpected(std::move(id.error()));
  return *id;
}

Resultado cuerpo_importar_bytes_parte(Estado& estado, std::string_view id, std::string_view parte) {
  const auto bytes = tolm::format::base64_decode(parte);
  if (!bytes) return std::unexpected(Fallo(codigo::datos_no_validos, "No es Base64 válido."));
  auto anadido =
      recepcion_anadir(estado, id, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!anadido) return std::unexpected(std::move(anadido.error()));
  return nada();
}

Resultado cuerpo_importar_bytes_cerrar(Estado& estado, std::string_view id, std::string nombre) {
  auto resultado = recepcion_importar(estado, id, std::move(nombre));
  if (!resultado) return std::unexpected(std::move(resultado.error()));
  json::Valor lista = json::Valor::array();
  lista.push_back(a_json(*resultado));
  return lista;
}

Resultado cuerpo_importar_bytes_descartar(Estado& estado, std::string_view id) {
  recepcion_descartar(estado, id);
  return nada();
}

Resultado cuerpo_biblioteca(Estado& estado) {
  const std::vector<Entrada> entradas = estado.biblioteca.con([](const Biblioteca& b) { return b.entradas; });
  json::Valor lista = json::Valor::array();
  for (const auto& e : entradas) lista.push_back(a_json(e));
  return lista;
}

Resultado cuerpo_colecciones(Estado& estado) {
  const std::vector<Coleccion> colecciones = estado.biblioteca.con([](const Biblioteca& b) { return b.colecciones; });
  json::Valor lista = json::Valor::array();
  for (const auto& c : colecciones) lista.push_back(a_json(c));
  return lista;
}

Resultado cuerpo_quitar(Estado& estado, std::string_view id) { return tras_guardar(quitar_documento(estado, id)); }

Resultado cuerpo_recordar_posicion(Estado& estado, std::string_view id, std::int64_t ord) {
  return tras_guardar(recordar_posicion(estado, id, ord));
}

Resultado cuerpo_guardar_coleccion(Estado& estado, ColeccionRecibida c) {
  return tras_guardar(guardar_coleccion(estado, Coleccion{std::move(c.id), std::move(c.nombre), std::move(c.items)}));
}

Resultado cuerpo_borrar_coleccion(Estado& estado, std::string_view id) {
  return tras_guardar(borrar_coleccion(estado, id));
}

void registrar_biblioteca(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar(
      "medida",
      [estado](const std::string& nombre, double ms, const std::optional<std::string>& detalle) {
        return cuerpo_medida(*estado, nombre, ms, detalle);
      },
      arg::Texto{"nombre"}, arg::Numero{"ms"}, arg::TextoOpcional{"detalle"});
  tabla.registrar(
      "iniciar", [estado](bool pruebas) { return cuerpo_iniciar(*estado, pruebas); }, arg::Booleano{"pruebas"});
  tabla.registrar("ficheros_pendientes", [estado] { return cuerpo_ficheros_pendientes(*estado); });
  tabla.registrar("biblioteca", [estado] { return cuerpo_biblioteca(*estado); });
  tabla.registrar(
      "importar",
      [estado](const std::vector<std::string>& rutas, Canal& canal) { return cuerpo_importar(*estado, rutas, canal); },
      arg::Textos{"rutas"}, arg::Canal{"canal"});
  // Its byte list is read straight into a file, never held whole as a decoded value.
  tabla.registrar_tarea_de_texto(
      "importar_bytes",
      [estado](const Argumentos& a) {
        Desenlace d;
        detalle::asentar(d, cuerpo_importar_bytes(*estado, a));
        return d;
      },
      {"nombre text", "datos byte list"});
  tabla.registrar("importar_bytes_abrir", [estado] { return cuerpo_importar_bytes_abrir(*estado); });
  tabla.registrar(
      "importar_bytes_parte",
      [estado](const std::string& id, const std::string& parte) { return cuerpo_importar_bytes_parte(*estado, id, parte); },
      arg::Texto{"id"}, arg::Texto{"parte"});
  tabla.registrar(
      "importar_bytes_cerrar",
      [estado](const std::string& id, std::string& nombre) {
        return cuerpo_importar_bytes_cerrar(*estado, id, std::move(nombre));
      },
      arg::Texto{"id"}, arg::Texto{"nombre"});
  tabla.registrar(
      "importar_bytes_descartar", [estado](const std::string& id) { return cuerpo_importar_bytes_descartar(*estado, id); },
      arg::Texto{"id"});
  tabla.registrar(
      "quitar", [estado](const std::string& id) { return cuerpo_quitar(*estado, id); }, arg::Texto{"id"});
  tabla.registrar(
      "recordar_posicion",
      [estado](const std::string& id, std::int64_t ord) { return cuerpo_recordar_posicion(*estado, id, ord); },
      arg::Texto{"id"}, arg::Entero{"ord"});
  tabla.registrar("colecciones", [estado] { return cuerpo_colecciones(*estado); });
  tabla.registrar(
      "guardar_coleccion",
      [estado](ColeccionRecibida& c) { return cuerpo_guardar_coleccion(*estado, std::move(c)); },
      arg::Registro<ColeccionRecibida>{"c"});
  tabla.registrar(
      "borrar_coleccion", [estado](const std::string& id) { return cuerpo_borrar_coleccion(*estado, id); },
      arg::Texto{"id"});
}

}  // namespace nerith
