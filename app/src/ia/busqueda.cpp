#include "ia/busqueda.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace nerith {

namespace fmt_ = tolm::format;

std::uint64_t limite_de(const PeticionBusqueda& peticion) { return peticion.limite.value_or(kLimitePorDefecto); }

fmt_::CitationLanguage lengua_de_citas(std::string_view lengua) {
  const std::string_view base = lengua.substr(0, lengua.find_first_of("-_"));
  const auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool espanol = base.size() == 2 && minuscula(base[0]) == 'e' && minuscula(base[1]) == 's';
  return espanol ? fmt_::CitationLanguage::Spanish : fmt_::CitationLanguage::English;
}

std::string clave_cache_consulta(std::string_view espacio, std::string_view motor, std::string_view consulta) {
  std::string clave;
  clave.reserve(espacio.size() + motor.size() + consulta.size() + 2);
  clave.append(espacio).append("|").append(motor).append("|").append(consulta);
  return clave;
}

namespace {

// A hit with the keys of its place in the merged list.
struct Candidato {
  double rango;        // 1 / (position + 11)
  std::size_t lista;   // index of the hit's list
  Acierto* acierto;
};

// Whether `a` goes strictly before `b`. Not a strict weak order when scores are NaN (a NaN is "equal" to
// every score), so it is used only by the merge below, which needs nothing of it but an answer.
bool antes(const Candidato& a, const Candidato& b) {
  if (a.rango > b.rango) return true;
  if (a.rango < b.rango) return false;
  if (a.acierto->score > b.acierto->score) return true;
  if (a.acierto->score < b.acierto->score) return false;
  if (a.lista != b.lista) return a.lista < b.lista;
  return a.acierto->n < b.acierto->n;
}

// Stable merge sort, bottom up: a run's element is taken from the right only when it goes strictly before
// the left one, so equal elements keep their order whatever the comparison answers.
void ordenar_estable(std::vector<Candidato>& v) {
  std::vector<Candidato> aux(v.size());
  for (std::size_t ancho = 1; ancho < v.size(); ancho *= 2) {
    for (std::size_t ini = 0; ini < v.size(); ini += 2 * ancho) {
      const std::size_t medio = std::min(ini + ancho, v.size());
      const std::size_t fin = std::min(ini + 2 * ancho, v.size());
      std::size_t i = ini, j = medio, k = ini;
      while (i < medio && j < fin) aux[k++] = antes(v[j], v[i]) ? v[j++] : v[i++];
      while (i < medio) aux[k++] = v[i++];
      while (j < fin) aux[k++] = v[j++];
    }
    v.swap(aux);
  }
}

}  // namespace

std::vector<Acierto> fusionar_resultados(std::vector<std::vector<Acierto>> listas, std::uint64_t limite) {
  std::vector<Candidato> candidatos;
  std::size_t total = 0;
  for (const auto& lista : listas) total += lista.size();
  candidatos.reserve(total);
  for (std::size_t l = 0; l < listas.size(); ++l)
    for (std::size_t p = 0; p < listas[l].size(); ++p)
      candidatos.push_back({1.0 / (static_cast<double>(p + 10) + 1.0), l, &listas[l][p]});
  ordenar_estable(candidatos);

  const std::size_t quedan = static_cast<std::size_t>(std::min<std::uint64_t>(limite, candidatos.size()));
  std::vector<Acierto> fusion;
  fusion.reserve(quedan);
  for (std::size_t i = 0; i < quedan; ++i) fusion.push_back(std::move(*candidatos[i].acierto));
  return fusion;
}

}  // namespace nerith
