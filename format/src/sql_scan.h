#pragma once
// Reading an SQL statement's tokens as SQLite's tokenizer reads them: white space and comments ("-- ..."
// to the end of the line, "/* ... */" or to the end of the text) are skipped, so that they cannot disguise a
// statement's words. Internal to the library.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::format {

struct SqlToken {
  enum class Kind : unsigned char {
    Word,    // a keyword or bare identifier
    Quoted,  // "x", `x`, [x] or 'x', given dequoted in `text`
    Other,   // one character of punctuation, or a number
  };
  Kind kind;
  std::string text;
};

// The first `max_tokens` tokens of `sql`.
std::vector<SqlToken> sql_tokens(std::string_view sql, std::size_t max_tokens);

// The module of a "CREATE VIRTUAL TABLE [IF NOT EXISTS] [schema.]name USING module(...)" statement, dequoted,
// followed by "(" ; empty when the statement has another shape.
std::string virtual_table_module(std::string_view sql);

// True when the statement begins with the words CREATE VIRTUAL TABLE (any letter case).
bool declares_virtual_table(std::string_view sql);

}  // namespace tolm::format
