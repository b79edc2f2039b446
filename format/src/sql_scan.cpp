/*
 * Splits SQL text into tokens and uses them to recognise CREATE VIRTUAL TABLE statements and name
 * their module. The scanner drops white space and comments, so the matching above it works on
 * token positions alone. Callers cap the number of tokens, which keeps the work small when only
 * the start of a statement matters.
 */
#include "sql_scan.h"

#include "tolm/format/text.h"

namespace tolm::format {
namespace {

// Unlike std::isspace this leaves out the vertical tab and does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// SQLite's identifier characters: ASCII letters, digits, "_", "$" and every byte of a multi-byte UTF-8
// character.
bool is_id_char(char c) {
  // Plain char may be signed, and then a byte of 0x80 or above would be negative and fail the last
  // test.
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// A quoted token never matches, so a table named "using" in quotes is not taken for the keyword.
bool is_word(const SqlToken& token, std::string_view word) {
  return token.kind == SqlToken::Kind::Word && ascii_iequal(token.text, word);
}

bool starts_create_virtual_table(const std::vector<SqlToken>& tokens) {
  return tokens.size() >= 3 && is_word(tokens[0], "create") && is_word(tokens[1], "virtual") &&
         is_word(tokens[2], "table");
}

}  // namespace

// Each branch moves `i` forward by at least one character, which is what ends the loop. Skipped
// text does not count towards `max_tokens`.
std::vector<SqlToken> sql_tokens(std::string_view sql, std::size_t max_tokens) {
  std::vector<SqlToken> tokens;
  std::size_t i = 0;
  while (i < sql.size() && tokens.size() < max_tokens) {
    char c = sql[i];
    if (is_space(c)) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '"' || c == '`' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      std::string text;
      std::size_t j = i + 1;
      // 'it''s' yields it's. Brackets have no such escape: the first "]" ends the name. A quote
      // left open takes the rest of the text as its token.
      for (; j < sql.size(); ++j) {
        if (sql[j] != close) {
          text += sql[j];
        } else if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
          text += close;  // a doubled quote stands for itself
          ++j;
        } else {
          break;
        }
      }
      tokens.push_back({SqlToken::Kind::Quoted, std::move(text)});
      i = j < sql.size() ? j + 1 : sql.size();
    } else if (is_id_char(c)) {
      std::size_t j = i;
      while (j < sql.size() && is_id_char(sql[j])) ++j;
      // A run that starts with a digit is kept whole as Other, so 12ab is one token and cannot
      // pass for a name.
      bool number = c >= '0' && c <= '9';
      tokens.push_back({number ? SqlToken::Kind::Other : SqlToken::Kind::Word, std::string(sql.substr(i, j - i))});
      i = j;
    } else {
      tokens.push_back({SqlToken::Kind::Other, std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

bool declares_virtual_table(std::string_view sql) { return starts_create_virtual_table(sql_tokens(sql, 3)); }

std::string virtual_table_module(std::string_view sql) {
  // CREATE VIRTUAL TABLE IF NOT EXISTS schema . name USING module ( : at most 12 tokens.
  auto tokens = sql_tokens(sql, 12);
  if (!starts_create_virtual_table(tokens)) return {};
  std::size_t i = 3;
  // All three words are required, so a table that is itself named "if" is still read as a name.
  if (i + 2 < tokens.size() && is_word(tokens[i], "if") && is_word(tokens[i + 1], "not") &&
      is_word(tokens[i + 2], "exists")) {
    i += 3;
  }
  auto is_name = [&](std::size_t k) {
    return k < tokens.size() && tokens[k].kind != SqlToken::Kind::Other;
  };
  if (!is_name(i)) return {};
  ++i;
  // For "main.t USING fts5(", `i` starts at main (3), moves to the dot (4) and then past t to
  // USING (6), which leaves the module at 7 and the parenthesis at 8.
  if (i + 1 < tokens.size() && tokens[i].kind == SqlToken::Kind::Other && tokens[i].text == "." && is_name(i + 1)) {
    i += 2;
  }
  // A module written without an argument list has no "(" after it and gives an empty result.
  if (i + 2 >= tokens.size() || !is_word(tokens[i], "using") || !is_name(i + 1)) return {};
  if (tokens[i + 2].kind != SqlToken::Kind::Other || tokens[i + 2].text != "(") return {};
  return tokens[i + 1].text;
}

}  // namespace tolm::format
