#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's HTTP clients. One thread serves one
// connection at a time: it reads a request (head and a Content-Length body), keeps it, asks the test's
// handler for the answer and sends it, optionally late, in timed pieces or chunked, then closes the
// connection. Waits end early when the client hangs up or the server is destroyed, so a client that gave
// up never holds a test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nerith::prueba {

struct PeticionRecibida {
  std::string metodo;
  std::string ruta;  // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> cabeceras;  // names lower-cased, values trimmed
  std::string cuerpo;

  // The value of the first header named `nombre` (lower case), or nullptr.
  const std::string* cabecera(std::string_view nombre) const {
    for (const auto& [n, v] : cabeceras) {
      if (n == nombre) return &v;
    }
    return nullptr;
  }
};

struct RespuestaPrueba {
  int estado = 200;
  std::vector<std::pair<std::string, std::string>> cabeceras;  // besides the framing ones the server writes
  std::vector<std::string> trozos;                             // the body, written piece by piece
  bool fragmentada = false;  // "Transfer-Encoding: chunked", one chunk per piece; else Content-Length
  std::optional<std::size_t> longitud;  // Content-Length to announce instead of the body's (a cut body)
  std::chrono::milliseconds espera_inicial{0};      // before the status line
  std::chrono::milliseconds espera_entre_trozos{0};  // after each piece but the last
  bool colgar = false;  // close the connection without answering

  static RespuestaPrueba con_cuerpo(int estado, std::string cuerpo, std::string tipo = "application/json") {
    RespuestaPrueba r;
    r.estado = estado;
    r.cabeceras.emplace_back("Content-Type", std::move(tipo));
    r.trozos.push_back(std::move(cuerpo));
    return r;
  }
};

class ServidorPrueba {
 public:
  using Manejador = std::function<RespuestaPrueba(const PeticionRecibida&)>;

