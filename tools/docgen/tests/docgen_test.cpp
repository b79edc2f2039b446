/*
 * Checks the generator by building small documents from `Options` and reading them back. Most
 * document tests generate the bytes in memory and then read them through the format library's
 * `Reader`, or through bare SQLite when they count rows or check references. The `write_document`
 * tests go through a file in a temporary directory instead. The tone, text vector and page image
 * functions are also tested directly, without a document. Each test sets up its own options, so
 * the tests don't depend on their order.
 */
#include "tolm/docgen/docgen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "tolm/format/blob.h"
#include "tolm/format/document.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/text.h"
#include "tolm/format/unit.h"
#include "tolm/format/validate.h"

namespace tolm::docgen {
namespace {

using format::Bytes;
using format::Reader;
using format::testing::Database;
using format::testing::Value;

// The error is only read when the expectation fails, because GoogleTest evaluates the streamed
// message just then. A failure is recorded without stopping the test, and the caller goes on with
// empty bytes.
Bytes generated(const Options& options) {
  auto bytes = generate_document(options);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  return bytes ? *bytes : Bytes{};
}

Reader opened(const Bytes& bytes) {
  auto reader = format::open_bytes(bytes, format::default_open_limits());
  EXPECT_TRUE(reader.has_value()) << reader.error().message();
  return std::move(*reader);
}

// The records read, each in its JSON form.
template <class Record>
format::Result<std::vector<format::Json>> records_of(const format::Result<std::vector<Record>>& records) {
  // Passes a read error on unchanged, so the caller's `has_value()` check covers the reading as
  // well as the conversion.
  if (!records) return std::unexpected(records.error());
  std::vector<format::Json> rows;
  for (const Record& record : *records) rows.push_back(format::to_json(record));
  return rows;
}

// The generated file behind bare SQLite, for counting what it holds.
Database database_of(const Bytes& bytes) {
  auto database = Database::open_image(bytes);
  EXPECT_TRUE(database.has_value()) << database.error().message();
  return std::move(*database);
}

Value value_of(const Database& database, std::string_view sql) {
  auto value = database.query_value(sql);
  EXPECT_TRUE(value.has_value()) << value.error().message() << "\nin: " << sql;
  return value ? *value : Value{};
}

// Gives -1 when the result is not an integer. No expected count is negative, so such a result
// can't pass for a match.
std::int64_t count_of(const Database& database, std::string_view sql) {
  const Value value = value_of(database, sql);
  const auto* number = std::get_if<std::int64_t>(&value);
  return number == nullptr ? -1 : *number;
}

// Sums in double over the length of `a`, so `b` must be at least as long. A vector of zeros makes
// this 0/0, which is NaN and fails any comparison made with it.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0;
  double na = 0;
  double nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// Compares whole files, so anything that varies between runs, such as a clock reading or an
// unseeded random value, would break the first expectation. The second shows that the seed really
// reaches the output.
TEST(Docgen, SameOptionsGiveTheSameBytes) {
  Options options;
  options.units = 6;
  const Bytes first = generated(options);
  EXPECT_EQ(generated(options), first);
  options.seed = 2;
  EXPECT_NE(generated(options), first);
}

TEST(Docgen, HoldsWhatTheOptionsAskFor) {
  // The cases below fill these fields by position, so the seven counts must stay in this order.
  struct Case {
    std::string_view name;
    Options options;
    std::int64_t units, fragments, sections, figures, spaces, vectors, blobs;
    std::string_view profile;
  };
  Options spanish;
  spanish.units = 12;
  spanish.units_per_section = 5;
  Options english;
  english.units = 7;
  english.language = Language::English;
  english.fragments_per_unit = 2;
  english.figure_every = 0;
  english.images = false;
  english.dims = 0;
  Options timed;
  timed.units = 4;
  timed.timed = true;
  timed.dims = 8;
  timed.figure_every = 2;
  Options recorded = timed;
  recorded.audio = true;
  recorded.seconds_per_unit = 2;
  Options empty;
  empty.units = 0;
  // Expected vectors are fragments times three spaces, plus one per unit and one per figure: 36 *
  // 3 + 12 + 2 = 122 in the first case. Blobs are two per unit and one per figure, 26 there, and a
  // stored recording adds one. Sections count each chapter and its two parts, so three chapters
  // give 9. With no units the three spaces are still declared, but without vectors the profile
  // stays `core`.
  const Case cases[] = {
      // 12 units in chapters of 5, 5 and 2 units, each split in two parts; figures on units 5 and 10.
      {"spanish", spanish, 12, 36, 9, 2, 3, 36 * 3 + 12 + 2, 12 * 2 + 2, "core semantic"},
      {"english without images or vectors", english, 7, 14, 3, 0, 0, 0, 0, "core"},
      {"timed", timed, 4, 12, 3, 2, 3, 12 * 3 + 4 + 2, 4 * 2 + 2, "core semantic media"},
      {"timed with its recording", recorded, 4, 12, 3, 2, 3, 12 * 3 + 4 + 2, 4 * 2 + 2 + 1, "core semantic media"},
      {"no units", empty, 0, 0, 0, 0, 3, 0, 0, "core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = generated(c.options);
    opened(bytes);  // it opens as a TOLM document
    const Database database = database_of(bytes);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM units"), c.units);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM fragments"), c.fragments);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM sections"), c.sections);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM figures"), c.figures);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM spaces"), c.spaces);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM vectors"), c.vectors);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM blobs"), c.blobs);
    EXPECT_EQ(value_of(database, "SELECT value FROM tolm_meta WHERE key = 'profile'"), Value(std::string(c.profile)));
    EXPECT_EQ(value_of(database, "SELECT unit_count FROM documents"), Value(c.units));
    // Units in order 1..N; every reference to a blob names a stored one; SQLite's checks pass.
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM units WHERE ord NOT BETWEEN 1 AND (SELECT count(*) FROM units)"), 0);
    // An image reference is the blob's key behind `blob:`, so the query rebuilds that form to look
    // for the key. Units without an image are skipped, which lets the case without images pass.
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM units u WHERE image IS NOT NULL AND NOT EXISTS "
                               "(SELECT 1 FROM blobs WHERE 'blob:' || key = u.image)"),
              0);
    EXPECT_EQ(count_of(database, "SELECT count(*) FROM fragments f WHERE NOT EXISTS "
                               "(SELECT 1 FROM units WHERE id = f.unit)"),
              0);
    EXPECT_EQ(value_of(database, "PRAGMA integrity_check"), Value(std::string("ok")));
  }
}

