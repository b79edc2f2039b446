/*
 * Checks the conversion of old records with Spanish member names: metadata into CSL, anchors and
 * modality lists into their English form. A row holds the input as JSON text, which `parsed`
 * reads, and the compact text the converter must give. The date rule has a table of its own that
 * looks only at the `issued` member of the converted metadata. Input of an unexpected shape, such
 * as a bare string for metadata or for modalities, comes back unchanged rather than failing.
 */
#include "tolm/format/legacy.h"

#include <string>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

// Results are compared as compact text, so that member order counts.
struct LegacyCase {
  std::string_view name;
  std::string_view input;
  // The date table holds only the date-parts here, and in the anchor table an empty text marks the
  // row that holds a list of anchors.
  std::string_view expected;
  // Used by the metadata table alone. When it is empty and the record gives no hint of its own,
  // the type becomes `book`.
  std::string_view kind = "";
};

// The type comes from the first of these that is present: `tipoCSL`, then `revista`, which means
// article-journal, then the kind, then `book`. So a `contenedor` with the kind `web` gives
// webpage, but adding a `revista` to a record decides for the journal. Members come out in a fixed
// order whatever the order of the input, `tolm` comes last, and a name that is not known, such as
// `desconocido`, is dropped.
TEST(LegacyMetadata, CslMembersInTheirOrder) {
  // A person is kept only as an object with a surname or a given name, so the bare string
  // "Cervantes" is skipped, and a list left with nobody gives no member. ORCIDs are keyed by
  // "family, given" across all lists, so equal names share one entry: A has 1 as author and 3 as
  // translator, and ends as 3 in its first place. Without a surname the key starts with the comma,
  // as in ", D".
  const LegacyCase cases[] = {
      {"title only", R"({"titulo":"El Quijote"})", R"({"type":"book","title":"El Quijote"})"},
      {"subtitle", R"({"titulo":"El Quijote","subtitulo":"Segunda parte"})",
       R"({"type":"book","title":"El Quijote: Segunda parte","title-short":"El Quijote","tolm":{"subtitle":"Segunda parte"}})"},
      {"no title", R"({})", R"({"type":"book","title":""})"},
      {"numeric title", R"({"titulo":1984})", R"({"type":"book","title":"1984"})"},
      {"false title", R"({"titulo":false})", R"({"type":"book","title":""})"},
      {"CSL type wins over journal", R"({"tipoCSL":"article","revista":"X"})",
       R"({"type":"article","title":"","container-title":"X"})"},
      {"journal", R"({"revista":"X"})", R"({"type":"article-journal","title":"","container-title":"X"})"},
      {"container, type from the kind", R"({"contenedor":"Y"})",
       R"({"type":"webpage","title":"","container-title":"Y"})", "web"},
      {"journal before container", R"({"contenedor":"Y","revista":"X"})",
       R"({"type":"article-journal","title":"","container-title":"X"})"},
      {"kind presentacion", R"({})", R"({"type":"speech","title":""})", "presentacion"},
      {"kind hoja", R"({})", R"({"type":"dataset","title":""})", "hoja"},
      {"kind fotos", R"({})", R"({"type":"graphic","title":""})", "fotos"},
      {"kind video", R"({})", R"({"type":"motion_picture","title":""})", "video"},
      {"kind libro", R"({})", R"({"type":"book","title":""})", "libro"},
      {"author with ORCID",
       R"({"autores":[{"apellidos":"García Márquez","nombre":"Gabriel","orcid":"0000-0002-1825-0097"}]})",
       R"({"type":"book","title":"","author":[{"family":"García Márquez","given":"Gabriel"}],"tolm":{"orcid":{"García Márquez, Gabriel":"0000-0002-1825-0097"}}})"},
      {"empty people are skipped", R"({"autores":[{"apellidos":"","nombre":""},"Cervantes",{"nombre":"Ana"}]})",
       R"({"type":"book","title":"","author":[{"given":"Ana"}]})"},
      {"no person at all", R"({"autores":[{"apellidos":"","nombre":""}],"editores":"Nadie"})",
       R"({"type":"book","title":""})"},
      {"ORCIDs across lists", R"({"autores":[{"apellidos":"A","orcid":"1"},{"apellidos":"B","nombre":"C","orcid":"2"}],
          "traductores":[{"apellidos":"A","orcid":"3"},{"nombre":"D","orcid":"4"}]})",
       R"({"type":"book","title":"","author":[{"family":"A"},{"family":"B","given":"C"}],"translator":[{"family":"A"},{"given":"D"}],"tolm":{"orcid":{"A":"3","B, C":"2",", D":"4"}}})"},
      {"undated range", R"({"sinFecha":{"desde":1900,"hasta":1910,"fundamento":"estilo"}})",
       R"({"type":"book","title":"","tolm":{"undated":{"from":1900,"to":1910,"basis":"estilo"}}})"},
      {"undated, partly", R"({"sinFecha":{"desde":null,"hasta":0,"fundamento":""}})",
       R"({"type":"book","title":"","tolm":{"undated":{"to":0}}})"},
      {"undated as true", R"({"sinFecha":true})", R"({"type":"book","title":"","tolm":{"undated":{}}})"},
      {"provenance", R"({"procedencia":{"titulo":{"fuente":"impresores","confianza":0.9}}})",
       R"({"type":"book","title":"","tolm":{"provenance":{"title":{"source":"printers","confidence":0.9}}}})"},
      {"provenance, merged and unknown",
       R"({"procedencia":{"fecha":{"fuente":"lectura"},"otra":{"fuente":"archivo","confianza":1},"anio":{"fuente":"colofon"},"isbn":7}})",
       R"({"type":"book","title":"","tolm":{"provenance":{"issued":{"source":"colophon","confidence":null},"otra":{"source":"archivo","confidence":1},"ISBN":{"source":null,"confidence":null}}}})"},
      {"provenance not an object", R"({"procedencia":[1]})", R"({"type":"book","title":"","tolm":{"provenance":{}}})"},
      {"empty volume is dropped, zero kept", R"({"volumen":"","numero":0})", R"({"type":"book","title":"","issue":0})"},
      {"every member in order",
       R"({"resumen":"R","idioma":"es","url":"U","isbn":"I","doi":"D","edicion":2,"paginas":"1-9","numero":3,
          "volumen":"4","coleccion":"C","lugar":"L","editorial":"E","anioOriginal":1600,"fecha":"1605",
          "entrevistadores":[{"apellidos":"W"}],"traductores":[{"apellidos":"T"}],"editores":[{"apellidos":"Ed"}],
          "autores":[{"apellidos":"Au"}],"tituloOriginal":"O","subtitulo":"S","titulo":"Ti","idiomaOriginal":"la",
          "contenedor":"K","sinFecha":{},"desconocido":1})",
       R"({"type":"book","title":"Ti: S","title-short":"Ti","original-title":"O","author":[{"family":"Au"}],"editor":[{"family":"Ed"}],"translator":[{"family":"T"}],"interviewer":[{"family":"W"}],"issued":{"date-parts":[[1605]]},"original-date":{"date-parts":[[1600]]},"publisher":"E","publisher-place":"L","collection-title":"C","volume":"4","issue":3,"page":"1-9","edition":2,"DOI":"D","ISBN":"I","URL":"U","language":"es","abstract":"R","container-title":"K","tolm":{"subtitle":"S","original_language":"la","undated":{}}})"},
      {"not an object", R"("texto")", R"("texto")"},
  };
  // Provenance entries are renamed like the members they describe, so `fecha` and `anio` both land
  // on `issued`. The later one replaces the earlier whole: `lectura` is gone, and `colofon` gives
  // colophon with a null confidence. An entry that is not an object gives null for both parts, and
  // unknown names and source words stay as they are.
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Values keep their JSON kind, so edition 2 stays a number, but a numeric title becomes text.
    // An empty text is dropped while 0 is kept, both for `numero` and for the end of an undated
    // range. With a subtitle, the title is the two joined by a colon, and title-short holds the
    // title alone.
    EXPECT_EQ(json_compact(legacy_metadata_to_csl(parsed(c.input), c.kind)), c.expected);
  }
}

