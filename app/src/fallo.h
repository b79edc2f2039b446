#pragma once
// A failure as it travels from the core to the page: what happened (`codigo`, one code a condition), what it
// concerns (`parametros`: which file, which document, which service) and a text for logs (`mensaje`, what
// peers and tests read, shown by the page only as a detail). The page words a failure from its code and
// parameters in the window's language.
//
// The code is set where the failure happens: a `Codigo` is one of the names of `kCodigos`, checked when the
// program is compiled (`Codigo` is built only from a literal in that list), so a failure cannot be made from
// a text alone and no code is ever read back out of a text. The operating system's error numbers, the
// format's and the inference package's error kinds map to codes here too.
//
// Header only: every layer uses it, the window shell's command table included. Thread-safe (values only).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerith {

// Entries are looked up by id, compared byte for byte; the first equal one wins. Every look-up that finds
// none fails with this text (code `codigo::no_en_biblioteca`).
inline constexpr std::string_view kNoEstaEnBiblioteca = "El documento ya no está en la biblioteca.";

// Every code a failure may carry. The page words each in both languages; a test compares this list with the
// page's and fails when one side has a code the other lacks. Parameters a code's failures carry are named
// in the comment ("ruta": the file; "id": the document; "servicio": the service...).
inline constexpr std::string_view kCodigos[] = {
    // The operating system's conditions (`codigo_de_errno`); "ruta" when a file is known.
    "no_encontrado",   // no file or folder by that name
    "solo_lectura",    // a read-only file system
    "sin_permiso",     // the system refused the access
    "sin_espacio",     // no space (or quota) left
    "nombre_largo",    // a name or path too long
    "no_es_carpeta",   // a part of the path is a file
    "es_carpeta",      // the target is a folder
    "no_es_fichero",   // a pipe, a socket or a device, not a file
    "ya_existe",       // a name already taken
    "entrada_salida",  // the device failed to read or write
    "sistema",         // another error of the system ("errno": its number)
    // The library and its files.
    "no_en_biblioteca",       // no library entry by that id ("id")
    "quitado_mientras",       // the entry was removed while the work ran ("id")
    "fichero_cambiado",       // the document's file changed on disk since it was opened ("ruta")
    "anotaciones_ilegibles",  // an annotation file that does not read as JSON ("ruta")
    "contenido_no_admitido",  // a "content://" address, which this platform cannot read
    "copia_sobre_si_mismo",   // a copy of a document over its own file
    "datos_no_validos",       // what the page sent could not be taken (a reception unknown, bad JSON...)
    "ocupado",                // too much of that work is under way; it may be tried again later
    "enlace_simbolico",       // a link where a folder of the program's own should be ("ruta"); "lugar" "fichero":
                              // a file of the user's whose path goes through links that form a loop
    "ya_en_biblioteca",       // the content is another entry's ("id")
    "ya_tiene_espacio",       // the document has that space's vectors already ("espacio")
    // The document format (`fallo_de_formato`, `fallo_de_rechazo`).
    "documento_ilegible",  // a record of the document could not be read ("tipo": the format's error kind)
    "documento_danado",    // the document's file is incomplete (cut short, as a download that stopped) or damaged
    "documento_en_uso",    // another program holds the document's file while it writes it
    "en_uso_por_otro",     // another program holds a lease on the document's file; it opens once that one lets go
                           // ("ruta"; "lugar" "fichero" when the file held is not a document: an export's or a
                           // copy's destination, an annotation file)
    "demasiado_grande",    // the document is larger than the program takes
    "no_valido",           // a rewritten document failed validation ("codigos": its error codes)
    "escritura_interrumpida",  // another program's write to the document was cut short; its journal or log is beside it
    "documento_vacio",         // the document's file holds no bytes
    "diario_no_es_fichero",    // a folder, a pipe, a socket or a device stands where the document's journal or log goes
    "ruta_demasiado_larga",    // the document's path, links resolved, is longer than its database layer opens
                               // ("ruta"; "lugar" "datos" when the program's data directory lies too deep)
    "E001",                // opening refusals, under the validator's codes
    "E002",
    "E020",
    "E030",
    "E040",
    "E060",
    // Engines and models.
    "motor_desconocido",       // a name that is no engine ("motor")
    "motor_pruebas",           // the test engine outside test mode
    "sin_modelo_vectores",     // no embedding model downloaded (or in the catalogue)
    "sin_modelo_lenguaje",     // no local language model on this device ("modelo" when one is chosen)
    "sin_modelo_juez",         // no local judge on this device ("modelo" when one is chosen)
    "modelo_desconocido",      // a model id the catalogue does not have ("modelo")
    "modelo_no_descargado",    // the model's files are not downloaded ("modelo")
    "modelo_no_carga",         // the model could not be loaded
    "inferencia",              // the model failed while computing
    "no_admitido",             // the model cannot do what was asked
    "descarga",                // a download failed
    "suma_no_coincide",        // a downloaded file's digest is not the catalogue's ("fichero")
    "respuesta_ilegible",      // an answer (the catalogue, a service's reply) that does not read
    // Services.
    "red",             // a service could not be reached ("servicio")
    "servicio_rechaza",  // the service answered with a refusal ("servicio", "estado": its status)
    "sin_clave",       // no Gemini key is stored
    "llavero",         // the key store is not available
    "llavero_sin_respuesta",  // the key store did not answer in time
};

