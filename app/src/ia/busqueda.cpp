#include "ia/busqueda.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "ia/espacios.h"
#include "ia/gemini.h"
#include "ia/modelos.h"
#include "ia/motores.h"
#include "tolm/format/anchor.h"
#include "tolm/format/document_search.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/infer/catalog.h"
#include "tolm/infer/space.h"

namespace nerith {

namespace fmt_ = tolm::format;

std::uint64_t limite_de(const PeticionBusqueda& peticion) { return peticion.limite.value_or(kLimitePorDefecto); }

fmt_::CitationLanguage lengua_de_citas(std::string_view lengua) {
  const std::string_view base = lengua.substr(0, lengua.find_first_of("-_"));
  const auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool espanol = base.size() == 2 && minuscula(base[0]) == 'e' && minuscula(base[1]) == 's';
  return espanol ? fmt_::CitationLanguage::Spanish : fmt_::CitationLanguage::English;
}

std::size_t procesadores_disponibles() {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  if (::sched_getaffinity(0, sizeof(conjunto), &conjunto) == 0) {
    const int cuantos = CPU_COUNT(&conjunto);
    if (cuantos > 0) return static_cast<std::size_t>(cuantos);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string clave_cache_consulta(std::string_view espacio, std::string_view motor, std::string_view consulta) {
  std::string clave;
  clave.reserve(espacio.size() + motor.size() + consulta.size() + 2);
  clave.append(espacio).append("|").append(motor).append("|").append(consulta);
  return clave;
}

namespace {

// What a document's hits are built from: its record, its reader (locked when shared), the entry id, the
// citations' language and the open document's map from unit id to ord (null for a document opened without
// its units: the format library then reads the ords of the hits' units).
struct Contexto {
  const fmt_::Document& documento;
  const fmt_::Reader& lector;
  std::string_view id;
  std::string uri_documento;  // the document part of the hits' anchor URIs
  fmt_::CitationLanguage lengua;
  const fmt_::UnitOrds* ords;
};

// The hit as the page receives it: the format library's fragment hit with the entry, its printed page and
// its citation.
Acierto acierto_de(const Contexto& c, fmt_::FragmentHit hallado) {
  Acierto a;
  a.fragment_id = std::move(hallado.hit.id);
  a.n = hallado.fragment.n;
  a.score = hallado.hit.score;
  a.via = std::move(hallado.hit.kinds);
  a.anchor_uri = std::move(hallado.hit.anchor_uri);
  a.documento = std::string(c.id);
  a.unidad_ord = hallado.unit_ord.value_or(1);
  if (hallado.hit.anchor.is_object()) {
    const auto impreso = hallado.hit.anchor.find("printed");
    if (impreso != hallado.hit.anchor.end() && impreso->is_string()) a.folio = impreso->get<std::string>();
  }
  a.cita = fmt_::short_citation(c.documento.metadata, hallado.hit.anchor,
                                hallado.fragment.anchor_end.value_or(fmt_::Json()), c.lengua);
  a.anchor = std::move(hallado.hit.anchor);
  a.texto = std::move(hallado.fragment.text);
  a.contexto = std::move(hallado.fragment.context);
  return a;
}

// The document's search by `ranking` (the format library's, which reads each hit's fragment once); a failure
// of the file ends the search (no partial result).
std::expected<std::vector<Acierto>, std::string> buscar_fragmentos(const Contexto& c, fmt_::FragmentSearch busqueda) {
  busqueda.document = c.uri_documento;
  busqueda.with_unit_ords = true;
  busqueda.unit_ords = c.ords;
  auto hallados = fmt_::search_fragments(c.lector, busqueda);
  if (!hallados) return std::unexpected(hallados.error().message());
  std::vector<Acierto> aciertos;
  aciertos.reserve(hallados->size());
  for (fmt_::FragmentHit& hallado : *hallados) aciertos.push_back(acierto_de(c, std::move(hallado)));
  return aciertos;
}

// The engines that can embed a query now, in the order they are tried.
std::vector<std::string_view> motores_disponibles(Estado& estado) {
  std::vector<std::string_view> motores;
  if (auto gestor = gestor_modelos(estado)) {
    const auto modelo = elegir_modelo(**gestor, tolm::infer::ModelKind::embed, std::nullopt);
    if (modelo && (*gestor)->is_downloaded(*modelo)) motores.push_back(nombre_motor(Motor::local));
  }
  if (clave_gemini(estado)) motores.push_back(nombre_motor(Motor::gemini));
  if (motor_permitido(estado, Motor::prueba)) motores.push_back(nombre_motor(Motor::prueba));
  return motores;
}

// One search's way to the engines: the Gemini connection, and the query vectors embedded during the search,
// each cache key (engine space, engine, query) embedded at most once whatever the number of documents and
// threads: the first asker embeds, later askers wait for its answer, a failure included (so a failing
// service is asked once, not once per document). A failure is the code of its condition (empty without one).
class Incrustador {
 public:
  explicit Incrustador(const ConexionGemini& gemini) : gemini(gemini) {}

  // The vector of `clave`: `incrustar()` on the first call for the key in this search, its answer after.
  using Incrustado = std::expected<std::vector<float>, std::string>;

  template <class F>
  Incrustado una_vez(const std::string& clave, F&& incrustar) {
    std::optional<std::promise<Incrustado>> mia;
    std::shared_future<Incrustado> respuesta;
    {
      std::lock_guard cerrojo(cerrojo_);
      auto [hecho, nuevo] = hechos_.try_emplace(clave);
      if (nuevo) {
        mia.emplace();
        hecho->second = mia->get_future().share();
      }
      respuesta = hecho->second;
    }
    if (mia) {
      try {
        mia->set_value(std::forward<F>(incrustar)());
      } catch (...) {
        mia->set_exception(std::current_exception());  // the waiters see the same failure
      }
    }
    return respuesta.get();
  }

  const ConexionGemini& gemini;

 private:
  std::mutex cerrojo_;
  std::map<std::string, std::shared_future<Incrustado>> hechos_;
};

// The stored space searched and the query's vector in it.
struct VectorConsulta {
  fmt_::Space espacio;
  std::vector<float> vector;
};

// How a document asked for by vectors is searched: by the vector of the first stored space (in id order)
// that an engine (in the order tried) reproduces and embeds the query for; or lexically, for a reason.
struct Plan {
  std::optional<VectorConsulta> vectores;
  std::string_view motivo;  // when `vectores` is none
};

// The reason a failed embedding gives a fallback: the service could not be reached, or the key is missing;
// "incompatible" for any other failure.
std::string_view motivo_de_fallo(std::string_view codigo_fallo) {
  if (codigo_fallo == codigo::red) return codigo::red;
  if (codigo_fallo == codigo::sin_clave) return codigo::sin_clave;
  return kIncompatible;
}

// Whether a stored space is Gemini's while no key is held: the key, not other vectors, is what is missing.
bool pide_clave(Estado& estado, const std::vector<fmt_::Space>& espacios) {
  if (clave_gemini(estado)) return false;
  for (const fmt_::Space& guardado : espacios) {
    if (guardado.dims <= 0) continue;
    const auto de_gemini = espacio_para_motor(estado, nombre_motor(Motor::gemini), static_cast<std::uint64_t>(guardado.dims));
    if (de_gemini && espacios_compatibles(guardado, *de_gemini)) return true;
  }
  return false;
}

std::expected<Plan, std::string> planear(Estado& estado, const fmt_::Reader& lector, const std::string& consulta,
                                         Incrustador& incrustador) {
  auto espacios = fmt_::read_spaces(lector);
  if (!espacios) return std::unexpected(espacios.error().message());
  if (espacios->empty()) return Plan{std::nullopt, kSinVectores};
  const std::vector<std::string_view> motores = motores_disponibles(estado);
  if (motores.empty()) return Plan{std::nullopt, kSinModelo};
  std::string_view motivo = kIncompatible;  // when no pair serves

  for (fmt_::Space& guardado : *espacios) {
    if (guardado.dims <= 0) continue;  // no engine makes vectors of no length
    for (std::string_view motor : motores) {
      const auto del_motor = espacio_para_motor(estado, motor, static_cast<std::uint64_t>(guardado.dims));
      if (!del_motor || !espacios_compatibles(guardado, *del_motor)) continue;

      const std::string clave = clave_cache_consulta(del_motor->id, motor, consulta);
      auto vector = estado.cache_consultas.con(
          [&](const std::map<std::string, std::vector<float>>& cache) -> std::optional<std::vector<float>> {
            const auto hallado = cache.find(clave);
            if (hallado == cache.end()) return std::nullopt;
            return hallado->second;
          });
      if (!vector) {
        // Embedded with the cache unlocked: two searches may embed one query; the later insert wins. Within
        // one search the documents that share the key wait for the first one's answer.
        // An engine's failure only names the reason when nothing serves: the next pair is tried.
        auto hecho = incrustador.una_vez(clave, [&]() -> Incrustador::Incrustado {
          auto v = incrustar_consulta(estado, motor, guardado, consulta, incrustador.gemini);
          if (!v) return std::unexpected(std::move(v.error().codigo));
          return std::move(*v);
        });
        if (!hecho) {
          if (motivo == kIncompatible) motivo = motivo_de_fallo(hecho.error());
          continue;
        }
        vector = std::move(*hecho);
        estado.cache_consultas.con(
            [&](std::map<std::string, std::vector<float>>& cache) { cache.insert_or_assign(clave, *vector); });
      }
      return Plan{VectorConsulta{std::move(guardado), std::move(*vector)}, {}};
    }
  }
  if (motivo == kIncompatible && pide_clave(estado, *espacios)) motivo = codigo::sin_clave;
  return Plan{std::nullopt, motivo};
}

}  // namespace

namespace {

// The search of one document through `c`, whose reader the caller holds (locked when shared).
std::expected<ResultadoDocumento, std::string> buscar_con(Estado& estado, Contexto& c,
                                                          const PeticionBusqueda& peticion, std::uint64_t limite,
                                                          Incrustador& incrustador) {
  ResultadoDocumento resultado;
  resultado.modo = peticion.modo;
  fmt_::FragmentSearch busqueda{.query_text = peticion.consulta, .limit = limite};
  std::optional<Plan> plan;
  if (peticion.modo != "lexica") {
    auto planeado = planear(estado, c.lector, peticion.consulta, incrustador);
    if (!planeado) return std::unexpected(std::move(planeado.error()));
    plan = std::move(*planeado);
    if (!plan->vectores) {
      resultado.modo = "lexica";
      resultado.motivo = std::string(plan->motivo);
    } else {
      busqueda.ranking =
          peticion.modo == "semantica" ? fmt_::FragmentRanking::Vector : fmt_::FragmentRanking::Hybrid;
      busqueda.space_id = plan->vectores->espacio.id;
      busqueda.query_vector = plan->vectores->vector;
    }
  }
  auto aciertos = buscar_fragmentos(c, busqueda);
  if (!aciertos) return std::unexpected(std::move(aciertos.error()));
  resultado.aciertos = std::move(*aciertos);
  return resultado;
}

// The search of an open document, holding its reader lock throughout.
std::expected<ResultadoDocumento, std::string> buscar_en_abierto(Estado& estado, const DocumentoAbierto& documento,
                                                                 std::string_view id,
                                                                 const PeticionBusqueda& peticion,
                                                                 std::uint64_t limite, Incrustador& incrustador) {
  return documento.con_lector([&](const fmt_::Reader& lector) -> std::expected<ResultadoDocumento, std::string> {
    Contexto c{documento.documento(), lector, id, fmt_::document_uri_id(documento.documento().source_sha256),
               lengua_de_citas(peticion.lengua), &documento.ord_por_id()};
    return buscar_con(estado, c, peticion, limite, incrustador);
  });
}

// One document of a search of several: the cache's open document when it is there, else the file opened for
// this search alone (`abrir_para_buscar`), which reads only the units of its hits' map and leaves the cache
// as it is. The answer is the one `buscar_en_documento` gives.
std::expected<ResultadoDocumento, std::string> buscar_uno_de_varios(Estado& estado, std::string_view id,
                                                                    const PeticionBusqueda& peticion,
                                                                    std::uint64_t limite,
                                                                    Incrustador& incrustador) {
  if (const auto abierto = documento_en_cache(estado, id)) {
    return buscar_en_abierto(estado, *abierto, id, peticion, limite, incrustador);
  }
  auto documento = abrir_para_buscar(estado, id);
  if (!documento) return std::unexpected(std::move(documento.error()));
  Contexto c{documento->documento, documento->lector, id, fmt_::document_uri_id(documento->documento.source_sha256),
             lengua_de_citas(peticion.lengua), nullptr};
  return buscar_con(estado, c, peticion, limite, incrustador);
}

}  // namespace

std::expected<ResultadoDocumento, std::string> buscar_en_documento(Estado& estado, std::string_view id,
                                                                   const PeticionBusqueda& peticion,
                                                                   std::uint64_t limite,
                                                                   const ConexionGemini& gemini) {
  auto abierto = obtener_documento(estado, id);
  if (!abierto) return std::unexpected(std::move(abierto.error().mensaje));
  Incrustador incrustador(gemini);
  return buscar_en_abierto(estado, **abierto, id, peticion, limite, incrustador);
}

std::vector<std::expected<ResultadoDocumento, std::string>> buscar_en_documentos(
    Estado& estado, std::span<const std::string> ids, const PeticionBusqueda& peticion, std::uint64_t limite,
    const ConexionGemini& gemini) {
  std::vector<std::expected<ResultadoDocumento, std::string>> resultados(ids.size());
  std::atomic<std::size_t> siguiente{0};
  if (ids.empty()) return resultados;
  if (ids.size() == 1) {
    resultados[0] = buscar_en_documento(estado, ids[0], peticion, limite, gemini);
    return resultados;
  }
  Incrustador incrustador(gemini);
  const auto trabajar = [&] {
    for (std::size_t i = siguiente++; i < ids.size(); i = siguiente++)
      resultados[i] = buscar_uno_de_varios(estado, ids[i], peticion, limite, incrustador);
  };

  // One thread per processor the process may run on at most, the caller's among them: the work is reading
  // files and scoring, bound by the processors. Each thread takes the next document when it is done with one.
  const std::size_t nucleos = procesadores_disponibles();
  const std::size_t cuantos = std::min(ids.size(), nucleos);
  std::vector<std::jthread> hilos;
  hilos.reserve(cuantos - 1);
  for (std::size_t i = 1; i < cuantos; ++i) {
    try {
      hilos.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;  // the threads already running share the rest
    }
  }
  trabajar();
  hilos.clear();  // joins the others, which may still be writing their last answers
  return resultados;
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
