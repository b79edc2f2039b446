/*
 * Reduces a looked-up label to a comparison key, then scans the units in order for printed labels
 * equal to it.
 */
#include "nucleo/folios.h"

#include "tolm/format/text.h"

namespace nerith {

namespace tf = tolm::format;

std::string clave_de_folio(std::string_view folio) {
  // Trimming comes first so the brackets are outermost: " [IV] " gives "[IV]", then "IV", then
  // "iv".
  std::string_view clave = tf::trim_white_space(folio);
  while (!clave.empty() && clave.front() == '[') clave.remove_prefix(1);
  while (!clave.empty() && clave.back() == ']') clave.remove_suffix(1);
  return tf::lower_full(clave);
}

std::vector<std::int64_t> ords_por_folio(const std::vector<tf::Unit>& unidades, std::string_view folio) {
  const std::string clave = clave_de_folio(folio);
  std::vector<std::int64_t> ords;
  for (const auto& u : unidades)
    if (u.printed && tf::lower_full(*u.printed) == clave) ords.push_back(u.ord);
  return ords;
}

}  // namespace nerith