// A failure's code: one of `kCodigos`. Built only from a literal of that list (a name outside it does not
// compile) or by the mappings below.
class Codigo {
 public:
  consteval explicit Codigo(const char* nombre) : nombre_(nombre) {
    if (std::find(std::begin(kCodigos), std::end(kCodigos), nombre_) == std::end(kCodigos)) {
      throw "not a failure code of kCodigos";
    }
  }
  constexpr std::string_view texto() const { return nombre_; }
  friend constexpr bool operator==(Codigo a, Codigo b) { return a.nombre_ == b.nombre_; }
  friend constexpr bool operator==(Codigo a, std::string_view b) { return a.nombre_ == b; }
  friend std::ostream& operator<<(std::ostream& o, Codigo c) { return o << c.nombre_; }

 private:
  std::string_view nombre_;
};

namespace codigo {
inline constexpr Codigo no_encontrado{"no_encontrado"};
inline constexpr Codigo solo_lectura{"solo_lectura"};
inline constexpr Codigo sin_permiso{"sin_permiso"};
inline constexpr Codigo sin_espacio{"sin_espacio"};
inline constexpr Codigo nombre_largo{"nombre_largo"};
inline constexpr Codigo no_es_carpeta{"no_es_carpeta"};
inline constexpr Codigo es_carpeta{"es_carpeta"};
inline constexpr Codigo no_es_fichero{"no_es_fichero"};
inline constexpr Codigo ya_existe{"ya_existe"};
inline constexpr Codigo entrada_salida{"entrada_salida"};
inline constexpr Codigo sistema{"sistema"};
inline constexpr Codigo no_en_biblioteca{"no_en_biblioteca"};
inline constexpr Codigo quitado_mientras{"quitado_mientras"};
inline constexpr Codigo fichero_cambiado{"fichero_cambiado"};
inline constexpr Codigo anotaciones_ilegibles{"anotaciones_ilegibles"};
inline constexpr Codigo contenido_no_admitido{"contenido_no_admitido"};
inline constexpr Codigo copia_sobre_si_mismo{"copia_sobre_si_mismo"};
inline constexpr Codigo datos_no_validos{"datos_no_validos"};
inline constexpr Codigo ocupado{"ocupado"};
inline constexpr Codigo enlace_simbolico{"enlace_simbolico"};
inline constexpr Codigo ya_en_biblioteca{"ya_en_biblioteca"};
inline constexpr Codigo ya_tiene_espacio{"ya_tiene_espacio"};
inline constexpr Codigo documento_ilegible{"documento_ilegible"};
inline constexpr Codigo documento_danado{"documento_danado"};
inline constexpr Codigo documento_en_uso{"documento_en_uso"};
inline constexpr Codigo en_uso_por_otro{"en_uso_por_otro"};
inline constexpr Codigo demasiado_grande{"demasiado_grande"};
inline constexpr Codigo no_valido{"no_valido"};
inline constexpr Codigo escritura_interrumpida{"escritura_interrumpida"};
inline constexpr Codigo documento_vacio{"documento_vacio"};
inline constexpr Codigo diario_no_es_fichero{"diario_no_es_fichero"};
inline constexpr Codigo ruta_demasiado_larga{"ruta_demasiado_larga"};
inline constexpr Codigo E001{"E001"};
inline constexpr Codigo E002{"E002"};
inline constexpr Codigo E020{"E020"};
inline constexpr Codigo E030{"E030"};
inline constexpr Codigo E040{"E040"};
inline constexpr Codigo E060{"E060"};
inline constexpr Codigo motor_desconocido{"motor_desconocido"};
inline constexpr Codigo motor_pruebas{"motor_pruebas"};
inline constexpr Codigo sin_modelo_vectores{"sin_modelo_vectores"};
inline constexpr Codigo sin_modelo_lenguaje{"sin_modelo_lenguaje"};
inline constexpr Codigo sin_modelo_juez{"sin_modelo_juez"};
inline constexpr Codigo modelo_desconocido{"modelo_desconocido"};
inline constexpr Codigo modelo_no_descargado{"modelo_no_descargado"};
inline constexpr Codigo modelo_no_carga{"modelo_no_carga"};
inline constexpr Codigo inferencia{"inferencia"};
inline constexpr Codigo no_admitido{"no_admitido"};
inline constexpr Codigo descarga{"descarga"};
inline constexpr Codigo suma_no_coincide{"suma_no_coincide"};
inline constexpr Codigo respuesta_ilegible{"respuesta_ilegible"};
inline constexpr Codigo red{"red"};
inline constexpr Codigo servicio_rechaza{"servicio_rechaza"};
inline constexpr Codigo sin_clave{"sin_clave"};
inline constexpr Codigo llavero{"llavero"};
inline constexpr Codigo llavero_sin_respuesta{"llavero_sin_respuesta"};
}  // namespace codigo

