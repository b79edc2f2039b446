/*
 * Uses a language model as a classifier: options are listed under the letters A to Z, and the
 * scores of those letters as the next token are turned into probabilities. classify() is the
 * centre: it gets the letter scores through label_logits(), applies softmax and, if asked, divides
 * by what the model answers without real content. judge_citation() builds on it with two questions
 * about the same text, one on support and one on the relation between claim and passage. The
 * letter tokens are fixed when the judge is made, while the cache of priors grows with use and has
 * its own lock.
 */
#include "tolm/infer/judge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "tolm/utf8/utf8.h"

namespace tolm::infer {
namespace {

// One option for each letter from A to Z; the size of `letters` must agree with it.
constexpr std::size_t kMaxLabels = 26;
// Keeps the division in correct_for_prior() finite when an option's prior is zero or tiny.
constexpr float kPriorFloor = 0.000001f;
constexpr std::string_view kNoContent = "N/A";

// Indexed by the number of the Relation, as are the descriptions below. The order of both lists
// must follow the enum, or a verdict would carry the wrong name.
constexpr std::array<std::string_view, kRelationCount> kRelationNames{
    "APOYO_DIRECTO",      "APLICACION_DE_MARCO", "CONTEXTO",           "CONTRADICCION",
    "IMPOSIBLE_TEMPORAL", "OPINION_REFERIDA",    "AFIRMACION_NEGATIVA",
};

constexpr std::array<std::string_view, kRelationCount> kRelationDescriptions{
    "The passage directly states the claim or logically entails it.",
    "The claim applies a concept or framework from the passage to a new domain the passage does not discuss.",
    "The passage is on the same topic and gives background, but does not establish this specific claim.",
    "The passage states the opposite of the claim or gives a different fact, number, date or name.",
    "The source cannot speak about what the claim says because of chronology: it was written before the "
    "events, works or ideas the claim attributes to it.",
    "The claim reports someone's view, and the passage is where that view is stated or reported.",
    "The claim says something is absent or does not happen, while the passage only discusses what is present.",
};

// The key of a question's prior: the task and the option names, each after a 0x01 byte.
std::string prior_key(std::string_view task, std::span<const JudgeLabel> labels) {
  // The marker byte keeps the boundaries: options "AB", "C" and "A", "BC" would otherwise join to
  // the same text.
  std::string key(task);
  for (const JudgeLabel& label : labels) {
    key += '\x01';
    key += label.name;
  }
  return key;
}

// A float's position in the IEEE total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  // For a negative number this flips every bit but the sign, so that larger magnitudes sort lower;
  // positive ones stay as they are. -0 has the bits 0x80000000 and becomes -1, just below +0,
  // which is 0.
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

}  // namespace

struct Judge::Impl {
  explicit Impl(Generator generator) : generator(std::move(generator)) {}

