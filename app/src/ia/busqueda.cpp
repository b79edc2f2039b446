#include "ia/busqueda.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <memory>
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
#include "nucleo/fallos.h"
#include "tolm/format/anchor.h"
#include "tolm/format/document_search.h"
#include "tolm/format/query.h"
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
std::expected<std::vector<Acierto>, Fallo> buscar_fragmentos(const Contexto& c, fmt_::FragmentSearch busqueda) {
  busqueda.document = c.uri_documento;
  busqueda.with_unit_ords = true;
  busqueda.unit_ords = c.ords;
  auto hallados = fmt_::search_fragments(c.lector, busqueda);
  if (!hallados) return std::unexpected(fallo_de_formato(hallados.error()));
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
// Searches running at the same time share the requests they have out: a search that needs a key another one
// is embedding waits for that answer (`Estado::consultas_en_curso`).
class Incrustador {
 public:
  // A query's vector, or the code of the failure's condition (empty without one).
  using Respuesta = std::expected<std::vector<float>, Fallo>;

  Incrustador(Estado& estado, const ConexionGemini& gemini) : gemini(gemini), estado_(estado) {}

  // The engines that can embed a query, looked at once per search (the first document that asks), not once
  // per document: looking reads the model catalogue and the key.
  const std::vector<std::string_view>& motores() {
    std::call_once(motores_vistos_, [&] { motores_ = motores_disponibles(estado_); });
    return motores_;
  }

  // The vector of `clave`: `incrustar()` on the first call for the key in this search (or the answer of
  // another search embedding it now), its answer after.
  template <class F>
  Respuesta una_vez(const std::string& clave, F&& incrustar) {
    std::optional<std::promise<Respuesta>> mia;
    std::shared_future<Respuesta> respuesta;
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
        mia->set_value(compartida(clave, std::forward<F>(incrustar)));
      } catch (...) {
        mia->set_exception(std::current_exception());  // the waiters see the same failure
      }
    }
    return respuesta.get();
  }

  const ConexionGemini& gemini;

 private:
  // `incrustar()`, unless another search is embedding `clave` now: then that search's answer.
  template <class F>
  Respuesta compartida(const std::string& clave, F&& incrustar) {
    std::optional<std::promise<Respuesta>> mia;
    std::shared_future<Respuesta> en_curso;
    estado_.consultas_en_curso.con([&](auto& mapa) {
      auto [hecho, nuevo] = mapa.try_emplace(clave);
      if (nuevo) {
        mia.emplace();
        hecho->second = mia->get_future().share();
      }
      en_curso = hecho->second;
    });
    if (!mia) return en_curso.get();
    // The key leaves the requests out once its answer is set (and, when it is a vector, cached).
    struct Quitar {
      Estado& estado;
      const std::string& clave;
      ~Quitar() {
        estado.consultas_en_curso.con([&](auto& mapa) {
          if (const auto it = mapa.find(clave); it != mapa.end()) mapa.erase(it);
        });
      }
    } quitar{estado_, clave};
    try {
      Respuesta respuesta = std::forward<F>(incrustar)();
      mia->set_value(respuesta);
      return respuesta;
    } catch (...) {
      mia->set_exception(std::current_exception());
      throw;
    }
  }

  Estado& estado_;
  std::mutex cerrojo_;
  std::map<std::string, std::shared_future<Respuesta>> hechos_;
  std::once_flag motores_vistos_;
  std::vector<std::string_view> motores_;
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

