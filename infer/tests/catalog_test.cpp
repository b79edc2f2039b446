/*
 * Tests the catalogue parser on the text the library carries and on small texts built here. The
 * carried text is compared with tables of expected values, so a change to the catalogue needs the
 * same change in these tables. The built texts start from one minimal valid entry, which a helper
 * wraps in a top-level object and another edits by text replacement, so that each case differs
 * from a good catalogue in one place. Refusals are checked by message and by position, which makes
 * the exact length and single-line layout of the built text matter.
 */
#include "tolm/infer/catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace tolm::infer {
namespace {

// One valid entry on a single line, so refusal columns are easy to read.
constexpr std::string_view kEntry =
    R"({"id":"a","name":"A","family":"f","kind":"embed","kinds":["embed"],"engine":"llama.cpp",)"
    R"("format":"gguf","license":"Apache-2.0","source":"s","revision":"main","bytes":1,)"
    R"("files":[{"role":"model","path":"a.gguf","url":"u","bytes":1,"sha256":"d"}],)"
    R"("modalities":["text"],"platforms":["linux"],"min_memory_mb":1)";

// The constant entry stops before its closing brace so that `extra` can add further keys. It must
// be empty or begin with a comma, as in `,"published":false`.
std::string entry(std::string_view extra = "") { return std::string(kEntry) + std::string(extra) + "}"; }

std::string catalog_with(const std::string& models, std::string_view top_extra = "") {
  return R"({"tolm_models":1,"updated":"2026-10-07","models":[)" + models +
         R"(],"recommendations":{}})" + std::string(top_extra);
}

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // The expectation catches a pattern that no longer occurs after an edit of the base entry. Since
  // the first match is the one replaced, a pattern must be long enough to be unique: `"bytes":1`
  // stands in both the entry and its file, so the cases add the key that follows it.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// The rows follow the order of the catalogue, since entries are compared index by index. Inserting
// an entry in the middle of the catalogue therefore means inserting its row at the same place.
TEST(ParseCatalog, CarriedCatalogueHasEveryEntryInOrder) {
  const auto catalog = parse_catalog();
  // Stops the test here on a refusal, because the lines below dereference the result.
  ASSERT_TRUE(catalog.has_value()) << catalog.error().message();
  EXPECT_EQ(catalog->version, 1U);
  EXPECT_EQ(catalog->updated, "2026-10-07");
  EXPECT_TRUE(catalog_text().ends_with("}\n"));

  struct Row {
    std::string_view id;
    std::string_view engine;
    std::uint64_t bytes;
    std::uint64_t min_memory_mb;
    bool published;
  };
  // The byte counts are totals over all files of an entry. Several exceed 32 bits, such as
  // 4977171584 against a limit of 4294967295, so these rows would also show a total that had been
  // narrowed on the way.
  const std::vector<Row> rows = {
      {"embeddinggemma-2-gguf-q8_0", "llama.cpp", 864676480, 1400, true},
      {"embeddinggemma-2-gguf-q8_0-text", "llama.cpp", 309855456, 500, true},
      {"embeddinggemma-2-gguf-bf16", "llama.cpp", 1540024960, 2200, true},
      {"embeddinggemma-2-onnx-q8", "transformers.js", 882100267, 1500, true},
      {"embeddinggemma-2-onnx-q8-text", "transformers.js", 346401146, 700, true},
      {"embeddinggemma-2-onnx-fp16", "transformers.js", 1497223587, 2500, true},
      {"embeddinggemma-2-onnx-q4", "transformers.js", 505139202, 1200, true},
      {"embeddinggemma-2-onnx-q4f16", "transformers.js", 457905182, 1100, true},
      {"embeddinggemma-2-onnx-q4f16-text", "transformers.js", 189538815, 500, true},
      {"embeddinggemma-2-mlx-8bit", "mlx", 1266578368, 1800, true},
      {"embeddinggemma-2-litert-text-270m", "litert-lm", 164626432, 400, true},
      {"embeddinggemma-2-st-reference", "sentence-transformers", 1525787092, 4000, true},
      {"gemma-4-e2b-it-gguf-q4_k_m", "llama.cpp", 3106738272, 4000, true},
      {"gemma-4-e4b-it-gguf-q4_k_m", "llama.cpp", 4977171584, 6500, true},
      {"gemma-4-e2b-it-web", "mediapipe", 2003697664, 4000, true},
      {"gemma-4-e4b-it-web", "mediapipe", 2964324352, 6000, true},
      {"gemma-4-e2b-it-onnx-q4f16", "transformers.js", 3130549798, 6000, true},
      {"gemma-4-e2b-it-litert-lm", "litert-lm", 2588147712, 4000, true},
      {"gemma-4-e2b-it-mlx-4bit", "mlx", 4372357035, 5500, true},
      {"gemma-4-e4b-it-mlx-4bit", "mlx", 6861841107, 8000, true},
      {"deded-0.8b-server", "server", 3437354137, 6000, true},
      {"deded-0.8b-onnx-int8", "onnxruntime", 781946172, 2500, false},
      {"deded-0.8b-onnx-static1024-q4", "onnxruntime-web", 531477176, 3000, false},
  };
  // Must stop the test on a mismatch, as the loop below indexes the models with the row count.
  ASSERT_EQ(catalog->models.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CatalogEntry& e = catalog->models[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.id, rows[i].id);
    EXPECT_EQ(e.engine, rows[i].engine);
    EXPECT_EQ(e.bytes, rows[i].bytes);
    EXPECT_EQ(e.min_memory_mb, rows[i].min_memory_mb);
    EXPECT_EQ(e.published, rows[i].published);
    EXPECT_EQ(e.license, "Apache-2.0");
    EXPECT_TRUE(e.license_url.has_value());
    EXPECT_FALSE(e.files.empty());
    for (const FileEntry& f : e.files) {
      // The address is redundant with the other fields: source, then "/resolve/", the revision and
      // the file path. A catalogue edit that changes a revision in one place and not in the other
      // fails here.
      EXPECT_EQ(f.url, e.source + "/resolve/" + e.revision + "/" + f.path);
      EXPECT_TRUE(f.url.starts_with("https://huggingface.co/"));
    }
  }
  ASSERT_EQ(catalog->recommendations.size(), 6U);
  // Recommendations are looked up by platform name, then by kind name, and the list order is part
  // of the expectation. A list may name an entry whose published flag is false: the first id here
  // is one of the two such rows above.
  EXPECT_EQ(catalog->recommendations.at("linux").at("judge"),
            (std::vector<std::string>{"deded-0.8b-onnx-int8", "gemma-4-e4b-it-gguf-q4_k_m",
                                      "gemma-4-e2b-it-gguf-q4_k_m"}));
  EXPECT_EQ(catalog->recommendations.at("web").at("embed"),
            (std::vector<std::string>{"embeddinggemma-2-onnx-q8", "embeddinggemma-2-onnx-q8-text"}));
}

// Covers in full the entries whose engine is llama.cpp in the table of the previous test, at
// positions 0, 1, 2, 12 and 13. The remaining entries have just the checks made there.
TEST(ParseCatalog, CarriedLlamaEntriesHaveTheirValues) {
  const auto catalog = parse_catalog();
  ASSERT_TRUE(catalog.has_value());
  const auto& m = catalog->models;
  const std::vector<Platform> all = {Platform::macos, Platform::windows, Platform::linux,
                                     Platform::ios, Platform::android};
  const std::vector<Platform> desktop = {Platform::macos, Platform::windows, Platform::linux};
  const std::vector<std::string> text_image_audio = {"text", "image", "audio"};

  struct Expected {
    // Position in the catalogue, not in this table; inserting an entry earlier in the catalogue
    // shifts it.
    std::size_t index;
    std::string_view name;
    std::string_view family;
    ModelKind kind;
    std::vector<ModelKind> kinds;
    std::vector<std::string> modalities;
    std::vector<Platform> platforms;
    std::optional<std::string> space_version;
    // Role, path and size of each file, in catalogue order.
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> files;
    std::optional<JudgeCalibration> calibration;
    // The part of the source address after the host, in the form owner/name.
    std::string_view repository;
  };
  // The two generate entries also list judge among their kinds and carry a calibration, while the
  // embedding entries have neither. The first two entries share the same text model file, so its
  // size has to agree between both rows.
  const std::vector<Expected> rows = {
      {0, "EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (texto, imagen, audio)", "embeddinggemma-2",
       ModelKind::embed, {ModelKind::embed}, text_image_audio, all, "914f7f89",
       {{"model", "embeddinggemma-2-Q8_0.gguf", 309855456},
        {"mmproj", "mmproj-embeddinggemma-2-Q8_0.gguf", 554821024}},
       std::nullopt, "ggml-org/embeddinggemma-2-GGUF"},
      {1, "EmbeddingGemma 2 · GGUF Q8_0, solo texto", "embeddinggemma-2", ModelKind::embed,
       {ModelKind::embed}, {"text"}, all, "914f7f89",
       {{"model", "embeddinggemma-2-Q8_0.gguf", 309855456}}, std::nullopt,
       "ggml-org/embeddinggemma-2-GGUF"},
      {2, "EmbeddingGemma 2 · GGUF BF16 + mmproj BF16", "embeddinggemma-2", ModelKind::embed,
       {ModelKind::embed}, text_image_audio, desktop, "914f7f89",
       {{"model", "embeddinggemma-2-BF16.gguf", 557950176},
        {"mmproj", "mmproj-embeddinggemma-2-BF16.gguf", 982074784}},
       std::nullopt, "ggml-org/embeddinggemma-2-GGUF"},
      {12, "Gemma 4 E2B instruct · GGUF Q4_K_M", "gemma-4-e2b", ModelKind::generate,
       {ModelKind::generate, ModelKind::judge}, {"text"}, all, std::nullopt,
       {{"model", "gemma-4-E2B-it-Q4_K_M.gguf", 3106738272}},
       JudgeCalibration{{3.669F, false}, {3.888F, false}}, "unsloth/gemma-4-E2B-it-GGUF"},
      {13, "Gemma 4 E4B instruct · GGUF Q4_K_M", "gemma-4-e4b", ModelKind::generate,
       {ModelKind::generate, ModelKind::judge}, {"text"}, all, std::nullopt,
       {{"model", "gemma-4-E4B-it-Q4_K_M.gguf", 4977171584}},
       JudgeCalibration{{4.12F, false}, {3.669F, false}}, "unsloth/gemma-4-E4B-it-GGUF"},
  };
  for (const Expected& x : rows) {
    // The checked access throws when the catalogue is shorter than the index, which fails the test
    // rather than reading past the end.
    const CatalogEntry& e = m.at(x.index);
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.name, x.name);
    EXPECT_EQ(e.family, x.family);
    EXPECT_EQ(e.kind, x.kind);
    EXPECT_EQ(e.kinds, x.kinds);
    EXPECT_EQ(e.format, "gguf");
    EXPECT_EQ(e.modalities, x.modalities);
    EXPECT_EQ(e.platforms, x.platforms);
    EXPECT_EQ(e.space_version, x.space_version);
    EXPECT_EQ(e.dtype, std::nullopt);
    EXPECT_EQ(e.notes, std::nullopt);
    EXPECT_EQ(e.judge_calibration, x.calibration);
    EXPECT_EQ(e.source, "https://huggingface.co/" + std::string(x.repository));
    // Stops before the loop below, which reads both lists with the same index.
    ASSERT_EQ(e.files.size(), x.files.size());
    for (std::size_t i = 0; i < x.files.size(); ++i) {
      EXPECT_EQ(e.files[i].role, std::get<0>(x.files[i]));
      EXPECT_EQ(e.files[i].path, std::get<1>(x.files[i]));
      EXPECT_EQ(e.files[i].bytes, std::get<2>(x.files[i]));
    }
    // The start value sets the type of the sum. A plain 0 would add up in int, which cannot hold
    // 3106738272. For the first entry, 309855456 + 554821024 gives 864676480, the total declared
    // for it.
    const auto sum = std::accumulate(e.files.begin(), e.files.end(), std::uint64_t{0},
                                     [](std::uint64_t s, const FileEntry& f) { return s + f.bytes; });
    EXPECT_EQ(sum, e.bytes);
  }
}

