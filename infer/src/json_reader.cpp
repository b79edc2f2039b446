#include "json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "tolm/utf8/utf8.h"

namespace tolm::infer {

namespace {

// Deep nesting only occurs in hostile text; refusing it keeps the recursion bounded.
constexpr int kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void JsonReader::fail_at(std::size_t offset, std::string message) const {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text_[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // count characters, not continuation bytes
      ++column;
    }
  }
  throw Failure{std::move(message), line, column};
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
}

char JsonReader::peek_value() {
  skip_white_space();
  token_start_ = pos_;
  if (pos_ == text_.size()) fail_at(pos_, "EOF while parsing a value");
  return text_[pos_];
}

void JsonReader::expect(char c, std::string_view what) {
  skip_white_space();
  if (pos_ == text_.size()) fail_at(pos_, fmt::format("EOF while parsing {}", what));
  if (text_[pos_] != c) fail_at(pos_, fmt::format("expected `{}`", c));
  ++pos_;
}

std::string JsonReader::describe_value() {
  const std::size_t saved = pos_;
  std::string what;
  switch (text_[pos_]) {
    case 'n': what = "null"; break;
    case 't': what = "boolean `true`"; break;
    case 'f': what = "boolean `false`"; break;
    case '"': what = fmt::format("string \"{}\"", read_string()); break;
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default: {
      const Number n = read_number();
      what = fmt::format("{} `{}`", n.integer ? "integer" : "floating point", n.text);
    }
  }
  pos_ = saved;
  return what;
}

void JsonReader::fail_type(std::string_view expected) {
  const std::size_t start = token_start_;
  fail_at(start, fmt::format("invalid type: {}, expected {}", describe_value(), expected));
}

bool JsonReader::next_item(char closer, std::string_view what) {
  skip_white_space();
  if (pos_ == text_.size()) fail_at(pos_, fmt::format("EOF while parsing {}", what));
  const bool first = first_item_.back();
  if (text_[pos_] == closer) {
    token_start_ = pos_++;
    first_item_.pop_back();
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') fail_at(pos_, fmt::format("expected `,` or `{}`", closer));
    ++pos_;
    skip_white_space();
    if (pos_ < text_.size() && text_[pos_] == closer) fail_at(pos_, "trailing comma");
  }
  first_item_.back() = false;
  return true;
}

void JsonReader::begin_object() {
  if (peek_value() != '{') fail_type("a map");
  ++pos_;
  first_item_.push_back(true);
}

std::optional<std::string> JsonReader::next_key() {
  if (!next_item('}', "an object")) return std::nullopt;
  skip_white_space();
  if (pos_ == text_.size()) fail_at(pos_, "EOF while parsing an object");
  if (text_[pos_] != '"') fail_at(pos_, "key must be a string");
  std::string key = read_string();
  const std::size_t key_start = token_start_;
  expect(':', "an object");
  token_start_ = key_start;
  return key;
}

void JsonReader::begin_array() {
  if (peek_value() != '[') fail_type("a sequence");
  ++pos_;
  first_item_.push_back(true);
}

bool JsonReader::next_element() { return next_item(']', "a list"); }

std::string JsonReader::read_string() {
  if (peek_value() != '"') fail_type("a string");
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ == text_.size()) fail_at(pos_, "EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      fail_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      const utf8::Step step = utf8::step(text_.substr(pos_));
      if (step.kind != utf8::Step::Kind::Valid) fail_at(pos_, "invalid UTF-8 in string");
      out.append(text_.substr(pos_, step.length));
      pos_ += step.length;
      continue;
    }
    const std::size_t escape_start = pos_++;
    if (pos_ == text_.size()) fail_at(pos_, "EOF while parsing a string");
    switch (text_[pos_++]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const auto hex4 = [&]() -> char32_t {
          if (text_.size() - pos_ < 4) fail_at(text_.size(), "EOF while parsing a string");
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_]);
            if (h < 0) fail_at(pos_, "invalid escape");
            v = (v << 4) | static_cast<char32_t>(h);
            ++pos_;
          }
          return v;
        };
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(escape_start, "lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") fail_at(escape_start, "lone leading surrogate in hex escape");
          pos_ += 2;
          const char32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_at(escape_start, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default: fail_at(escape_start, "invalid escape");
    }
  }
}