// The reason a failed embedding gives a fallback: the service could not be reached, refused the request
// (the key, as a rule), or the key is missing; "incompatible" for any other failure.
std::string_view motivo_de_fallo(const Fallo& fallo) {
  for (const Codigo c : {codigo::red, codigo::servicio_rechaza, codigo::sin_clave}) {
    if (fallo.codigo == c) return c.texto();
  }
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

// The plan for a document whose stored spaces (in id order) are `espacios`; reads nothing of its file.
Plan planear(Estado& estado, std::vector<fmt_::Space> espacios, const std::string& consulta, Incrustador& incrustador) {
  if (espacios.empty()) return Plan{std::nullopt, kSinVectores};
  const std::vector<std::string_view>& motores = incrustador.motores();
  if (motores.empty()) return Plan{std::nullopt, kSinModelo};
  std::string_view motivo = kIncompatible;  // when no pair serves

  for (fmt_::Space& guardado : espacios) {
    if (guardado.dims <= 0) continue;  // no engine makes vectors of no length
    for (std::string_view motor : motores) {
      const auto del_motor = espacio_para_motor(estado, motor, static_cast<std::uint64_t>(guardado.dims));
      if (!del_motor || !espacios_compatibles(guardado, *del_motor)) continue;

      const std::string clave = clave_cache_consulta(del_motor->id, motor, consulta);
      const auto en_cache = [&] {
        return estado.cache_consultas.con(
            [&](const std::map<std::string, std::vector<float>>& cache) -> std::optional<std::vector<float>> {
              const auto hallado = cache.find(clave);
              if (hallado == cache.end()) return std::nullopt;
              return hallado->second;
            });
      };
      auto vector = en_cache();
      if (!vector) {
        // Embedded with the cache unlocked. Within one search the documents that share the key wait for the
        // first one's answer; a search that needs a key another search is embedding waits for that one's. The
        // cache is looked at again once the key is this search's to embed: a search that ended meanwhile
        // cached its vector before it let the key go.
        // An engine's failure only names the reason when nothing serves: the next pair is tried.
        auto hecho = incrustador.una_vez(clave, [&]() -> Incrustador::Respuesta {
          if (auto cacheado = en_cache()) return std::move(*cacheado);
          auto v = incrustar_consulta(estado, motor, guardado, consulta, incrustador.gemini);
          if (!v) return std::unexpected(std::move(v.error()));
          estado.cache_consultas.con(
              [&](std::map<std::string, std::vector<float>>& cache) { cache.insert_or_assign(clave, *v); });
          return std::move(*v);
        });
        if (!hecho) {
          if (motivo == kIncompatible) motivo = motivo_de_fallo(hecho.error());
          continue;
        }
        vector = std::move(*hecho);
      }
      return Plan{VectorConsulta{std::move(guardado), std::move(*vector)}, {}};
    }
  }
  if (motivo == kIncompatible && pide_clave(estado, espacios)) motivo = codigo::sin_clave.texto();
  return Plan{std::nullopt, motivo};
}

}  // namespace

namespace {

// Whether a search is still wanted: it is superseded once its origin has started a search of a later turn.
// A request without an origin is never superseded.
class Vigencia {
 public:
  // Registers the request's turn as its origin's latest when it is later than the one held.
  Vigencia() = default;  // never superseded
  Vigencia(Estado& estado, const TurnoBusqueda& turno) : turno_(turno.turno) {
    if (turno.origen.empty()) return;
    ultimo_ = estado.turnos_busqueda.con([&](auto& turnos) {
      auto [hallado, nuevo] = turnos.try_emplace(turno.origen);
      if (nuevo) {
        // Origins are few (the page's panels); a page that kept making new ones would not grow this past a bound.
        hallado->second = std::make_shared<std::atomic<std::uint64_t>>(0);
        if (turnos.size() > kOrigenesMax) {
          turnos.erase(turnos.begin() == hallado ? std::next(turnos.begin()) : turnos.begin());
        }
      }
      return hallado->second;
    });
    std::uint64_t ultimo = ultimo_->load();
    while (ultimo < turno_ && !ultimo_->compare_exchange_weak(ultimo, turno_)) {
    }
  }

  bool superada() const { return ultimo_ && ultimo_->load(std::memory_order_relaxed) > turno_; }

 private:
  static constexpr std::size_t kOrigenesMax = 64;

