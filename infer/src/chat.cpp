/*
 * Builds the prompt text for a conversation in the turn markers that a model family expects.
 * chat_prompt picks one of three layouts from the architecture name through chat_format, and the
 * matching append function writes the messages in order. With add_generation_prompt, each layout
 * ends in an opened assistant turn that is left unclosed, so that the model's output continues it.
 */
#include "tolm/infer/chat.h"

#include "tolm/utf8/utf8.h"

namespace tolm::infer {
namespace {

std::string_view chat_ml_role(ChatRole role) {
  switch (role) {
    case ChatRole::System:
      return "system";
    case ChatRole::User:
      return "user";
    case ChatRole::Assistant:
      return "assistant";
  }
  // Reached only by a value outside the enumerators.
  return "user";
}

std::string_view gemma_role(ChatRole role) {
  return role == ChatRole::Assistant ? "model" : chat_ml_role(role);
}

void append_chat_ml(std::string& out, std::span<const ChatMessage> messages, bool add_generation_prompt) {
  for (const ChatMessage& m : messages) {
    out.append("<|im_start|>").append(chat_ml_role(m.role)).append("\n");
    // Content goes in untrimmed here, unlike in the other two layouts.
    out.append(m.content).append("<|im_end|>\n");
  }
  if (add_generation_prompt) out.append("<|im_start|>assistant\n");
}

void append_turn(std::string& out, std::span<const ChatMessage> messages, bool add_generation_prompt) {
  out.append("<bos>");
  for (const ChatMessage& m : messages) {
    out.append("<|turn>").append(gemma_role(m.role)).append("\n");
    out.append(utf8::trim_white_space(m.content)).append("<turn|>\n");
  }
  if (add_generation_prompt) out.append("<|turn>model\n");
}

void append_start_of_turn(std::string& out, std::span<const ChatMessage> messages,
                          bool add_generation_prompt) {
  out.append("<bos>");
  // These models have no system role: the instruction rides at the front of the next user turn.
  std::string pending_system;
  for (const ChatMessage& m : messages) {
    const std::string_view content = utf8::trim_white_space(m.content);
    switch (m.role) {
      case ChatRole::System:
        // assign() lets a later system message replace one still waiting. The blank line separates
        // the instruction from the user's text: "Be brief." and "Hi" become "Be brief.\n\nHi" in
        // one turn. An instruction with no user turn after it is not written.
        pending_system.assign(content).append("\n\n");
        break;
      case ChatRole::User:
        out.append("<start_of_turn>user\n").append(pending_system).append(content).append("<end_of_turn>\n");
        // Without this, the instruction would be repeated in every later user turn.
        pending_system.clear();
        break;
      case ChatRole::Assistant:
        out.append("<start_of_turn>model\n").append(content).append("<end_of_turn>\n");
        break;
    }
  }
  if (add_generation_prompt) out.append("<start_of_turn>model\n");
}

}  // namespace

ChatFormat chat_format(std::string_view architecture) {
  // The longer prefix must be tested first, because "gemma4" also begins with "gemma". So "gemma3"
  // gets StartOfTurn, and any other name, even an empty one, gets ChatMl.
  if (architecture.starts_with("gemma4")) return ChatFormat::Turn;
  if (architecture.starts_with("gemma")) return ChatFormat::StartOfTurn;
  return ChatFormat::ChatMl;
}

std::string chat_prompt(std::string_view architecture, std::span<const ChatMessage> messages,
                        bool add_generation_prompt) {
  std::string out;
  switch (chat_format(architecture)) {
    case ChatFormat::ChatMl:
      append_chat_ml(out, messages, add_generation_prompt);
      break;
    case ChatFormat::Turn:
      append_turn(out, messages, add_generation_prompt);
      break;
    case ChatFormat::StartOfTurn:
      append_start_of_turn(out, messages, add_generation_prompt);
      break;
  }
  return out;
}

}  // namespace tolm::infer