// Shows what the reader tolerates: null for optional fields, unknown keys at several levels and
// white space after the end. Tolerated input must produce the same entry as the plain text, while
// the cases that set a real value must produce a different one.
TEST(ParseCatalog, AcceptsOptionalAndUnknownKeys) {
  const auto base = parse_catalog(catalog_with(entry()));
  ASSERT_TRUE(base.has_value()) << base.error().message();
  ASSERT_EQ(base->models.size(), 1U);
  // A copy of the baseline that each case below is compared with.
  const CatalogEntry plain = base->models[0];
  EXPECT_TRUE(plain.published);
  EXPECT_EQ(plain.license_url, std::nullopt);

  // The temperature 2 is written as an integer and must still be read as a floating-point value.
  // The keys `bias` and `z` are unknown inside the calibration and must be skipped there too.
  const std::string calibrated_text =
      catalog_with(entry(R"(,"judge_calibration":{"choice":{"temperature":2,"prior_correction":true,)"
                         R"("bias":0.5},"noul":{"temperature":0.5,"prior_correction":false},"z":0})"));
  const std::string unpublished_text = catalog_with(entry(R"(,"published":false)"));
  // The replaced text includes `"files"` so that the size of the entry changes and not that of its
  // file. Minus zero is accepted as 0, although -1 is refused for an unsigned field.
  const std::string zero_bytes_text =
      replaced(catalog_with(entry()), R"("bytes":1,"files")", R"("bytes":-0,"files")");

  struct Case {
    std::string name;
    std::string text;
    // False for cases that set a real value, so that a reader which accepted the key but dropped
    // its value would fail.
    bool same_entry;  // the entry equals the plain one
  };
  // The unknown key `extra` holds an object with `x` twice, so duplicates inside a skipped value
  // are no error, unlike duplicates among the known fields. 4294967295 is the largest version that
  // fits in 32 bits; the refusal test uses the next number.
  const std::vector<Case> cases = {
      {"nulls", catalog_with(entry(R"(,"license_url":null,"space_version":null,"dtype":null,)"
                                   R"("judge_calibration":null,"notes":null)")),
       true},
      {"published_true", catalog_with(entry(R"(,"published":true)")), true},
      {"unknown_in_entry", catalog_with(entry(R"(,"extra":{"x":[1,{"x":2,"x":3}],"y":-1.5e3})")),
       true},
      {"unknown_in_file", catalog_with(replaced(entry(), R"("sha256":"d")",
                                                R"("sha256":"d","mirror":["m",null,true])")),
       true},
      {"unknown_top_key", replaced(catalog_with(entry()), R"("updated")", R"("later":{"a":[]},"updated")"),
       true},
      {"whitespace_after", catalog_with(entry()) + " \n\t\r\n", true},
      {"version_max", replaced(catalog_with(entry()), R"("tolm_models":1)", R"("tolm_models":4294967295)"),
       true},
      {"minus_zero", zero_bytes_text, false},
      {"calibration_with_unknown", calibrated_text, false},
      {"published_false", unpublished_text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto catalog = parse_catalog(c.text);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message();
    // Guards the access to the first entry in the next line.
    ASSERT_EQ(catalog->models.size(), 1U);
    EXPECT_EQ(catalog->models[0] == plain, c.same_entry);
  }

  // Parsed again without a check, which is sound because the loop has already accepted the same
  // texts, and a failed assertion there would have ended the test. The expected value lists
  // `choice` first and `noul` second.
  EXPECT_EQ(parse_catalog(calibrated_text)->models[0].judge_calibration,
            (JudgeCalibration{{2.0F, true}, {0.5F, false}}));
  EXPECT_FALSE(parse_catalog(unpublished_text)->models[0].published);
  EXPECT_EQ(parse_catalog(zero_bytes_text)->models[0].bytes, 0U);
}

TEST(ParseCatalog, DecodesEscapesInStrings) {
  const auto catalog = parse_catalog(
      catalog_with(replaced(entry(), R"("name":"A")", R"("name":"\u00e9\ud83d\ude00\"\\\/\n")")));
  ASSERT_TRUE(catalog.has_value()) << catalog.error().message();
  EXPECT_EQ(catalog->models[0].name, "é\xF0\x9F\x98\x80\"\\/\n");
}

// Compares whole messages, so the wording of errors raised by the JSON library is fixed here as
// well as that of the reader. A change to either shows up as a failure.
TEST(ParseCatalog, RefusesWithReaderMessageAndPosition) {
  // Plain ASCII on a single line, which is why its size plus one is the column of the first
  // character after it.
  const std::string good = catalog_with(entry());
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // the whole display text
  };
  // Positions count from 1. A duplicate is reported at the opening quote of the repeated key, a
  // missing field at the closing brace, a wrong value at its start. Columns count characters:
  // after `ééé` the second key stands at 18, where bytes would give 21. Many texts lack required
  // fields too, but the bad value comes first in the text and is the error reported. For the depth
  // case, the object is level 1 and `{"models":` takes ten columns, so the 128th bracket opens
  // level 129 at column 138.
  const std::vector<Case> cases = {
      {"duplicate_top", "{\n  \"tolm_models\": 1,\n  \"tolm_models\": 2\n}",
       "json: duplicate field `tolm_models` at line 3 column 3"},
      {"missing_top", "{\n  \"tolm_models\": 1\n}", "json: missing field `updated` at line 3 column 1"},
      {"columns_count_characters", R"({"updated":"ééé","updated":"b"})",
       "json: duplicate field `updated` at line 1 column 18"},
      {"trailing", good + "\n  x", "json: trailing characters at line 2 column 3"},
      {"second_value", good + good, "json: trailing characters at line 1 column " +
                                        std::to_string(good.size() + 1)},
      {"empty", "",
       "json: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
       "column 1"},
      {"not_object", "[]", "json: invalid type: sequence, expected a map at line 1 column 1"},
      {"unknown_kind", R"({"models":[{"kind":"chat"}]})",
       "json: unknown variant `chat`, expected one of `embed`, `generate`, `judge` at line 1 column 20"},
      {"unknown_platform", R"({"models":[{"platforms":["linux","beos"]}]})",
       "json: unknown variant `beos`, expected one of `macos`, `ios`, `windows`, `linux`, `android`, "
       "`web` at line 1 column 34"},
      {"negative", R"({"tolm_models":-1})",
       "json: invalid value: integer `-1`, expected an unsigned integer at line 1 column 16"},
      {"fractional", R"({"tolm_models":1.5})",
       "json: invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 16"},
      {"exponent", R"({"tolm_models":1e2})",
       "json: invalid type: floating point `100.0`, expected an unsigned integer at line 1 column 16"},
      {"version_too_big", R"({"tolm_models":4294967296})",
       "json: invalid value: integer `4294967296`, expected a 32-bit unsigned integer at line 1 "
       "column 16"},
      {"u64_overflow", R"({"models":[{"bytes":18446744073709551616}]})",
       "json: invalid type: floating point `1.8446744073709552e+19`, expected an unsigned integer at line 1 column 21"},
      {"published_null", R"({"models":[{"published":null}]})",
       "json: invalid type: null, expected a boolean at line 1 column 25"},
      {"string_for_number", R"({"tolm_models":"1"})",
       "json: invalid type: string \"1\", expected an unsigned integer at line 1 column 16"},
      {"trailing_comma", R"({"tolm_models":1,})",
       "json: syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 18"},
      {"unterminated", R"({"tolm_models":1)",
       "json: syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 17"},
      {"bad_escape", R"({"updated":"\x"})",
       "json: syntax error while parsing value - invalid string: forbidden character after backslash; last read: "
       "'\"\\x' at line 1 column 14"},
      {"lone_surrogate", R"({"updated":"\udc00"})",
       "json: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; "
       "last read: '\"\\udc00' at line 1 column 18"},
      {"leading_zero", R"({"tolm_models":01})",
       "json: syntax error while parsing object - unexpected number literal; expected '}' at line 1 column 17"},
      {"too_deep", "{\"models\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "json: JSON nested deeper than 128 levels at line 1 column 138"},
      {"byte_order_mark", "\xEF\xBB\xBF" + good, "json: byte-order mark before the JSON text at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto catalog = parse_catalog(c.text);
    // Must stop on an accepted text, because asking for the error of a result that holds a value
    // is undefined.
    ASSERT_FALSE(catalog.has_value());
    EXPECT_EQ(catalog.error().kind(), InferErrorKind::Json);
    EXPECT_EQ(catalog.error().message(), c.message);
  }
}

// Places the faults inside entries, files, calibrations and recommendations of an otherwise
// complete catalogue, so that every record type is shown to check its own fields.
TEST(ParseCatalog, RefusesBadRecordsAtEveryLevel) {
  struct Case {
    std::string name;
    std::string text;
    // Just the beginning is compared, as the full column would change with any edit of the base
    // entry.
    std::string_view message_start;
  };
  // Each text is one edit away from the good catalogue. The size case replaces the pattern that
  // runs into `"sha256"`, which picks the size of the file rather than that of the entry. In the
  // calibration case `choice` lacks its second field while `noul` is complete, so the refusal has
  // to come from `choice`.
  const std::vector<Case> cases = {
      {"duplicate_in_entry", catalog_with(entry(R"(,"id":"b")")), "json: duplicate field `id` at line 1"},
      {"missing_files", catalog_with(replaced(entry(), R"("files":[{"role":"model","path":"a.gguf","url":"u","bytes":1,"sha256":"d"}],)", "")),
       "json: missing field `files` at line 1"},
      {"duplicate_in_file", catalog_with(replaced(entry(), R"("sha256":"d")", R"("sha256":"d","role":"x")")),
       "json: duplicate field `role`"},
      {"missing_in_file", catalog_with(replaced(entry(), R"(,"sha256":"d")", "")),
       "json: missing field `sha256`"},
      {"missing_in_calibration",
       catalog_with(entry(R"(,"judge_calibration":{"choice":{"temperature":1},"noul":{"temperature":1,"prior_correction":false}})")),
       "json: missing field `prior_correction`"},
      {"unknown_kind_in_kinds", catalog_with(replaced(entry(), R"(["embed"])", R"(["embed","rank"])")),
       "json: unknown variant `rank`"},
      {"negative_file_bytes", catalog_with(replaced(entry(), R"("bytes":1,"sha256")", R"("bytes":-5,"sha256")")),
       "json: invalid value: integer `-5`"},
      {"fractional_memory", catalog_with(replaced(entry(), R"("min_memory_mb":1)", R"("min_memory_mb":2.5)")),
       "json: invalid type: floating point `2.5`"},
      {"missing_recommendations", replaced(catalog_with(entry()), R"(,"recommendations":{})", ""),
       "json: missing field `recommendations`"},
      {"recommendation_not_list",
       replaced(catalog_with(entry()), R"("recommendations":{})", R"("recommendations":{"linux":{"embed":"a"}})"),
       "json: invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto catalog = parse_catalog(c.text);
    ASSERT_FALSE(catalog.has_value());
    EXPECT_TRUE(catalog.error().message().starts_with(c.message_start)) << catalog.error().message();
    EXPECT_NE(catalog.error().message().find(" at line 1 column "), std::string::npos);
  }
}

// An id must be a single path component, and a file path must be relative with no step that is
// empty, "." or "..". Breaking this rule would let a catalogue name places outside the directory
// of its model.
TEST(ParseCatalog, RefusesIdsAndPathsThatLeaveTheModelDirectory) {
  struct Case {
    std::string name;
    std::string_view field;  // "id" or "path"
    std::string json;        // the value as written in the JSON text
    bool safe;
  };
  // Dots are judged per component and not as a substring, so `a/..b/c..` is accepted while
  // `sub/..` is refused. Backslashes are refused in both fields, as is a NUL byte, at which a C
  // string would end. `sub/../../a.gguf` shows that a path starting with a normal name can still
  // climb out.
  const std::vector<Case> cases = {
      {"plain_id", "id", R"("gemma-4-e2b-it-gguf-q4_k_m")", true},
      {"id_with_dots", "id", R"("deded-0.8b..x")", true},
      {"empty_id", "id", R"("")", false},
      {"dot_id", "id", R"(".")", false},
      {"dotdot_id", "id", R"("..")", false},
      {"id_with_slash", "id", R"("a/b")", false},
      {"absolute_id", "id", R"("/home")", false},
      {"id_with_backslash", "id", R"("a\\b")", false},
      {"id_with_nul", "id", R"("a\u0000b")", false},
      {"plain_path", "path", R"("a.gguf")", true},
      {"nested_path", "path", R"("onnx/model_q4.onnx_data")", true},
      {"dots_in_a_name", "path", R"("a/..b/c..")", true},
      {"absolute_path", "path", R"("/etc/passwd")", false},
      {"parent_path", "path", R"("../other/a.gguf")", false},
      {"inner_parent", "path", R"("sub/../../a.gguf")", false},
      {"trailing_parent", "path", R"("sub/..")", false},
      {"dot_path", "path", R"(".")", false},
      {"inner_dot", "path", R"("a/./b")", false},
      {"empty_path", "path", R"("")", false},
      {"double_slash", "path", R"("a//b")", false},
      {"trailing_slash", "path", R"("a/")", false},
      {"backslash", "path", R"("..\\a.gguf")", false},
      {"nul", "path", R"("a.gguf\u0000.txt")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.field == "id"
                                 ? catalog_with(replaced(entry(), R"("id":"a")", R"("id":)" + c.json))
                                 : catalog_with(replaced(entry(), R"("path":"a.gguf")", R"("path":)" + c.json));
    const auto catalog = parse_catalog(text);
    // Covers both outcomes at once, and stops on a mismatch so that neither branch below reads a
    // value or an error that is not there.
    ASSERT_EQ(catalog.has_value(), c.safe) << (catalog ? "" : catalog.error().message());
    if (c.safe) {
      const std::string value = c.field == "id" ? catalog->models[0].id : catalog->models[0].files[0].path;
      // Also asks the public predicate directly, on the decoded value, so that parser and
      // predicate agree on what is accepted.
      EXPECT_TRUE(c.field == "id" ? model_id_is_safe(value) : file_path_is_safe(value));
      continue;
    }
    const std::string what = c.field == "id" ? "model id" : "file path";
    EXPECT_TRUE(catalog.error().message().starts_with("json: unsafe " + what + " `")) << catalog.error().message();
    // The refusal points at the offending string.
    const auto column = text.find(c.json, text.find("\"" + std::string(c.field) + "\":")) + 1;
    // The search starts at the key, so an equal string earlier in the text cannot match, and adds
    // 1 because columns start at 1. For a refused id, 50 characters precede the entry and `{"id":`
    // takes 6 more, which puts the value at column 57.
    EXPECT_TRUE(catalog.error().message().ends_with(" at line 1 column " + std::to_string(column)))
        << catalog.error().message();
  }
  // The carried catalogue passes.
  EXPECT_TRUE(parse_catalog().has_value());
}

// The names must match the spellings used in the JSON text, as in the variant lists of the refusal
// messages above.
TEST(ParseCatalog, KindAndPlatformNames) {
  EXPECT_EQ(model_kind_name(ModelKind::embed), "embed");
  EXPECT_EQ(model_kind_name(ModelKind::judge), "judge");
  EXPECT_EQ(platform_name(Platform::linux), "linux");
  EXPECT_EQ(platform_name(Platform::web), "web");
}

}  // namespace
}  // namespace tolm::infer