  std::shared_ptr<std::atomic<std::uint64_t>> ultimo_;
  std::uint64_t turno_ = 0;
};

// The answer of a document that stopped because its search was superseded; nobody reads it.
constexpr std::string_view kSuperada = "superada";
Fallo superada() { return Fallo(codigo::ocupado, std::string(kSuperada)); }

// Whether deciding how a document is searched reads anything of its file: its spaces, in every mode but
// "lexica".
bool lee_espacios(const PeticionBusqueda& peticion) { return peticion.modo != "lexica"; }

// What deciding how a document is searched reads of its file: its stored spaces, in id order (read once per
// reader, as its searches see them), unless the mode is "lexica" (none then: `lee_espacios`).
std::expected<std::optional<std::vector<fmt_::Space>>, Fallo> espacios_para(const fmt_::Reader& lector,
                                                                                   const PeticionBusqueda& peticion) {
  if (!lee_espacios(peticion)) return std::nullopt;
  auto espacios = fmt_::search_spaces(lector);
  if (!espacios) return std::unexpected(fallo_de_formato(espacios.error()));
  return std::move(*espacios);
}

// A document's search as asked, before it runs: the mode used, the reason of a fallback, and the ranking
// (whose query vector `plan` holds, where moving this leaves it).
struct Preparada {
  ResultadoDocumento resultado;
  fmt_::FragmentSearch busqueda;
  std::unique_ptr<Plan> plan;
};

// Decides how a document whose spaces are `espacios` (as `espacios_para` read them) is searched: the engines
// are looked at and the query embedded, unless the mode is "lexica". Reads nothing of the file.
Preparada preparar(Estado& estado, std::optional<std::vector<fmt_::Space>> espacios, const PeticionBusqueda& peticion,
                   std::uint64_t limite, Incrustador& incrustador) {
  Preparada p;
  p.resultado.modo = peticion.modo;
  p.busqueda = fmt_::FragmentSearch{.query_text = peticion.consulta, .limit = limite};
  if (!espacios) return p;
  p.plan = std::make_unique<Plan>(planear(estado, std::move(*espacios), peticion.consulta, incrustador));
  if (!p.plan->vectores) {
    p.resultado.modo = "lexica";
    p.resultado.motivo = std::string(p.plan->motivo);
  } else {
    const bool semantica = peticion.modo == "semantica";
    p.busqueda.ranking = semantica ? fmt_::FragmentRanking::Vector : fmt_::FragmentRanking::Hybrid;
    p.resultado.puntuacion = semantica ? Puntuacion::coseno : Puntuacion::fusionada;
    p.busqueda.space_id = p.plan->vectores->espacio.id;
    p.busqueda.query_vector = p.plan->vectores->vector;
  }
  return p;
}

// Sets how the scores of the ranking `busqueda` are made in the document of `lector` (`preparar` set those of
// the vector rankings): a lexical ranking's by the way the document finds the candidates of `consulta` (the
// request's query, parsed).
void puntuar(ResultadoDocumento& resultado, const fmt_::FragmentSearch& busqueda, const fmt_::Reader& lector,
             const fmt_::Query& consulta) {
  if (busqueda.ranking != fmt_::FragmentRanking::Lexical) return;
  resultado.puntuacion = fmt_::lexical_strategy(lector, consulta) == fmt_::LexicalStrategy::Scan ? Puntuacion::elementos
                                                                                                : Puntuacion::bm25;
}

// The search of one document through `c`, whose reader the caller holds (locked when shared) throughout;
// stops between its steps once `vigencia` is superseded.
std::expected<ResultadoDocumento, Fallo> buscar_con(Estado& estado, const Contexto& c,
                                                          const PeticionBusqueda& peticion, std::uint64_t limite,
                                                          Incrustador& incrustador, const Vigencia& vigencia) {
  auto espacios = espacios_para(c.lector, peticion);
  if (!espacios) return std::unexpected(std::move(espacios.error()));
  auto preparada = std::optional<Preparada>(preparar(estado, std::move(*espacios), peticion, limite, incrustador));
  if (vigencia.superada()) return std::unexpected(superada());
  puntuar(preparada->resultado, preparada->busqueda, c.lector, fmt_::parse_query(peticion.consulta));
  auto aciertos = buscar_fragmentos(c, preparada->busqueda);
  if (!aciertos) return std::unexpected(std::move(aciertos.error()));
  preparada->resultado.aciertos = std::move(*aciertos);
  return std::move(preparada->resultado);
}

Contexto contexto_de(const fmt_::Document& documento, const fmt_::Reader& lector, std::string_view id,
                     const PeticionBusqueda& peticion, const fmt_::UnitOrds* ords) {
  return Contexto{documento, lector, id, fmt_::document_uri_id(documento.source_sha256),
                  lengua_de_citas(peticion.lengua), ords};
}

// The search of an open document, holding its reader lock throughout.
std::expected<ResultadoDocumento, Fallo> buscar_en_abierto(Estado& estado, const DocumentoAbierto& documento,
                                                                 std::string_view id,
                                                                 const PeticionBusqueda& peticion,
                                                                 std::uint64_t limite, Incrustador& incrustador,
                                                                 const Vigencia& vigencia) {
  return documento.con_lector([&](const fmt_::Reader& lector) -> std::expected<ResultadoDocumento, Fallo> {
    const Contexto c = contexto_de(documento.documento(), lector, id, peticion, &documento.ord_por_id());
    return buscar_con(estado, c, peticion, limite, incrustador, vigencia);
  });
}

// One document of a search of several, where it is read: the cache's open document, or the document kept
// for library searches (or opened for this search alone).
struct Fuente {
  std::shared_ptr<DocumentoAbierto> abierto;
  std::shared_ptr<LectorParaBuscar> para_buscar;
  bool guardado = false;  // `para_buscar` is kept for later searches

