/*
 * Answers the page's questions about one library document as JSON. Most bodies get the shared open
 * document from `obtener_documento`, then take one of two paths: units and document metadata come
 * from memory, while fragments, figures, provenance and the dump are read from the file through
 * `con_lector`. Validation goes through `validar_entrada` instead. `cuerpo_abrir` gives the page
 * the arrays of labels, ids and ords by which it later asks for parts of the document. Format
 * errors become failures through `fallo_de_formato`.
 */
#include "comandos/lectura.h"

#include "nucleo/fallos.h"

#include <chrono>

#include "nucleo/ficheros_de_entradas.h"
#include "nucleo/folios.h"
#include "nucleo/medidas.h"
#include "tolm/format/dump.h"
#include "tolm/format/figure.h"
#include "tolm/format/reader.h"
#include "tolm/format/space.h"
#include "tolm/format/text.h"
#include "tolm/format/validate.h"

namespace nerith {

namespace tf = tolm::format;

namespace {

// Starts from an explicit array, so an empty vector is written as [] and not as null.
template <class T>
json::Valor lista_json(const std::vector<T>& elementos) {
  json::Valor lista = json::Valor::array();
  for (const auto& e : elementos) lista.push_back(tf::to_json(e));
  return lista;
}

// Reads one list of records of the open document under its reader lock.
template <class Leer>
Respuesta leer_bajo_cerrojo(Estado& estado, std::string_view id, Leer leer) {
  // `leer` must return an expected list. The records are converted to JSON after `con_lector` has
  // returned, so the conversion does not lengthen the time the reader is held.
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto leido = (*doc)->con_lector(leer);
  if (!leido) return std::unexpected(fallo_de_formato(leido.error()));
  return lista_json(*leido);
}

}  // namespace

// A unit without a printed label keeps its place as an empty entry; leaving it out would shift the
// labels after it onto the wrong units.
std::vector<std::optional<std::string>> folios_de_unidades(const std::vector<tf::Unit>& unidades) {
  std::vector<std::optional<std::string>> folios;
  folios.reserve(unidades.size());
  for (const auto& u : unidades) folios.push_back(u.printed);
  return folios;
}

std::vector<std::string> ids_de_unidades(const std::vector<tf::Unit>& unidades) {
  std::vector<std::string> ids;
  ids.reserve(unidades.size());
  for (const auto& u : unidades) ids.push_back(u.id);
  return ids;
}

std::vector<std::string> textos_de_fragmentos(const std::vector<tf::Fragment>& fragmentos) {
  std::vector<std::string> textos;
  textos.reserve(fragmentos.size());
  for (const auto& f : fragmentos) textos.push_back(f.text);
  return textos;
}

std::vector<std::string> codigos_de_errores(const std::vector<tf::Issue>& issues) {
  std::vector<std::string> codigos;
  codigos.reserve(issues.size());
  for (const auto& i : issues) codigos.push_back(i.code);
  return codigos;
}

Resultado cuerpo_abrir(Estado& estado, std::string_view id, bool esperar) {
  // Started before the lookup, so with `esperar` the measured time includes the wait for another
  // program.
  const auto inicio = std::chrono::steady_clock::now();
  auto abierto = esperar ? obtener_documento_esperando(estado, id, kEsperaAbrir) : obtener_documento(estado, id);
  if (!abierto) {
    return std::unexpected(std::move(abierto.error()));
  }
  const DocumentoAbierto& doc = **abierto;
  // Recorded before the summary is read, so the figure covers the opening alone; a failed opening
  // has already returned and leaves no measure. A document without a title is recorded under an
  // empty one.
  registrar_medida(estado.raiz, "abrir_documento", doc.documento().title.value_or(""),
                   milisegundos_entre(inicio, std::chrono::steady_clock::now()));

  // Read once per open document (or kept from its import), not at every call.
  const auto leido = doc.resumen();
  if (!leido) return std::unexpected(fallo_de_formato(leido.error()));
  // The pair holds values, not references into the reader, so it can be used once the call has
  // ended.
  const auto [version, legacy] = doc.con_lector_sin_medir(
      [](const tf::Reader& lector) { return std::pair{lector.version(), lector.dialect() == tf::Dialect::Legacy}; });

  // The assignments below follow the member order promised in the header; a new member needs its
  // place in both.
  json::Valor resumen = json::Valor::object();
  json::Valor meta_json = json::Valor::object();
  for (const auto& [clave, valor] : (*leido)->meta) meta_json[clave] = valor;  // a std::map: byte order of keys
  resumen["entrada"] = std::string(id);
  resumen["version"] = version;
  resumen["legacy"] = legacy;
  resumen["meta"] = std::move(meta_json);
  resumen["document"] = tf::to_json(doc.documento());
  resumen["sections"] = lista_json((*leido)->secciones);
  resumen["spaces"] = lista_json((*leido)->espacios);
  resumen["figuras"] = static_cast<std::uint64_t>((*leido)->figuras);
  resumen["fragmentos"] = static_cast<std::uint64_t>((*leido)->fragmentos);
  resumen["extensions"] = lista_json((*leido)->extensiones);

  // Units labelled "i", none and "1" give ["i", null, "1"]. The same index must mean the same unit
  // in `folios`, `ids` and `ords`, which is why the gap is written as null.
  json::Valor folios = json::Valor::array();
  for (auto& f : folios_de_unidades(doc.unidades())) folios.push_back(f ? json::Valor(*f) : json::Valor());
  resumen["folios"] = std::move(folios);
  resumen["ids"] = ids_de_unidades(doc.unidades());
  // The ords by position, with which the page turns the ords that `unidades_por_folio` answers into the
  // positions it shows, without matching labels again.
  json::Valor ords = json::Valor::array();
  for (const auto& u : doc.unidades()) ords.push_back(u.ord);
  resumen["ords"] = std::move(ords);
  const auto& d = doc.documento();
  // Only audio and video with a source reference get an object. In other cases the member is still
  // written, as null, so the summary keeps its fourteen members.
  if ((d.kind == "audio" || d.kind == "video") && d.source_ref) {
    resumen["medio"] = json::Valor{{"ref", *d.source_ref}, {"mime", d.mime}};
  } else {
    resumen["medio"] = nullptr;
  }
  return resumen;
}

// Filters by `ord`, not by position, with both ends included: from 1 to 3 takes the ords 1, 2 and
// 3. A range with `desde` above `hasta` matches nothing and answers an empty list, not a failure.
// It scans the units in memory and needs no reader.
Respuesta cuerpo_unidades(Estado& estado, std::string_view id, std::int64_t desde, std::int64_t hasta) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  json::Valor lista = json::Valor::array();
  for (const auto& u : (*doc)->unidades())
    if (desde <= u.ord && u.ord <= hasta) lista.push_back(tf::to_json(u));
  return lista;
}

