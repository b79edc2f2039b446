/*
 * Tests the judge in two layers. The first needs no model: it pins the exact prompt text and the
 * arithmetic that turns scores into probabilities and picks a relation. The second runs a tiny
 * generated model through JudgeTest, whose helpers build a new judge per call, and recomputes
 * expected results from the lower steps: letter scores, softmax, then division by the
 * probabilities of a content-free question. Several tests use the generator's cached tokens and
 * the number of stored priors to tell which prompts were evaluated, so the order of calls inside a
 * test matters.
 */
#include "tolm/infer/judge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installed.h"
#include "scoped.h"
#include "tiny_models.h"

namespace tolm::infer {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// ---------------------------------------------------------------------------------------------------------
// Prompt, content and arithmetic

TEST(JudgePrompt, SupportQuestionGolden) {
  // The order of the labels decides their letters: YES becomes A and NO becomes B. Scores are
  // later read by letter position, so swapping the two would turn the support value into its
  // opposite.
  const std::vector<JudgeLabel> labels{{"YES", std::string(kSupportYes)}, {"NO", std::string(kSupportNo)}};
  const std::string content = citation_content("  Rivers freeze in winter. ", "\nIn winter the river froze.\n",
                                               CitationSource{"Ana Ruiz", std::nullopt, 1921});
  EXPECT_EQ(judge_prompt(kSupportQuestion, content, labels),
            "Task: Checking academic citations. Does the passage support the claim, so that a skeptical reader "
            "checking the citation would agree the source says it?\n"
            "\n"
            "<content>\n"
            "Source: Ana Ruiz, 1921\n"
            "Claim: Rivers freeze in winter.\n"
            "Passage: In winter the river froze.\n"
            "</content>\n"
            "\n"
            "Options:\n"
            "A) YES: The passage states or clearly entails the claim.\n"
            "B) NO: The passage only shares the topic, says something different, or contradicts the claim.\n"
            "\n"
            "Answer with one letter.");
}

TEST(JudgePrompt, TrimsTaskAndContentAndWritesBareNames) {
  // A label without a description is written as its bare name, while an empty description still
  // gets the colon and a space. The trimming must also remove the multi-byte characters around
  // "text", not just ASCII blanks.
  const std::vector<JudgeLabel> labels{{"first", std::nullopt}, {"second", "with words"}, {"third", ""}};
  EXPECT_EQ(judge_prompt(" \tWhich one?\n", "\xE3\x80\x80 text \xC2\xA0", labels),
            "Task: Which one?\n\n<content>\ntext\n</content>\n\nOptions:\n"
            "A) first\nB) second: with words\nC) third: \n\nAnswer with one letter.");
}

TEST(CitationContent, SourceLineOnlyWithSomethingKnown) {
  struct Case {
    const char* name;
    std::optional<CitationSource> source;
    std::string expected;
  };
  // Known parts are joined with ", " in the order author, title, year, and the line disappears
  // when none is set. What counts is whether the optional holds a value: an empty author is still
  // known and leaves "Source: " with nothing after it.
  const std::vector<Case> cases = {
      {"no source", std::nullopt, "Claim: c\nPassage: p"},
      {"source with nothing known", CitationSource{}, "Claim: c\nPassage: p"},
      {"year only", CitationSource{std::nullopt, std::nullopt, 1605}, "Source: 1605\nClaim: c\nPassage: p"},
      {"negative year", CitationSource{std::nullopt, std::nullopt, -44}, "Source: -44\nClaim: c\nPassage: p"},
      {"all three", CitationSource{"Cervantes", "Don Quijote", 1605},
       "Source: Cervantes, Don Quijote, 1605\nClaim: c\nPassage: p"},
      {"title only", CitationSource{std::nullopt, "Niebla", std::nullopt}, "Source: Niebla\nClaim: c\nPassage: p"},
      {"empty author still counts", CitationSource{"", std::nullopt, std::nullopt}, "Source: \nClaim: c\nPassage: p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(citation_content(" c ", "\tp\n", c.source), c.expected);
  }
}

TEST(Softmax, TemperatureAndEdgeCases) {
  // With scores 0 and ln 3 the exponentials are 1 and 3, so the shares are 1/4 and 3/4. Doubling
  // the second score and dividing by temperature 2 gives the same pair.
  const float ln3 = std::log(3.0f);
  struct Case {
    const char* name;
    std::vector<float> scores;
    float temperature;
    std::vector<float> expected;
  };
  // A temperature of zero or below is replaced by 1, which avoids a division by zero and a
  // reversed ranking. Subtracting the largest score first matters because exp(1000) overflows a
  // float; after the shift the inputs are -ln 3 and 0, giving 1/3 and 1, again 1/4 and 3/4 once
  // normalised.
  const std::vector<Case> cases = {
      {"plain", {0.0f, ln3}, 1.0f, {0.25f, 0.75f}},
      {"temperature divides", {0.0f, 2 * ln3}, 2.0f, {0.25f, 0.75f}},
      {"temperature 0 counts as 1", {0.0f, ln3}, 0.0f, {0.25f, 0.75f}},
      {"negative temperature counts as 1", {0.0f, ln3}, -3.0f, {0.25f, 0.75f}},
      {"shifted by the largest", {1000.0f, 1000.0f + ln3}, 1.0f, {0.25f, 0.75f}},
      {"equal scores", {-7.0f, -7.0f, -7.0f, -7.0f}, 0.5f, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"one score", {42.0f}, 1.0f, {1.0f}},
      {"empty", {}, 1.0f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> p = softmax(c.scores, c.temperature);
    ASSERT_EQ(p.size(), c.expected.size());
    // Near 1000 a float moves in steps of about 0.00006, so rounding the input alone can shift a
    // share by several millionths; the tolerance has to leave room for that.
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], c.expected[i], 1e-5) << i;
  }
}

TEST(CorrectForPrior, DividesByThePriorAndRenormalises) {
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    std::vector<float> prior;
    std::vector<float> expected;
  };
  // In the second row 0.5/0.8 is 0.625 and 0.5/0.2 is 2.5; divided by their sum 3.125 they become
  // 0.2 and 0.8. The floor under a zero prior keeps the quotient finite: 0.5/0.000001 is 500000.
  // In the last row the quotients are 1 and 0.5, the third value stays 0.25, and the sum 1.75
  // gives 4/7, 2/7 and 1/7.
  const std::vector<Case> cases = {
      {"uniform prior changes nothing", {0.2f, 0.8f}, {0.5f, 0.5f}, {0.2f, 0.8f}},
      {"bias divided out", {0.5f, 0.5f}, {0.8f, 0.2f}, {0.2f, 0.8f}},
      {"prior 0 counts as 0.000001", {0.5f, 0.5f}, {0.0f, 0.5f}, {500000.0f / 500001.0f, 1.0f / 500001.0f}},
      {"an index without prior is only renormalised", {0.5f, 0.25f, 0.25f}, {0.5f, 0.5f}, {4 / 7.0f, 2 / 7.0f, 1 / 7.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> p = correct_for_prior(c.probabilities, c.prior);
    ASSERT_EQ(p.size(), c.expected.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], c.expected[i], 1e-6) << i;
  }
}

TEST(BestRelation, HighestWinsAndTheLaterWinsTies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    Relation best;
  };
  // The last two rows ask for a total order over floats. A plain comparison treats the two zeros
  // as equal, so the later-wins rule would pick the final entry instead of index 1, and it is
  // false for NaN in both directions, which would make the winner depend on the position.
  const std::vector<Case> cases = {
      {"clear winner", {0.1f, 0.1f, 0.5f, 0.1f, 0.1f, 0.05f, 0.05f}, Relation::CONTEXTO},
      {"tie goes to the later", {0.4f, 0.0f, 0.0f, 0.4f, 0.1f, 0.1f, 0.0f}, Relation::CONTRADICCION},
      {"all equal gives the last", {1, 1, 1, 1, 1, 1, 1}, Relation::AFIRMACION_NEGATIVA},
      {"first alone", {0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f}, Relation::APOYO_DIRECTO},
      {"positive zero above negative zero", {-0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
       Relation::APLICACION_DE_MARCO},
      {"NaN above every number", {0.9f, nan, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, Relation::APLICACION_DE_MARCO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(best_relation(c.probabilities), c.best);
  }
}

TEST(RelationLabels, SevenInRelationOrderWithDescriptions) {
  const std::vector<JudgeLabel> labels = relation_labels();
  ASSERT_EQ(labels.size(), kRelationCount);
  // Probabilities are matched to relations by position alone, so label i must belong to the
  // enumerator with value i; a reordering on one side would attach results to the wrong relation.
  for (std::size_t i = 0; i < kRelationCount; ++i) {
    EXPECT_EQ(labels[i].name, relation_name(static_cast<Relation>(i)));
    ASSERT_TRUE(labels[i].description.has_value());
  }
  // The loop compares two functions with each other and would miss a change made to both; these
  // literals fix the two ends and one description.
  EXPECT_EQ(labels[0].name, "APOYO_DIRECTO");
  EXPECT_EQ(labels[6].name, "AFIRMACION_NEGATIVA");
  EXPECT_EQ(labels[4].description, "The source cannot speak about what the claim says because of chronology: it "
                                   "was written before the events, works or ideas the claim attributes to it.");
}

// ---------------------------------------------------------------------------------------------------------
// On the tiny generator

// Scores of one prompt agree to about 1e-5 whether the prompt was evaluated whole or after a reused prefix.
void expect_close(const std::vector<float>& got, const std::vector<float>& expected) {
  // The sizes are checked first so that the loop cannot index past the end of expected. A fatal
  // failure here leaves only this helper, and the calling test carries on.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << i;
}

// The model file is written once for the suite and shared, while judges and generators are made
// inside the tests. The directory lives from SetUpTestSuite to TearDownTestSuite, and model_path()
// may only be called between the two because it dereferences dir_.
class JudgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the write below, whose path is taken from dir_.
    dir_ = new TempDir();
    testing::write_tiny_generator(model_path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path model_path() { return dir_->file("generator.gguf"); }

  static Generator generator(const std::filesystem::path& path = model_path()) {
    GenerateOptions options;
    options.threads = 2;
    auto made = new_generator(path, options);
    // Helpers that return a value cannot use the ASSERT macros, so a failed load is thrown;
    // GoogleTest reports the exception as a failure of the running test.
    if (!made) throw std::runtime_error(made.error().message());
    return std::move(*made);
  }
  // Loads the model anew on each call, so the result starts with no stored priors and nothing
  // evaluated by another judge.
  static Judge judge() {
    auto made = new_judge(generator());
    if (!made) throw std::runtime_error(made.error().message());
    return std::move(*made);
  }

  // The tokens the judge evaluates for a question.
  static std::vector<Token> question_tokens(const Judge& judge, std::string_view task, std::string_view content,
                                            std::span<const JudgeLabel> labels) {
    // Mirrors how the judge builds its prompt: the fixed system message, then the question as the
    // user turn. If either side changes its messages or chat template, the cached-token checks
    // fail even when the scores look plausible.
    const std::vector<ChatMessage> messages{{std::string(kJudgeSystemPrompt), ChatRole::System},
                                            {judge_prompt(task, content, labels), ChatRole::User}};
    auto tokens = tokenize(judge.generator().model(), chat_prompt("llama", messages, true), false, true);
    if (!tokens) throw std::runtime_error(tokens.error().message());
    return std::move(*tokens);
  }

  ScopedEnv quiet_{"TOLM_INFER_LOG", std::nullopt};
  static TempDir* dir_;
};

TempDir* JudgeTest::dir_ = nullptr;

// Mixes labels with and without a description, so both ways of writing an option go through the
// model tests.
const std::vector<JudgeLabel> kThree{{"red", "The colour of blood."}, {"green", std::nullopt}, {"blue", "The sky."}};

TEST_F(JudgeTest, LettersAreTheTokensOfAToZ) {
  const Judge j = judge();
  for (std::size_t i = 0; i < 26; ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    SCOPED_TRACE(letter);
    const auto tokens = tokenize(j.generator().model(), letter, false, false);
    ASSERT_TRUE(tokens.has_value());
    // One token per letter is what lets a single set of next-token scores rank all options.
    ASSERT_EQ(tokens->size(), 1u);
    EXPECT_EQ(j.letter_tokens()[i], tokens->front());
  }
  // A new judge carries default calibrations until they are set, and has computed no prior.
  EXPECT_EQ(j.choice(), Calibration{});
  EXPECT_EQ(j.noul(), Calibration{});
  EXPECT_EQ(j.prior_count(), 0u);
}

TEST_F(JudgeTest, ModelThatSplitsALetterIsRefused) {
  // Take the one-token texts of "C" and "Q" out of the vocabulary: each letter then needs two tokens.
  const Judge j = judge();
  struct Case {
    const char* name;
    std::vector<char> split;
    char reported;
  };
  // In the second row Q is listed first but C is reported, so the letters are checked in
  // alphabetical order and the first failure ends the check.
  const std::vector<Case> cases = {{"one letter", {'Q'}, 'Q'}, {"the first of two", {'Q', 'C'}, 'C'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TinyModelOptions options;
    for (const char letter : c.split) {
      // Overwrites the text stored under the letter's own token id, for example index 16 for Q, so
      // the vocabulary keeps its size but no longer has an entry that spells the letter.
      options.token_texts.emplace_back(j.letter_tokens()[static_cast<std::size_t>(letter - 'A')],
                                       std::string("<no ") + letter + ">");
    }
    // Each case gets a file of its own, leaving the suite's shared generator.gguf untouched.
    const auto path = dir_->file(std::string("split-") + c.name + ".gguf");
    testing::write_tiny_generator(path, options);
    const auto refused = new_judge(generator(path));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), InferErrorKind::Unsupported);
    EXPECT_EQ(refused.error().message(),
              std::string("unsupported: option letter ") + c.reported + " is not a single token for this model");
  }
}

TEST_F(JudgeTest, OneToTwentySixOptions) {
  const Judge j = judge();
  std::vector<JudgeLabel> labels;
  // One label more than there are letters, so that the prefix of 27 goes just past the limit.
  for (int i = 0; i < 27; ++i) labels.push_back({"option " + std::to_string(i), std::nullopt});
  struct Case {
    std::size_t count;
    bool valid;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{26, true}, Case{27, false}}) {
    SCOPED_TRACE(c.count);
    const auto p = classify(j, "Pick one.", "content", 1.0f, std::span(labels).first(c.count), false);
    if (c.valid) {
      ASSERT_TRUE(p.has_value()) << p.error().message();
      ASSERT_EQ(p->size(), c.count);
      if (c.count == 1) {
        // Exact equality is right here: a lone score shifted by itself is 0, and exp(0) over
        // itself is 1 whatever the model answers.
        EXPECT_EQ(p->front(), 1.0f);
      }
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().kind(), InferErrorKind::BadInput);
      EXPECT_EQ(p.error().message(), "bad input: between 1 and 26 labels");
    }
  }
}

