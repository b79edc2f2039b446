#pragma once
// The judge: multiple-choice questions about a text, answered by a local chat model. The options are listed
// under the letters "A", "B", ... in a fixed prompt; the model's scores for those letters as the next token
// become probabilities through a softmax with a temperature and, when asked, are divided by the model's bias
// towards particular options (its answer to the same question without content). On top of it, citation
// checks: whether a passage supports a claim, and how it relates to the claim (seven relations).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/infer/catalog.h"
#include "tolm/infer/error.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/manager.h"

namespace tolm::infer {

// The system message of every judge question.
inline constexpr std::string_view kJudgeSystemPrompt =
    "You are a careful, skeptical judge. Read the task, the content and the options, and choose the single "
    "best option. Answer with the letter of that option only.";
// The task texts of the two citation questions.
inline constexpr std::string_view kSupportQuestion =
    "Checking academic citations. Does the passage support the claim, so that a skeptical reader checking "
    "the citation would agree the source says it?";
inline constexpr std::string_view kRelationQuestion =
    "Checking academic citations. How does the passage relate to the claim?";
// The descriptions of the support question's options "YES" and "NO".
inline constexpr std::string_view kSupportYes = "The passage states or clearly entails the claim.";
inline constexpr std::string_view kSupportNo =
    "The passage only shares the topic, says something different, or contradicts the claim.";

// One option of a question.
struct JudgeLabel {
  std::string name;
  std::optional<std::string> description;
  friend bool operator==(const JudgeLabel&, const JudgeLabel&) = default;
};

// How a passage relates to a claim, in this fixed order; each name is also its option name.
enum class Relation : std::uint8_t {
  APOYO_DIRECTO,
  APLICACION_DE_MARCO,
  CONTEXTO,
  CONTRADICCION,
  IMPOSIBLE_TEMPORAL,
  OPINION_REFERIDA,
  AFIRMACION_NEGATIVA,
};
inline constexpr std::size_t kRelationCount = 7;

// "APOYO_DIRECTO", "APLICACION_DE_MARCO", ...
std::string_view relation_name(Relation relation);

// The seven relation options with their descriptions, in Relation order.
std::vector<JudgeLabel> relation_labels();

// What is known of the cited work.
struct CitationSource {
  std::optional<std::string> author;
  std::optional<std::string> title;
  std::optional<std::int32_t> year;
};

struct CitationVerdict {
  std::vector<std::pair<Relation, float>> relations;  // all seven, in Relation order
  float support = 0.0f;                                // probability that the passage supports the claim
  Relation best = Relation::APOYO_DIRECTO;             // the most probable relation
};

// A judge over a chat model. A handle: copies share the model, the letter tokens and the prior cache, and
// each copy has its own calibrations.
// Thread-safety: several threads may question one judge (or its copies) at once; the model evaluations run
// one after another under the generator's lock, and the prior cache has its own lock, never held while the
// model runs. set_calibration changes only the copy it is called on.
class Judge {
 public:
  const Generator& generator() const;
  // The tokens of the texts "A" to "Z", in order.
  const std::array<Token, 26>& letter_tokens() const;

  // For the relation question; temperature 1 without prior correction unless set.
  const Calibration& choice() const { return choice_; }
  // For the yes/no support question; temperature 1 without prior correction unless set.
  const Calibration& noul() const { return noul_; }
  void set_calibration(const JudgeCalibration& calibration);

  // How many content-free priors the judge has computed and keeps.
  std::size_t prior_count() const;