// `chars` is a half-open range counted in code points of the unit's text, not in bytes. A range
// [0, 7] over text that starts with `canción` covers the whole word, although it takes 8 bytes in
// UTF-8. That is why the text is decoded before it is cut and encoded again for the comparison.
TEST(Docgen, FragmentCharactersLocateTheirText) {
  Options options;
  options.units = 3;
  const Reader reader = opened(generated(options));
  auto rows = records_of(format::read_fragments(reader));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 9U);
  auto units = records_of(format::read_units(reader));
  ASSERT_TRUE(units.has_value());
  for (const format::Json& row : *rows) {
    SCOPED_TRACE(row.dump());
    // Points into `units`, which must stay unchanged while the pointer is in use. It stays null if
    // the fragment names an unknown unit, and the assertion below stops the test before it is
    // used.
    const format::Json* unit = nullptr;
    for (const format::Json& u : *units) {
      if (u["id"] == row["unit"]) unit = &u;
    }
    ASSERT_NE(unit, nullptr);
    const std::u32string text = format::utf8_to_code_points(unit->at("text").get<std::string>());
    const auto from = row["anchor"]["chars"][0].get<std::size_t>();
    const auto to = row["anchor"]["chars"][1].get<std::size_t>();
    EXPECT_EQ(format::code_points_to_utf8(text.substr(from, to - from)), row["text"].get<std::string>());
    // A fragment repeats the physical anchor of the unit that holds it.
    EXPECT_EQ(row["anchor"]["physical"], unit->at("anchor")["physical"]);
  }
}

