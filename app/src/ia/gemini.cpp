/*
 * Talks to the Gemini API through libcurl for embeddings, relation judgements and streamed text.
 * Each operation builds a JSON body and hands it to peticion_gemini, which returns once the status
 * is known. The answer's body is then pulled through RespuestaGemini::leer, whole by
 * leer_json_gemini or line by line for the event stream. The transfer is driven from inside these
 * calls, on the caller's thread. Failures come back as Fallo values that separate an unreachable
 * service, a refusal and an answer that cannot be read.
 */
#include "ia/gemini.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <variant>

#include "ia/etiquetas.h"
#include "tolm/format/text.h"
#include "tolm/infer/http_agent.h"

namespace nerith {

using tolm::format::Json;

namespace {

// The service could not be reached, or broke off its answer.
Fallo red_gemini(std::string texto) { return Fallo(codigo::red, {{"servicio", "Gemini"}}, std::move(texto)); }
// The service's answer does not read as one.
Fallo ilegible_gemini(std::string texto) {
  return Fallo(codigo::respuesta_ilegible, {{"servicio", "Gemini"}}, std::move(texto));
}
Fallo sin_memoria_gemini() { return Fallo(codigo::sistema, {{"servicio", "Gemini"}}, "Gemini: out of memory"); }

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlListaDeleter {
  void operator()(curl_slist* lista) const { curl_slist_free_all(lista); }
};
using CurlLista = std::unique_ptr<curl_slist, CurlListaDeleter>;

// How long one wait for the socket lasts at most; the time limit is checked by libcurl on every round.
constexpr int kEsperaMaxMs = 200;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme and host of `url` as libcurl reads them ("" for a part it cannot read).
std::pair<std::string, std::string> esquema_y_host(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  std::pair<std::string, std::string> partes;
  // An address that does not parse leaves both parts empty, and peticion_gemini then refuses it
  // because "" is not "https".
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return partes;
  for (auto [parte, destino] : {std::pair{CURLUPART_SCHEME, &partes.first}, std::pair{CURLUPART_HOST, &partes.second}}) {
    char* texto = nullptr;
    if (curl_url_get(u.get(), parte, &texto, 0) == CURLUE_OK) *destino = texto;
    curl_free(texto);
  }
  return partes;
}

// An HTTP header value may hold tabs and any byte but the other control characters.
bool valor_de_cabecera(std::string_view texto) {
  // The cast matters where char is signed: bytes above 0x7f would be negative and be refused as
  // control characters. CR and LF are refused, so a value cannot end its header and begin another.
  return std::none_of(texto.begin(), texto.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// The first `maximo` code points of `texto` (all of it when it is shorter).
std::string_view cortar_caracteres(std::string_view texto, std::size_t maximo) {
  // Cuts just before the first byte of the code point after the limit, so no sequence is split.
  // With `maximo` 2, the bytes 61 C3 B1 62 count 61 and C3, skip B1 and stop at i = 3, giving the
  // first three bytes.
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (caracteres == maximo) return texto.substr(0, i);
    ++caracteres;
  }
  return texto;
}

// The value at a path of object members and array indexes, or nullptr.
const Json* en_ruta(const Json& valor, std::initializer_list<std::variant<std::string_view, std::size_t>> ruta) {
  // An index past the end, or into something that is not an array, gives nullptr and stops the
  // walk, so a caller can follow a long path through an answer of unexpected shape and check once.
  const Json* actual = &valor;
  for (const auto& paso : ruta) {
    if (const auto* clave = std::get_if<std::string_view>(&paso)) {
      actual = tolm::format::json_find(*actual, *clave);
    } else {
      const std::size_t i = std::get<std::size_t>(paso);
      actual = actual->is_array() && i < actual->size() ? &(*actual)[i] : nullptr;
    }
    if (actual == nullptr) return nullptr;
  }
  return actual;
}

// The one object of "contents" and "parts" that both text requests send.
Json contenido_usuario(std::string_view texto) {
  // Yields [{"role": "user", "parts": [{"text": texto}]}]: one turn with one part.
  Json parte = Json::object();
  parte["text"] = std::string(texto);
  Json contenido = Json::object();
  contenido["role"] = "user";
  contenido["parts"] = Json::array({std::move(parte)});
  return Json::array({std::move(contenido)});
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The transfer: one libcurl easy handle driven by a multi handle, so the status is known before the body
// and the body is read as the caller asks for it.

struct RespuestaGemini::Impl {
  tolm::infer::CurlEasy easy;
  CurlMulti multi;
  // libcurl does not copy the header list, so it is kept here for as long as the transfer may run.
  CurlLista cabeceras;
  // libcurl writes its message here; it starts zeroed so that texto_error can tell "no detail"
  // from a message.
  std::array<char, CURL_ERROR_SIZE> error{};
  std::string pendiente;        // body bytes received and not yet read
  std::size_t leido = 0;        // how many of `pendiente` were read
  bool cabeceras_listas = false;  // the final status line and its headers are in
  // Set when libcurl reports the end or the multi handle fails; `resultado` has a meaning only
  // from then on.
  bool terminado = false;
  CURLcode resultado = CURLE_OK;
  std::string error_multi;

  ~Impl() {
    // The easy handle must leave the multi handle before either is cleaned up. Doing so in the
    // middle of a transfer ends it, which is how an answer not read to its end is dropped.
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  static std::size_t al_recibir(char* datos, std::size_t tam, std::size_t n, void* yo) {
    auto* impl = static_cast<Impl*>(yo);
    // Body bytes follow the final header block, so their arrival settles the flag too.
    impl->cabeceras_listas = true;
    // The buffer is emptied only when everything in it was read, so unread bytes are kept and stay
    // in order.
    if (impl->leido == impl->pendiente.size()) {
      impl->pendiente.clear();
      impl->leido = 0;
    }
    impl->pendiente.append(datos, tam * n);
    // Any other count would make libcurl abort the transfer with a write error.
    return tam * n;
  }

  // The empty line after a header block; a 1xx block is followed by another one.
  static std::size_t al_cabecera(char* datos, std::size_t tam, std::size_t n, void* yo) {
    auto* impl = static_cast<Impl*>(yo);
    const std::string_view linea(datos, tam * n);
    if (linea == "\r\n" || linea == "\n") {
      long estado = 0;
      // The code is already that of the block ending here: 103 leaves the flag unset, while 200 or
      // 404 sets it.
      curl_easy_getinfo(impl->easy.get(), CURLINFO_RESPONSE_CODE, &estado);
      if (estado >= 200) impl->cabeceras_listas = true;
    }
    return tam * n;
  }

  // One round: let libcurl move the transfer on; when that brought nothing new, wait for the socket.
  void avanzar() {
    // Unread bytes are compared, not the buffer's size, because al_recibir may empty the buffer
    // first. With 10 bytes all read this is 0, and 5 new ones make it 5 although the buffer
    // shrank.
    const std::size_t antes = pendiente.size() - leido;
    const bool cabeceras_antes = cabeceras_listas;
    int activos = 0;
    const CURLMcode codigo = curl_multi_perform(multi.get(), &activos);
    // A failure of the multi handle brings no CURLMSG_DONE, so the end is recorded here; otherwise
    // the loops that wait for `terminado` would go on calling.
    if (codigo != CURLM_OK) {
      error_multi = curl_multi_strerror(codigo);
      terminado = true;
      resultado = CURLE_FAILED_INIT;
      return;
    }
    int mensajes = 0;
    // The result code of the transfer is delivered only through this message queue, not by
    // curl_multi_perform.
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &mensajes)) {
      if (m->msg == CURLMSG_DONE) {
        terminado = true;
        resultado = m->data.result;
      }
    }
    // Go back at once when the caller has something to look at; waiting first could hold back a
    // piece of a stream that is already here.
    if (terminado || activos == 0 || pendiente.size() - leido != antes || cabeceras_listas != cabeceras_antes) return;
    // Unlike curl_multi_wait, this also waits when there is no socket yet, so the loops around
    // avanzar do not spin during name resolution, for example.
    curl_multi_poll(multi.get(), nullptr, 0, kEsperaMaxMs, nullptr);
  }

  std::string texto_error() const {
    // From the most telling text to the most general: after a multi handle failure `resultado`
    // holds only a generic code.
    if (!error_multi.empty()) return error_multi;
    if (error[0] != '\0') return std::string(error.data());
    return curl_easy_strerror(resultado);
  }
};

RespuestaGemini::RespuestaGemini(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because a unique_ptr cannot destroy an incomplete type.
RespuestaGemini::RespuestaGemini(RespuestaGemini&&) noexcept = default;
RespuestaGemini& RespuestaGemini::operator=(RespuestaGemini&&) noexcept = default;
RespuestaGemini::~RespuestaGemini() = default;

// Must not be called on an object that was moved from, which no longer holds an Impl.
long RespuestaGemini::estado() const {
  long estado = 0;
  curl_easy_getinfo(impl_->easy.get(), CURLINFO_RESPONSE_CODE, &estado);
  return estado;
}

// Blocks until there are body bytes, the end or a failure. It hands over what is there without
// filling `destino`: 20000 waiting bytes read with n = 8192 come as 8192, 8192 and 3616. A short
// count is therefore not the end; 0 is, provided `n` is not 0.
std::expected<std::size_t, Fallo> RespuestaGemini::leer(char* destino, std::size_t n) {
  Impl& r = *impl_;
  while (r.leido == r.pendiente.size() && !r.terminado) r.avanzar();
  if (r.leido < r.pendiente.size()) {
    const std::size_t copia = std::min(n, r.pendiente.size() - r.leido);
    std::memcpy(destino, r.pendiente.data() + r.leido, copia);
    r.leido += copia;
    return copia;
  }
  // Reached only when the buffer is used up, so bytes received before a break are delivered first
  // and the error comes on the following call.
  if (r.resultado != CURLE_OK) return std::unexpected(red_gemini(r.texto_error()));
  return 0;
}

// Reads the response to its end, so it works once per response: a second call would find no bytes
// left to parse.
std::expected<Json, Fallo> leer_json_gemini(RespuestaGemini& respuesta) {
  std::string cuerpo;
  std::array<char, 16 * 1024> bloque{};
  for (;;) {
    auto n = respuesta.leer(bloque.data(), bloque.size());
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    // Checked before appending, so `cuerpo` never grows past the limit; a body of exactly that
    // size is accepted.
    if (cuerpo.size() + *n > kRespuestaJsonMaxGemini) {
      return std::unexpected(
          ilegible_gemini(fmt::format("response body is longer than {} bytes", kRespuestaJsonMaxGemini)));
    }
    cuerpo.append(bloque.data(), *n);
  }
  auto valor = tolm::format::parse_json(cuerpo);
  if (!valor) {
    return std::unexpected(ilegible_gemini(fmt::format("invalid JSON in response body: {}", valor.error().payload())));
  }
  return std::move(*valor);
}

// Sends one POST and returns when the status is known. A 2xx response is returned with its body
// still to be read; for other statuses the body is read here, to find a message for the error.
std::expected<RespuestaGemini, Fallo> peticion_gemini(std::string_view clave, std::string_view ruta,
                                                            const Json& cuerpo, const ConexionGemini& conexion) {
  const std::string url = fmt::format("{}/{}", conexion.base, ruta);
  const auto [esquema, host] = esquema_y_host(url);
  // Plain http is accepted for this literal host only, on any port: "localhost" is compared as
  // text and needs https like other names.
  const bool loopback = esquema == "http" && host == "127.0.0.1";
  if (esquema != "https" && !loopback) {
    return std::unexpected(Fallo(codigo::red, {{"servicio", "Gemini"}}, "Gemini: the API address must use https"));
  }
  if (!valor_de_cabecera(clave)) {
    return std::unexpected(
        Fallo(codigo::datos_no_validos, {{"servicio", "Gemini"}}, "Gemini: the key is not a valid HTTP header value"));
  }

  auto impl = std::make_unique<RespuestaGemini::Impl>();
  impl->easy = tolm::infer::HttpAgent{}.request(url);
  impl->multi.reset(curl_multi_init());
  if (!impl->easy || !impl->multi) return std::unexpected(sin_memoria_gemini());
  CURL* h = impl->easy.get();

  // The key goes to this address only: no redirect, no scheme but the one of the address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  // 1 has the certificate chain checked and 2 has the host name matched against the certificate.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty string, unlike an unset option, also turns off proxies named in environment
  // variables, which could otherwise carry a loopback request off the machine.
  if (loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
  // One limit for the whole call, connecting included (the agent's own connect limit is for downloads).
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(conexion.limite.count()));
  // The total limit runs until the last body byte and includes time the caller spends between
  // calls of leer, so slow handling of a stream uses it up too.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(conexion.limite.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->error.data());

  // A header with an empty value is written "name;" for libcurl to send it at all.
  const std::string cabecera_clave =
      clave.empty() ? std::string("x-goog-api-key;") : fmt::format("x-goog-api-key: {}", clave);
  curl_slist* lista = nullptr;
  // "Expect:" without a value removes that header; libcurl may otherwise announce a large body
  // with "Expect: 100-continue" and wait for a reply before sending it.
  for (const char* linea : {cabecera_clave.c_str(), "content-type: application/json", "Expect:"}) {
    // On failure the result is null and the old list is untouched, so it goes to `mas` first;
    // assigning it straight to `lista` would lose the nodes already made.
    curl_slist* mas = curl_slist_append(lista, linea);
    if (mas == nullptr) {
      curl_slist_free_all(lista);
      return std::unexpected(sin_memoria_gemini());
    }
    lista = mas;
  }
  impl->cabeceras.reset(lista);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista);

  const std::string texto = tolm::format::json_compact(cuerpo);
  // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. The copy is
  // needed because `texto` is gone when this function returns, while the transfer may still be
  // running.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(texto.size()));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, texto.c_str());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RespuestaGemini::Impl::al_recibir);
  // The callbacks keep this raw pointer. It stays good when `impl` moves into the RespuestaGemini,
  // since only the owner changes and the object stays where it is.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, impl.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RespuestaGemini::Impl::al_cabecera);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, impl.get());
  if (curl_multi_add_handle(impl->multi.get(), h) != CURLM_OK) {
    return std::unexpected(sin_memoria_gemini());
  }

  while (!impl->cabeceras_listas && !impl->terminado) impl->avanzar();
  // A break after the headers is not reported here: the status already decides the outcome, and
  // leer reports the break once the bytes received are used up.
  if (impl->terminado && impl->resultado != CURLE_OK && !impl->cabeceras_listas) {
    return std::unexpected(red_gemini("Gemini: " + impl->texto_error()));
  }

  RespuestaGemini respuesta(std::move(impl));
  const long estado = respuesta.estado();
  if (estado >= 200 && estado <= 299) return respuesta;
  // A server error: the service is there but cannot serve now, as good as unreachable; any other status is
  // the service's refusal ("estado" says which).
  const Codigo c = estado >= 500 ? codigo::red : codigo::servicio_rechaza;
  const Parametros parametros{{"servicio", "Gemini"}, {"estado", std::to_string(estado)}};
  // The body only serves to improve the text. A 400 with {"error": {"message": "bad key"}} gives
  // "Gemini: bad key"; a 502 with an HTML page gives "Gemini: 502". The code and parameters depend
  // on the status alone.
  if (auto json = leer_json_gemini(respuesta)) {
    if (const Json* mensaje = en_ruta(*json, {"error", "message"}); mensaje && mensaje->is_string()) {
      return std::unexpected(Fallo(c, parametros, "Gemini: " + mensaje->get<std::string>()));
    }
  }
  return std::unexpected(Fallo(c, parametros, fmt::format("Gemini: {}", estado)));
}

// ---------------------------------------------------------------------------------------------------------
// Embeddings

namespace {

// Covers the texts from `desde` up to but not including `hasta`. The task is told in one way only:
// by "taskType" in that mode, else by a prefix in the text. The title is sent only for documents
// in task-type mode.
Json cuerpo_incrustacion(const std::vector<std::string>& textos, std::size_t desde, std::size_t hasta,
                         bool is_query, std::uint64_t dims, bool task_type_mode,
                         const std::optional<std::string>& titulo) {
  const std::string_view prefijo =
      task_type_mode ? std::string_view() : (is_query ? kPrefijoConsultaGemini : kPrefijoDocumentoGemini);
  const std::string modelo = fmt::format("models/{}", kModeloIncrustacionGemini);
  Json peticiones = Json::array();
  for (std::size_t i = desde; i < hasta; ++i) {
    Json parte = Json::object();
    std::string texto(prefijo);
    // The limit applies to the caller's text alone; the prefix comes on top of it.
    texto += cortar_caracteres(textos[i], kCaracteresPorTextoGemini);
    parte["text"] = std::move(texto);
    Json peticion = Json::object();
    peticion["model"] = modelo;
    peticion["content"] = Json::object({{"parts", Json::array({std::move(parte)})}});
    peticion["outputDimensionality"] = dims;
    if (task_type_mode) {
      peticion["taskType"] = is_query ? "RETRIEVAL_QUERY" : "RETRIEVAL_DOCUMENT";
      if (!is_query && titulo) peticion["title"] = *titulo;
    }
    peticiones.push_back(std::move(peticion));
  }
  Json cuerpo = Json::object();
  cuerpo["requests"] = std::move(peticiones);
  return cuerpo;
}

// The numbers of "values" as a vector of unit length (an all-zero one stays as it is).
std::vector<float> vector_unitario(const Json* valores) {
  std::vector<float> v;
  if (valores == nullptr || !valores->is_array()) return v;
  v.reserve(valores->size());
  for (const Json& x : *valores) {
    if (auto d = tolm::format::json_to_double(x)) v.push_back(static_cast<float>(*d));
  }
  float suma = 0;
  for (float x : v) suma += x * x;
  // [3, 4] has a sum of 25 and a norm of 5, and becomes [0.6, 0.8]. The check keeps an all-zero or
  // empty vector from a division by zero.
  if (suma > 0) {
    const float norma = std::sqrt(suma);
    for (float& x : v) x /= norma;
  }
  return v;
}

}  // namespace

// Sends the batches one after another and gives up everything at the first failure. Vectors are
// paired with texts by position, so the order of the answers matters. With no texts, no request is
// made and the result is empty.
std::expected<std::vector<std::vector<float>>, Fallo> incrustar_gemini(
    std::string_view clave, const std::vector<std::string>& textos, bool is_query, std::uint64_t dims,
    bool task_type_mode, const std::optional<std::string>& titulo, const ConexionGemini& conexion) {
  std::vector<std::vector<float>> vectores;
  const std::string ruta = fmt::format("models/{}:batchEmbedContents", kModeloIncrustacionGemini);
  for (std::size_t desde = 0; desde < textos.size(); desde += kTextosPorPeticionGemini) {
    // If the batch size were 100, 250 texts would go as 0-99, 100-199 and 200-249.
    const std::size_t hasta = std::min(textos.size(), desde + kTextosPorPeticionGemini);
    auto respuesta = peticion_gemini(
        clave, ruta, cuerpo_incrustacion(textos, desde, hasta, is_query, dims, task_type_mode, titulo), conexion);
    if (!respuesta) return std::unexpected(std::move(respuesta.error()));
    auto json = leer_json_gemini(*respuesta);
    if (!json) return std::unexpected(std::move(json.error()));
    const Json* lista = tolm::format::json_find(*json, "embeddings");
    // An answer without the list adds nothing here and is caught by the count after the loop.
    if (lista == nullptr || !lista->is_array()) continue;
    for (const Json& elemento : *lista) vectores.push_back(vector_unitario(tolm::format::json_find(elemento, "values")));
  }
  if (vectores.size() != textos.size()) {
    return std::unexpected(
        ilegible_gemini(fmt::format("Gemini devolvió {} vectores para {} textos", vectores.size(), textos.size())));
  }
  return vectores;
}

// ---------------------------------------------------------------------------------------------------------
// The judge

namespace {

std::string prompt_juez(std::string_view afirmacion, std::string_view pasaje) {
  std::string etiquetas;
  // The labels come from the array that also fills the schema in cuerpo_juez, so the question and
  // the allowed answers cannot drift apart.
  for (std::string_view e : kEtiquetas) {
    if (!etiquetas.empty()) etiquetas += ", ";
    etiquetas += e;
  }
  return fmt::format(
      "¿El PASAJE respalda la AFIRMACIÓN? Responde con la relación (una de {}) y la probabilidad (0-1) de que "
      "el pasaje la respalde directamente o por aplicación de su marco.\n\nAFIRMACIÓN: {}\n\nPASAJE: {}",
      etiquetas, afirmacion, pasaje);
}

// The schema asks for an object with both members present and "relacion" limited to the known
// labels, which lets juzgar_gemini read the answer by member name.
Json cuerpo_juez(std::string_view afirmacion, std::string_view pasaje) {
  Json etiquetas = Json::array();
  for (std::string_view e : kEtiquetas) etiquetas.push_back(std::string(e));
  Json relacion = Json::object();
  relacion["type"] = "STRING";
  relacion["enum"] = std::move(etiquetas);
  Json propiedades = Json::object();
  propiedades["relacion"] = std::move(relacion);
  propiedades["probabilidad"] = Json::object({{"type", "NUMBER"}});
  Json esquema = Json::object();
  esquema["type"] = "OBJECT";
  esquema["properties"] = std::move(propiedades);
  esquema["required"] = Json::array({"relacion", "probabilidad"});
  Json ajustes = Json::object();
  ajustes["temperature"] = tolm::format::json_integer(0);
  ajustes["responseMimeType"] = "application/json";
  ajustes["responseSchema"] = std::move(esquema);
  Json cuerpo = Json::object();
  cuerpo["contents"] = contenido_usuario(prompt_juez(afirmacion, pasaje));
  cuerpo["generationConfig"] = std::move(ajustes);
  return cuerpo;
}

}  // namespace

std::expected<JuicioGemini, Fallo> juzgar_gemini(std::string_view clave, std::string_view afirmacion,
                                                 std::string_view pasaje, const ConexionGemini& conexion) {
  auto respuesta = peticion_gemini(clave, fmt::format("models/{}:generateContent", kModeloTextoGemini),
                                   cuerpo_juez(afirmacion, pasaje), conexion);
  if (!respuesta) return std::unexpected(std::move(respuesta.error()));
  auto json = leer_json_gemini(*respuesta);
  if (!json) return std::unexpected(std::move(json.error()));

  // The judgement is JSON inside a JSON string: leer_json_gemini parsed the outer answer, and the
  // text found here is parsed again below.
  const Json* texto = en_ruta(*json, {"candidates", std::size_t{0}, "content", "parts", std::size_t{0}, "text"});
  // No text, or text that is not a JSON object, is not a failure: it leads to the defaults, label
  // "CONTEXTO" and support 0.
  const std::string contestacion = texto && texto->is_string() ? texto->get<std::string>() : std::string("{}");
  const Json juicio = tolm::format::parse_json(contestacion).value_or(Json());

  double probabilidad = 0;
  JuicioGemini resultado{.label = "CONTEXTO"};
  if (juicio.is_object()) {
    if (auto p = tolm::format::json_to_double(tolm::format::json_member(juicio, "probabilidad"))) probabilidad = *p;
    if (const std::string* r = tolm::format::json_to_string(tolm::format::json_member(juicio, "relacion"))) {
      resultado.label = *r;
    }
  }
  // Clamped before narrowing to float: 1.2 becomes 1 and -0.1 becomes 0.
  resultado.supported = static_cast<float>(std::clamp(probabilidad, 0.0, 1.0));
  return resultado;
}

// ---------------------------------------------------------------------------------------------------------
// Streamed generation

bool modelo_gemini_valido(std::string_view modelo) {
  // The name goes into the URL path, so '/', '?', ':' and '%', which could change the path or the
  // query, are refused. The ranges are spelled out because isalnum depends on the locale.
  return !modelo.empty() && std::all_of(modelo.begin(), modelo.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

namespace {

// Options left unset become temperature 0.2 and 1200 output tokens. JSON is requested without a
// schema, unlike in cuerpo_juez, so its shape is up to the prompt.
Json cuerpo_generacion(std::string_view prompt, const OpcionesTextoGemini& opciones) {
  Json ajustes = Json::object();
  ajustes["temperature"] = tolm::format::json_double(static_cast<double>(opciones.temperature.value_or(0.2f)));
  ajustes["maxOutputTokens"] = opciones.max_tokens.value_or(1200);
  ajustes["responseMimeType"] = "application/json";
  Json cuerpo = Json::object();
  cuerpo["contents"] = contenido_usuario(prompt);
  cuerpo["generationConfig"] = std::move(ajustes);
  if (opciones.system) {
    Json parte = Json::object();
    parte["text"] = *opciones.system;
    cuerpo["systemInstruction"] = Json::object({{"parts", Json::array({std::move(parte)})}});
  }
  return cuerpo;
}

std::string_view recortar_blancos(std::string_view s) {
  constexpr std::string_view blancos = " \t\r\n\f\v";
  const auto inicio = s.find_first_not_of(blancos);
  if (inicio == std::string_view::npos) return {};
  // For "  ab " the first character is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(inicio, s.find_last_not_of(blancos) - inicio + 1);
}

// One line of the event stream: the text parts of a "data:" event, each appended and sent.
void leer_evento(std::string_view linea, std::string& respuesta, const EnviarTrozo& enviar) {
  // Blank separators and other fields of the stream are passed over, as is data that does not
  // parse as JSON.
  if (linea.size() < 5 || !linea.starts_with("data:")) return;
  auto evento = tolm::format::parse_json(recortar_blancos(linea.substr(5)));
  if (!evento) return;
  const Json* partes = en_ruta(*evento, {"candidates", std::size_t{0}, "content", "parts"});
  if (partes == nullptr || !partes->is_array()) return;
  for (const Json& parte : *partes) {
    const std::string* texto = tolm::format::json_to_string(tolm::format::json_member(parte, "text"));
    if (texto == nullptr) continue;
    // The same text is kept and sent, so the pieces joined together equal the string
    // generar_gemini returns.
    respuesta += *texto;
    if (enviar) enviar(*texto);
  }
}

}  // namespace

// Pieces reach `enviar` while the answer is still arriving, on the calling thread. A failure
// midway returns only the error, although the caller may already have received part of the text.
std::expected<std::string, Fallo> generar_gemini(std::string_view clave, std::string_view prompt,
                                                 const OpcionesTextoGemini& opciones, const EnviarTrozo& enviar,
                                                 const ConexionGemini& conexion) {
  const std::string modelo = opciones.modelo.value_or(std::string(kModeloTextoGemini));
  if (!modelo_gemini_valido(modelo)) {
    return std::unexpected(
        Fallo(codigo::modelo_desconocido, {{"servicio", "Gemini"}, {"modelo", modelo}}, "Gemini: nombre de modelo no válido"));
  }
  auto respuesta = peticion_gemini(clave, fmt::format("models/{}:streamGenerateContent?alt=sse", modelo),
                                   cuerpo_generacion(prompt, opciones), conexion);
  if (!respuesta) return std::unexpected(std::move(respuesta.error()));

  std::string texto;
  // Carries the unfinished end of one block over to the next.
  std::string linea;
  std::array<char, 8192> bloque{};
  const auto cerrar_linea = [&](std::string_view l) -> std::expected<void, Fallo> {
    // Checked on whole lines because a block may end in the middle of a multi-byte character.
    if (!tolm::format::utf8_valid(l)) return std::unexpected(ilegible_gemini("stream did not contain valid UTF-8"));
    leer_evento(l, texto, enviar);
    return {};
  };
  for (;;) {
    auto n = respuesta->leer(bloque.data(), bloque.size());
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    std::string_view llegado(bloque.data(), *n);
    // With "x" carried over, a block "ab\ncd" closes the line "xab" and leaves "cd" for later. The
    // step drops the line and its '\n' together.
    for (std::size_t fin; (fin = llegado.find('\n')) != std::string_view::npos; llegado.remove_prefix(fin + 1)) {
      linea.append(llegado.substr(0, fin));
      // Removed after joining, so a "\r\n" split between two blocks is handled as well.
      if (linea.ends_with('\r')) linea.pop_back();
      if (auto hecho = cerrar_linea(linea); !hecho) return std::unexpected(std::move(hecho.error()));
      linea.clear();
    }
    linea.append(llegado);
  }
  // The last event may end with the body instead of a newline.
  if (!linea.empty()) {
    if (auto hecho = cerrar_linea(linea); !hecho) return std::unexpected(std::move(hecho.error()));
  }
  return texto;
}

}  // namespace nerith