JsonReader::Number JsonReader::read_number() {
  const std::size_t start = pos_;
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  const auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == from) fail_at(pos_ == text_.size() ? pos_ : start, "invalid number");
  };
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail_at(start, "invalid number");
  } else {
    if (pos_ == start && (pos_ == text_.size() || !is_digit(text_[pos_]))) {
      fail_at(start, "expected value");
    }
    digits();
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    digits();
  }
  return {text_.substr(start, pos_ - start), integer};
}

std::uint64_t JsonReader::read_u64() {
  const char c = peek_value();
  if (c != '-' && !is_digit(c)) fail_type("an unsigned integer");
  const std::size_t start = token_start_;
  const Number n = read_number();
  if (!n.integer) {
    fail_at(start, fmt::format("invalid type: floating point `{}`, expected an unsigned integer", n.text));
  }
  if (n.text.front() == '-') {
    if (n.text == "-0") return 0;
    fail_at(start, fmt::format("invalid value: integer `{}`, expected an unsigned integer", n.text));
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
  if (ec != std::errc{} || end != n.text.data() + n.text.size()) fail_at(start, "number out of range");
  return value;
}

std::uint32_t JsonReader::read_u32() {
  const std::uint64_t value = read_u64();
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    fail_at(token_start_, fmt::format("invalid value: integer `{}`, expected a 32-bit unsigned integer", value));
  }
  return static_cast<std::uint32_t>(value);
}

float JsonReader::read_f32() {
  const char c = peek_value();
  if (c != '-' && !is_digit(c)) fail_type("a number");
  const std::size_t start = token_start_;
  const Number n = read_number();
  double value = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
  if (ec != std::errc{} || end != n.text.data() + n.text.size() ||
      std::abs(value) > std::numeric_limits<float>::max()) {
    fail_at(start, "number out of range");
  }
  return static_cast<float>(value);
}

void JsonReader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) fail_at(pos_, "expected value");
  pos_ += word.size();
}

bool JsonReader::read_bool() {
  const char c = peek_value();
  if (c == 't') {
    read_literal("true");
    return true;
  }
  if (c == 'f') {
    read_literal("false");
    return false;
  }
  fail_type("a boolean");
}

bool JsonReader::read_null() {
  if (peek_value() != 'n') return false;
  read_literal("null");
  return true;
}

void JsonReader::skip_value() { skip_value_at_depth(0); }

void JsonReader::skip_value_at_depth(int depth) {
  if (depth > kMaxDepth) fail_at(pos_, "recursion limit exceeded");
  switch (peek_value()) {
    case '{':
      begin_object();
      while (next_key()) skip_value_at_depth(depth + 1);
      return;
    case '[':
      begin_array();
      while (next_element()) skip_value_at_depth(depth + 1);
      return;
    case '"': read_string(); return;
    case 't': read_literal("true"); return;
    case 'f': read_literal("false"); return;
    case 'n': read_literal("null"); return;
    default: read_number(); return;
  }
}

void JsonReader::finish() {
  skip_white_space();
  if (pos_ != text_.size()) fail_at(pos_, "trailing characters");
}

JsonFields::JsonFields(std::initializer_list<std::string_view> names,
                       std::initializer_list<std::string_view> optional)
    : names_(names), required_(names.size(), true), seen_(names.size(), false) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    for (const auto o : optional) {
      if (names_[i] == o) required_[i] = false;
    }
  }
}

int JsonFields::take(const JsonReader& reader, std::string_view key) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] != key) continue;
    if (seen_[i]) reader.fail_at(reader.token_start(), fmt::format("duplicate field `{}`", key));
    seen_[i] = true;
    return static_cast<int>(i);
  }
  return -1;
}

void JsonFields::finish(const JsonReader& reader) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (required_[i] && !seen_[i]) {
      reader.fail_at(reader.token_start(), fmt::format("missing field `{}`", names_[i]));
    }
  }
}

}  // namespace tolm::infer
