/*
 * Composes a reproducible TOLM document in a format writer. Inside one batch it stores the
 * recording if there is one, then the document row, the vector spaces, the units with their
 * fragments and figures, the sections and the provenance; the public functions hand over the
 * writer, its finished bytes or a saved file. Random choices come from generators seeded with the
 * option seed mixed with a number for the part being made, so a unit's text can be drawn again
 * elsewhere, as the recording does. The first writer call that fails ends the build and its error
 * goes up to the caller.
 */
#include "tolm/docgen/docgen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

#include <fmt/format.h>
#include <zlib.h>

#include "tolm/format/digest.h"
#include "tolm/format/finish.h"
#include "tolm/format/text.h"
#include "words.h"

namespace tolm::docgen {
namespace {

using format::Bytes;
using format::Json;
using format::Result;
using format::VectorDtype;
using format::Writer;

// Every time stored in a generated document, so that the same options give the same bytes.
constexpr std::string_view fixed_time = "2025-01-01T00:00:00Z";
constexpr std::string_view generator_text = "tolm-docgen/0.1.0";
// The spaces, the fragment vectors and the embedding provenance all loop over this list, so they
// stay in step. Unit and figure vectors go to the F32 space alone.
constexpr std::array<VectorDtype, 3> dtypes = {VectorDtype::F32, VectorDtype::F16, VectorDtype::I8};

// SplitMix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves by an odd constant and wraps around on overflow, so it passes through all
  // 64-bit values before repeating; a seed of 0 works like any other. Changing a constant or a
  // shift changes the content of every generated document.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n); n > 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // A number in [low, high].
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }

 private:
  std::uint64_t state_;
};

// Derives the seed of one part from the document's seed and a number. With a fixed, different b
// values give different results, because each step of next() can be undone. The multiplication
// makes the order of the arguments matter.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return Random(a * 0x100000001b3ULL ^ b).next(); }

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The cast matters where char is signed: an accented letter's bytes would otherwise be
  // sign-extended and hash differently from one platform to another.
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
  return h;
}

// What the generated texts say in each language.
struct Phrases {
  // The position in the list carries meaning: sentence() takes its first word from the front and
  // noun() picks from a fixed range, so entries can't be reordered freely.
  std::span<const std::string_view> words;
  std::string_view chapter;     // "Capítulo {}: {}"
  std::string_view part;        // subsection title word
  std::string_view figure;      // "Figura {}"
  std::string_view title;       // the work's title, "{}" a noun
  std::string_view description; // the figure's description, "{}" its unit
};

// The templates are filled through fmt::runtime, which checks them only when they are used. Each
// language must therefore keep the same placeholders: two for chapter and figure, one for title
// and description.
const Phrases& phrases(Language language) {
  static const Phrases spanish{words::spanish, "Capítulo {}: {}", "Parte", "Figura {}: {}", "Crónica de {}",
                               "Ilustración de la página {}"};
  static const Phrases english{words::english, "Chapter {}: {}", "Part", "Figure {}: {}", "A chronicle of {}",
                               "Illustration of page {}"};
  return language == Language::Spanish ? spanish : english;
}

// The function words lead the list; a sentence starts with one of them, so its capital is plain ASCII.
constexpr std::size_t leading_words = 8;
// Nouns sit between the function words and the verbs.
constexpr std::size_t first_noun = 16;
// Nouns take up indexes 16 to 63, so a word list needs at least 64 entries.
constexpr std::size_t noun_count = 48;

std::string_view noun(const Phrases& p, Random& random) { return p.words[first_noun + random.below(noun_count)]; }

// Draws the opening word, then the length, then the other words. The length of 6 to 14 includes
// the opening word, hence the loop from 1.
std::string sentence(const Phrases& p, Random& random) {
  std::string text(p.words[random.below(leading_words)]);
  // Plain ASCII arithmetic without a test, so the leading words must start with a letter from a to
  // z.
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  const std::size_t count = random.between(6, 14);
  for (std::size_t i = 1; i < count; ++i) {
    text += ' ';
    // The whole list is open here, function words and nouns included.
    text += p.words[random.below(p.words.size())];
  }
  text += '.';
  return text;
}