  // Calls `f(const Contexto&)` holding the document's reader lock; with `medir`, a kept document's memory is
  // measured in the same hold (`LectorParaBuscar::con_lector_medido`).
  template <class F>
  decltype(auto) con_contexto(std::string_view id, const PeticionBusqueda& peticion, F&& f, bool medir = false) const {
    if (abierto) {
      return abierto->con_lector([&](const fmt_::Reader& lector) {
        return f(contexto_de(abierto->documento(), lector, id, peticion, &abierto->ord_por_id()));
      });
    }
    const auto con = [&](const fmt_::Reader& lector) {
      return f(contexto_de(para_buscar->documento(), lector, id, peticion, nullptr));
    };
    return medir ? para_buscar->con_lector_medido(con) : para_buscar->con_lector(con);
  }
};

// The document `id` of a search of several, whose file is `ruta` (`rutas_para_buscar`): the cache's open
// document when it is there and may go on being read (its order left as it is; its file unchanged, or deleted,
// as the reader goes on reading it), else the one kept for library searches; failures as
// `abrir_para_buscar`'s.
std::expected<Fuente, Fallo> fuente_de(Estado& estado, std::string_view id,
                                             const std::optional<std::filesystem::path>& ruta) {
  if (auto abierto = documento_en_cache(estado, id);
      abierto && sigue_siendo_suyo(estado, id, abierto->identidad(), abierto->asentada(), AbiertoPara::leer)) {
    return Fuente{std::move(abierto), nullptr, false};
  }
  auto lector = lector_para_buscar(estado, id, ruta);
  if (!lector) return std::unexpected(std::move(lector.error()));
  return Fuente{nullptr, std::move(lector->first), lector->second};
}

// One document of a search of several, answered as `buscar_en_documento` answers it.
std::expected<ResultadoDocumento, Fallo> buscar_uno_de_varios(Estado& estado, std::string_view id,
                                                                    const std::optional<std::filesystem::path>& ruta,
                                                                    const PeticionBusqueda& peticion,
                                                                    std::uint64_t limite,
                                                                    Incrustador& incrustador) {
  auto fuente = fuente_de(estado, id, ruta);
  if (!fuente) return std::unexpected(std::move(fuente.error()));
  const Vigencia siempre;
  return fuente->con_contexto(id, peticion, [&](const Contexto& c) {
    return buscar_con(estado, c, peticion, limite, incrustador, siempre);
  });
}

// Runs `trabajar()` on the caller's thread and on threads of its own, one per processor the process may run on
// at most (`cuantos` in all): the work is reading files and scoring, bound by the processors.
template <class F>
void en_hilos(std::size_t cuantos, F&& trabajar) {
  cuantos = std::min(cuantos, procesadores_disponibles());
  std::vector<std::jthread> hilos;
  hilos.reserve(cuantos > 0 ? cuantos - 1 : 0);
  for (std::size_t i = 1; i < cuantos; ++i) {
    try {
      hilos.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;  // the threads already running share the rest
    }
  }
  trabajar();
  hilos.clear();  // joins the others, which may still be writing their last answers
}

}  // namespace

std::expected<ResultadoDocumento, Fallo> buscar_en_documento(Estado& estado, std::string_view id,
                                                                   const PeticionBusqueda& peticion,
                                                                   std::uint64_t limite,
                                                                   const ConexionGemini& gemini) {
  auto abierto = obtener_documento(estado, id);
  if (!abierto) return std::unexpected(std::move(abierto.error()));
  Incrustador incrustador(estado, gemini);
  const Vigencia siempre;
  return buscar_en_abierto(estado, **abierto, id, peticion, limite, incrustador, siempre);
}

std::vector<std::expected<ResultadoDocumento, Fallo>> buscar_en_documentos(
    Estado& estado, std::span<const std::string> ids, const PeticionBusqueda& peticion, std::uint64_t limite,
    const ConexionGemini& gemini) {
  std::vector<std::expected<ResultadoDocumento, Fallo>> resultados(ids.size());
  if (ids.empty()) return resultados;
  if (ids.size() == 1) {
    resultados[0] = buscar_en_documento(estado, ids[0], peticion, limite, gemini);
    return resultados;
  }
  Incrustador incrustador(estado, gemini);
  const std::vector<std::optional<std::filesystem::path>> rutas = rutas_para_buscar(estado, ids);
  std::atomic<std::size_t> siguiente{0};
  en_hilos(ids.size(), [&] {
    for (std::size_t i = siguiente++; i < ids.size(); i = siguiente++)
      resultados[i] = buscar_uno_de_varios(estado, ids[i], rutas[i], peticion, limite, incrustador);
  });
  guardar_identidades(estado);  // what the searches learnt, saved once for them all
  return resultados;
}