TEST_F(JudgeTest, LabelScoresAreTheLettersAfterTheChatPrompt) {
  const Judge j = judge();
  const auto scores = label_logits(j, "Which colour?", "A clear sky at noon.", kThree);
  ASSERT_TRUE(scores.has_value()) << scores.error().message();
  // Shows that the judge evaluated exactly this prompt. It has to stand before next_logits, which
  // uses the same generator. The lock is a temporary that ends with this statement; keeping it in
  // a variable would hold it across the calls below.
  EXPECT_EQ(j.generator().lock()->cached_tokens, question_tokens(j, "Which colour?", "A clear sky at noon.", kThree));

  const std::vector<ChatMessage> messages{{std::string(kJudgeSystemPrompt), ChatRole::System},
                                          {judge_prompt("Which colour?", "A clear sky at noon.", kThree), ChatRole::User}};
  const auto all = next_logits(j.generator(), messages, "");
  ASSERT_TRUE(all.has_value());
  // next_logits covers the whole vocabulary, indexed by token id. The scores are compared once
  // through letter_logits and once by direct indexing, so an error in letter_logits cannot hide
  // behind itself.
  expect_close(*scores, letter_logits(*all, j.letter_tokens(), 3));
  expect_close(*scores, {(*all)[j.letter_tokens()[0]], (*all)[j.letter_tokens()[1]], (*all)[j.letter_tokens()[2]]});
}

