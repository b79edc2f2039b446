#pragma once
// A strict pull reader for JSON text, used to decode the model catalogue straight into its records.
// Every refusal throws JsonReader::Failure carrying a message and the 1-based line and column (in
// characters) of the offending token; the public entry point turns it into an InferError.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::infer {

class JsonReader {
 public:
  struct Failure {
    std::string message;
    std::uint64_t line;
    std::uint64_t column;
  };

  explicit JsonReader(std::string_view text) : text_(text) {}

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
  // Skips one value of any kind, checking its syntax.
  void skip_value();
  // Refuses anything but white space after the top-level value.
  void finish();

  // Offset of the start of the last token read (a key, a value or a closing brace).
  std::size_t token_start() const { return token_start_; }
  [[noreturn]] void fail_at(std::size_t offset, std::string message) const;

 private:
  struct Number {
    std::string_view text;
    bool integer;  // no fraction and no exponent
  };

  void skip_white_space();
  char peek_value();  // skips white space, marks the token start, fails at the end of the text
  void expect(char c, std::string_view what);
  Number read_number();
  void read_literal(std::string_view word);
  std::string describe_value();  // names the value ahead, for a wrong-type message
  [[noreturn]] void fail_type(std::string_view expected);
  void skip_value_at_depth(int depth);

  // Opens a member or element list: reads the separator before the next item, or the closer.
  bool next_item(char closer, std::string_view what);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  std::vector<bool> first_item_;  // one flag per open object or array: no item read yet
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
