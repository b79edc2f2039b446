#include "comandos/biblioteca.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <utility>

#include "nucleo/biblioteca_json.h"
#include "nucleo/ficheros.h"
#include "nucleo/medidas.h"
#include "nucleo/recepciones.h"
#include "tolm/format/base64.h"
#include "tolm/format/finish.h"
#include "tolm/format/text.h"
#include "ventana/esquema_tolm.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

// The value of an environment variable that is set: present and valid UTF-8 (the empty value counts).
std::optional<std::string> variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  if (!valor || !tolm::format::utf8_valid(valor)) return std::nullopt;
  return std::string(valor);
}

// The library files that did not read at start-up: set aside, or still where they were. Each is noted in
// the timing log too.
std::vector<FicheroIlegible> ficheros_ilegibles(Estado& estado) {
  const std::vector<FicheroIlegible> ilegibles = estado.biblioteca.con([](const Biblioteca& b) {
    const auto texto = [](const fs::path& ruta) { return tolm::format::utf8_sanitize(ruta.native()); };
    std::vector<FicheroIlegible> v;
    if (b.biblioteca_ilegible) v.push_back({texto(b.raiz / "biblioteca.json"), std::nullopt});
    if (b.colecciones_ilegible) v.push_back({texto(b.raiz / "colecciones.json"), std::nullopt});
    for (const auto& a : b.apartados) v.push_back({texto(a.fichero), texto(a.apartado)});
    return v;
  });
  for (const auto& i : ilegibles) {
    registrar_medida(estado.raiz, i.apartado ? "fichero_apartado" : "fichero_ilegible", i.apartado.value_or(i.fichero),
                     0.0);
  }
  return ilegibles;
}

ResultadoImportacion rechazo(std::string nombre, std::string_view error) {
  return {std::move(nombre), false, std::nullopt, false, std::string(error), std::nullopt};
}

Resultado tras_guardar(std::expected<void, std::string> guardado) {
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
  }
  return o;
}

std::vector<std::string> consultas_a_medir() {
  std::vector<std::string> consultas;
  if (!medir_activo()) return consultas;
  const std::string valor = variable("TOLM_MEDIR_CONSULTAS").value_or("");
  std::string_view resto = valor;
  for (;;) {
    const auto barra = resto.find('|');
    const std::string_view pieza = resto.substr(0, barra);
    if (!pieza.empty()) consultas.emplace_back(pieza);
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  return consultas;
}

std::optional<json::Valor> guion_de_arranque() {
  const auto ruta = variable("TOLM_GUION");
  if (!ruta) return std::nullopt;
  // Whoever sets the variable runs the program from a terminal: that is where a refused script is told.
  const auto refusar = [&](std::string_view por_que) {
    std::fprintf(stderr, "TOLM_GUION: %s: %.*s\n", ruta->c_str(), static_cast<int>(por_que.size()), por_que.data());
    return std::nullopt;
  };
  const FicheroLeido fichero = leer_fichero(*ruta);
  if (fichero.lectura == LecturaFichero::no_existe) return refusar("no existe");
  if (fichero.lectura != LecturaFichero::leido) return refusar("no se puede leer");
  if (!tolm::format::utf8_valid(fichero.bytes)) return refusar("no es UTF-8");
  auto valor = json::leer(fichero.bytes);
  if (!valor) return refusar(valor.error());
  return std::move(*valor);
}

Resultado cuerpo_iniciar(Estado& estado, bool pruebas) {
  registrar_medida(estado.raiz, "proceso_hasta_nucleo", "",
                   milisegundos_entre(inicio_proceso(), std::chrono::steady_clock::now()));
  const bool modo = pruebas && variable("TOLM_PRUEBAS").has_value();
  estado.pruebas.con([&](bool& p) { p = modo; });
  return a_json(Arranque{.pruebas = modo,
                         .consultas = consultas_a_medir(),
                         .guion = guion_de_arranque(),
                         .ilegibles = ficheros_ilegibles(estado)});
}

Resultado cuerpo_medida(Estado& estado, std::string_view nombre, double ms, const std::optional<std::string>& detalle) {
  registrar_medida(estado.raiz, nombre, detalle.value_or(""), ms);
  return medir_activo();
}

Resultado cuerpo_ficheros_pendientes(Estado& estado) {
  std::vector<std::string> pendientes = estado.pendientes.con([](std::vector<std::string>& p) { return std::exchange(p, {}); });
  pendientes.erase(std::unique(pendientes.begin(), pendientes.end()), pendientes.end());
  return pendientes;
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
      resultados.push_back(a_json(rechazo(texto, "URI de contenido no admitido en esta plataforma")));
      continue;
    }
    // Only a "file://" address is percent-encoded; a plain path (the open dialog's, the launch arguments',
    // a script's) is the file's name as it is, "%20" and all.
    const bool direccion = texto.starts_with("file://");
    const std::string ruta = direccion ? decodificar_porcentaje(std::string_view(texto).substr(7)) : texto;
    std::string nombre = nombre_de_ruta(ruta);
    canal.enviar(a_json(Progreso{"importar", i, total, nombre}));
    // A system call would stop at the NUL and open another file.
    if (ruta.find('\0') != std::string::npos) {
      resultados.push_back(a_json(rechazo(std::move(nombre), "file name contained an unexpected NUL byte")));
      continue;
    }
    resultados.push_back(a_json(importar_documento(estado, ruta, std::move(nombre), false)));
  }
  return resultados;
}