TEST_F(JudgeTest, ClassifyCalibratesWithTemperatureAndPrior) {
  const Judge j = judge();
  const auto scores = label_logits(j, "Which colour?", "A clear sky.", kThree);
  // "N/A" is the content of the content-free question. Its scores show how the model leans towards
  // the letters when there is nothing to judge.
  const auto free_scores = label_logits(j, "Which colour?", "N/A", kThree);
  ASSERT_TRUE(scores && free_scores);

  for (const float temperature : {1.0f, 0.25f, 3.0f}) {
    SCOPED_TRACE(temperature);
    const auto plain = classify(j, "Which colour?", "A clear sky.", temperature, kThree, false);
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    expect_close(*plain, softmax(*scores, temperature));

    // A new judge for each temperature, so the prior is worked out again each time and nothing
    // stored in an earlier round can enter the result.
    const Judge fresh = judge();
    const auto corrected = classify(fresh, "Which colour?", "A clear sky.", temperature, kThree, true);
    ASSERT_TRUE(corrected.has_value()) << corrected.error().message();
    // The temperature is applied to both score sets before the division. Dividing first and
    // scaling afterwards would give other numbers for any temperature but 1.
    const auto expected = correct_for_prior(softmax(*scores, temperature), softmax(*free_scores, temperature));
    expect_close(*corrected, expected);
  }
}

