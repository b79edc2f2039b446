#pragma once
// How the inference library describes a vector space (the model, shape and encoding its vectors share), and
// whether vectors stored under one space can be compared with an embedder's vectors.
//
// All functions are pure and thread-safe.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::infer {

// The fields of a document's stored space record, in the same order, without its creation time. The
// application converts between the two forms.
struct SpaceDescription {
  std::string id;                              // "<model>@<dims>"
  std::string provider;                        // e.g. "google"
  std::string model;                           // e.g. "embeddinggemma-2"
  std::optional<std::string> version;          // checkpoint, optionally "+<engine variant>"
  std::uint64_t dims = 0;                      // length of every vector (as wide as the dims asked for)
  std::string dtype;                           // element encoding, "f32"
  bool normalized = false;                     // vectors have unit length
  std::optional<std::uint64_t> truncated_from; // the native width, when vectors were cut to `dims`
  std::vector<std::string> modalities;         // "text", "image", "audio"
  std::optional<std::map<std::string, std::string>> task_prefixes;  // kept in key order
  friend bool operator==(const SpaceDescription&, const SpaceDescription&) = default;
};

// The answer of compare_spaces: the same space, a variant of the same checkpoint run by another engine
// (comparable, with a note), or incompatible (with the reason).
struct SpaceMatch {
  enum class Kind : std::uint8_t { Same, EngineVariant, Incompatible };
  Kind kind = Kind::Same;
  std::string text;  // empty for Same
  friend bool operator==(const SpaceMatch&, const SpaceMatch&) = default;
};

// The part of a version before its first "+" (the whole text when it has none); nothing for nothing. The
// part after "+" names an engine variant of the same checkpoint.
std::optional<std::string_view> version_base(const std::optional<std::string>& version);

// Whether vectors of `stored` may be compared with vectors of `mine`. The first check that fails decides:
//   provider and model   Incompatible "model <p>/<m> differs from <p>/<m>" (stored first)
//   dims                 Incompatible "dims <stored> vs <mine>"
//   normalized           Incompatible "normalisation differs"
//   truncated_from       Incompatible "truncated_from None vs Some(768)"
//   task_prefixes        Incompatible "task prefixes differ"
//   version equal        Same
//   same version_base    EngineVariant "same checkpoint, engine variants differ (<stored> vs <mine>)"
//   otherwise            Incompatible "version Some(\"a\") vs None" (texts quoted and escaped)
// `id`, `dtype` and `modalities` are not compared.
SpaceMatch compare_spaces(const SpaceDescription& stored, const SpaceDescription& mine);

}  // namespace tolm::infer