namespace {

// What the merge reads of a hit beside its place: how its score was made, the score, its fragment's number.
struct Clave {
  Puntuacion puntuacion;
  double score;
  std::int64_t n;
};

// A hit with the keys of its place in the merged list.
struct Candidato {
  double rango;        // 1 / (position + 11)
  std::size_t lista;   // index of the hit's list
  Puntuacion puntuacion;  // how its score was made
  double bondad;       // its own score, higher for a better match (a bm25 value negated)
  std::int64_t n;      // its fragment's number
  std::size_t posicion;  // its position in its list
};

// Whether `a` goes strictly before `b`. Not a strict weak order when scores are NaN (a NaN is "equal" to
// every score), so it is used only by the merge below, which needs nothing of it but an answer.
bool antes(const Candidato& a, const Candidato& b) {
  if (a.rango > b.rango) return true;
  if (a.rango < b.rango) return false;
  if (a.puntuacion != b.puntuacion) return a.puntuacion < b.puntuacion;
  if (a.bondad > b.bondad) return true;
  if (a.bondad < b.bondad) return false;
  if (a.lista != b.lista) return a.lista < b.lista;
  return a.n < b.n;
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

// How deep the first `limite` places of the merge of lists of `tamanos[l]` hits lie, and how many places lie
// that deep. A place's position decides before any other key (the merge keeps every place of a better position
// ahead), so the first `limite` lie among the positions below `hondo`, the fewest that hold that many.
struct Profundidad {
  std::size_t hondo = 0;
  std::uint64_t caben = 0;  // the places of the positions below `hondo`
};

Profundidad profundidad(const std::vector<std::size_t>& tamanos, std::uint64_t limite) {
  std::size_t mayor = 0;
  for (const std::size_t t : tamanos) mayor = std::max(mayor, t);
  std::vector<std::size_t> con_al_menos(mayor + 1, 0);  // [k]: the lists of k hits or more
  for (const std::size_t t : tamanos) ++con_al_menos[t];
  for (std::size_t k = mayor; k-- > 0;) con_al_menos[k] += con_al_menos[k + 1];
  Profundidad p;
  while (p.hondo < mayor && p.caben < limite) p.caben += con_al_menos[++p.hondo];
  return p;
}

// The first `limite` places of the merge of lists of `tamanos[l]` hits, the hit at position p of list l
// having the keys `clave(l, p)` gives (a `Clave`): (list, position) pairs, best first.
template <class Claves>
std::vector<Candidato> fusionar(const std::vector<std::size_t>& tamanos, std::uint64_t limite, Claves&& clave) {
  std::size_t total = 0;
  for (const std::size_t t : tamanos) total += t;
  const auto [hondo, caben] = profundidad(tamanos, limite);
  std::vector<Candidato> candidatos;
  const auto anadir = [&](std::size_t l, std::size_t p) {
    const Clave k = clave(l, p);
    const double bondad = k.puntuacion == Puntuacion::bm25 ? -k.score : k.score;
    candidatos.push_back({1.0 / (static_cast<double>(p + 10) + 1.0), l, k.puntuacion, bondad, k.n, p});
  };
  candidatos.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, caben + tamanos.size())));
  bool sin_nan = true;
  for (std::size_t l = 0; l < tamanos.size(); ++l) {
    for (std::size_t p = 0; p < std::min(hondo, tamanos[l]); ++p) {
      anadir(l, p);
      sin_nan = sin_nan && !std::isnan(candidatos.back().bondad);
    }
  }
  const auto primeros = static_cast<std::size_t>(std::min<std::uint64_t>(limite, candidatos.size()));
  if (sin_nan) {
    // Without NaN the keys order every two places strictly (two places of one list differ in position): the
    // first places are the same whichever way they are found.
    std::partial_sort(candidatos.begin(), candidatos.begin() + static_cast<std::ptrdiff_t>(primeros),
                      candidatos.end(), antes);
    candidatos.resize(primeros);
    return candidatos;
  }
  // A NaN score is "equal" to every other, so the order of those places is the merge's own, over every place.
  candidatos.clear();
  candidatos.reserve(total);
  for (std::size_t l = 0; l < tamanos.size(); ++l)
    for (std::size_t p = 0; p < tamanos[l]; ++p) anadir(l, p);
  ordenar_estable(candidatos);
  candidatos.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limite, candidatos.size())));
  return candidatos;
}

// One ranked place of a document of a search of several: its entry, and its hit once read (apart: every
// document's places are held until the merge, and few of them are ever read).
struct Puesto {
  fmt_::FusedEntry entrada;
  std::unique_ptr<Acierto> acierto;
  bool comprobado = false;  // its fragment is known to be held (its hit read, or looked up)
};

// What the first step of a search of several leaves of one document for the merge.
struct Primera {
  ResultadoDocumento resultado;  // its mode and reason (its hits are read into `puestos`)
  Fuente fuente;
  std::vector<Puesto> puestos;  // in the order of the document's search
};