TEST_F(JudgeTest, PriorIsComputedOncePerTaskAndOptionNames) {
  const Judge j = judge();
  const auto first = classify(j, "Which colour?", "A clear sky.", 1.0f, kThree, true);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(j.prior_count(), 1u);
  // The content-free question ran last.
  EXPECT_EQ(j.generator().lock()->cached_tokens, question_tokens(j, "Which colour?", "N/A", kThree));

  // Same task and names, other descriptions and content: the model runs once, for the content only.
  std::vector<JudgeLabel> redescribed = kThree;
  // Only the description changes. The names stay red, green and blue, and together with the task
  // they identify a stored prior.
  redescribed[1].description = "The colour of grass.";
  const auto second = classify(j, "Which colour?", "Fresh grass.", 1.0f, redescribed, true);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(j.prior_count(), 1u);
  // A content-free run would come last and leave its own tokens here, so finding the content's
  // tokens shows that the stored prior was used.
  EXPECT_EQ(j.generator().lock()->cached_tokens, question_tokens(j, "Which colour?", "Fresh grass.", redescribed));

  // Another task or other names make a new prior.
  ASSERT_TRUE(classify(j, "Which hue?", "Fresh grass.", 1.0f, kThree, true).has_value());
  std::vector<JudgeLabel> renamed = kThree;
  renamed[2].name = "azure";
  ASSERT_TRUE(classify(j, "Which colour?", "Fresh grass.", 1.0f, renamed, true).has_value());
  // The three are "Which colour?" and "Which hue?" with the original names, and "Which colour?"
  // with "azure" in place of "blue".
  EXPECT_EQ(j.prior_count(), 3u);

  // Copies share the cache.
  const Judge copy = j;
  // This task and these names already have a prior from above, so the count stays at three.
  ASSERT_TRUE(classify(copy, "Which hue?", "Sky.", 1.0f, kThree, true).has_value());
  EXPECT_EQ(j.prior_count(), 3u);
}

