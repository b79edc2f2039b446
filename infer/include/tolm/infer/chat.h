#pragma once
// Chat prompts: a list of messages written in the prompt format that a model's architecture expects, so that
// the special-token texts in it ("<|im_start|>", "<start_of_turn>", ...) become the model's own tokens when
// the prompt is tokenised with special-token parsing.
//
// Pure functions of their arguments; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolm::infer {

enum class ChatRole : std::uint8_t {
  System = 0,
  User = 1,
  Assistant = 2,
};

struct ChatMessage {
  std::string content;
  ChatRole role = ChatRole::User;
};

// The prompt formats, chosen by architecture name.
enum class ChatFormat : std::uint8_t {
  // "<|im_start|>role\ncontent<|im_end|>\n"; contents unchanged. Every architecture not named below.
  ChatMl,
  // "<bos>" then "<|turn>role\ncontent<turn|>\n" with the roles system, user, model; contents trimmed.
  // Architectures beginning with "gemma4".
  Turn,
  // "<bos>" then "<start_of_turn>user\n...<end_of_turn>\n" and "<start_of_turn>model\n..."; a system text
  // goes in front of the next user message; contents trimmed. Other architectures beginning with "gemma".
  StartOfTurn,
};

// The format for a model whose "general.architecture" is `architecture` (empty when the model has none).
// Names are compared byte for byte, by prefix: "gemma4..." Turn, other "gemma..." StartOfTurn, else ChatMl.
ChatFormat chat_format(std::string_view architecture);

// The prompt text of `messages`, in the order given, in the format of `architecture`, followed by the
// generation prompt (the opening of the model's turn) when `add_generation_prompt` is set.
// Trimming removes Unicode white space at both ends of a content. In the start-of-turn format a system
// message writes nothing by itself: its trimmed content and "\n\n" go in front of the next user message (a
// later system message replaces an earlier one still waiting; one that no user message follows is dropped).
std::string chat_prompt(std::string_view architecture, std::span<const ChatMessage> messages,
                        bool add_generation_prompt);

}  // namespace tolm::infer