namespace {

// The elements of a byte list written to a file as they are read, a block at a time. The first element that
// is not a byte, or the first failed write, is kept and the rest ignored.
class OctetosAFichero final : public json::Desvio {
 public:
  explicit OctetosAFichero(FicheroTemporal& fichero) : fichero_(fichero) { bloque_.reserve(kBloque); }

  void empezar() override {
    // The list named again replaces the one before.
    bloque_.clear();
    invalido_.reset();
    if (!error_ && (::ftruncate(fichero_.descriptor(), 0) != 0 || ::lseek(fichero_.descriptor(), 0, SEEK_SET) != 0)) {
      error_ = texto_error_os(errno);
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

  // What was read is in the file: the element refused (`invalido`), or the write's failure.
  std::optional<std::string> invalido() const { return invalido_; }
  std::expected<void, std::string> terminar() {
    volcar();
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  static constexpr std::size_t kBloque = 256 << 10;

  void volcar() {
    if (!error_ && !bloque_.empty()) {
      if (auto escrito = fichero_.escribir(bloque_); !escrito) error_ = std::move(escrito.error());
    }
    bloque_.clear();
  }

  FicheroTemporal& fichero_;
  std::string bloque_;
  std::optional<std::string> invalido_;
  std::optional<std::string> error_;
};

}  // namespace

Resultado cuerpo_importar_bytes(Estado& estado, const Argumentos& argumentos) {
  // A file of its own per call, so that calls may overlap; removed when done.
  auto temporal = FicheroTemporal::crear(estado.raiz, kGuiaRecibido);
  if (!temporal) return std::unexpected(std::move(temporal.error()));
  OctetosAFichero octetos(*temporal);
  const std::expected<json::Valor, std::string> valor = json::leer_desviando(argumentos.texto, "datos", octetos);
  // The rest of the object is read as every command reads its arguments: the list read as empty keeps its
  // kind, and a member that is no list is refused as such.
  const Argumentos leidos{argumentos.comando, &valor, argumentos.entorno};
  auto nombre = leer_argumento(arg::Texto{"nombre"}, leidos);
  if (!nombre) return std::unexpected(std::move(nombre.error()));
  if (auto datos = leer_argumento(arg::Octetos{"datos"}, leidos); !datos) {
    return std::unexpected(std::move(datos.error()));
  }
  if (auto invalido = octetos.invalido()) {
    return std::unexpected(texto_args_invalidos("datos", argumentos.comando, *invalido));
  }
  if (auto escrito = octetos.terminar(); !escrito) return std::unexpected(std::move(escrito.error()));
  ResultadoImportacion resultado = importar_documento(estado, temporal->ruta(), std::move(*nombre), true);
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
  if (!bytes) return std::unexpected(std::string("No es Base64 válido."));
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

Resultado cuerpo_quitar(Estado& estado, std::string_view id) {
  cerrar_documento(estado, id);
  return estado.biblioteca.con([&](Biblioteca& b) {
    const Entrada* entrada = entrada_por_id(b, id);
    // Only the library's own copy goes; a document kept where the user had it, and anything beside it,
    // stays. A failed deletion leaves the file unreferenced and is not reported.
    if (entrada && !entrada->ruta) {
      if (const auto copia = ruta_documento(b, *entrada)) ::unlink(copia->c_str());
      if (const auto anotaciones = ruta_anotaciones(b, *entrada)) ::unlink(anotaciones->c_str());
    }
    std::erase_if(b.entradas, [&](const Entrada& e) { return e.id == id; });
    return tras_guardar(guardar_biblioteca(b));
  });
}

Resultado cuerpo_recordar_posicion(Estado& estado, std::string_view id, std::int64_t ord) {
  return estado.biblioteca.con([&](Biblioteca& b) {
    if (Entrada* entrada = entrada_por_id(b, id)) {
      entrada->ultimaUnidad = ord;
      entrada->abierto = tolm::format::utc_timestamp();
    }
    return tras_guardar(guardar_biblioteca(b));
  });
}

Resultado cuerpo_guardar_coleccion(Estado& estado, ColeccionRecibida c) {
  Coleccion nueva{std::move(c.id), std::move(c.nombre), std::move(c.items)};
  return estado.biblioteca.con([&](Biblioteca& b) {
    std::erase_if(b.colecciones, [&](const Coleccion& x) { return x.id == nueva.id; });
    b.colecciones.push_back(std::move(nueva));
    return tras_guardar(guardar_colecciones(b));
  });
}

Resultado cuerpo_borrar_coleccion(Estado& estado, std::string_view id) {
  return estado.biblioteca.con([&](Biblioteca& b) {
    std::erase_if(b.colecciones, [&](const Coleccion& x) { return x.id == id; });
    return tras_guardar(guardar_colecciones(b));
  });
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
      [estado](const Argumentos& a) { return Desenlace{cuerpo_importar_bytes(*estado, a), {}}; },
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