std::string paragraph(const Phrases& p, Random& random) {
  std::string text;
  const std::size_t count = random.between(2, 4);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += sentence(p, random);
  }
  return text;
}

// A first letter outside a to z, such as the first byte of an accented one, is left as it is, as
// is an empty word.
std::string capitalised(std::string_view word) {
  std::string text(word);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Four digits are a minimum, not a limit: 7 gives u0007 and 12345 gives u12345. Sorting ids as
// text follows the reading order only up to u9999.
std::string unit_id(std::uint64_t k) { return fmt::format("u{:04}", k); }

// Page labels: roman front matter for the first two pages, then 1, 2...
std::string printed_label(std::uint64_t k) {
  if (k == 1) return "i";
  if (k == 2) return "ii";
  return std::to_string(k - 2);
}

// Units count from 1. With 30 seconds per unit, unit 3 runs from 60 to 90. The end of a unit and
// the start of the next come from the same product, so they are exactly equal.
Json unit_anchor(const Options& options, std::uint64_t k) {
  Json anchor = Json::object();
  if (options.timed) {
    anchor["type"] = "time";
    anchor["t0"] = static_cast<double>(k - 1) * options.seconds_per_unit;
    anchor["t1"] = static_cast<double>(k) * options.seconds_per_unit;
    anchor["speaker"] = k % 2 == 1 ? "Ana" : "Luis";
  } else {
    anchor["type"] = "page";
    anchor["physical"] = k;
    anchor["printed"] = printed_label(k);
    anchor["source"] = "read";
  }
  return anchor;
}

// The paragraphs of unit k's text, drawn from `random` (the unit's own generator, which goes on to draw
// the rest of the unit).
std::vector<std::string> unit_paragraphs(const Options& options, Random& random) {
  const Phrases& p = phrases(options.language);
  std::vector<std::string> paragraphs;
  // Zero is raised to one, so a unit has at least one paragraph of text.
  const std::uint32_t count = std::max<std::uint32_t>(options.fragments_per_unit, 1);
  for (std::uint32_t i = 0; i < count; ++i) paragraphs.push_back(paragraph(p, random));
  return paragraphs;
}

std::string joined_paragraphs(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& piece : paragraphs) {
    // This separator is two code points long. write_unit adds the same 2 when it works out where a
    // paragraph starts, and word_count relies on the line break ending a word.
    if (!text.empty()) text += "\n\n";
    text += piece;
  }
  return text;
}

