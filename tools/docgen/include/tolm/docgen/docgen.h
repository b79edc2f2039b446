#pragma once
// A generator of synthetic TOLM documents for tests, benchmarks and demonstrations, built on the format
// library's writer. Not part of the program.
//
// The document is deterministic: the same options give the same bytes (every time stored in it is fixed).
// It holds, for N units:
//   - the document row "docgen" (kind "book", or "audio" for timed units) with CSL-JSON metadata;
//   - units "u0001"... in order 1..N: Spanish or English text of `fragments_per_unit` paragraphs, page
//     anchors with printed labels (roman "i", "ii" for the first two units, then 1, 2...) or, when `timed`,
//     time anchors with t0/t1 of `seconds_per_unit` each and a speaker ("Ana" on odd units, "Luis" on
//     even ones), plus word timings (`words`: {"t0": the unit's t0, "cs": start and length of each word in
//     hundredths of a second, the words spread evenly over the segment); a running header and footer;
//   - with `timed` and `audio`, the recording itself: a WAV file (mono, 16-bit, `audio_sample_rate` Hz)
//     of the whole duration where each word sounds as a tone whose pitch follows its unit, stored as the
//     blob "media/recording.wav" and named by the document's `source_ref` (MIME "audio/wav"); or, with
//     `timed` and `recording`, the caller's own recording stored as the blob "media/recording" with its
//     MIME type (a "video/…" one makes the document a video);
//   - with `images`, one small grey-scale PNG facsimile per unit ("img/u0001.png") and its thumbnail
//     ("thumb/u0001.png");
//   - sections: a chapter "c1"... (level 1) every `units_per_section` units, each split into two
//     subsections "c1.1" and "c1.2" (level 2) when it spans two units or more;
//   - fragments "u0001-p1"..., one per paragraph, numbered n = 1, 2... in reading order, each with the
//     unit's anchor plus "paragraph" and "chars" (its code-point range in the unit text), its chapter title
//     as context and its section path as section;
//   - a figure "fig-u0005" on every `figure_every`-th unit, with its own PNG ("fig/u0005.png") when
//     `images`, a caption, a description and a region anchor;
//   - provenance rows for rendering, reading, segmenting and one per space for embedding;
//   - when `dims` > 0, three spaces "docgen-f32@{dims}", "docgen-f16@{dims}" and "docgen-i8@{dims}" (provider
//     "docgen", model "docgen-hash") holding `text_vector` of every fragment's text; the f32 space also holds
//     a vector per unit and per figure (its caption).
//
// Thread-safety: the functions share no state; any number may run at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"
#include "tolm/format/finish.h"
#include "tolm/format/writer.h"

namespace tolm::docgen {

enum class Language : std::uint8_t { Spanish, English };

// A recording of the caller's (an AAC or H.264 file made by another tool, say): its bytes and MIME type.
struct Recording {
  format::Bytes bytes;
  std::string mime;
};

// The options; the defaults make a 20-unit Spanish book with images, figures and 64-dimensional vectors.
struct Options {
  std::uint64_t units = 20;             // number of units (0 gives a document without units)
  Language language = Language::Spanish;
  std::uint64_t seed = 1;               // chooses the words; the structure depends on the other options only
  std::uint32_t fragments_per_unit = 3; // paragraphs, hence fragments, per unit (at least 1)
  std::uint32_t units_per_section = 10; // units per chapter (at least 1)
  std::uint32_t figure_every = 5;       // a figure on units 5, 10...; 0 for no figures
  bool images = true;                   // facsimile PNGs and thumbnails
  std::uint32_t dims = 64;              // dimensions of the three vector spaces; 0 for no spaces or vectors
  bool timed = false;                   // time segments of a recording instead of pages
  double seconds_per_unit = 30.0;       // length of a time segment when `timed`
  bool audio = false;                   // with `timed`: the recording as a stored WAV blob
  std::optional<Recording> recording;   // with `timed`: this recording stored instead (`audio` is then unused)
  bool trigram = false;                 // the finished file carries the trigram index
};

// The text of a language option, "es" or "en"; and back (nothing for another text).
std::string_view language_code(Language language);
std::optional<Language> parse_language(std::string_view code);

// The ids of the three spaces for `dims`: "docgen-f32@64", "docgen-f16@64", "docgen-i8@64".
std::string space_id(format::VectorDtype dtype, std::uint32_t dims);

// A deterministic vector of `dims` values for `text`: each word (lower-cased, accents removed) adds +1 or -1
// at two positions chosen by its hash, and the sum is scaled to unit length (all zeros for a text without
// words). Texts that share words get similar vectors, so a query made with this function finds the
// fragments holding its words.
std::vector<float> text_vector(std::string_view text, std::uint32_t dims);

// The sample rate of the generated recording, in hertz: 16-bit mono at 8 kHz is 16,000 bytes a second.
inline constexpr std::uint32_t audio_sample_rate = 8000;

// A WAV file (RIFF, PCM, mono, 16-bit, `audio_sample_rate` Hz) of `seconds` (rounded down to whole
// samples; negative or not finite gives none) that is silent except over each span of `tones`: a sine of
// that span's frequency, with short fades so that no span clicks. Spans are {start s, end s, hertz}.
struct Tone {
  double t0 = 0;
  double t1 = 0;
  double hertz = 440;
};
format::Bytes tone_wav(double seconds, std::span<const Tone> tones);

// A grey-scale PNG image of `width` × `height` pixels showing lines of "text" whose layout follows `seed`.
format::Bytes page_png(std::uint32_t width, std::uint32_t height, std::uint64_t seed);

// Builds the document in a new, unfinished writer (meta "created" fixed at 2025-01-01T00:00:00Z, generator
// "tolm-docgen/0.1.0"), so the caller may add to it, seal it, then finish or save it. Fails with the
// writer's errors.
format::Result<format::Writer> build_document(const Options& options);

// `build_document` finished: the bytes of the file.
format::Result<format::Bytes> generate_document(const Options& options);

// `build_document` saved atomically to `path` (the outcome of `format::save_to_path`, with its warning).
format::Result<format::SaveOutcome> write_document(const Options& options, const std::filesystem::path& path);

}  // namespace tolm::docgen
