/*
 * Converts metadata, anchors and modality lists from Spanish names to CSL and English ones. The
 * names go through constant tables searched by `mapped`; a name without an entry is kept, except
 * that an unknown document kind becomes "book". `legacy_metadata_to_csl` builds a new object from
 * the helpers' parts: the CSL members at the top, and subtitle, original language, undated range,
 * provenance and ORCID under "tolm". `present` and `truthy` decide whether a source member counts
 * as given. Inputs are never modified, and one of an unexpected outer type is returned unchanged.
 */
#include "tolm/format/legacy.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolm/format/text.h"

namespace tolm::format {
namespace {

using NameMap = std::span<const std::pair<std::string_view, std::string_view>>;

// Looks `name` up in `map`; nothing when it has no entry.
std::optional<std::string_view> mapped(NameMap map, std::string_view name) {
  // A linear scan in which the first matching entry wins; the tables are short.
  for (const auto& [from, to] : map) {
    if (from == name) return to;
  }
  return std::nullopt;
}

// Several kinds may share a type, as "audio" and "presentacion" do, so the original kind cannot be
// recovered from the result. A kind not listed here falls back to "book" in `csl_type`.
constexpr std::pair<std::string_view, std::string_view> kind_csl_types[] = {
    {"web", "webpage"}, {"hoja", "dataset"},    {"audio", "speech"},        {"video", "motion_picture"},
    {"fotos", "graphic"}, {"imagen", "graphic"}, {"presentacion", "speech"},
};

// Generation-4 metadata keys under their CSL names, for the members of "procedencia".
constexpr std::pair<std::string_view, std::string_view> field_names[] = {
    {"titulo", "title"},
    {"subtitulo", "subtitle"},
    {"tituloOriginal", "original-title"},
    {"autores", "author"},
    {"editores", "editor"},
    {"traductores", "translator"},
    {"entrevistadores", "interviewer"},
    {"fecha", "issued"},
    {"anio", "issued"},
    {"anioOriginal", "original-date"},
    {"sinFecha", "undated"},
    {"editorial", "publisher"},
    {"lugar", "publisher-place"},
    {"coleccion", "collection-title"},
    {"revista", "container-title"},
    {"contenedor", "container-title"},
    {"volumen", "volume"},
    {"numero", "issue"},
    {"paginas", "page"},
    {"edicion", "edition"},
    {"doi", "DOI"},
    {"isbn", "ISBN"},
    {"url", "URL"},
    {"idioma", "language"},
    {"idiomaOriginal", "original_language"},
    {"resumen", "abstract"},
    {"tipoCSL", "type"},
};

// Values of "fuente" inside "procedencia"; a source that is not listed keeps its own text.
constexpr std::pair<std::string_view, std::string_view> provenance_sources[] = {
    {"impresores", "printers"}, {"lectura", "reading"}, {"usuario", "user"}, {"colofon", "colophon"}};

// Members copied unchanged when present, in the order of the result.
constexpr std::pair<std::string_view, std::string_view> copied_members[] = {
    {"editorial", "publisher"}, {"lugar", "publisher-place"}, {"coleccion", "collection-title"},
    {"volumen", "volume"},      {"numero", "issue"},          {"paginas", "page"},
    {"edicion", "edition"},     {"doi", "DOI"},               {"isbn", "ISBN"},
    {"url", "URL"},             {"idioma", "language"},       {"resumen", "abstract"},
};

// The person lists: generation-4 key and CSL member.
constexpr std::pair<std::string_view, std::string_view> person_lists[] = {
    {"autores", "author"}, {"editores", "editor"}, {"traductores", "translator"}, {"entrevistadores", "interviewer"}};

// These are the keys of an anchor; the values of "tipo" and "origen" have tables of their own.
// "hoja" occurs both as a key here and as a kind in `anchor_kinds`.
constexpr std::pair<std::string_view, std::string_view> anchor_members[] = {
    {"tipo", "type"},         {"fisica", "physical"},  {"impresa", "printed"}, {"romana", "roman"},
    {"origen", "source"},     {"ruta", "path"},        {"parrafo", "paragraph"}, {"hoja", "sheet"},
    {"filaDesde", "row_from"}, {"filaHasta", "row_to"}, {"hablante", "speaker"}, {"confianza", "confidence"},
    {"consultada", "accessed"},
};

constexpr std::pair<std::string_view, std::string_view> anchor_kinds[] = {
    {"pagina", "page"},  {"tiempo", "time"},       {"imagen", "image"},
    {"seccion", "section"}, {"diapositiva", "slide"}, {"hoja", "sheet"},
};

constexpr std::pair<std::string_view, std::string_view> anchor_sources[] = {
    {"deducido", "inferred"}, {"ninguno", "none"}, {"leido", "read"}};

constexpr std::pair<std::string_view, std::string_view> modalities[] = {{"imagen", "image"}, {"texto", "text"}};

// Present: there, and not null, an empty text or an empty array (false, 0 and {} are present).
bool present(const Json* value) {
  // Accepts a null pointer, so the result of `json_find` can be passed in without a check.
  if (value == nullptr || value->is_null()) return false;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  if (value->is_array()) return !value->empty();
  return true;
}

// Truthy: present, and not false, a number equal to 0 or an empty object.
bool truthy(const Json* value) {
  if (!present(value)) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Applies to numbers only: the number 0 is not truthy, but the text "0" is, being a non-empty
  // string.
  if (value->is_number()) return *json_to_double(*value) != 0.0;
  if (value->is_object()) return !value->empty();
  return true;
}

// A string gives itself; any other value its compact JSON text.
std::string text_of(const Json& value) {
  // Lets a title stored as a number be used as text: 1984 becomes "1984".
  if (const std::string* text = json_to_string(value)) return *text;
  return json_compact(value);
}

// Unlike `text_of`, this turns a number or any other value that is not a string into an empty
// text.
std::string string_or_empty(const Json* value) {
  const std::string* text = value ? json_to_string(*value) : nullptr;
  return text ? *text : std::string();
}

// A string mapped through `map`, other values unchanged.
Json mapped_value(const Json& value, NameMap map) {
  if (const std::string* text = json_to_string(value)) {
    if (auto to = mapped(map, *text)) return Json(std::string(*to));
  }
  return value;
}

// Elements that are not objects, and persons with neither a surname nor a given name, are dropped.
// When no name remains the result is none instead of an empty array, so the caller leaves the
// member out.
std::optional<Json> person_list(const Json* source) {
  if (source == nullptr || !source->is_array()) return std::nullopt;
  Json names = Json::array();
  for (const Json& person : *source) {
    if (!person.is_object()) continue;
    Json name = Json::object();
    if (const Json* family = json_find(person, "apellidos"); truthy(family)) name["family"] = *family;
    if (const Json* given = json_find(person, "nombre"); truthy(given)) name["given"] = *given;
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  return names;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The date parts of a "fecha" text: an optional "-", a year of one to four digits, then optionally "-" and a
// month of one or two digits, then optionally "-" and a day of one or two digits; the rest is ignored.
std::optional<std::vector<std::int64_t>> parse_date_parts(std::string_view text) {
  // Trimmed first because the sign or the year must stand at the very start.
  text = trim_white_space(text);
  std::size_t i = 0;
  // Reads up to `max_digits` digits from `i` and moves `i` past them. The flag tells a year
  // written "0" from no digits at all, as both have the value 0.
  auto number = [&](std::size_t max_digits) {
    std::int64_t value = 0;
    std::size_t start = i;
    while (i < text.size() && i - start < max_digits && is_ascii_digit(text[i])) value = value * 10 + (text[i++] - '0');
    return std::pair{value, i > start};
  };
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  // "1984-05-12" gives {1984, 5, 12} and "-44-3" gives {-44, 3}. "19845" gives {1984}, because the
  // fifth digit is not the "-" that has to come before a month.
  auto [year, has_year] = number(4);
  if (!has_year) return std::nullopt;
  std::vector<std::int64_t> parts{negative ? -year : year};
  for (int part = 0; part < 2; ++part) {  // the month, then the day
    // The "-" counts only with a digit after it, so "1984-" stays {1984}. Leaving the loop here
    // also means that a day is never read without a month.
    if (i + 1 >= text.size() || text[i] != '-' || !is_ascii_digit(text[i + 1])) break;
    ++i;
    parts.push_back(number(2).first);
  }
  return parts;
}

// `number` must be a JSON number, or the dereference below has no value to read; `issued` checks
// this first. An integer outside i64 equals nothing, while the float 1984.0 equals 1984.
bool number_equals(const Json& number, std::int64_t value) {
  if (json_is_integer(number)) return json_to_i64(number) == value;
  return *json_to_double(number) == static_cast<double>(value);
}

// CSL holds a list of dates, each a list of parts, hence the second array: {1984, 5} becomes
// [[1984, 5]].
Json date_parts(Json parts) { return Json::object({{"date-parts", Json::array({std::move(parts)})}}); }

// Chooses between the full date and the separate year. "fecha" is used when it parses and "anio"
// does not contradict it; otherwise "anio" is used, if present.
std::optional<Json> issued(const Json& metadata) {
  const Json* fecha = json_find(metadata, "fecha");
  const Json* anio = json_find(metadata, "anio");
  if (present(fecha) && fecha->is_string()) {
    if (auto parts = parse_date_parts(fecha->get_ref<const std::string&>())) {
      // With "fecha" "1984-05", an "anio" of 1984 or none gives [[1984, 5]], and 1990 gives
      // [[1990]]. An "anio" that is not a number, even the text "1984", counts as disagreeing and
      // is used in place of the date.
      bool anio_disagrees = present(anio) && (!anio->is_number() || !number_equals(*anio, parts->front()));
      if (!anio_disagrees) {
        Json array = Json::array();
        for (std::int64_t part : *parts) array.push_back(json_integer(part));
        return date_parts(std::move(array));
      }
    }
  }
  // The value goes in as it stands, so a year stored as text remains text.
  if (present(anio)) return date_parts(Json::array({*anio}));
  return std::nullopt;
}

// An explicit "tipoCSL" wins and is copied untranslated; next, a journal name makes it an article;
// only then does the document kind decide.
Json csl_type(const Json& metadata, std::string_view legacy_kind) {
  if (const Json* type = json_find(metadata, "tipoCSL"); truthy(type)) return *type;
  if (truthy(json_find(metadata, "revista"))) return "article-journal";
  return std::string(mapped(kind_csl_types, legacy_kind).value_or("book"));
}

Json undated(const Json& value) {
  Json result = Json::object();
  if (!value.is_object()) return result;
  // The bounds are tested for null alone, so a 0 or an empty text is kept, whereas "fundamento"
  // has to be truthy.
  if (const Json* from = json_find(value, "desde"); from && !from->is_null()) result["from"] = *from;
  if (const Json* to = json_find(value, "hasta"); to && !to->is_null()) result["to"] = *to;
  if (const Json* basis = json_find(value, "fundamento"); truthy(basis)) result["basis"] = *basis;
  return result;
}

Json provenance(const Json& value) {
  Json result = Json::object();
  if (!value.is_object()) return result;
  for (const auto& [key, entry] : value.items()) {
    // `json_find` gives null for an entry that is not an object, so such an entry still yields a
    // record, with both members null.
    const Json* source = json_find(entry, "fuente");
    const Json* confidence = json_find(entry, "confianza");
    // A later member that maps to the same name ("fecha", "anio") keeps the first one's position.
    result[std::string(mapped(field_names, key).value_or(key))] = Json::object({
        {"source", source ? mapped_value(*source, provenance_sources) : Json(nullptr)},
        {"confidence", confidence ? *confidence : Json(nullptr)},
    });
  }
  return result;
}

Json orcids(const Json& metadata) {
  Json result = Json::object();
  for (const auto& [list, unused] : person_lists) {
    const Json* people = json_find(metadata, list);
    if (people == nullptr || !people->is_array()) continue;
    for (const Json& person : *people) {
      // This lookup may come before the `is_object` test because `json_find` accepts any kind of
      // value.
      const Json* orcid = json_find(person, "orcid");
      if (!person.is_object() || !truthy(orcid)) continue;
      // The key has the form "surname, given": "A" and "B" give "A, B", and a surname alone gives
      // "A".
      std::string key = string_or_empty(json_find(person, "apellidos"));
      if (truthy(json_find(person, "nombre"))) key += ", " + string_or_empty(json_find(person, "nombre"));
      // A person who appears in several lists under the same name has one entry, holding the last
      // identifier found.
      result[key] = *orcid;
    }
  }
  return result;
}

}  // namespace

// The order of the assignments below is the order of the members in the result, since the object
// keeps insertion order; moving one changes the written text.
Json legacy_metadata_to_csl(const Json& metadata, std::string_view legacy_kind) {
  if (!metadata.is_object()) return metadata;
  auto find = [&](std::string_view key) { return json_find(metadata, key); };
  Json csl = Json::object();
  csl["type"] = csl_type(metadata, legacy_kind);

  const Json* titulo = find("titulo");
  const Json* subtitulo = find("subtitulo");
  // "title" is set in either branch below, as an empty text when "titulo" is missing or not
  // truthy.
  std::string title = truthy(titulo) ? text_of(*titulo) : std::string();
  // "T" with the subtitle "S" gives the title "T: S" and the short title "T". The subtitle is also
  // kept by itself in the extension below, so the joined title need not be split again.
  if (present(subtitulo)) {
    csl["title"] = title + ": " + text_of(*subtitulo);
    csl["title-short"] = title;
  } else {
    csl["title"] = title;
  }
  if (const Json* original = find("tituloOriginal"); present(original)) csl["original-title"] = *original;
  for (const auto& [list, member] : person_lists) {
    if (auto names = person_list(find(list))) csl[std::string(member)] = std::move(*names);
  }
  if (auto date = issued(metadata)) csl["issued"] = std::move(*date);
  // "anioOriginal" carries a year alone, so unlike `issued` there is no fuller date to weigh it
  // against.
  if (const Json* year = find("anioOriginal"); present(year)) csl["original-date"] = date_parts(Json::array({*year}));
  for (const auto& [key, member] : copied_members) {
    // Tested with `present`, not `truthy`, so a volume or issue of 0 is copied while null and
    // empty texts are left out.
    if (const Json* value = find(key); present(value)) csl[std::string(member)] = *value;
  }
  // Both names lead to the same CSL member; the journal takes precedence and "contenedor" is used
  // only without it.
  if (const Json* journal = find("revista"); present(journal)) {
    csl["container-title"] = *journal;
  } else if (const Json* container = find("contenedor"); present(container)) {
    csl["container-title"] = *container;
  }

  // Gathered apart and attached at the end only if something was put in, so a document without
  // these details gets no empty "tolm" member.
  Json extension = Json::object();
  if (present(subtitulo)) extension["subtitle"] = *subtitulo;
  if (const Json* language = find("idiomaOriginal"); present(language)) extension["original_language"] = *language;
  if (const Json* value = find("sinFecha"); present(value)) extension["undated"] = undated(*value);
  if (const Json* value = find("procedencia"); present(value)) extension["provenance"] = provenance(*value);
  if (Json ids = orcids(metadata); !ids.empty()) extension["orcid"] = std::move(ids);
  if (!extension.empty()) csl["tolm"] = std::move(extension);
  return csl;
}

Json convert_legacy_anchor(const Json& anchor) {
  if (!anchor.is_object()) return anchor;
  Json result = Json::object();
  // Every member is carried over; a key missing from `anchor_members` keeps its own name and
  // value.
  for (const auto& [key, value] : anchor.items()) {
    Json converted = value;
    if (key == "tipo") {
      // A "tipo" that is not a string becomes an empty text, so "type" is a string whenever "tipo"
      // was there. "origen" has no such rule and keeps a value of another type.
      converted = value.is_string() ? mapped_value(value, anchor_kinds) : Json("");
    } else if (key == "origen") {
      converted = mapped_value(value, anchor_sources);
    }
    // A name that comes up twice keeps the position of its first insertion and the later value.
    result[std::string(mapped(anchor_members, key).value_or(key))] = std::move(converted);
  }
  return result;
}

Json convert_legacy_modalities(const Json& value) {
  if (!value.is_array()) return value;
  Json result = Json::array();
  // Elements without an entry, those that are not strings included, are copied as they are, so the
  // result has the same length and order as the input.
  for (const Json& element : value) result.push_back(mapped_value(element, modalities));
  return result;
}

}  // namespace tolm::format