// Leaves out of `puestos` the places `quitar` marks, keeping the order of the others; whether any was.
bool quitar_puestos(std::vector<Puesto>& puestos, const std::vector<bool>& quitar) {
  std::size_t k = 0;
  for (std::size_t p = 0; p < puestos.size(); ++p) {
    if (quitar[p]) continue;
    if (k != p) puestos[k] = std::move(puestos[p]);
    ++k;
  }
  const bool quitados = k < puestos.size();
  puestos.resize(k);
  return quitados;
}

// The first step of one document of a search of several: its ranking, reading the fragments of its hits only
// where they are read by id (a vector ranking) or where the document is not kept (it closes with this step).
// Whether the fragments of its first `comprobar` places are held is looked up in the same read as the ranking:
// places the merge keeps whenever every document fills them.
std::expected<Primera, Fallo> primera(Estado& estado, std::string_view id,
                                            const std::optional<std::filesystem::path>& ruta,
                                            const PeticionBusqueda& peticion, const fmt_::Query& consulta,
                                            std::uint64_t limite, std::size_t comprobar, Incrustador& incrustador,
                                            const Vigencia& vigencia) {
  auto fuente = fuente_de(estado, id, ruta);
  if (!fuente) return std::unexpected(std::move(fuente.error()));
  if (vigencia.superada()) return std::unexpected(superada());
  Primera hecha{.resultado = {}, .fuente = std::move(*fuente), .puestos = {}};
  const bool leer_luego = hecha.fuente.abierto || hecha.fuente.guardado;
  // The spaces are read under the document's lock, the query embedded without it (another search may use the
  // document meanwhile), then the document ranked under it again. A lexical search reads no spaces and takes
  // the document once: a document just opened is ranked with the pages its opening read still cached, which
  // a kept document lets go of as each use of it ends.
  std::expected<std::optional<std::vector<fmt_::Space>>, Fallo> espacios = std::nullopt;
  if (lee_espacios(peticion)) {
    espacios = hecha.fuente.con_contexto(id, peticion, [&](const Contexto& c) { return espacios_para(c.lector, peticion); });
  }
  if (!espacios) return std::unexpected(std::move(espacios.error()));
  Preparada preparada = preparar(estado, std::move(*espacios), peticion, limite, incrustador);
  if (vigencia.superada()) return std::unexpected(superada());
  hecha.resultado = std::move(preparada.resultado);
  auto hecho = hecha.fuente.con_contexto(id, peticion, [&](const Contexto& c) -> std::expected<void, Fallo> {
    puntuar(hecha.resultado, preparada.busqueda, c.lector, consulta);
    if (leer_luego && preparada.busqueda.ranking != fmt_::FragmentRanking::Vector) {
      // Whether each place's fragment is held is looked up for the first places now, for any other that can be
      // kept later (the merge's depth is known once every document is ranked).
      auto entradas = fmt_::ranked_entries_checked(c.lector, preparada.busqueda, comprobar);
      if (!entradas) return std::unexpected(fallo_de_formato(entradas.error()));
      hecha.puestos.reserve(entradas->entries.size());
      std::vector<bool> quitar(entradas->entries.size(), false);
      for (std::size_t p = 0; p < entradas->entries.size(); ++p) {
        const bool comprobado = p < entradas->held.size();
        hecha.puestos.push_back({entradas->entries[p], nullptr, comprobado});
        quitar[p] = comprobado && !entradas->held[p];
      }
      quitar_puestos(hecha.puestos, quitar);
      return {};
    }
    auto aciertos = buscar_fragmentos(c, preparada.busqueda);
    if (!aciertos) return std::unexpected(std::move(aciertos.error()));
    hecha.puestos.reserve(aciertos->size());
    for (Acierto& a : *aciertos) {
      hecha.puestos.push_back({{.n = a.n, .score = a.score}, std::make_unique<Acierto>(std::move(a)), true});
    }
    return {};
  }, hecha.fuente.guardado);  // a kept document's memory is measured while it is at hand
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  if (!leer_luego) hecha.fuente = {};  // closes a document opened for this step alone
  return hecha;
}

