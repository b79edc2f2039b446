/*
 * Parses the whole JSON text at once into a flat list of tokens with byte offsets, then lets a
 * decoder pull them in order and check their types. The parser's events go to Recorder, which
 * works out each offset from a count of bytes read that CountingIterator keeps. JsonReader then
 * moves an index through the finished list, and JsonFields checks the keys of one object against
 * its known names. The decoder must follow the shape of the text: after each key it reads or skips
 * exactly one value. The text is not copied and must outlive the reader, because line and column
 * are computed from it when a failure is thrown.
 */
#include "json_reader.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace tolm::infer {

namespace {

// Deep nesting only occurs in hostile text; refusing it keeps every later recursion bounded.
constexpr std::size_t kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A pointer into the text that counts how far the parser has read, so that each event can be placed. The
// parser reads byte by byte through it and keeps no copy that runs ahead.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  // A pointer, so that the parser's own copy of the iterator and the Recorder see the same count.
  std::size_t* read;  // bytes read so far, shared by the copies

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*read;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

// Records the parser's events as tokens with their offsets.
class Recorder {
 public:
  using Token = JsonReader::Token;
  using Kind = Token::Kind;

  Recorder(std::string_view text, const std::size_t& read, std::vector<Token>& tokens)
      : text_(text), read_(read), tokens_(tokens) {}

  bool null() { return value(json::Value()); }
  bool boolean(bool b) { return value(json::Value(b)); }
  bool number_integer(json::Value::number_integer_t n) { return value(json::Value(n)); }
  bool number_unsigned(json::Value::number_unsigned_t n) { return value(json::Value(n)); }
  bool number_float(json::Value::number_float_t x, const std::string&) { return value(json::Value(x)); }
  bool string(std::string& s) { return value(json::Value(std::move(s))); }
  bool binary(json::Value::binary_t&) { return false; }  // never sent for JSON text
  bool key(std::string& k) {
    // The offset must be worked out before `last_read_` moves on, here and in value().
    tokens_.push_back({Kind::Key, json::Value(std::move(k)), value_start()});
    last_read_ = read_;
    return true;
  }
  bool start_object(std::size_t) { return open(Kind::BeginObject); }
  bool end_object() { return close(Kind::EndObject); }
  bool start_array(std::size_t) { return open(Kind::BeginArray); }
  bool end_array() { return close(Kind::EndArray); }
  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) {
    error_ = json::syntax_error(byte, e.what());
    return false;
  }

  const std::optional<json::ParseError>& error() const { return error_; }

 private:
  // The opening and closing characters are single bytes the parser has just read; a value's first byte
  // follows the separators after the previous event (a number's end is known only once the parser has read
  // the byte after it, so the bytes read are no guide to where the next value starts).
  std::size_t last_byte() const { return read_ > 0 ? read_ - 1 : 0; }
  // Walks from the end of the previous event over white space, commas and colons. In "[12,3]" the
  // event for 12 comes after 4 bytes, as the comma had to be read to end the number; starting from
  // offset 1 still finds the "1". The next walk starts at 4 and finds the "3" there.
  std::size_t value_start() const {
    std::size_t at = last_read_;
    while (at < text_.size() && (is_json_space(text_[at]) || text_[at] == ',' || text_[at] == ':')) ++at;
    return at;
  }
  bool value(json::Value v) {
    tokens_.push_back({Kind::Value, std::move(v), value_start()});
    last_read_ = read_;
    return true;
  }
  bool open(Kind kind) {
    // Tested before counting, so 128 open levels are accepted and the 129th bracket is refused.
    // Answering false makes the parser stop at once.
    if (depth_ == kMaxDepth) {
      const std::string reason = json::too_deep(kMaxDepth);
      error_ = json::ParseError{reason, reason, last_byte()};
      return false;
    }
    ++depth_;
    tokens_.push_back({kind, json::Value(), last_byte()});
    last_read_ = read_;
    return true;
  }
  bool close(Kind kind) {
    --depth_;
    tokens_.push_back({kind, json::Value(), last_byte()});
    last_read_ = read_;
    return true;
  }

  std::string_view text_;
  const std::size_t& read_;
  std::vector<Token>& tokens_;
  std::size_t last_read_ = 0;
  std::size_t depth_ = 0;
  // Set before parse_error() or open() stops the parse; the JsonReader constructor dereferences it
  // when the parser answers false.
  std::optional<json::ParseError> error_;
};

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  // Refused here because nlohmann's parser would skip the mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) fail_at(0, "byte-order mark before the JSON text");
  std::size_t read = 0;
  Recorder recorder(text, read, tokens_);
  const CountingIterator first{text.data(), &read};
  const CountingIterator last{text.data() + text.size(), &read};
  // The parser's default strict mode also reads on to the end of the text, so a second top-level
  // value is a syntax error here.
  if (!json::Value::sax_parse(first, last, &recorder)) {
    const json::ParseError& error = *recorder.error();
    fail_at(error.offset, error.reason);
  }
}

void JsonReader::fail_at(std::size_t offset, std::string message) const {
  const json::Place place = json::place_of(text_, offset);
  throw Failure{std::move(message), place.line, place.column};
}

const JsonReader::Token& JsonReader::peek() const {
  // A parse that succeeded gives a whole value, so a reader that follows its brackets never runs out.
  if (next_ == tokens_.size()) fail_at(text_.size(), "EOF while parsing a value");
  return tokens_[next_];
}