// The date text is read from its start, past white space: up to four digits of year, then up to
// two of month and two of day, each after a dash. Reading stops at the first thing that does not
// fit, so 1998-123-4 gives 1998 and 12, since a 3 stands where the next dash should be. A leading
// minus makes the year negative. A date given as a number is not read at all.
TEST(LegacyMetadata, DateRule) {
  // When `anio` disagrees with the year in `fecha`, it wins and the month and day go with the
  // losing date: 1998-03-15 against 1997 leaves only 1997. The number 1998.0 agrees with 1998, but
  // the text "1998" does not, and is carried over as text.
  const LegacyCase cases[] = {
      {"full date", R"({"fecha":"1998-03-15"})", R"([[1998,3,15]])"},
      {"agreeing year", R"({"fecha":"1998-03-15","anio":1998})", R"([[1998,3,15]])"},
      {"agreeing year as a double", R"({"fecha":"1998","anio":1998.0})", R"([[1998]])"},
      {"disagreeing year", R"({"fecha":"1998-03-15","anio":1997})", R"([[1997]])"},
      {"year as text disagrees", R"({"fecha":"1998","anio":"1998"})", R"([["1998"]])"},
      {"negative year", R"({"fecha":"-350"})", R"([[-350]])"},
      {"five digits", R"({"fecha":"19985"})", R"([[1998]])"},
      {"month only, white space around", R"({"fecha":"  1998-3x "})", R"([[1998,3]])"},
      {"three-digit month", R"({"fecha":"1998-123-4"})", R"([[1998,12]])"},
      {"dangling dash", R"({"fecha":"1998-"})", R"([[1998]])"},
      {"no digits, year from anio", R"({"fecha":"c. 1998","anio":1998})", R"([[1998]])"},
      {"date as a number", R"({"fecha":1998})", R"(null)"},
      {"empty date and year", R"({"fecha":"","anio":""})", R"(null)"},
  };
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json csl = legacy_metadata_to_csl(parsed(c.input), "");
    // The pointer leads into `csl`, which therefore has to outlive the comparison.
    const Json* issued = json_find(csl, "issued");
    // The word null covers a result with no `issued` at all as well as one whose `issued` has no
    // date-parts.
    EXPECT_EQ(issued ? json_compact(json_member(*issued, "date-parts")) : "null", c.expected);
  }
}