// The 16-bit sample at `seconds` of a generated WAV file.
std::int16_t sample_at(const Bytes& wav, double seconds) {
  // Skips the 44-byte header, then two bytes per sample. The cast drops the fraction before
  // doubling, so the index always falls on the low byte of a sample. At 8000 samples a second, 0.5
  // seconds gives 44 + 2 * 4000 = 8044.
  const auto i = 44 + 2 * static_cast<std::size_t>(seconds * audio_sample_rate);
  // The bytes are joined as an int, and the cast brings the sign back: FF FF is 65535 as an int
  // and -1 as a sample.
  return static_cast<std::int16_t>(wav.at(i) | (wav.at(i + 1) << 8));
}

// Starts at the last byte, the most significant one, and shifts it up as lower bytes come in: 40
// 1F gives 0x1F40, which is 8000. `size` can be at most 4, the width of the result.
std::uint32_t little_endian(const Bytes& bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int b = size - 1; b >= 0; --b) v = (v << 8) | bytes.at(at + static_cast<std::size_t>(b));
  return v;
}

// A recording of the caller's is stored as it is, under its MIME type, in place of the generated WAV; a video
// one makes the document a video.
TEST(Docgen, StoresTheCallersRecording) {
  for (const auto& [mime, kind] : {std::pair{"audio/mp4", "audio"}, std::pair{"video/mp4", "video"}}) {
    SCOPED_TRACE(mime);
    Options options;
    options.units = 2;
    options.timed = true;
    options.audio = true;
    options.dims = 0;
    options.images = false;
    // The bytes are no real media, which shows that they are stored without being parsed. The
    // leading 0 and the 250 would also expose code that treats them as a C string or as ASCII.
    options.recording = Recording{.bytes = Bytes{0, 1, 2, 3, 250}, .mime = mime};
    const Reader reader = opened(generated(options));
    auto document = format::read_document(reader);
    ASSERT_TRUE(document.has_value()) << document.error().message();
    EXPECT_EQ(document->kind, kind);
    EXPECT_EQ(document->mime, mime);
    EXPECT_EQ(document->bytes, 5);
    // The key has no extension here, whereas the generated tone is stored as
    // `media/recording.wav`.
    EXPECT_EQ(document->source_ref, "blob:media/recording");
    auto blob = format::resolve_blob_ref(reader, *document->source_ref);
    // Two checks in one: the outer value is missing when the lookup fails, the inner one when no
    // blob has that name.
    ASSERT_TRUE(blob.has_value() && blob->has_value());
    EXPECT_EQ((*blob)->mime, mime);
    EXPECT_EQ((*blob)->data, (Bytes{0, 1, 2, 3, 250}));
  }
}