// The words of a generated text: the pieces between spaces and line breaks (the only white space in it).
std::size_t word_count(std::string_view text) {
  // Counts the steps from white space into a word, so a blank line adds nothing: "a b\n\nc" gives
  // 3. Punctuation belongs to the word it touches.
  std::size_t count = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

// Start and length of each of `count` words in a segment of `seconds`, in hundredths of a second from the
// segment's start: the words evenly spread, each sounding for four fifths of its share.
std::vector<std::pair<std::int64_t, std::int64_t>> word_spans(double seconds, std::size_t count) {
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  // Leaves before the division below; a segment without words has no spans.
  if (count == 0) return spans;
  // For 30 seconds and 100 words the share is 30 hundredths and the length 24, with starts at 0,
  // 30, 60 and so on. Each start is rounded from the exact product rather than added to the last
  // one, so rounding errors don't build up.
  const double share = seconds * 100.0 / static_cast<double>(count);
  const auto length = std::max<std::int64_t>(1, std::llround(share * 0.8));
  for (std::size_t i = 0; i < count; ++i) spans.emplace_back(std::llround(share * static_cast<double>(i)), length);
  return spans;
}

// Cycles through 220, 275, 330 and 385 Hz, so neighbouring units differ in pitch and unit 5 sounds
// like unit 1. k must be at least 1, as the subtraction is unsigned.
double unit_hertz(std::uint64_t k) { return 220.0 * (1.0 + 0.25 * static_cast<double>((k - 1) % 4)); }

constexpr std::string_view recording_key = "media/recording.wav";
constexpr std::string_view recording_mime = "audio/wav";
constexpr std::string_view own_recording_key = "media/recording";

// A timed document is a video when the caller's recording is one, and audio otherwise.
bool is_video(const Options& options) {
  // The order of the tests matters: the recording is only looked into once it is known to be
  // there.
  return options.timed && options.recording && options.recording->mime.starts_with("video/");
}

// The recording of a timed document: each unit's words as tones at the times its `words` give.
Bytes recording(const Options& options) {
  std::vector<Tone> tones;
  for (std::uint64_t k = 1; k <= options.units; ++k) {
    // Seeds the generator just as write_unit does and draws the paragraphs first, which gives the
    // same text and so the same word count. If either function drew something earlier, the tones
    // would no longer match the stored word timings.
    Random random(mix(options.seed, k));
    const std::string text = joined_paragraphs(unit_paragraphs(options, random));
    const double start = static_cast<double>(k - 1) * options.seconds_per_unit;
    for (const auto& [from, length] : word_spans(options.seconds_per_unit, word_count(text))) {
      // Spans are in hundredths of a second from the start of the unit, tones in seconds from the
      // start of the recording.
      const double t0 = start + static_cast<double>(from) / 100.0;
      tones.push_back({t0, t0 + static_cast<double>(length) / 100.0, unit_hertz(k)});
    }
  }
  return tone_wav(static_cast<double>(options.units) * options.seconds_per_unit, tones);
}

// The chapters: chapter c covers units [first, last]; its two parts split it in halves.
struct Chapter {
  // Both ends of a range are inclusive and count from 1. A chapter of a single unit has no parts.
  std::uint64_t number;
  std::uint64_t first;
  std::uint64_t last;
  std::string title;
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> parts;  // title, unit range
};

std::vector<Chapter> chapters(const Options& options) {
  const Phrases& p = phrases(options.language);
  std::vector<Chapter> out;
  const std::uint64_t per = std::max<std::uint32_t>(options.units_per_section, 1);
  // With 25 units and 10 per chapter the ranges are 1 to 10, 11 to 20 and 21 to 25; the last
  // chapter is cut at the final unit. Without units the list is empty.
  for (std::uint64_t first = 1, number = 1; first <= options.units; first += per, ++number) {
    // The added constant keeps chapter 1 from sharing the generator of unit 1.
    Random random(mix(options.seed, 0x5ec7'0000ULL + number));
    Chapter chapter{number, first, std::min(first + per - 1, options.units), {}, {}};
    chapter.title = fmt::format(fmt::runtime(p.chapter), number, capitalised(noun(p, random)));
    if (chapter.last > chapter.first) {
      // The second part takes the odd unit: for 21 to 25 the middle is 23, giving 21 to 22 and 23
      // to 25. Two units give one each.
      const std::uint64_t middle = chapter.first + (chapter.last - chapter.first + 1) / 2;
      chapter.parts.push_back({fmt::format("{} {}.1", p.part, number), {chapter.first, middle - 1}});
      chapter.parts.push_back({fmt::format("{} {}.2", p.part, number), {middle, chapter.last}});
    }
    out.push_back(std::move(chapter));
  }
  return out;
}

// Finds the chapter by division instead of a search, so it needs the list that chapters() made
// from the same options and the same raising of 0 to 1. With 10 units per chapter, unit 11 gives
// index 1. The reference points into the caller's list.
const Chapter& chapter_of(const std::vector<Chapter>& all, std::uint64_t k, const Options& options) {
  return all[(k - 1) / std::max<std::uint32_t>(options.units_per_section, 1)];
}

// The parts don't overlap, so the path has the chapter title and at most one part title.
Json section_path(const Chapter& chapter, std::uint64_t k) {
  Json path = Json::array({chapter.title});
  for (const auto& [title, range] : chapter.parts) {
    if (k >= range.first && k <= range.second) path.push_back(title);
  }
  return path;
}

std::string folded(std::string_view text) {
  std::string out;
  // Full decomposition splits an accented letter into its base letter and a mark, and the loop
  // below drops the marks: "É" becomes "e", and "ñ" becomes "n".
  const std::string decomposed = format::nfd(format::lower_full(text));
  for (std::size_t pos = 0; pos < decomposed.size();) {
    const char32_t cp = format::utf8_next(decomposed, pos);
    if (!format::is_mark(format::general_category(cp))) format::utf8_append(out, cp);
  }
  return out;
}

bool is_word_character(char32_t cp) {
  const auto category = format::general_category(cp);
  return format::is_letter(category) || format::is_number(category) || format::is_mark(category);
}

// Lays out a PNG chunk: length, type, data and checksum, with numbers written high byte first. The
// length counts the data alone.
void append_chunk(Bytes& png, std::string_view type, std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(length >> shift));
  // Taken after the length is written, because the checksum covers the type and the data but not
  // the length.
  const std::size_t start = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// Returns the failure of a writing step from the enclosing function.
#define DOCGEN_TRY(expression)                                   \
  do {                                                           \
    if (auto docgen_done = (expression); !docgen_done) {         \
      return std::unexpected(std::move(docgen_done.error()));    \
    }                                                            \
  } while (false)

// The same float values are handed over for each of the three spaces; only the space id changes.
Result<void> put_fragment_vectors(Writer& writer, const Options& options, std::string_view id,
                                  std::span<const float> values) {
  for (VectorDtype dtype : dtypes) {
    DOCGEN_TRY(format::put_vector(writer, format::TargetKind::Fragment, id, space_id(dtype, options.dims), values));
  }
  return {};
}

// Runs before any unit is written, so the spaces are there when the first vectors name them. The
// normalized flag rests on text_vector scaling its result to unit length.
Result<void> write_spaces(Writer& writer, const Options& options) {
  for (VectorDtype dtype : dtypes) {
    format::Space space{.id = space_id(dtype, options.dims),
                        .provider = "docgen",
                        .model = "docgen-hash",
                        .version = "1",
                        .dims = options.dims,
                        .dtype = std::string(format::vector_dtype_text(dtype)),
                        .normalized = true,
                        .modalities = Json::array({"text"}),
                        .created = std::string(fixed_time)};
    DOCGEN_TRY(format::put_space(writer, space));
  }
  return {};
}

// With `medium`, the document names it as its source: a stored blob of `mime`.
Result<void> write_document_row(Writer& writer, const Options& options, const std::optional<std::string>& medium,
                                std::string_view mime, std::size_t medium_bytes) {
  const Phrases& p = phrases(options.language);
  // A generator of its own, so the title stays the same when the number of units changes.
  Random random(mix(options.seed, 0xd0c));
  const std::string title = fmt::format(fmt::runtime(p.title), noun(p, random));
  Json metadata = Json::object();
  metadata["type"] = is_video(options) ? "motion_picture" : options.timed ? "song" : "book";
  metadata["title"] = title;
  metadata["author"] = Json::array({Json{{"family", "Generada"}, {"given", "Obra"}}});
  metadata["issued"] = Json{{"date-parts", Json::array({Json::array({2001})})}};
  metadata["publisher"] = "Docgen";
  metadata["language"] = language_code(options.language);
  // The source described here is made up from the options: its hash is that of a text such as
  // "docgen:1:20:es:false", and 20 units give 20100 bytes.
  format::Document document{
      .id = "docgen",
      .kind = is_video(options) ? "video" : options.timed ? "audio" : "book",
      .metadata = std::move(metadata),
      .source_sha256 = format::sha256_hex(fmt::format("docgen:{}:{}:{}:{}", options.seed, options.units,
                                                      language_code(options.language), options.timed)),
      .mime = options.timed ? "audio/ogg" : "application/pdf",
      .bytes = static_cast<std::int64_t>(options.units * 1000 + 100),
      .unit_count = static_cast<std::int64_t>(options.units),
      .created = std::string(fixed_time),
      .updated = std::string(fixed_time),
      .title = title,
      .authors = "Obra Generada",
      .year = 2001,
      .language = std::string(language_code(options.language)),
      .rights = Json{{"license", "CC0-1.0"}},
  };
  if (options.timed) document.duration = static_cast<double>(options.units) * options.seconds_per_unit;
  // A stored recording replaces the made-up type and size with its real ones.
  if (medium) {
    document.source_ref = *medium;
    document.mime = std::string(mime);
    document.bytes = static_cast<std::int64_t>(medium_bytes);
  }
  return format::insert_document(writer, document);
}

// Carried from unit to unit, so the numbers run through the whole document: with three fragments
// per unit, unit 2 starts at fragment 4.
struct Counters {
  std::int64_t fragment_n = 0;
  std::uint64_t figures = 0;
};

// The draws from the unit's generator have a fixed order: the paragraphs, the confidence, then the
// noun of a figure's caption. As the caption comes last, switching figures on or off leaves the
// text as it was.
Result<void> write_unit(Writer& writer, const Options& options, const std::vector<Chapter>& all, std::uint64_t k,
                        Counters& counters) {
  const Phrases& p = phrases(options.language);
  Random random(mix(options.seed, k));
  const std::string id = unit_id(k);
  const Chapter& chapter = chapter_of(all, k, options);
  const Json anchor = unit_anchor(options, k);

  const std::vector<std::string> paragraphs = unit_paragraphs(options, random);
  const std::string text = joined_paragraphs(paragraphs);
  const auto count = static_cast<std::uint32_t>(paragraphs.size());

  format::Unit unit{.id = id,
                    .document = "docgen",
                    .ord = static_cast<std::int64_t>(k),
                    .anchor = anchor,
                    .text = text,
                    .header = chapter.title,
                    .reader = "docgen",
                    .confidence = 0.9 + static_cast<double>(random.below(100)) / 1000.0};
  // The times are read back from the anchor, so the row and its anchor can't differ. The cs list
  // is flat: start, length, start, length.
  if (options.timed) {
    unit.t0 = anchor["t0"].get<double>();
    unit.t1 = anchor["t1"].get<double>();
    Json cs = Json::array();
    for (const auto& [from, length] : word_spans(options.seconds_per_unit, word_count(text))) {
      cs.push_back(from);
      cs.push_back(length);
    }
    unit.words = Json{{"t0", *unit.t0}, {"cs", std::move(cs)}};
  } else {
    unit.footer = printed_label(k);
    unit.printed = printed_label(k);
  }
  if (options.images) {
    // The facsimile and its thumbnail share this seed. The changed number keeps it apart from the
    // seed of the unit's text.
    const std::uint64_t look = mix(options.seed, k ^ 0x1a6e);
    auto image = format::insert_blob(writer, fmt::format("img/{}.png", id), "image/png", page_png(48, 64, look));
    if (!image) return std::unexpected(image.error());
    auto thumbnail =
        format::insert_blob(writer, fmt::format("thumb/{}.png", id), "image/png", page_png(12, 16, look));
    if (!thumbnail) return std::unexpected(thumbnail.error());
    unit.image = std::move(*image);
    unit.thumbnail = std::move(*thumbnail);
  }
  // The unit goes in after the blobs it refers to and before the vector, fragments and figure that
  // name it.
  DOCGEN_TRY(format::insert_unit(writer, unit));
  if (options.dims > 0) {
    DOCGEN_TRY(format::put_vector(writer, format::TargetKind::Unit, id, space_id(VectorDtype::F32, options.dims),
                                  text_vector(text, options.dims)));
  }

  const Json path = section_path(chapter, k);
  // Counts code points, not bytes, and the end is exclusive. Paragraphs of 100 and 80 code points
  // give the ranges 0 to 100 and 102 to 182.
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t length = format::code_point_count(paragraphs[i]);
    Json fragment_anchor = anchor;
    fragment_anchor["paragraph"] = i + 1;
    fragment_anchor["chars"] = Json::array({offset, offset + length});
    offset += length + 2;  // the blank line between paragraphs
    // Initialisers run in the order written, so the increment here has happened by the time ord
    // reads the counter, and both hold the same number.
    format::Fragment fragment{.n = ++counters.fragment_n,
                              .id = fmt::format("{}-p{}", id, i + 1),
                              .document = "docgen",
                              .unit = id,
                              .ord = counters.fragment_n,
                              .text = paragraphs[i],
                              .context = chapter.title,
                              .section = path,
                              .anchor = std::move(fragment_anchor)};
    DOCGEN_TRY(format::insert_fragment(writer, fragment));
    if (options.dims > 0) {
      DOCGEN_TRY(put_fragment_vectors(writer, options, fragment.id, text_vector(fragment.text, options.dims)));
    }
  }

  // Zero is tested first, which also keeps the remainder from dividing by zero.
  if (options.figure_every > 0 && k % options.figure_every == 0) {
    const std::uint64_t number = ++counters.figures;
    const std::string figure_id = fmt::format("fig-{}", id);
    format::Figure figure{.id = figure_id,
                          .document = "docgen",
                          .unit = id,
                          .caption = fmt::format(fmt::runtime(p.figure), number, capitalised(noun(p, random))),
                          .description = fmt::format(fmt::runtime(p.description), k)};
    // Without images no blob is stored, and the figure points to an example web address instead.
    if (options.images) {
      auto image = format::insert_blob(writer, fmt::format("fig/{}.png", id), "image/png",
                                       page_png(32, 24, mix(options.seed, k ^ 0xf16)));
      if (!image) return std::unexpected(image.error());
      figure.image = std::move(*image);
    } else {
      figure.image = fmt::format("https://example.org/docgen/{}.png", figure_id);
    }
    // The figure gets a copy of the unit's anchor, to which the region is then added.
    figure.anchor = anchor;
    figure.anchor["region"] = Json{{"x", 0.25}, {"y", 0.5}, {"w", 0.5}, {"h", 0.25}};
    DOCGEN_TRY(format::insert_figure(writer, figure));
    if (options.dims > 0) {
      DOCGEN_TRY(format::put_vector(writer, format::TargetKind::Figure, figure_id,
                                    space_id(VectorDtype::F32, options.dims), text_vector(*figure.caption, options.dims)));
    }
  }
  return {};
}

// Comes after the units, whose ids the sections name as their ends. Each chapter is written before
// its parts, which give it as their parent.
Result<void> write_sections(Writer& writer, const std::vector<Chapter>& all) {
  for (const Chapter& chapter : all) {
    const std::string id = fmt::format("c{}", chapter.number);
    DOCGEN_TRY(format::insert_section(writer, format::Section{.id = id,
                                                               .document = "docgen",
                                                               .level = 1,
                                                               .title = chapter.title,
                                                               .unit_from = unit_id(chapter.first),
                                                               .unit_to = unit_id(chapter.last)}));
    for (std::size_t i = 0; i < chapter.parts.size(); ++i) {
      const auto& [title, range] = chapter.parts[i];
      DOCGEN_TRY(format::insert_section(writer, format::Section{.id = fmt::format("{}.{}", id, i + 1),
                                                                 .document = "docgen",
                                                                 .parent = id,
                                                                 .level = 2,
                                                                 .title = title,
                                                                 .unit_from = unit_id(range.first),
                                                                 .unit_to = unit_id(range.second)}));
    }
  }
  return {};
}

Result<void> write_provenance(Writer& writer, const Options& options) {
  // The durations are fixed numbers, not measurements; real ones would make two runs differ.
  std::vector<format::Provenance> rows{
      {.document = "docgen", .stage = "render", .provider = "docgen", .ms = 1, .at = std::string(fixed_time)},
      {.document = "docgen",
       .stage = "read",
       .provider = "docgen",
       .detail = Json{{"units", options.units}},
       .ms = 2,
       .at = std::string(fixed_time)},
      {.document = "docgen", .stage = "segment", .provider = "docgen", .ms = 3, .at = std::string(fixed_time)},
  };
  if (options.dims > 0) {
    for (VectorDtype dtype : dtypes) {
      rows.push_back({.document = "docgen",
                      .stage = "embed",
                      .provider = "docgen",
                      .model = "docgen-hash",
                      .detail = Json{{"space", space_id(dtype, options.dims)}},
                      .at = std::string(fixed_time)});
    }
  }
  for (const format::Provenance& row : rows) DOCGEN_TRY(format::insert_provenance(writer, row));
  return {};
}

Result<void> write_rows(Writer& writer, const Options& options) {
  std::optional<std::string> medium;
  std::size_t medium_bytes = 0;
  std::string_view mime = recording_mime;
  // The caller's recording wins over a generated one. Without timed units neither is stored, and
  // medium stays empty.
  if (options.timed && options.recording) {
    mime = options.recording->mime;
    medium_bytes = options.recording->bytes.size();
    auto stored = format::insert_blob(writer, std::string(own_recording_key), options.recording->mime,
                                      options.recording->bytes);
    if (!stored) return std::unexpected(stored.error());
    medium = std::move(*stored);
  } else if (options.timed && options.audio) {
    // Draws the text of all units once more, before any of them is written.
    const Bytes wav = recording(options);
    medium_bytes = wav.size();
    auto stored = format::insert_blob(writer, std::string(recording_key), std::string(recording_mime), wav);
    if (!stored) return std::unexpected(stored.error());
    medium = std::move(*stored);
  }
  // Has to follow the storing of the recording, as the row takes its key, type and size.
  DOCGEN_TRY(write_document_row(writer, options, medium, mime, medium_bytes));
  if (options.dims > 0) DOCGEN_TRY(write_spaces(writer, options));
  const std::vector<Chapter> all = chapters(options);
  Counters counters;
  for (std::uint64_t k = 1; k <= options.units; ++k) DOCGEN_TRY(write_unit(writer, options, all, k, counters));
  DOCGEN_TRY(write_sections(writer, all));
  return write_provenance(writer, options);
}

}  // namespace

std::string_view language_code(Language language) { return language == Language::Spanish ? "es" : "en"; }

// Only the exact lower-case codes match; "ES" gives nothing.
std::optional<Language> parse_language(std::string_view code) {
  if (code == "es") return Language::Spanish;
  if (code == "en") return Language::English;
  return std::nullopt;
}

std::string space_id(VectorDtype dtype, std::uint32_t dims) {
  return fmt::format("docgen-{}@{}", format::vector_dtype_text(dtype), dims);
}

std::vector<float> text_vector(std::string_view text, std::uint32_t dims) {
  std::vector<double> sums(dims, 0.0);
  // Returns before the hashing below, which divides by dims.
  if (dims == 0) return {};
  const std::string plain = folded(text);
  std::string word;
  auto add_word = [&] {
    if (word.empty()) return;
    std::uint64_t h = fnv1a(word);
    // Each word touches two slots. The remainder of the hash picks the position and its top bit
    // the sign, then the hash is scrambled again for the second slot. Both may fall on the same
    // position and add up or cancel out; a repeated word counts each time.
    for (int slot = 0; slot < 2; ++slot) {
      sums[h % dims] += (h >> 63) != 0 ? -1.0 : 1.0;
      h = Random(h).next();
    }
    word.clear();
  };
  for (std::size_t pos = 0; pos < plain.size();) {
    const char32_t cp = format::utf8_next(plain, pos);
    if (is_word_character(cp)) format::utf8_append(word, cp);
    else add_word();
  }
  // A text may end inside a word, which no separator has closed yet.
  add_word();
  double norm = 0;
  for (double v : sums) norm += v * v;
  std::vector<float> values(dims, 0.0F);
  // The norm is zero without words, or when the signs cancel out; the values then stay zero
  // instead of being divided by zero. One word on two different positions gives a norm of 2 and
  // values of about 0.707 in size.
  if (norm > 0) {
    const double scale = 1.0 / std::sqrt(norm);
    for (std::size_t i = 0; i < dims; ++i) values[i] = static_cast<float>(sums[i] * scale);
  }
  return values;
}

Bytes tone_wav(double seconds, std::span<const Tone> tones) {
  constexpr double rate = audio_sample_rate;
  // Finiteness is tested before the conversion, since turning NaN or infinity into an integer is
  // undefined. 2.5 seconds give 20000 samples.
  const std::size_t samples =
      std::isfinite(seconds) && seconds > 0 ? static_cast<std::size_t>(std::floor(seconds * rate)) : 0;
  std::vector<std::int16_t> pcm(samples, 0);
  constexpr double fade = rate * 0.005;  // 5 ms in and out
  constexpr double amplitude = 0.3 * 32767.0;
  for (const Tone& tone : tones) {
    // Written as a negated comparison so that a NaN time is skipped as well.
    if (!(tone.t1 > tone.t0) || !std::isfinite(tone.t0) || !std::isfinite(tone.t1)) continue;
    // Rounds inwards and clips to the recording: a tone from 0.5 to 0.75 seconds covers samples
    // 4000 up to, but not including, 6000.
    const double first = std::max(0.0, std::ceil(tone.t0 * rate));
    const double end = std::min(static_cast<double>(samples), std::floor(tone.t1 * rate));
    for (double i = first; i < end; i += 1.0) {
      // A fade lasts 40 samples. The factor is 0 on the first and the last sample and reaches 1 in
      // between; in a span too short for both fades it peaks lower.
      const double envelope = std::min({1.0, (i - first) / fade, (end - 1.0 - i) / fade});
      const double phase = 2.0 * std::numbers::pi * tone.hertz * (i / rate);
      // The sample is set, not added to, so where tones overlap the later one in the list replaces
      // the earlier. The peak is about 9830, well inside 16 bits.
      pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(amplitude * envelope * std::sin(phase)));
    }
  }
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  Bytes wav;
  wav.reserve(44 + data_bytes);
  auto text = [&](std::string_view t) { wav.insert(wav.end(), t.begin(), t.end()); };
  // Writes the low byte first whatever the byte order of the machine, as WAV requires.
  auto little = [&](std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) wav.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  text("RIFF");
  // The size leaves out the eight bytes of the RIFF tag and of this field: one second of sound has
  // 16000 data bytes and gives 16036.
  little(36 + data_bytes, 4);
  text("WAVE");
  text("fmt ");
  little(16, 4);                      // the format chunk's size
  little(1, 2);                       // PCM
  little(1, 2);                       // one channel
  little(audio_sample_rate, 4);
  little(audio_sample_rate * 2, 4);   // bytes a second
  little(2, 2);                       // bytes a sample frame
  little(16, 2);                      // bits a sample
  text("data");
  little(data_bytes, 4);
  for (std::int16_t v : pcm) little(static_cast<std::uint16_t>(v), 2);
  return wav;
}