  const Generator generator;
  // Filled by new_judge() before the Judge exists and only read afterwards, so it needs no lock.
  std::array<Token, 26> letters{};
  std::mutex prior_lock;  // guards `priors`
  std::map<std::string, std::vector<float>> priors;
};

const Generator& Judge::generator() const { return impl_->generator; }
const std::array<Token, 26>& Judge::letter_tokens() const { return impl_->letters; }

// Writes the Judge's own fields without a lock, so call it before other threads use the judge, as
// load_judge() does.
void Judge::set_calibration(const JudgeCalibration& calibration) {
  choice_ = calibration.choice;
  noul_ = calibration.noul;
}

std::size_t Judge::prior_count() const {
  const std::lock_guard guard(impl_->prior_lock);
  return impl_->priors.size();
}

std::string_view relation_name(Relation relation) { return kRelationNames.at(static_cast<std::size_t>(relation)); }

std::vector<JudgeLabel> relation_labels() {
  std::vector<JudgeLabel> labels;
  for (std::size_t i = 0; i < kRelationCount; ++i) {
    labels.push_back({std::string(kRelationNames[i]), std::string(kRelationDescriptions[i])});
  }
  return labels;
}

// Puts the catalogue's calibration, if the entry has one, over the values a new judge starts with.
// The engine is checked first, so that an entry for onnxruntime is refused before anything is
// loaded.
std::expected<Judge, InferError> load_judge(const ModelManager& manager, std::string_view id) {
  const CatalogEntry* entry = manager.entry(id);
  if (entry == nullptr) return std::unexpected(InferError::not_in_catalog(std::string(id)));
  if (entry->engine == "onnxruntime") {
    return std::unexpected(
        InferError::unsupported(fmt::format("{} needs tolm-infer built with the valen-onnx feature", id)));
  }
  GenerateOptions options;
  options.n_ctx = 8192;
  options.gpu = true;
  auto generator = load_generator(manager, id, options);
  if (!generator) return std::unexpected(std::move(generator.error()));
  auto judge = new_judge(std::move(*generator));
  if (!judge) return judge;
  if (entry->judge_calibration) judge->set_calibration(*entry->judge_calibration);
  return judge;
}

// Looks up the token of each letter once. A letter must be a single token, because label_logits()
// reads the scores of one next position, where a letter split in two would have no score of its
// own.
std::expected<Judge, InferError> new_judge(Generator generator) {
  auto impl = std::make_shared<Judge::Impl>(std::move(generator));
  for (std::size_t i = 0; i < kMaxLabels; ++i) {
    const char letter = static_cast<char>('A' + i);
    // No special tokens are added, as a start marker would make the count 2 and the letter would
    // be refused.
    auto tokens = tokenize(impl->generator.model(), std::string_view(&letter, 1), false, false);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    if (tokens->size() != 1) {
      return std::unexpected(
          InferError::unsupported(fmt::format("option letter {} is not a single token for this model", letter)));
    }
    impl->letters[i] = tokens->front();
  }
  return Judge(std::move(impl));
}

// With a task T, content C and options YES (described as "it holds") and NO (no description), the
// option lines read "A) YES: it holds" and "B) NO". The letters follow the order of the labels,
// the same order in which letter_logits() picks the scores.
std::string judge_prompt(std::string_view task, std::string_view content, std::span<const JudgeLabel> labels) {
  std::string prompt = "Task: ";
  prompt += utf8::trim_white_space(task);
  prompt += "\n\n<content>\n";
  prompt += utf8::trim_white_space(content);
  prompt += "\n</content>\n\nOptions:\n";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const char letter = static_cast<char>('A' + i);
    const JudgeLabel& label = labels[i];
    if (label.description) {
      prompt += fmt::format("{}) {}: {}\n", letter, label.name, *label.description);
    } else {
      prompt += fmt::format("{}) {}\n", letter, label.name);
    }
  }
  prompt += "\nAnswer with one letter.";
  return prompt;
}

// Scores of 2 and 0 at temperature 2 become 0 and -1 after the shift, then 1 and 0.368, and give
// about 0.73 and 0.27. A higher temperature evens the result out; one that is not above zero
// counts as 1.
std::vector<float> softmax(std::span<const float> scores, float temperature) {
  if (scores.empty()) return {};
  const float t = temperature > 0.0f ? temperature : 1.0f;
  const float m = *std::max_element(scores.begin(), scores.end());
  std::vector<double> e(scores.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // With the largest score subtracted no exponent is above zero, so exp() cannot overflow, and
    // the largest term is 1, which keeps the sum from being zero.
    const float shifted = (scores[i] - m) / t;
    e[i] = std::exp(static_cast<double>(shifted));
    sum += e[i];
  }
  std::vector<float> probabilities(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) probabilities[i] = static_cast<float>(e[i] / sum);
  return probabilities;
}

// Answers one score for each option, in option order, by using the letter's token id as an index
// into the scores of the whole vocabulary. The letters must come from the same model as the
// scores.
std::vector<float> letter_logits(std::span<const float> scores, std::span<const Token> letters, std::size_t count) {
  std::vector<float> picked;
  picked.reserve(count);
  for (std::size_t i = 0; i < count && i < letters.size(); ++i) {
    picked.push_back(scores[static_cast<std::size_t>(letters[i])]);
  }
  return picked;
}

std::vector<float> correct_for_prior(std::vector<float> probabilities, std::span<const float> prior) {
  for (std::size_t i = 0; i < probabilities.size() && i < prior.size(); ++i) {
    probabilities[i] = probabilities[i] / std::max(prior[i], kPriorFloor);
  }
  float sum = 0.0f;
  for (const float p : probabilities) sum += p;
  for (float& p : probabilities) p = p / sum;
  return probabilities;
}

std::expected<std::vector<float>, InferError> label_logits(const Judge& judge, std::string_view task,
                                                           std::string_view content,
                                                           std::span<const JudgeLabel> labels) {
  // Checked before the prompt is built, as the letters there would run past Z and letter_logits()
  // would drop the extra options.
  if (labels.empty() || labels.size() > kMaxLabels) {
    return std::unexpected(InferError::bad_input("between 1 and 26 labels"));
  }
  const std::array<ChatMessage, 2> messages{
      ChatMessage{std::string(kJudgeSystemPrompt), ChatRole::System},
      ChatMessage{judge_prompt(task, content, labels), ChatRole::User},
  };
  auto scores = next_logits(judge.generator(), messages, "");
  if (!scores) return std::unexpected(std::move(scores.error()));
  return letter_logits(*scores, judge.letter_tokens(), labels.size());
}