// A recording's units carry word timings that cover their words, and its stored medium sounds exactly while
// a word is spoken.
TEST(Docgen, RecordingSoundsItsTimedWords) {
  Options options;
  options.units = 3;
  options.timed = true;
  options.audio = true;
  options.seconds_per_unit = 4;
  options.dims = 0;
  options.images = false;
  options.fragments_per_unit = 1;
  const Reader reader = opened(generated(options));
  auto document = format::read_document(reader);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  EXPECT_EQ(document->source_ref, "blob:media/recording.wav");
  EXPECT_EQ(document->mime, "audio/wav");
  // Three units of 4 seconds each. The WAV size below follows from it: 12 seconds of two-byte
  // samples behind a 44-byte header.
  EXPECT_EQ(document->duration, 12.0);
  auto blob = format::resolve_blob_ref(reader, *document->source_ref);
  ASSERT_TRUE(blob.has_value());
  ASSERT_TRUE(blob->has_value());
  const Bytes& wav = (*blob)->data;
  EXPECT_EQ((*blob)->mime, "audio/wav");
  EXPECT_EQ(document->bytes, static_cast<std::int64_t>(wav.size()));
  ASSERT_EQ(wav.size(), 44U + 12U * 2U * audio_sample_rate);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(little_endian(wav, 22, 2), 1U);  // mono
  EXPECT_EQ(little_endian(wav, 24, 4), audio_sample_rate);
  // The data chunk's length field, the last four bytes of the header, counts only the samples.
  EXPECT_EQ(little_endian(wav, 40, 4), wav.size() - 44);

  auto units = records_of(format::read_units(reader));
  ASSERT_TRUE(units.has_value());
  ASSERT_EQ(units->size(), 3U);
  for (const format::Json& u : *units) {
    SCOPED_TRACE(u.dump());
    const double t0 = u["t0"].get<double>();
    EXPECT_EQ(u["words"]["t0"], t0);
    EXPECT_EQ(u["anchor"]["speaker"], u["id"] == "u0002" ? "Luis" : "Ana");
    // A flat list with two numbers per word: its start, counted from the unit's `t0`, and its
    // length, both in hundredths of a second. With `t0` 4, the pair 50, 30 means a word from 4.5
    // to 4.8 seconds.
    const auto& cs = u["words"]["cs"];
    const std::string text = u["text"].get<std::string>();
    std::size_t words = 0;
    // Counts runs of characters between spaces and newlines. After the last word `find_first_of`
    // gives `npos`, which is larger than any size and ends the loop; the `break` handles trailing
    // blanks.
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = text.find_first_not_of(" \n", pos);
      if (start == std::string::npos) break;
      ++words;
      pos = text.find_first_of(" \n", start);
    }
    ASSERT_EQ(cs.size(), 2 * words);
    for (std::size_t i = 0; i < words; ++i) {
      const double from = t0 + cs[2 * i].get<double>() / 100.0;
      const double to = from + cs[2 * i + 1].get<double>() / 100.0;
      EXPECT_LE(to, u["t1"].get<double>());
      if (i + 1 < words) {
        // Strictly less, so there is a pause between neighbouring words. The silence check below
        // relies on it.
        EXPECT_LT(to, t0 + cs[2 * i + 2].get<double>() / 100.0);
      }
      // Loud somewhere in the word's middle, silent just before it starts.
      std::int16_t loudest = 0;
      // Looks at the middle half of the word in steps of half a millisecond and keeps the peak,
      // because a single sample of a tone may fall on a zero crossing.
      for (double t = from + 0.25 * (to - from); t < from + 0.75 * (to - from); t += 0.0005) {
        loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(std::abs(sample_at(wav, t))));
      }
      EXPECT_GT(loudest, 5000) << "word " << i;
      // A word at the very start has no silence before it to test, and a negative time can't be
      // turned into a sample index.
      if (from >= 0.01) {
        EXPECT_EQ(sample_at(wav, from - 0.005), 0) << "word " << i;
      }
    }
  }
}

