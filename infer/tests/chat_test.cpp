/*
 * Tests how a model's architecture name selects a chat format and how messages become the prompt
 * text for it. The first table fixes the choice by prefix; the second compares complete prompts,
 * so each marker, line end and trimmed space counts. Three formats are covered, and they differ
 * mainly in white space, in the name of the assistant and in the place of the system text.
 */
#include "tolm/infer/chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolm::infer {
namespace {

struct FormatCase {
  const char* architecture;
  ChatFormat format;
};

TEST(ChatFormat, IsChosenByArchitecturePrefix) {
  // The longer prefix has to win: "gemma4n" also begins with "gemma", so testing the shorter one
  // first would give StartOfTurn. Names that match neither, the empty one included, fall back to
  // ChatMl.
  const FormatCase cases[] = {
      {"gemma4", ChatFormat::Turn},
      {"gemma4n", ChatFormat::Turn},
      {"gemma", ChatFormat::StartOfTurn},
      {"gemma2", ChatFormat::StartOfTurn},
      {"gemma3", ChatFormat::StartOfTurn},
      {"gemma3n", ChatFormat::StartOfTurn},
      {"gemm", ChatFormat::ChatMl},
      {"Gemma3", ChatFormat::ChatMl},  // compared byte for byte
      {"llama", ChatFormat::ChatMl},
      {"qwen2", ChatFormat::ChatMl},
      {"", ChatFormat::ChatMl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.architecture);
    EXPECT_EQ(chat_format(c.architecture), c.format);
  }
}

struct PromptCase {
  const char* name;
  const char* architecture;
  std::vector<ChatMessage> messages;
  // When true, the prompt ends with an opened assistant turn for the model to continue.
  bool generation_prompt;
  std::string prompt;
};

TEST(ChatPrompt, WritesEachFormat) {
  using enum ChatRole;
  // The trimmed cases use U+3000, U+00A0 and U+2003, so trimming must know Unicode white space and
  // not just ASCII. In the start-of-turn format a system text is held until the next user message:
  // a later one replaces it, use clears it, and without a following user message it is lost.
  const PromptCase cases[] = {
      // ChatML: contents unchanged, white space kept.
      {"chatml system and user", "llama",
       {{"Be brief.", System}, {"Hi?", User}},
       true,
       "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi?<|im_end|>\n<|im_start|>assistant\n"},
      {"chatml keeps white space", "",
       {{"  two spaces \n", User}, {"\tdone ", Assistant}},
       false,
       "<|im_start|>user\n  two spaces \n<|im_end|>\n<|im_start|>assistant\n\tdone <|im_end|>\n"},
      {"chatml without messages", "qwen2", {}, true, "<|im_start|>assistant\n"},

      // Turn format: "<bos>", trimmed contents, the assistant is "model".
      {"turn all roles", "gemma4",
       {{" rules ", System}, {"\u3000question\u00A0", User}, {"\nanswer\n", Assistant}},
       true,
       "<bos><|turn>system\nrules<turn|>\n<|turn>user\nquestion<turn|>\n<|turn>model\nanswer<turn|>\n"
       "<|turn>model\n"},
      {"turn without generation prompt", "gemma4x",
       {{"q", User}},
       false,
       "<bos><|turn>user\nq<turn|>\n"},

      // Start-of-turn format: the system text goes in front of the next user message.
      {"start of turn system then user", "gemma3",
       {{"S", System}, {"U", User}},
       true,
       "<bos><start_of_turn>user\nS\n\nU<end_of_turn>\n<start_of_turn>model\n"},
      {"start of turn trims", "gemma",
       {{" S\n", System}, {"\t U \u2003", User}, {" A ", Assistant}},
       false,
       "<bos><start_of_turn>user\nS\n\nU<end_of_turn>\n<start_of_turn>model\nA<end_of_turn>\n"},
      {"start of turn keeps only the later system text", "gemma2",
       {{"first", System}, {"second", System}, {"U", User}},
       true,
       "<bos><start_of_turn>user\nsecond\n\nU<end_of_turn>\n<start_of_turn>model\n"},
      {"start of turn system used once", "gemma3",
       {{"S", System}, {"U1", User}, {"A", Assistant}, {"U2", User}},
       false,
       "<bos><start_of_turn>user\nS\n\nU1<end_of_turn>\n<start_of_turn>model\nA<end_of_turn>\n"
       "<start_of_turn>user\nU2<end_of_turn>\n"},
      {"start of turn trailing system dropped", "gemma3",
       {{"U", User}, {"late", System}},
       true,
       "<bos><start_of_turn>user\nU<end_of_turn>\n<start_of_turn>model\n"},
      {"start of turn system waits past the assistant", "gemma3",
       {{"S", System}, {"A", Assistant}, {"U", User}},
       false,
       "<bos><start_of_turn>model\nA<end_of_turn>\n<start_of_turn>user\nS\n\nU<end_of_turn>\n"},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat_prompt(c.architecture, c.messages, c.generation_prompt), c.prompt);
  }
}

}  // namespace
}  // namespace tolm::infer