Respuesta cuerpo_fragmentos(Estado& estado, std::string_view id, const std::optional<std::string>& unidad) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Capturing by reference is enough, since `unidad` belongs to the caller and outlives this call.
  // One reader call serves both forms, so they share the error handling below.
  auto fragmentos = (*doc)->con_lector([&](const tf::Reader& r) {
    return unidad ? tf::read_unit_fragments(r, *unidad) : tf::read_fragments(r);
  });
  if (!fragmentos) return std::unexpected(fallo_de_formato(fragmentos.error()));
  return lista_json(*fragmentos);
}

Respuesta cuerpo_figuras(Estado& estado, std::string_view id) {
  return leer_bajo_cerrojo(estado, id, [](const tf::Reader& r) { return tf::read_figures(r); });
}

Respuesta cuerpo_procedencia(Estado& estado, std::string_view id) {
  return leer_bajo_cerrojo(estado, id, [](const tf::Reader& r) { return tf::read_provenance(r); });
}

// Findings about the document travel inside the report as a successful answer; the failure branch
// is for a check that could not be made.
Respuesta cuerpo_validar(Estado& estado, std::string_view id) {
  auto informe = validar_entrada(estado, id);
  if (!informe) return std::unexpected(std::move(informe.error()));
  return tf::to_json(*informe);
}

Respuesta cuerpo_volcado(Estado& estado, std::string_view id) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // `read_dump` yields one finished value, not a list of records, so it is moved out as it is
  // instead of going through `leer_bajo_cerrojo`, which would build an array.
  auto volcado = (*doc)->con_lector([](const tf::Reader& r) { return tf::read_dump(r); });
  if (!volcado) return std::unexpected(fallo_de_formato(volcado.error()));
  return std::move(*volcado);
}

// Answers ords, not positions; the page finds the positions with the `ords` array it got from
// `abrir`.
Respuesta cuerpo_unidades_por_folio(Estado& estado, std::string_view id, std::string_view folio) {
  auto doc = obtener_documento(estado, id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return ords_por_folio((*doc)->unidades(), folio);
}

// The order of the argument readers has to match the lambda's parameters. An absent `esperar`
// counts as false, so a plain `abrir` does not wait for another program.
void registrar_lectura(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  tabla.registrar(
      "abrir",
      [estado](const std::string& id, const std::optional<bool>& esperar) {
        return cuerpo_abrir(*estado, id, esperar.value_or(false));
      },
      arg::Texto{"id"}, arg::Opcional<arg::Booleano>{"esperar"});
  tabla.registrar(
      "unidades",
      [estado](const std::string& id, std::int64_t desde, std::int64_t hasta) {
        return cuerpo_unidades(*estado, id, desde, hasta);
      },
      arg::Texto{"id"}, arg::Entero{"desde"}, arg::Entero{"hasta"});
  tabla.registrar(
      "fragmentos",
      [estado](const std::string& id, const std::optional<std::string>& unidad) {
        return cuerpo_fragmentos(*estado, id, unidad);
      },
      arg::Texto{"id"}, arg::TextoOpcional{"unidad"});
  tabla.registrar(
      "figuras", [estado](const std::string& id) { return cuerpo_figuras(*estado, id); }, arg::Texto{"id"});
  tabla.registrar(
      "procedencia", [estado](const std::string& id) { return cuerpo_procedencia(*estado, id); },
      arg::Texto{"id"});
  tabla.registrar(
      "validar", [estado](const std::string& id) { return cuerpo_validar(*estado, id); }, arg::Texto{"id"});
  tabla.registrar(
      "volcado", [estado](const std::string& id) { return cuerpo_volcado(*estado, id); }, arg::Texto{"id"});
  tabla.registrar(
      "unidades_por_folio",
      [estado](const std::string& id, const std::string& folio) {
        return cuerpo_unidades_por_folio(*estado, id, folio);
      },
      arg::Texto{"id"}, arg::Texto{"folio"});
}

}  // namespace nerith
