/*
 * Checks how a stored embedding space is compared with the embedder's own, and how a version is
 * split at its plus sign. Each comparison row starts from two equal descriptions, changes one or
 * both through a callback, and expects a kind together with the exact message. Rows that change
 * several fields at once fix the order of the checks, since just the first difference is reported.
 * The version rows rely on the same split that the second test checks directly: equal parts before
 * the plus make an engine variant, unequal ones an incompatible space.
 */
#include "tolm/infer/space.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolm::infer {
namespace {

// Base value for both sides of a comparison. The expected messages quote its model, dims and
// version, so a change here has to be carried into the table.
SpaceDescription local_space() {
  SpaceDescription space;
  space.id = "embeddinggemma-2@768";
  space.provider = "google";
  space.model = "embeddinggemma-2";
  space.version = "914f7f89";
  space.dims = 768;
  space.dtype = "f32";
  space.normalized = true;
  space.modalities = {"text"};
  space.task_prefixes = {{{"document", "title: {title} | text: "}, {"query", "task: search result | query: "}}};
  return space;
}

struct CompareCase {
  const char* name;
  // Takes both sides by reference, stored first. The order matters because the messages print the
  // stored value first, as in "dims 256 vs 768".
  std::function<void(SpaceDescription& stored, SpaceDescription& mine)> change;
  SpaceMatch expected;
};

using Kind = SpaceMatch::Kind;

TEST(CompareSpaces, FirstDifferenceDecides) {
  const CompareCase cases[] = {
      {"identical", [](auto&, auto&) {}, {Kind::Same, ""}},
      {"id, dtype and modalities are not compared",
       [](auto& stored, auto&) {
         stored.id = "other";
         stored.dtype = "f16";
         stored.modalities = {"text", "image"};
       },
       {Kind::Same, ""}},
      {"both without version", [](auto& stored, auto& mine) { stored.version = mine.version = std::nullopt; },
       {Kind::Same, ""}},
      {"provider", [](auto& stored, auto&) { stored.provider = "tolm"; },
       {Kind::Incompatible, "model tolm/embeddinggemma-2 differs from google/embeddinggemma-2"}},
      {"model before everything else",
       [](auto& stored, auto&) {
         // Four fields differ, yet the message names the model alone, so the model has to be
         // checked before dims, normalisation and version.
         stored.model = "gemini-embedding-2";
         stored.dims = 3072;
         stored.normalized = false;
         stored.version = "x";
       },
       {Kind::Incompatible, "model google/gemini-embedding-2 differs from google/embeddinggemma-2"}},
      {"dims before normalisation",
       [](auto& stored, auto&) {
         stored.dims = 256;
         stored.normalized = false;
       },
       {Kind::Incompatible, "dims 256 vs 768"}},
      {"normalisation", [](auto& stored, auto&) { stored.normalized = false; },
       {Kind::Incompatible, "normalisation differs"}},
      {"truncated_from stored only", [](auto& stored, auto&) { stored.truncated_from = 768; },
       {Kind::Incompatible, "truncated_from Some(768) vs None"}},
      {"truncated_from differing",
       [](auto& stored, auto& mine) {
         stored.truncated_from = 3072;
         mine.truncated_from = 768;
       },
       {Kind::Incompatible, "truncated_from Some(3072) vs Some(768)"}},
      {"task prefixes absent on one side", [](auto& stored, auto&) { stored.task_prefixes.reset(); },
       {Kind::Incompatible, "task prefixes differ"}},
      {"task prefixes with another entry",
       [](auto& stored, auto&) { (*stored.task_prefixes)["query"] = "query: "; },
       {Kind::Incompatible, "task prefixes differ"}},
      {"task prefixes before version",
       [](auto& stored, auto&) {
         // A missing version alone would give "version None vs ...", so the expected message shows
         // that prefixes are checked first.
         stored.task_prefixes.reset();
         stored.version.reset();
       },
       {Kind::Incompatible, "task prefixes differ"}},
      {"engine variant", [](auto& stored, auto&) { stored.version = "914f7f89+q8"; },
       {Kind::EngineVariant, "same checkpoint, engine variants differ (914f7f89+q8 vs 914f7f89)"}},
      {"two variants of one checkpoint",
       [](auto& stored, auto& mine) {
         // Neither side is the plain checkpoint: 914f7f89 before the plus is equal on both, which
         // is enough for an engine variant.
         stored.version = "914f7f89+q8";
         mine.version = "914f7f89+f16";
       },
       {Kind::EngineVariant, "same checkpoint, engine variants differ (914f7f89+q8 vs 914f7f89+f16)"}},
      {"another checkpoint", [](auto& stored, auto&) { stored.version = "0a1b2c3d+q8"; },
       {Kind::Incompatible, "version Some(\"0a1b2c3d+q8\") vs Some(\"914f7f89\")"}},
      {"stored without version", [](auto& stored, auto&) { stored.version.reset(); },
       {Kind::Incompatible, "version None vs Some(\"914f7f89\")"}},
      {"embedder without version", [](auto&, auto& mine) { mine.version.reset(); },
       {Kind::Incompatible, "version Some(\"914f7f89\") vs None"}},
      {"empty version is not absent", [](auto& stored, auto&) { stored.version = ""; },
       {Kind::Incompatible, "version Some(\"\") vs Some(\"914f7f89\")"}},
      {"quotes, backslashes and control characters escaped",
       [](auto& stored, auto&) { stored.version = "a\"b\\c\nd\te\x01" "f\x7f\xC2\x85g\xC3\xA9"; },
       {Kind::Incompatible,
        "version Some(\"a\\\"b\\\\c\\nd\\te\\u{1}f\\u{7f}\\u{85}g\xC3\xA9\") vs Some(\"914f7f89\")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's changes can't reach the next.
    SpaceDescription stored = local_space();
    SpaceDescription mine = local_space();
    c.change(stored, mine);
    EXPECT_EQ(compare_spaces(stored, mine), c.expected);
  }
}

TEST(VersionBase, PartBeforeTheFirstPlus) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string_view> base;
  };
  // The first plus decides, so "a+b+c" gives "a". An absent version gives no base, whereas "+q8"
  // and "" give an empty one, and the two results must stay distinct.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"914f7f89", "914f7f89"}, {"914f7f89+q8", "914f7f89"},
      {"a+b+c", "a"},               {"+q8", ""},              {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or("(none)"));
    EXPECT_EQ(version_base(c.version), c.base);
  }
}

}  // namespace
}  // namespace tolm::infer