 private:
  struct Impl;
  friend std::expected<Judge, InferError> new_judge(Generator generator);
  friend std::expected<std::vector<float>, InferError> classify(const Judge& judge, std::string_view task,
                                                                std::string_view content, float temperature,
                                                                std::span<const JudgeLabel> labels,
                                                                bool prior_correction);
  explicit Judge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;
  Calibration choice_;
  Calibration noul_;
};

// The judge of catalogue entry `id`, with its own generator (context of 8192 tokens, all layers offloaded
// when a GPU back end exists) and the entry's judge calibration when it has one.
// Errors: NotInCatalog (id); Unsupported "<id> needs tolm-infer built with the valen-onnx feature" for an
// entry whose engine is "onnxruntime"; those of load_generator and new_judge.
std::expected<Judge, InferError> load_judge(const ModelManager& manager, std::string_view id);

// A judge over `generator` (shared with its other users), with default calibrations and an empty prior
// cache. Errors: those of tokenize; Unsupported "option letter <L> is not a single token for this model"
// for the first letter from "A" to "Z" that the model's vocabulary does not keep as one token.
std::expected<Judge, InferError> new_judge(Generator generator);

// The question text: "Task: {task}\n\n<content>\n{content}\n</content>\n\nOptions:\n", one line per label
// lettered from "A", "A) {name}: {description}\n" or, without description, "A) {name}\n", then
// "\nAnswer with one letter." (no newline at the end). Task and content are trimmed of white space at both
// ends.
std::string judge_prompt(std::string_view task, std::string_view content, std::span<const JudgeLabel> labels);

// Probabilities from scores: exp((s - max) / T) normalised, T the temperature when above 0, else 1. The
// difference and division in 32-bit floats, the exponential and the sum in double precision. Empty for
// empty scores.
std::vector<float> softmax(std::span<const float> scores, float temperature);

// The scores of the first `count` letter tokens, taken from the scores of the whole vocabulary (which every
// letter token indexes: both come from the same model).
std::vector<float> letter_logits(std::span<const float> scores, std::span<const Token> letters, std::size_t count);

// Divides each probability by the prior of the same index (a prior below 0.000001 counts as 0.000001; an
// index without a prior is left as it is), then scales them to sum to 1. All in 32-bit floats.
std::vector<float> correct_for_prior(std::vector<float> probabilities, std::span<const float> prior);

// The model's scores of the option letters, in label order, for the question as the next token after the
// chat prompt of the system message and the question (judge_prompt). Errors: BadInput "between 1 and 26
// labels"; those of next_logits.
std::expected<std::vector<float>, InferError> label_logits(const Judge& judge, std::string_view task,
                                                           std::string_view content,
                                                           std::span<const JudgeLabel> labels);

// One probability per label, in label order. With prior correction, the probabilities are corrected by the
// prior of the same question with the content "N/A", computed at the first question with this task and these
// option names and kept for the judge's life (a failed computation keeps nothing). Errors: those of
// label_logits.
std::expected<std::vector<float>, InferError> classify(const Judge& judge, std::string_view task,
                                                       std::string_view content, float temperature,
                                                       std::span<const JudgeLabel> labels, bool prior_correction);

// The probability of "YES" in the question with the options "YES" and "NO" (in this order, with these
// descriptions), under the judge's noul calibration.
std::expected<float, InferError> support_probability(const Judge& judge, std::string_view task,
                                                     std::string_view content, std::string_view yes_description,
                                                     std::string_view no_description);

// The content of the citation questions: "Source: <author>, <title>, <year>\n" with those known (nothing
// when none is), then "Claim: <claim>\nPassage: <passage>", claim and passage trimmed.
std::string citation_content(std::string_view claim, std::string_view passage,
                             const std::optional<CitationSource>& source);

// The relation with the highest probability, comparing in the total order of floats; among equals the later
// one wins. `probabilities` holds one value per relation, in Relation order.
Relation best_relation(std::span<const float> probabilities);

// Both citation questions: support under the noul calibration, the relations under the choice calibration.
// Errors: those of classify.
std::expected<CitationVerdict, InferError> judge_citation(const Judge& judge, std::string_view claim,
                                                          std::string_view passage,
                                                          const std::optional<CitationSource>& source);

}  // namespace tolm::infer
