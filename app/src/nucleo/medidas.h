#pragma once
// The optional timing log: when the environment variable TOLM_MEDIR is set (any value, the empty one
// included), each measure appends one compact JSON line to "medidas.jsonl" in the data directory:
// {"medida":…,"ms":…,"detalle":…,"plataforma":"linux"}. Nothing ever reads it back, and no failure reaches
// the caller.
//
// Thread-safety: any thread may record; one process-wide lock makes each line's open, write and close
// exclusive, so lines of concurrent callers never interleave.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nerith {

// The moment the program's own code began: set on its first use (the program's entry makes it), never
// changed afterwards. "proceso_hasta_nucleo" is measured from it.
std::chrono::steady_clock::time_point inicio_proceso();

// Milliseconds from `desde` to `hasta`, with sub-millisecond precision; 0 when `hasta` comes first.
double milisegundos_entre(std::chrono::steady_clock::time_point desde, std::chrono::steady_clock::time_point hasta);

// True when TOLM_MEDIR is present with a value that is valid UTF-8. Looked up afresh on every call.
bool medir_activo();

// `ms` rounded to one decimal (halves away from zero, on the value times ten as a double); none when the
// result is not finite.
std::optional<double> redondear_ms(double ms);

// One line of the log, ending in "\n": `medida`, `ms` (rounded, or null), `detalle`, `plataforma` "linux".
// Texts are escaped as JSON (an invalid UTF-8 sequence becomes U+FFFD), so a line never breaks.
std::string linea_medida(std::string_view medida, std::string_view detalle, double ms);

// Appends the line of one measure to <raiz>/medidas.jsonl (created with mode 0666 less the umask) when
// `medir_activo()`; otherwise does nothing. A missing folder or a failed write just ends the call.
void registrar_medida(const std::filesystem::path& raiz, std::string_view medida, std::string_view detalle,
                      double ms);

}  // namespace nerith