TEST_F(JudgeTest, CitationVerdictUsesBothCalibrations) {
  Judge j = judge();
  // The first pair is choice(), used for the relation question; the second is noul(), used for the
  // support question. Each holds a temperature and whether to correct for the prior. They differ
  // in both parts, so mixing them up would show in the results.
  j.set_calibration({{0.5f, true}, {2.0f, false}});
  const std::optional<CitationSource> source = CitationSource{"Ana Ruiz", "Ríos", 1921};
  const auto verdict = judge_citation(j, "Rivers freeze in winter.", "In winter the river froze.", source);
  ASSERT_TRUE(verdict.has_value()) << verdict.error().message();

  const std::string content = citation_content("Rivers freeze in winter.", "In winter the river froze.", source);
  // Repeats the two questions by hand with the calibration each should get: temperature 2 without
  // correction for support, 0.5 with correction for the relations.
  const auto support = classify(j, kSupportQuestion, content, 2.0f,
                                std::vector<JudgeLabel>{{"YES", std::string(kSupportYes)}, {"NO", std::string(kSupportNo)}},
                                false);
  const auto relations = classify(j, kRelationQuestion, content, 0.5f, relation_labels(), true);
  ASSERT_TRUE(support && relations);
  // YES is the first label, so the front entry is the support probability.
  EXPECT_NEAR(verdict->support, support->front(), 1e-4);
  // No temperature is passed here; the match with the verdict shows that the judge's own
  // calibration is applied.
  const auto probability = support_probability(j, kSupportQuestion, content, kSupportYes, kSupportNo);
  ASSERT_TRUE(probability.has_value());
  EXPECT_NEAR(*probability, verdict->support, 1e-4);

  ASSERT_EQ(verdict->relations.size(), kRelationCount);
  float sum = 0;
  for (std::size_t i = 0; i < kRelationCount; ++i) {
    EXPECT_EQ(verdict->relations[i].first, static_cast<Relation>(i));
    EXPECT_NEAR(verdict->relations[i].second, (*relations)[i], 1e-4);
    sum += verdict->relations[i].second;
  }
  // Dividing by the prior breaks the sum of 1, so this holds only if the corrected values were
  // normalised again.
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  std::vector<float> probabilities;
  for (const auto& [relation, p] : verdict->relations) probabilities.push_back(p);
  EXPECT_EQ(verdict->best, best_relation(probabilities));
  // The relation question above reused the prior that the verdict had stored. A corrected support
  // question would have added a second one.
  EXPECT_EQ(j.prior_count(), 1u) << "only the relation question asked for prior correction";
}