// Member names are translated, and so are the words held by `tipo` and `origen`; words and members
// that are not known pass through. A `tipo` that is not a string becomes an empty type. When an
// old and a new name meet in one anchor, the later value wins but the place of the first is kept:
// `type` x followed by `tipo` pagina gives page, still ahead of `physical`.
TEST(LegacyAnchor, MembersAndWords) {
  const LegacyCase cases[] = {
      {"page", R"({"tipo":"pagina","fisica":12,"impresa":"xii","origen":"deducido"})",
       R"({"type":"page","physical":12,"printed":"xii","source":"inferred"})"},
      {"unknown kind word", R"({"tipo":"verso"})", R"({"type":"verso"})"},
      {"kind not a string", R"({"tipo":3})", R"({"type":""})"},
      {"unknown members kept", R"({"tipo":"tiempo","t0":1.5,"region":[0,0,1,1]})",
       R"({"type":"time","t0":1.5,"region":[0,0,1,1]})"},
      {"every renamed member",
       R"({"romana":true,"ruta":"a/b","parrafo":2,"hoja":"H","filaDesde":1,"filaHasta":3,"hablante":"S","confianza":0.5,"consultada":"2020","origen":"leido"})",
       R"({"roman":true,"path":"a/b","paragraph":2,"sheet":"H","row_from":1,"row_to":3,"speaker":"S","confidence":0.5,"accessed":"2020","source":"read"})"},
      {"other kinds and sources",
       R"([{"tipo":"imagen"},{"tipo":"seccion"},{"tipo":"diapositiva"},{"tipo":"hoja","origen":"ninguno"},{"origen":"otro"}])",
       ""},
      {"a name met twice keeps its first place", R"({"type":"x","fisica":1,"tipo":"pagina"})",
       R"({"type":"page","physical":1})"},
      {"not an object", R"([1])", R"([1])"},
  };
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json input = parsed(c.input);
    // convert_legacy_anchor takes a single anchor and returns an array unchanged, as the last row
    // shows, so the row with several anchors has to be converted one by one.
    if (c.expected.empty()) {
      Json converted = Json::array();
      for (const Json& anchor : input) converted.push_back(convert_legacy_anchor(anchor));
      // The word `hoja` becomes sheet here as a kind, just as it does as a member name in the row
      // above, while the source `otro` is unknown and stays.
      EXPECT_EQ(json_compact(converted),
                R"([{"type":"image"},{"type":"section"},{"type":"slide"},{"type":"sheet","source":"none"},{"source":"otro"}])");
    } else {
      EXPECT_EQ(json_compact(convert_legacy_anchor(input)), c.expected);
    }
  }
}

TEST(LegacyModalities, NamesMapped) {
  // Only known names are translated: `audio` is the same in both forms, and the number 3 is kept
  // in its place, so the list keeps its length.
  EXPECT_EQ(json_compact(convert_legacy_modalities(parsed(R"(["texto","imagen","audio",3])"))),
            R"(["text","image","audio",3])");
  // Translation happens only inside an array: the same word alone is returned as it came.
  EXPECT_EQ(json_compact(convert_legacy_modalities(parsed(R"("texto")"))), R"("texto")");
}

}  // namespace
}  // namespace tolm::format
