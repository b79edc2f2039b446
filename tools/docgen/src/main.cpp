// tolm-docgen: writes a synthetic TOLM document (see tolm/docgen/docgen.h for what it holds).
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tolm/docgen/docgen.h"

namespace {

// Goes to stdout for `--help` and to stderr after a usage error. The defaults in it are plain
// text, not read from `Options`, so a change to a default there has to be repeated here.
constexpr std::string_view usage = R"(usage: tolm-docgen [options] OUTPUT.tolm

Writes a synthetic TOLM document (generation 5) to OUTPUT.tolm, atomically. The same options always give
the same bytes.

options:
  --units N              units (pages, or time segments with --timed); default 20
  --language es|en       language of the text; default es
  --seed N               chooses the words; default 1
  --fragments N          paragraphs (fragments) per unit, at least 1; default 3
  --section-units N      units per chapter, at least 1; default 10
  --figure-every N       a figure on every N-th unit, 0 for none; default 5
  --dims N               dimensions of the f32, f16 and i8 spaces, 0 for no vectors; default 64
  --no-images            no facsimile, thumbnail or figure images
  --timed                time segments of a recording instead of pages
  --seconds N            seconds per time segment with --timed; default 30
  --audio                with --timed: store the recording, a generated WAV tone, as the source
  --trigram              add the trigram full-text index
  --help                 this text
)";

// Accepts the text only if the number uses all of it: `12` passes, while `12x` stops at the `x`
// and fails, as do empty text and a value too large for `Number`. `out` may already have been
// changed when this returns false, as `12x` leaves 12 in it, so callers must check the result.
template <class Number>
bool parse_number(std::string_view text, Number& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Returns the exit status for a wrong command line, 2, which keeps it apart from the 1 that `main`
// returns when writing fails.
int fail(std::string_view message) {
  fmt::print(stderr, "tolm-docgen: {}\n\n{}", message, usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tolm::docgen::Options options;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves `i` past it, so the loop doesn't read it again as an
    // option. At the end of the line it gives empty text, which `parse_number` rejects, so a
    // missing number is reported like a bad one.
    auto value = [&]() -> std::string_view { return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view(); };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", usage);
      return 0;
    } else if (arg == "--units") {
      ok = parse_number(value(), options.units);
    } else if (arg == "--language") {
      auto language = tolm::docgen::parse_language(value());
      ok = language.has_value();
      if (ok) options.language = *language;
    } else if (arg == "--seed") {
      ok = parse_number(value(), options.seed);
    } else if (arg == "--fragments") {
      // Zero parses but is refused here, unlike for `--figure-every` and `--dims`, where 0
      // switches the feature off.
      ok = parse_number(value(), options.fragments_per_unit) && options.fragments_per_unit > 0;
    } else if (arg == "--section-units") {
      ok = parse_number(value(), options.units_per_section) && options.units_per_section > 0;
    } else if (arg == "--figure-every") {
      ok = parse_number(value(), options.figure_every);
    } else if (arg == "--dims") {
      ok = parse_number(value(), options.dims);
    } else if (arg == "--no-images") {
      options.images = false;
    } else if (arg == "--timed") {
      options.timed = true;
    } else if (arg == "--seconds") {
      ok = parse_number(value(), options.seconds_per_unit) && options.seconds_per_unit > 0;
    } else if (arg == "--audio") {
      options.audio = true;
    } else if (arg == "--trigram") {
      options.trigram = true;
    } else if (arg.starts_with("-") || !output.empty()) {
      // Reached by an unknown option and also by a second path, because `output` is already set.
      return fail(fmt::format("unexpected argument `{}`", arg));
    } else {
      output = arg;
    }
    // `arg` was taken before `value` moved `i`, so the message names the option and not its value.
    if (!ok) return fail(fmt::format("bad value for {}", arg));
  }
  if (output.empty()) return fail("no output path");
  auto written = tolm::docgen::write_document(options, output);
  if (!written) {
    fmt::print(stderr, "tolm-docgen: {}\n", written.error().message());
    return 1;
  }
  if (!written->warning.empty()) fmt::print(stderr, "tolm-docgen: warning: {}\n", written->warning);
  return 0;
}