Bytes page_png(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  Random random(seed);
  // Scanlines, each behind filter byte 0: paper at 245, lines of ink at 60, margins of a twelfth.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(height) * (width + 1));
  const std::uint32_t margin = std::max<std::uint32_t>(width / 12, 1);
  // Lives outside the loop because a line of ink is two rows high: the first row draws the right
  // end and the second uses it again.
  std::uint32_t line_end = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    // The test against the margin comes first, as the unsigned subtraction after it would wrap
    // around in the top rows. Below the margin, two rows of ink alternate with two of paper.
    const bool ink_row = y >= margin && y + margin < height && (y - margin) % 4 < 2;
    if (ink_row && (y - margin) % 4 == 0) {
      // For a width of 48 the margin is 4 and the line ends between columns 29 and 44.
      line_end = width - margin - static_cast<std::uint32_t>(random.below(std::max<std::uint32_t>(width / 3, 1)));
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      raw.push_back(ink_row && x >= margin && x < line_end ? 60 : 245);
    }
  }
  // Small images need a small window; zlib's defaults would take some 256 KiB for each one.
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 10, 2, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings just given to the stream, so it is asked for after the
  // initialisation. It leaves enough room for a single deflate call to finish.
  std::vector<std::uint8_t> packed(deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = raw.data();
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound to the bytes actually produced.
  packed.resize(stream.total_out);
  deflateEnd(&stream);

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, adaptive filters, no interlace
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", packed);
  // The closing chunk has no data, so its length is 0 and its checksum covers the type alone.
  append_chunk(png, "IEND", {});
  return png;
}

Result<Writer> build_document(const Options& options) {
  auto writer = format::create_writer();
  if (!writer) return std::unexpected(writer.error());
  writer->meta()["created"] = std::string(fixed_time);
  writer->meta()["generator"] = std::string(generator_text);
  writer->set_trigram(options.trigram);
  // The rows go in as one batch. If a step fails, the function returns before the commit and the
  // local writer is dropped, so the caller gets the error and no half-filled writer.
  DOCGEN_TRY(format::begin_batch(*writer));
  DOCGEN_TRY(write_rows(*writer, options));
  DOCGEN_TRY(format::commit_batch(*writer));
  return writer;
}

Result<Bytes> generate_document(const Options& options) {
  auto writer = build_document(options);
  if (!writer) return std::unexpected(writer.error());
  return format::finish(*writer);
}

Result<format::SaveOutcome> write_document(const Options& options, const std::filesystem::path& path) {
  auto writer = build_document(options);
  if (!writer) return std::unexpected(writer.error());
  return format::save_to_path(*writer, path);
}

}  // namespace tolm::docgen