// The list does not change after construction, so the reference stays valid while the reader
// lives. `token_start_` is moved too, which lets a later check of the same value report its place.
const JsonReader::Token& JsonReader::take() {
  const Token& token = peek();
  ++next_;
  token_start_ = token.offset;
  return token;
}

void JsonReader::fail_type(const Token& token, std::string_view expected) const {
  // Bracket tokens carry a null value, so an empty object or array stands in for them; otherwise
  // the message would say that a null was found.
  const json::Value found = token.kind == Token::Kind::BeginObject  ? json::Value::object()
                            : token.kind == Token::Kind::BeginArray ? json::Value::array()
                                                                    : token.value;
  fail_at(token.offset, json::invalid_type(found, expected));
}

const json::Value& JsonReader::take_value(std::string_view expected) {
  const Token& token = take();
  if (token.kind != Token::Kind::Value) fail_type(token, expected);
  return token.value;
}

void JsonReader::begin_object() {
  const Token& token = take();
  if (token.kind != Token::Kind::BeginObject) fail_type(token, "a map");
}

// Keys and values lie in one list, so a value left unread would be taken for the next key. At the
// closing brace `token_start_` points to that brace, where JsonFields::finish() reports a missing
// field.
std::optional<std::string> JsonReader::next_key() {
  const Token& token = take();
  if (token.kind == Token::Kind::EndObject) return std::nullopt;
  return token.value.get<std::string>();
}

void JsonReader::begin_array() {
  const Token& token = take();
  if (token.kind != Token::Kind::BeginArray) fail_type(token, "a sequence");
}

// Just looks at the token unless it is the closing bracket; the element itself is left for the
// next read.
bool JsonReader::next_element() {
  if (peek().kind != Token::Kind::EndArray) return true;
  take();
  return false;
}

std::string JsonReader::read_string() {
  const json::Value& v = take_value("a string");
  if (!v.is_string()) fail_at(token_start_, json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The parser stores plain digits as unsigned and numbers with a minus sign as signed. So 7 is
// taken at once, -5 is refused as a wrong value, and 1.0, a float, as a wrong type. Digits too
// large for 64 bits also arrive as a float.
std::uint64_t JsonReader::read_u64() {
  const json::Value& v = take_value("an unsigned integer");
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);  // "-0"
    fail_at(token_start_, json::invalid_value(v, "an unsigned integer"));
  }
  fail_at(token_start_, json::invalid_type(v, "an unsigned integer"));
}

std::uint32_t JsonReader::read_u32() {
  const std::uint64_t value = read_u64();
  // Checked before the cast, which would otherwise turn 4294967296 into 0.
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    fail_at(token_start_, json::invalid_value(json::Value(value), "a 32-bit unsigned integer"));
  }
  return static_cast<std::uint32_t>(value);
}

float JsonReader::read_f32() {
  const json::Value& v = take_value("a number");
  if (!v.is_number()) fail_at(token_start_, json::invalid_type(v, "a number"));
  const double value = v.get<double>();
  // Compared as a double, since converting a value beyond float's range is undefined: 1e39 is
  // refused, while 1e-50 passes and becomes 0.
  if (std::abs(value) > std::numeric_limits<float>::max()) fail_at(token_start_, "number out of range");
  return static_cast<float>(value);
}

bool JsonReader::read_bool() {
  const json::Value& v = take_value("a boolean");
  if (!v.is_boolean()) fail_at(token_start_, json::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

bool JsonReader::read_null() {
  const Token& token = peek();
  // The kind is tested as well because bracket tokens also hold a null value.
  if (token.kind != Token::Kind::Value || !token.value.is_null()) return false;
  take();
  return true;
}

// Counts open brackets until they balance. For {"a":[1]} the count goes 1, 1, 2, 2, 1, 0 and six
// tokens are taken; a plain value leaves it at 0 and takes one. The next token must be the start
// of a value.
void JsonReader::skip_value() {
  std::size_t open = 0;
  do {
    switch (take().kind) {
      case Token::Kind::BeginObject:
      case Token::Kind::BeginArray:
        ++open;
        break;
      case Token::Kind::EndObject:
      case Token::Kind::EndArray:
        --open;
        break;
      case Token::Kind::Key:
      case Token::Kind::Value:
        break;
    }
  } while (open > 0);
}

void JsonReader::finish() {
  if (next_ != tokens_.size()) fail_at(tokens_[next_].offset, "trailing characters");
}

// Keeps views of the names, whose text must outlive this object. The marks in `seen_` are not
// reset, so each object in the text needs a fresh JsonFields.
JsonFields::JsonFields(std::initializer_list<std::string_view> names,
                       std::initializer_list<std::string_view> optional)
    : names_(names), required_(names.size(), true), seen_(names.size(), false) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    for (const auto o : optional) {
      if (names_[i] == o) required_[i] = false;
    }
  }
}

// The index follows the order of the names given to the constructor, so a caller that branches on
// it must keep the two in step. Call it right after next_key(), while the reader's last token is
// still the key.
int JsonFields::take(const JsonReader& reader, std::string_view key) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] != key) continue;
    if (seen_[i]) reader.fail_at(reader.token_start(), json::duplicate_field(key));
    seen_[i] = true;
    return static_cast<int>(i);
  }
  return -1;
}

void JsonFields::finish(const JsonReader& reader) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (required_[i] && !seen_[i]) reader.fail_at(reader.token_start(), json::missing_field(names_[i]));
  }
}

}  // namespace tolm::infer