// Leaves out of `primera.puestos` the places of `posiciones` (in order) whose fragment the file does not hold,
// as the document's own search leaves out their hits, and marks the others held. A failure fails the document,
// as its own search would.
std::expected<void, Fallo> comprobar_puestos(Primera& primera, std::string_view id, const PeticionBusqueda& peticion,
                                             const std::vector<std::size_t>& posiciones) {
  std::vector<std::int64_t> numeros;
  numeros.reserve(posiciones.size());
  for (const std::size_t p : posiciones) numeros.push_back(primera.puestos[p].entrada.n);
  auto tenidos = primera.fuente.con_contexto(
      id, peticion, [&](const Contexto& c) { return fmt_::fragments_held(c.lector, numeros); });
  if (!tenidos) return std::unexpected(fallo_de_formato(tenidos.error()));
  std::vector<bool> quitar(primera.puestos.size(), false);
  for (std::size_t i = 0; i < posiciones.size(); ++i) {
    primera.puestos[posiciones[i]].comprobado = true;
    quitar[posiciones[i]] = !(*tenidos)[i];
  }
  quitar_puestos(primera.puestos, quitar);
  return {};
}

// Reads the hits of `posiciones` (places of `primera.puestos` without their hit yet). A place whose fragment
// is gone leaves the list (true is answered then); a failure fails the document, as reading its hits in its
// own search would.
std::expected<bool, Fallo> leer_aciertos(Primera& primera, std::string_view id, const PeticionBusqueda& peticion,
                                               const std::vector<std::size_t>& posiciones) {
  std::vector<fmt_::FusedEntry> entradas;
  entradas.reserve(posiciones.size());
  for (const std::size_t p : posiciones) entradas.push_back(primera.puestos[p].entrada);
  return primera.fuente.con_contexto(id, peticion, [&](const Contexto& c) -> std::expected<bool, Fallo> {
    fmt_::FragmentSearch busqueda{.document = c.uri_documento, .with_unit_ords = true, .unit_ords = c.ords};
    auto hallados = fmt_::entry_hits(c.lector, busqueda, entradas);
    if (!hallados) return std::unexpected(fallo_de_formato(hallados.error()));
    // Hits come in the order of the entries, those of missing fragments left out.
    std::size_t h = 0;
    std::vector<bool> quitar(primera.puestos.size(), false);
    for (const std::size_t p : posiciones) {
      if (h < hallados->size() && (*hallados)[h].fragment.n == primera.puestos[p].entrada.n) {
        primera.puestos[p].acierto = std::make_unique<Acierto>(acierto_de(c, std::move((*hallados)[h++])));
      } else {
        quitar[p] = true;
      }
    }
    return quitar_puestos(primera.puestos, quitar);
  });
}