// A parameter's name and value.
using Parametros = std::vector<std::pair<std::string, std::string>>;

struct Fallo {
  Fallo(Codigo codigo_, std::string texto) : codigo(codigo_), mensaje(std::move(texto)) {}
  Fallo(Codigo codigo_, Parametros parametros_, std::string texto)
      : codigo(codigo_), parametros(std::move(parametros_)), mensaje(std::move(texto)) {}
  Codigo codigo;
  Parametros parametros;
  std::string mensaje;

  friend bool operator==(const Fallo&, const Fallo&) = default;
  // Whether the failure's text is `texto` (what peers and tests read); the code is not compared.
  friend bool operator==(const Fallo& f, std::string_view texto) { return f.mensaje == texto; }
  // "codigo: mensaje", for logs and test reports.
  friend std::ostream& operator<<(std::ostream& o, const Fallo& f) { return o << f.codigo << ": " << f.mensaje; }

  // Adds a parameter unless one of that name is there already (the one set nearer the origin stays).
  Fallo& con(std::string nombre, std::string valor) {
    for (const auto& [n, v] : parametros) {
      if (n == nombre) return *this;
    }
    parametros.emplace_back(std::move(nombre), std::move(valor));
    return *this;
  }
  // The value of a parameter; empty when it has none of that name.
  std::string_view parametro(std::string_view nombre) const {
    for (const auto& [n, v] : parametros) {
      if (n == nombre) return v;
    }
    return {};
  }
};

// The code of an operating-system error number: its condition's, `codigo::sistema` for one without its own.
constexpr Codigo codigo_de_errno(int numero) {
  switch (numero) {
    case ENOENT: return codigo::no_encontrado;
    case EROFS: return codigo::solo_lectura;
    case EACCES:
    case EPERM: return codigo::sin_permiso;
    case ENOSPC:
    case EDQUOT: return codigo::sin_espacio;
    case ENAMETOOLONG: return codigo::nombre_largo;
    case ENOTDIR: return codigo::no_es_carpeta;
    case EISDIR: return codigo::es_carpeta;
    case EEXIST: return codigo::ya_existe;
    case EIO: return codigo::entrada_salida;
    default: return codigo::sistema;
  }
}

// The system's text of an error number: its English description (untranslated, whatever the locale), then
// " (os error N)": "No such file or directory (os error 2)".
inline std::string texto_error_os(int numero) {
  const char* descripcion = strerrordesc_np(numero);
  const std::string cifra = std::to_string(numero);
  return (descripcion != nullptr ? std::string(descripcion) : "Unknown error " + cifra) + " (os error " + cifra + ")";
}

// The failure of an operating-system error number: its code, its text, and "errno" when the code is
// `codigo::sistema`.
inline Fallo fallo_de_errno(int numero, Parametros parametros = {}) {
  Fallo f(codigo_de_errno(numero), std::move(parametros), texto_error_os(numero));
  if (f.codigo == codigo::sistema) f.con("errno", std::to_string(numero));
  return f;
}

}  // namespace nerith
