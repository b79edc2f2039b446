#pragma once
// The resident memory of a window test's program and of the web processes it started, read from /proc, for
// the tests that report what showing a document costs. Linux only; built only with the tests.
#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "ventana/tabla_comandos.h"

namespace nerith::prueba {

// One line of /proc/<pid>/status ("VmRSS:", "PPid:") as a number; -1 when absent.
inline long campo_de_estado(long pid, std::string_view campo) {
  std::ifstream f(fmt::format("/proc/{}/status", pid));
  std::string linea;
  while (std::getline(f, linea)) {
    if (!linea.starts_with(campo)) continue;
    long n = -1;
    const auto inicio = linea.find_first_of("0123456789");
    if (inicio != std::string::npos) std::from_chars(linea.data() + inicio, linea.data() + linea.size(), n);
    return n;
  }
  return -1;
}

inline bool desciende_de(long pid, long ancestro) {
  for (int i = 0; i < 16 && pid > 1; ++i) {
    pid = campo_de_estado(pid, "PPid:");
    if (pid == ancestro) return true;
  }
  return false;
}

// The resident memory in kilobytes of this program's processes whose name begins with `nombre` (their
// descendants, e.g. "WebKitWebProces" for the ones that run the page, "WebKitNetworkP" for the network one).
inline long memoria_hijos(std::string_view nombre) {
  long total = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d)) {
    long pid = 0;
    const std::string_view entrada(e->d_name);
    if (std::from_chars(entrada.data(), entrada.data() + entrada.size(), pid).ec != std::errc{}) continue;
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string orden;
    std::getline(comm, orden);
    if (orden.starts_with(nombre) && desciende_de(pid, ::getpid())) total += campo_de_estado(pid, "VmRSS:");
  }
  ::closedir(d);
  return total;
}

// The web processes that run the page.
inline long memoria_web() { return memoria_hijos("WebKitWebProces"); }

// This program itself: the shell, the core and the `tolm` answers.
inline long memoria_propia() { return campo_de_estado(::getpid(), "VmRSS:"); }

// The command "memoria_prueba", through which the page's test hook reads both in kilobytes:
// {"kb": <web processes>, "propia": <this program>}.
inline void registrar_memoria(TablaComandos& comandos) {
  comandos.registrar("memoria_prueba", []() -> Resultado {
    return json::Valor{{"kb", memoria_web()}, {"propia", memoria_propia()}};
  });
}

}  // namespace nerith::prueba
