#pragma once
// Folios: the labels printed on a document's pages, as the reader looks units up by them. Pure functions;
// any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/unit.h"

namespace nerith {

// The key a folio is compared by: white space trimmed, leading "[" and trailing "]" removed, lower-cased.
std::string clave_de_folio(std::string_view folio);

// The ords of the units whose printed label, lower-cased, is the key of `folio` (`clave_de_folio`), in the
// units' order; a unit without a label matches nothing.
std::vector<std::int64_t> ords_por_folio(const std::vector<tolm::format::Unit>& unidades, std::string_view folio);

}  // namespace nerith