TEST_F(JudgeTest, ThreadsShareOneJudge) {
  const Judge j = judge();
  const auto expected = judge_citation(j, "A claim.", "A passage.", std::nullopt);
  ASSERT_TRUE(expected.has_value());
  // Sized before the threads start, so the references they hold stay valid, and each thread writes
  // only its own element. The optional is empty until its thread has stored a result.
  std::vector<std::optional<std::expected<CitationVerdict, InferError>>> results(4);
  {
    // The jthreads join when this block ends, so the results are complete before the loop below
    // reads them.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = judge_citation(j, "A claim.", "A passage.", std::nullopt); });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result->has_value());
    // Compared with a tolerance, since the order in which the threads reach the shared generator
    // decides how much of a prompt is reused, and that changes the last digits.
    EXPECT_NEAR((*result)->support, expected->support, 1e-4);
    for (std::size_t i = 0; i < kRelationCount; ++i) {
      EXPECT_NEAR((*result)->relations[i].second, expected->relations[i].second, 1e-4);
    }
  }
}

TEST_F(JudgeTest, LoadJudgeByCatalogueId) {
  const TempDir models;
  const FileEntry file = testing::install_model_file(models.path(), "judge", "model", "tiny.gguf", model_path());
  // The entries share one file description and differ in id and engine, so whether a model counts
  // as downloaded depends on what is installed under its id.
  const auto entry = [&](const std::string& id, const std::string& engine) {
    CatalogEntry e;
    e.id = id;
    e.engine = engine;
    e.kinds = {ModelKind::generate, ModelKind::judge};
    e.files = {file};
    return e;
  };
  Catalog catalog;
  catalog.models.push_back(entry("judge", "llama.cpp"));
  // back() is the "judge" entry pushed just above, so this has to run before the next push. The
  // other entries keep no calibration.
  catalog.models.back().judge_calibration = JudgeCalibration{{0.7f, true}, {1.5f, false}};
  catalog.models.push_back(entry("plain", "llama.cpp"));
  catalog.models.push_back(entry("onnx", "onnxruntime"));
  catalog.models.push_back(entry("absent", "llama.cpp"));
  testing::install_model_file(models.path(), "plain", "model", "tiny.gguf", model_path());
  auto manager = ModelManager::create(models.path(), std::move(catalog));
  ASSERT_TRUE(manager.has_value());

  const auto calibrated = load_judge(*manager, "judge");
  ASSERT_TRUE(calibrated.has_value()) << calibrated.error().message();
  EXPECT_EQ(calibrated->choice(), (Calibration{0.7f, true}));
  EXPECT_EQ(calibrated->noul(), (Calibration{1.5f, false}));
  // The context size is set by load_judge, as neither the catalogue entry nor this test names one.
  EXPECT_EQ(calibrated->generator().lock()->context.n_ctx(), 8192u);
  EXPECT_TRUE(judge_citation(*calibrated, "claim", "passage", std::nullopt).has_value());

  const auto plain = load_judge(*manager, "plain");
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  // Without a calibration in the catalogue the judge falls back to the defaults and still loads.
  EXPECT_EQ(plain->choice(), Calibration{});
  EXPECT_EQ(plain->noul(), Calibration{});

  struct Case {
    const char* id;
    InferErrorKind kind;
    std::string message;
  };
  // "onnx" is not installed either, yet it is reported as unsupported: the engine is checked
  // before the download, so nobody is told to fetch a model that could not run.
  const Case cases[] = {
      {"unknown", InferErrorKind::NotInCatalog, "model not in the catalog: unknown"},
      {"onnx", InferErrorKind::Unsupported, "unsupported: onnx needs tolm-infer built with the valen-onnx feature"},
      {"absent", InferErrorKind::NotDownloaded, "model not downloaded: absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto refused = load_judge(*manager, c.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tolm::infer
