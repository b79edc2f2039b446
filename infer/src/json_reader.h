#pragma once
// A strict pull reader for JSON text, used to decode the model catalogue straight into its records. The text
// is read by the system's JSON layer (nlohmann's SAX parser under `tolm/json/json.h`'s rules and texts) into
// a list of tokens with their places, which the reader then hands out in order.
// Every refusal throws JsonReader::Failure carrying a message and the 1-based line and column (in
// characters) of the offending token; the public entry point turns it into an InferError.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/json/json.h"

namespace tolm::infer {

class JsonReader {
 public:
  struct Failure {
    std::string message;
    std::uint64_t line;
    std::uint64_t column;
  };

  // Reads the whole text: a syntax error, invalid UTF-8, anything after the top-level value or nesting
  // deeper than 128 levels fails here, at the place the parser stopped.
  explicit JsonReader(std::string_view text);

  // Objects: begin_object(), then next_key() until it answers none (the closing brace was read).
  void begin_object();
  std::optional<std::string> next_key();
  // Arrays: begin_array(), then next_element() until it answers false (the closing bracket was read).
  void begin_array();
  bool next_element();

  std::string read_string();
  std::uint64_t read_u64();
  std::uint32_t read_u32();
  float read_f32();
  bool read_bool();
  // Reads a null and answers true, or reads nothing and answers false.
  bool read_null();
  // Skips one value of any kind.
  void skip_value();
  // Refuses anything left unread after the top-level value.
  void finish();

  // Offset of the start of the last token read (a key, a value or a closing brace).
  std::size_t token_start() const { return token_start_; }
  [[noreturn]] void fail_at(std::size_t offset, std::string message) const;

  // One step of the text: an opening or closing bracket or brace, a key (its text in `value`) or a value
  // other than an array or object, with the offset of its first byte.
  struct Token {
    enum class Kind { BeginObject, EndObject, BeginArray, EndArray, Key, Value };
    Kind kind;
    json::Value value;
    std::size_t offset;
  };

 private:
  const Token& peek() const;
  const Token& take();
  // Takes a value token, refusing an opening bracket or brace as a `expected` (a "sequence" or "map").
  const json::Value& take_value(std::string_view expected);
  [[noreturn]] void fail_type(const Token& token, std::string_view expected) const;

  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
  std::size_t token_start_ = 0;
};

// Tracks which fields of one record an object has given: refuses a repeated key and, at the end,
// a missing required one.
class JsonFields {
 public:
  // `names` in declaration order; `optional` lists those that may be absent.
  JsonFields(std::initializer_list<std::string_view> names,
             std::initializer_list<std::string_view> optional = {});

  // The index of `key` among the names, or -1 for a key that no field has (to be skipped).
  // A key seen before in this object fails with "duplicate field `key`".
  int take(const JsonReader& reader, std::string_view key);
  // Call after next_key() answered none: fails with "missing field `name`" for the first required
  // field that was absent, at the closing brace.
  void finish(const JsonReader& reader) const;

 private:
  std::vector<std::string_view> names_;
  std::vector<bool> required_;
  std::vector<bool> seen_;
};

}  // namespace tolm::infer