// The places not known to be held that can be among the first `limite` of the merge: list -> positions, in
// order.
std::map<std::size_t, std::vector<std::size_t>> sin_comprobar(
    const std::vector<std::expected<Primera, Fallo>>& primeras, const std::vector<std::size_t>& tamanos,
    std::uint64_t limite) {
  std::size_t hondo = profundidad(tamanos, limite).hondo;
  for (std::size_t l = 0; l < primeras.size(); ++l) {
    for (std::size_t p = 0; p < std::min(hondo, tamanos[l]); ++p) {
      if (std::isnan(primeras[l]->puestos[p].entrada.score)) {
        hondo = SIZE_MAX;
        break;
      }
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> por_comprobar;
  for (std::size_t l = 0; l < primeras.size(); ++l) {
    for (std::size_t p = 0; p < std::min(hondo, tamanos[l]); ++p) {
      if (!primeras[l]->puestos[p].comprobado) por_comprobar[l].push_back(p);
    }
  }
  return por_comprobar;
}

}  // namespace

ResultadoVarios buscar_y_fusionar(Estado& estado, std::span<const std::string> ids, const PeticionBusqueda& peticion,
                                  std::uint64_t limite, const ConexionGemini& gemini, const TurnoBusqueda& turno) {
  ResultadoVarios r;
  const Vigencia vigencia(estado, turno);
  Incrustador incrustador(estado, gemini);
  if (ids.size() == 1) {
    auto abierto = obtener_documento(estado, ids[0]);
    if (!abierto) {
      r.documentos.emplace_back(std::unexpected(std::move(abierto.error())));
    } else if (!vigencia.superada()) {
      r.documentos.push_back(buscar_en_abierto(estado, **abierto, ids[0], peticion, limite, incrustador, vigencia));
    }
    r.superada = vigencia.superada();
    if (r.superada) return r;
    r.documentos_buscados = 1;
    if (r.documentos[0]) r.aciertos = std::move(r.documentos[0]->aciertos);
    return r;
  }

  // First every document's ranking, on worker threads; each worker looks at the turn before each document.
  std::vector<std::expected<Primera, Fallo>> primeras;
  primeras.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) primeras.emplace_back(std::unexpected(superada()));
  const std::vector<std::optional<std::filesystem::path>> rutas = rutas_para_buscar(estado, ids);
  const fmt_::Query consulta = fmt_::parse_query(peticion.consulta);
  std::atomic<std::size_t> siguiente{0};
  std::atomic<std::size_t> buscados{0};
  // Every document that fills its places puts that many of the first ones among those the merge can keep.
  const std::size_t comprobar =
      ids.empty() ? 0
                  : static_cast<std::size_t>(std::min<std::uint64_t>(
                        (limite / ids.size()) + (limite % ids.size() != 0 ? 1 : 0), SIZE_MAX));
  en_hilos(ids.size(), [&] {
    for (std::size_t i = siguiente++; i < ids.size() && !vigencia.superada(); i = siguiente++) {
      primeras[i] = primera(estado, ids[i], rutas[i], peticion, consulta, limite, comprobar, incrustador, vigencia);
      ++buscados;
    }
  });
  r.documentos_buscados = buscados.load();
  r.superada = vigencia.superada();
  if (!r.superada) {
    // Then the merge, reading the hits of the places kept alone. A document whose hit cannot be read fails as
    // it would have in its own search, and a place whose fragment is gone leaves its list; either changes the
    // places of the others, so the merge is made again until every place kept has its hit.
    for (;;) {
      if (vigencia.superada()) {
        r.superada = true;
        break;
      }
      std::vector<std::size_t> tamanos(primeras.size(), 0);
      for (std::size_t l = 0; l < primeras.size(); ++l)
        if (primeras[l]) tamanos[l] = primeras[l]->puestos.size();
      // Every place that can be among those kept must be of a fragment the file holds, as in the document's
      // own search: one that is not leaves its list and moves the places after it up. Those are the places
      // above the merge's depth (or every place, when a score that is not a number lets the merge's order
      // hang on all of them); the index alone ranked them, and the fragments of the rest are never read.
      if (auto por_comprobar = sin_comprobar(primeras, tamanos, limite); !por_comprobar.empty()) {
        for (auto& [l, posiciones] : por_comprobar) {
          auto hecho = comprobar_puestos(*primeras[l], ids[l], peticion, posiciones);
          if (!hecho) primeras[l] = std::unexpected(std::move(hecho.error()));
        }
        continue;
      }
      const std::vector<Candidato> fusion = fusionar(tamanos, limite, [&](std::size_t l, std::size_t p) {
        const fmt_::FusedEntry& e = primeras[l]->puestos[p].entrada;
        return Clave{primeras[l]->resultado.puntuacion, e.score, e.n};
      });
      std::map<std::size_t, std::vector<std::size_t>> por_leer;  // list -> its places to read, in order
      for (const Candidato& c : fusion)
        if (!primeras[c.lista]->puestos[c.posicion].acierto) por_leer[c.lista].push_back(c.posicion);
      if (por_leer.empty()) {
        r.aciertos.reserve(fusion.size());
        for (const Candidato& c : fusion) r.aciertos.push_back(std::move(*primeras[c.lista]->puestos[c.posicion].acierto));
        break;
      }
      for (auto& [l, posiciones] : por_leer) {
        std::ranges::sort(posiciones);
        auto leido = leer_aciertos(*primeras[l], ids[l], peticion, posiciones);
        if (!leido) primeras[l] = std::unexpected(std::move(leido.error()));
      }
    }
  }
  if (!r.superada) {
    r.documentos.reserve(ids.size());
    for (auto& p : primeras) {
      if (p) {
        r.documentos.emplace_back(std::move(p->resultado));
      } else {
        r.documentos.emplace_back(std::unexpected(std::move(p.error())));
      }
    }
  }
  primeras.clear();  // lets the documents go before the kept ones are pruned
  // A superseded search leaves the kept documents to the search that superseded it, which prunes them as it
  // ends: pruning now would let go of the documents of that search's scope, not of this one's, and would wait
  // on each document's lock while that search reads it, in step with it, taking its processors.
  if (!vigencia.superada()) podar_lectores_para_buscar(estado, ids);
  // Files found holding their entries' bytes under a new identity are saved once for the whole search.
  guardar_identidades(estado);
  return r;
}

std::vector<Acierto> fusionar_resultados(std::vector<ResultadoDocumento> resultados, std::uint64_t limite) {
  std::vector<std::size_t> tamanos;
  tamanos.reserve(resultados.size());
  for (const auto& r : resultados) tamanos.push_back(r.aciertos.size());
  const std::vector<Candidato> fusion = fusionar(tamanos, limite, [&](std::size_t l, std::size_t p) {
    const Acierto& a = resultados[l].aciertos[p];
    return Clave{resultados[l].puntuacion, a.score, a.n};
  });
  std::vector<Acierto> aciertos;
  aciertos.reserve(fusion.size());
  for (const Candidato& c : fusion) aciertos.push_back(std::move(resultados[c.lista].aciertos[c.posicion]));
  return aciertos;
}

}  // namespace nerith
