#pragma once
// Generation-4 JSON cells in their current form. Generation-4 files keep the document metadata as a flat
// Spanish record, anchors with Spanish member names and kind words, and Spanish modality names; the library's
// table reading passes every such cell of a generation-4 file through these conversions, so that the rest of
// the library sees only the current form.
//
// The conversions are pure, never fail and are thread-safe. Members are inserted in the fixed orders below;
// the anchor and modality conversions keep what they do not know, the metadata conversion carries over only
// the keys it names.

#include <string_view>

#include "tolm/format/json.h"

namespace tolm::format {

// The CSL-JSON object of a generation-4 metadata record. `legacy_kind` is the document row's kind as stored
// ("presentacion", "hoja"...; empty when absent or not a string); it chooses the CSL "type" when neither
// "tipoCSL" nor "revista" does. Members, each only when its source is there: "type", "title", "title-short",
// "original-title", "author", "editor", "translator", "interviewer", "issued", "original-date", "publisher",
// "publisher-place", "collection-title", "volume", "issue", "page", "edition", "DOI", "ISBN", "URL",
// "language", "abstract", "container-title", and "tolm" (what CSL has no field for: "subtitle",
// "original_language", "undated", "provenance", "orcid"). "type" and "title" are always set. A value that is
// not an object is returned unchanged.
Json legacy_metadata_to_csl(const Json& metadata, std::string_view legacy_kind);

// The current anchor object of a generation-4 anchor: members renamed ("tipo" to "type", "fisica" to
// "physical", "origen" to "source"...) in their order, kind words and "origen" values translated ("pagina" to
// "page", "deducido" to "inferred"...); unknown members and words kept. A value that is not an object is
// returned unchanged.
Json convert_legacy_anchor(const Json& anchor);

// The current modality names: "imagen" gives "image", "texto" gives "text", other elements are kept. A value
// that is not an array is returned unchanged.
Json convert_legacy_modalities(const Json& modalities);

}  // namespace tolm::format