TEST(ToneWav, LengthFollowsTheSecondsAndSpansOutsideAreDropped) {
  struct Case {
    std::string_view name;
    double seconds;
    std::vector<Tone> tones;
    std::size_t samples;
  };
  // `samples` is the length in seconds times 8000, whatever the tones ask for: half a second stays
  // at 4000 although one tone runs to second 4. A negative or NaN length gives a bare header.
  const Case cases[] = {
      {"none", 0, {}, 0},
      {"negative", -3, {{0, 1, 440}}, 0},
      {"not a number", std::nan(""), {}, 0},
      {"a tone past the end", 0.5, {{0.25, 4, 440}, {9, 10, 440}}, 4000},
      {"a reversed span", 1, {{0.6, 0.4, 440}}, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wav = tone_wav(c.seconds, c.tones);
    ASSERT_EQ(wav.size(), 44 + 2 * c.samples);
    // The RIFF size field leaves out its own eight leading bytes, hence 36 and not 44.
    EXPECT_EQ(little_endian(wav, 4, 4), 36 + 2 * c.samples);
  }
  // The size alone can't show that the reversed span was dropped, so the samples themselves are
  // checked for silence.
  const Tone reversed[] = {{0.6, 0.4, 440}};
  const Bytes silent = tone_wav(1, reversed);
  EXPECT_TRUE(std::all_of(silent.begin() + 44, silent.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(TextVector, UnitLengthAccentBlindAndCloseForSharedWords) {
  const auto a = text_vector("La canción del río", 64);
  ASSERT_EQ(a.size(), 64U);
  EXPECT_NEAR(cosine(a, a), 1.0, 1e-6);
  double norm = 0;
  for (float v : a) norm += v * v;
  // The sum of squares is compared without a root, since it is 1 exactly when the length is 1.
  EXPECT_NEAR(norm, 1.0, 1e-6);
  // Exact equality, with no tolerance: case and accents must be gone before any number is
  // computed.
  EXPECT_EQ(text_vector("LA CANCION DEL RIO", 64), a);
  EXPECT_GT(cosine(text_vector("canción", 64), a), cosine(text_vector("espada", 64), a));
  // Text without words has no direction to scale to length 1, so the result must be plain zeros
  // and not NaN.
  EXPECT_EQ(text_vector("", 8), std::vector<float>(8, 0.0F));
  EXPECT_TRUE(text_vector("x", 0).empty());
}

TEST(PagePng, HeaderNamesItsSize) {
  const Bytes png = page_png(48, 64, 7);
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for its length, 4 for its type,
  // 13 of data and 4 of checksum. The type therefore starts at byte 12, followed by width and
  // height as big-endian 32-bit numbers.
  ASSERT_GT(png.size(), 33U);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(Bytes(png.begin() + 12, png.begin() + 24),
            (Bytes{'I', 'H', 'D', 'R', 0, 0, 0, 48, 0, 0, 0, 64}));
  EXPECT_EQ(page_png(48, 64, 7), png);
  EXPECT_NE(page_png(48, 64, 8), png);
}

TEST(WriteDocument, ARecordingWithItsMediumValidatesClean) {
  format::test_support::TempDir dir;
  Options options;
  options.units = 2;
  options.timed = true;
  options.audio = true;
  options.seconds_per_unit = 1;
  ASSERT_TRUE(write_document(options, dir.file("recording.tolm")));
  const format::ValidationReport report = format::validate_path(dir.file("recording.tolm"));
  // Gathers errors and warnings in one string, so a failure prints them all. Comparing it with an
  // empty string also rules out warnings, which `valid` alone might not.
  std::string issues;
  for (const auto* list : {&report.errors, &report.warnings}) {
    for (const format::Issue& issue : *list) issues += issue.code + " " + issue.message + "; ";
  }
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(issues, "");
  EXPECT_EQ(report.profile, (std::vector<std::string>{"core", "semantic", "media"}));
}

TEST(WriteDocument, SavesAFileThatOpens) {
  format::test_support::TempDir dir;
  Options options;
  options.units = 2;
  options.trigram = true;
  ASSERT_TRUE(write_document(options, dir.file("demo.tolm")));
  auto reader = format::open_path(dir.file("demo.tolm"));
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  // The index table must exist under this name when `trigram` is set.
  EXPECT_TRUE(reader->schema().tables.contains("fragments_fts_trigram"));
  EXPECT_EQ(language_code(Language::English), "en");
  EXPECT_EQ(parse_language("es"), Language::Spanish);
  // An unknown code gives no value, which the command line tool turns into its bad value message.
  EXPECT_FALSE(parse_language("fr").has_value());
  EXPECT_EQ(space_id(format::VectorDtype::I8, 32), "docgen-i8@32");
}

}  // namespace
}  // namespace tolm::docgen
