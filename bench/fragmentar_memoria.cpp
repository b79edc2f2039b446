// Leaves the machine's physical memory fragmented, as file pages and long-lived programs leave it on a desktop,
// for as long as the benchmark rounds that need it run; then gives it all back.
//
//   fragmentar_memoria GIB [FOLDER]
//
// Takes pages that alternate one by one between this process's own memory and the page cache of a file
// written in FOLDER (default /var/tmp): a page of each in turn, so that the system hands them out from the
// same free blocks, side by side. It goes on until the system has hardly a free block as large as a huge page
// (2 MiB) left, or until it has taken GIB gibibytes in all (at most 16: half its own memory, half file pages,
// which the system can reclaim). The system hands out its small free blocks before it breaks large ones, so
// GIB must be about the machine's free memory: with 12.6 GiB free, 8 GiB taken left 2,000 free blocks of
// 2 MiB, and 14 GiB left 32. Then it lets go of every other pair of pages (the memory with MADV_DONTNEED,
// the file's pages with POSIX_FADV_DONTNEED): half of what it took is free again, in holes of two pages
// between pages still held, and no free block as large as a huge page is left where they were. A huge page is
// then had only by compacting memory (moving the pages held) or by reclaiming the file's pages, which a program
// faulting in memory advised for huge pages waits for where the system's transparent huge pages defragment on
// request.
//
// Prints, on standard error, the free memory and the free blocks of huge-page size and more before and after
// (/proc/buddyinfo), then one line "listo" on standard output, and holds the memory until its standard input
// ends (or it is interrupted). On release it prints how the system's huge-page counters (/proc/vmstat) moved
// while it held: huge pages given at a fault, faults that fell back to small pages, compaction stalls.
//
// Used by bench_library_search (NERITH_BENCH_DURANTE_RONDA) around each round; by hand:
//   fragmentar_memoria 14 & ...; kill %1

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPagina = 4096;
constexpr double kMaxGib = 16.0;
// Taking stops once no more free blocks of 2 MiB and more than this are left.
constexpr long kBloquesQueQuedan = 16;
// Pairs of pages taken between two looks at the free blocks: 64 MiB.
constexpr std::size_t kParesPorVistazo = std::size_t{64} << 20 >> 13;

// Free blocks of 2 MiB and larger in all zones, counted in 2 MiB units; and the free pages in all.
struct Libre {
  long bloques_grandes = 0;
  long paginas = 0;
};

Libre libre() {
  Libre l;
  std::ifstream f("/proc/buddyinfo");
  std::string linea;
  while (std::getline(f, linea)) {
    std::istringstream in(linea);
    std::string palabra;
    // "Node 0, zone   Normal  c0 c1 ... c10"
    for (int i = 0; i < 4 && in >> palabra; ++i) {
    }
    long cuenta = 0;
    for (int orden = 0; in >> cuenta; ++orden) {
      l.paginas += cuenta << orden;
      if (orden >= 9) l.bloques_grandes += cuenta << (orden - 9);
    }
  }
  return l;
}

std::map<std::string, long> vmstat() {
  std::map<std::string, long> v;
  std::ifstream f("/proc/vmstat");
  std::string nombre;
  long valor = 0;
  while (f >> nombre >> valor) v[nombre] = valor;
  return v;
}

void mostrar(const char* cuando) {
  const Libre l = libre();
  std::fprintf(stderr, "fragmentar_memoria: %s: %.2f GiB free, %ld free blocks of 2 MiB or more\n", cuando,
               static_cast<double>(l.paginas) * kPagina / (1 << 30), l.bloques_grandes);
}

volatile std::sig_atomic_t interrumpido = 0;
void al_interrumpir(int) { interrumpido = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fragmentar_memoria GIB [FOLDER]\n");
    return 2;
  }
  const double gib = std::atof(argv[1]);
  if (!(gib > 0 && gib <= kMaxGib)) {
    std::fprintf(stderr, "fragmentar_memoria: between 0 and %.0f GiB\n", kMaxGib);
    return 2;
  }
  const std::string carpeta = argc == 3 ? argv[2] : "/var/tmp";
  const std::size_t pares = static_cast<std::size_t>(gib * (1 << 30) / (2 * kPagina));
  std::signal(SIGINT, al_interrumpir);
  std::signal(SIGTERM, al_interrumpir);

  std::string ruta = carpeta + "/fragmentar-memoria-XXXXXX";
  const int fd = ::mkstemp(ruta.data());
  if (fd < 0) {
    std::perror("fragmentar_memoria: mkstemp");
    return 1;
  }
  ::unlink(ruta.c_str());  // gone with the process, however it ends
  auto* propia = static_cast<std::uint8_t*>(
      ::mmap(nullptr, pares * kPagina, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (propia == MAP_FAILED) {
    std::perror("fragmentar_memoria: mmap");
    return 1;
  }
  (void)::madvise(propia, pares * kPagina, MADV_NOHUGEPAGE);  // page by page, as the file's
  mostrar("before");
  const std::map<std::string, long> antes = vmstat();

  // A page of each in turn, until hardly a free block of huge-page size is left.
  std::vector<std::uint8_t> bloque(kPagina, 0x5a);
  std::size_t tomados = 0;
  while (tomados < pares && !interrumpido) {
    if (tomados % kParesPorVistazo == 0 && libre().bloques_grandes <= kBloquesQueQuedan) break;
    propia[tomados * kPagina] = 1;
    if (::pwrite(fd, bloque.data(), kPagina, static_cast<off_t>(tomados * kPagina)) != static_cast<ssize_t>(kPagina)) {
      std::perror("fragmentar_memoria: pwrite");
      return 1;
    }
    ++tomados;
  }
  std::fprintf(stderr, "fragmentar_memoria: took %.2f GiB\n", static_cast<double>(tomados) * 2 * kPagina / (1 << 30));
  // The file's pages must be clean to be dropped.
  (void)::fdatasync(fd);
  // Every other pair let go of.
  for (std::size_t i = 1; i < tomados && !interrumpido; i += 2) {
    (void)::madvise(propia + i * kPagina, kPagina, MADV_DONTNEED);
    (void)::posix_fadvise(fd, static_cast<off_t>(i * kPagina), kPagina, POSIX_FADV_DONTNEED);
  }
  mostrar("fragmented");
  std::printf("listo\n");
  std::fflush(stdout);

  // Held until standard input ends.
  char c;
  while (!interrumpido && ::read(STDIN_FILENO, &c, 1) > 0) {
  }

  const std::map<std::string, long> despues = vmstat();
  const auto subio = [&](const char* nombre) {
    const auto a = antes.find(nombre);
    const auto d = despues.find(nombre);
    return a == antes.end() || d == despues.end() ? 0L : d->second - a->second;
  };
  std::fprintf(stderr,
               "fragmentar_memoria: while held: thp_fault_alloc +%ld, thp_fault_fallback +%ld, compact_stall +%ld, "
               "compact_fail +%ld\n",
               subio("thp_fault_alloc"), subio("thp_fault_fallback"), subio("compact_stall"), subio("compact_fail"));
  ::munmap(propia, pares * kPagina);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  mostrar("released");
  return 0;
}