// A corrected call needs a second run of the model the first time a question is asked; later calls
// with the same key find the prior in the cache. A failure in either run is returned, and no prior
// is stored for it.
std::expected<std::vector<float>, InferError> classify(const Judge& judge, std::string_view task,
                                                       std::string_view content, float temperature,
                                                       std::span<const JudgeLabel> labels, bool prior_correction) {
  auto scores = label_logits(judge, task, content, labels);
  if (!scores) return std::unexpected(std::move(scores.error()));
  std::vector<float> probabilities = softmax(*scores, temperature);
  if (!prior_correction) return probabilities;

  Judge::Impl& impl = *judge.impl_;
  const std::string key = prior_key(task, labels);
  std::optional<std::vector<float>> prior;
  {
    const std::lock_guard guard(impl.prior_lock);
    // Copied out, so that the prior can be used after the lock is released.
    if (const auto found = impl.priors.find(key); found != impl.priors.end()) prior = found->second;
  }
  if (!prior) {
    // Computed without the cache lock: the model may take a while, and other questions need the cache.
    auto free_scores = label_logits(judge, task, kNoContent, labels);
    if (!free_scores) return std::unexpected(std::move(free_scores.error()));
    prior = softmax(*free_scores, temperature);
    const std::lock_guard guard(impl.prior_lock);
    // Two threads may miss the same key and both compute it; the later one then simply replaces
    // the entry.
    impl.priors.insert_or_assign(key, *prior);
  }
  return correct_for_prior(std::move(probabilities), *prior);
}

std::expected<float, InferError> support_probability(const Judge& judge, std::string_view task,
                                                     std::string_view content, std::string_view yes_description,
                                                     std::string_view no_description) {
  // YES must stay first, since the front of the probabilities is returned as the support.
  const std::array<JudgeLabel, 2> labels{
      JudgeLabel{"YES", std::string(yes_description)},
      JudgeLabel{"NO", std::string(no_description)},
  };
  const Calibration& calibration = judge.noul();
  auto probabilities = classify(judge, task, content, calibration.temperature, labels, calibration.prior_correction);
  if (!probabilities) return std::unexpected(std::move(probabilities.error()));
  return probabilities->front();
}

// A source with title T and year 1990 but no author gives the first line "Source: T, 1990". If the
// source is absent or has none of the three, that line is left out and the text starts with
// "Claim: ".
std::string citation_content(std::string_view claim, std::string_view passage,
                             const std::optional<CitationSource>& source) {
  std::string content;
  if (source) {
    std::string known;
    std::size_t count = 0;  // an empty author or title still counts as known
    const auto add = [&](std::string_view part) { known.append(count++ == 0 ? "" : ", ").append(part); };
    if (source->author) add(*source->author);
    if (source->title) add(*source->title);
    if (source->year) add(fmt::format("{}", *source->year));
    if (count > 0) content = fmt::format("Source: {}\n", known);
  }
  content += fmt::format("Claim: {}\nPassage: {}", utf8::trim_white_space(claim), utf8::trim_white_space(passage));
  return content;
}

Relation best_relation(std::span<const float> probabilities) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < probabilities.size() && i < kRelationCount; ++i) {
    // With >= the later of two equal options wins: 0.4, 0.4, 0.2 gives index 1. The integer keys
    // give a fixed order even for NaN, which plain comparison would not. An empty list answers the
    // relation numbered 0.
    if (total_order_key(probabilities[i]) >= total_order_key(probabilities[best])) best = i;
  }
  return static_cast<Relation>(best);
}

// Asks both questions about the same content, each with its own calibration: noul() for the
// support, choice() for the relation. A failure of either one ends the call without a partial
// verdict.
std::expected<CitationVerdict, InferError> judge_citation(const Judge& judge, std::string_view claim,
                                                          std::string_view passage,
                                                          const std::optional<CitationSource>& source) {
  const std::string content = citation_content(claim, passage, source);
  auto support = support_probability(judge, kSupportQuestion, content, kSupportYes, kSupportNo);
  if (!support) return std::unexpected(std::move(support.error()));
  const std::vector<JudgeLabel> labels = relation_labels();
  auto probabilities = classify(judge, kRelationQuestion, content, judge.choice().temperature, labels,
                                judge.choice().prior_correction);
  if (!probabilities) return std::unexpected(std::move(probabilities.error()));

  CitationVerdict verdict;
  verdict.support = *support;
  for (std::size_t i = 0; i < kRelationCount; ++i) {
    // classify() answers one probability for each label, and relation_labels() gives them in enum
    // order, so the index is also the relation. The list stays in that order and is not sorted by
    // probability.
    verdict.relations.emplace_back(static_cast<Relation>(i), (*probabilities)[i]);
  }
  verdict.best = best_relation(*probabilities);
  return verdict;
}

}  // namespace tolm::infer