  explicit ServidorPrueba(Manejador manejador) : manejador_(std::move(manejador)) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (escucha_ < 0 || ::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), largo) != 0 ||
        ::listen(escucha_, 8) != 0 || ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0 ||
        ::pipe2(aviso_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    puerto_ = ntohs(dir.sin_port);
    hilo_ = std::thread([this] { servir(); });
  }

  ~ServidorPrueba() {
    (void)!::write(aviso_[1], "x", 1);
    hilo_.join();
    ::close(escucha_);
    ::close(aviso_[0]);
    ::close(aviso_[1]);
  }

  ServidorPrueba(const ServidorPrueba&) = delete;
  ServidorPrueba& operator=(const ServidorPrueba&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  int puerto() const { return puerto_; }

  // The requests received so far, in order of arrival.
  std::vector<PeticionRecibida> peticiones() const {
    std::lock_guard cerrojo(mutex_);
    return peticiones_;
  }

 private:
  // Sleeps `tiempo`, unless the client closes its connection or the server is being destroyed: false then.
  bool esperar(int cliente, std::chrono::milliseconds tiempo) {
    const auto fin = std::chrono::steady_clock::now() + tiempo;
    for (;;) {
      const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (queda.count() <= 0) return true;
      pollfd fds[2] = {{cliente, POLLRDHUP, 0}, {aviso_[0], POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(queda.count()));
      if (n > 0) return false;
    }
  }

  static bool enviar(int s, std::string_view datos) {
    while (!datos.empty()) {
      const ssize_t n = ::send(s, datos.data(), datos.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::string_view recortar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // Reads one request; nothing when the client closed or sent no well-formed head.
  static std::optional<PeticionRecibida> leer_peticion(int s) {
    std::string datos;
    char bloque[16 * 1024];
    std::size_t fin_cabeza;
    while ((fin_cabeza = datos.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(s, bloque, sizeof bloque, 0);
      if (n <= 0) return std::nullopt;
      datos.append(bloque, static_cast<std::size_t>(n));
    }
    PeticionRecibida p;
    std::string_view cabeza(datos.data(), fin_cabeza);
    const auto fin_linea = cabeza.find("\r\n");
    const std::string_view primera = cabeza.substr(0, fin_linea);
    const auto esp1 = primera.find(' ');
    const auto esp2 = primera.find(' ', esp1 + 1);
    if (esp1 == std::string_view::npos || esp2 == std::string_view::npos) return std::nullopt;
    p.metodo = std::string(primera.substr(0, esp1));
    p.ruta = std::string(primera.substr(esp1 + 1, esp2 - esp1 - 1));
    std::size_t longitud = 0;
    for (std::string_view resto = fin_linea == std::string_view::npos ? "" : cabeza.substr(fin_linea + 2);
         !resto.empty();) {
      const auto fin = resto.find("\r\n");
      const std::string_view linea = resto.substr(0, fin);
      resto = fin == std::string_view::npos ? "" : resto.substr(fin + 2);
      const auto dos_puntos = linea.find(':');
      if (dos_puntos == std::string_view::npos) continue;
      std::string nombre(linea.substr(0, dos_puntos));
      std::transform(nombre.begin(), nombre.end(), nombre.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      const std::string_view valor = recortar(linea.substr(dos_puntos + 1));
      if (nombre == "content-length") std::from_chars(valor.data(), valor.data() + valor.size(), longitud);
      p.cabeceras.emplace_back(std::move(nombre), std::string(valor));
    }
    p.cuerpo = datos.substr(fin_cabeza + 4);
    while (p.cuerpo.size() < longitud) {
      const ssize_t n = ::recv(s, bloque, sizeof bloque, 0);
      if (n <= 0) return std::nullopt;
      p.cuerpo.append(bloque, static_cast<std::size_t>(n));
    }
    return p;
  }

  void responder(int s, const RespuestaPrueba& r) {
    if (r.colgar || !esperar(s, r.espera_inicial)) return;
    std::size_t total = 0;
    for (const auto& t : r.trozos) total += t.size();
    std::string cabeza = "HTTP/1.1 " + std::to_string(r.estado) + " Prueba\r\n";
    for (const auto& [n, v] : r.cabeceras) cabeza += n + ": " + v + "\r\n";
    if (r.fragmentada) {
      cabeza += "Transfer-Encoding: chunked\r\n";
    } else {
      cabeza += "Content-Length: " + std::to_string(r.longitud.value_or(total)) + "\r\n";
    }
    cabeza += "Connection: close\r\n\r\n";
    if (!enviar(s, cabeza)) return;
    for (std::size_t i = 0; i < r.trozos.size(); ++i) {
      if (i > 0 && !esperar(s, r.espera_entre_trozos)) return;
      const std::string& t = r.trozos[i];
      if (r.fragmentada) {
        if (t.empty()) continue;  // an empty chunk would end the body
        char hex[32];
        const auto fin = std::to_chars(hex, hex + sizeof hex, t.size(), 16).ptr;
        if (!enviar(s, std::string(hex, fin) + "\r\n" + t + "\r\n")) return;
      } else if (!enviar(s, t)) {
        return;
      }
    }
    if (r.fragmentada) enviar(s, "0\r\n\r\n");
  }

  void servir() {
    for (;;) {
      pollfd fds[2] = {{escucha_, POLLIN, 0}, {aviso_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int cliente = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
      if (cliente < 0) continue;
      timeval limite{5, 0};
      ::setsockopt(cliente, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
      if (auto peticion = leer_peticion(cliente)) {
        {
          std::lock_guard cerrojo(mutex_);
          peticiones_.push_back(*peticion);
        }
        responder(cliente, manejador_(*peticion));
      }
      ::shutdown(cliente, SHUT_WR);
      ::close(cliente);
    }
  }

  Manejador manejador_;
  int escucha_ = -1;
  int aviso_[2] = {-1, -1};
  int puerto_ = 0;
  mutable std::mutex mutex_;
  std::vector<PeticionRecibida> peticiones_;
  std::thread hilo_;
};

}  // namespace nerith::prueba
