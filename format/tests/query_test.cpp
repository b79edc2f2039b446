/*
 * Checks, table by table, how a user's search text becomes a full-text match expression.
 * parse_query turns the text into items plus two flags, and match_expression quotes those items
 * and joins them by AND or OR according to one flag. word_tokens and fold_key are checked on their
 * own, for splitting text into words and for comparing spellings. The tables share no state; the
 * last assertions run parse_query and match_expression in sequence.
 */
#include "tolm/format/query.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolm::format {
namespace {

using Items = std::vector<std::string>;

// One closed pair of quotes with a word inside turns the whole text into a phrase query: a "b c" d
// "e" gives b c and e, and drops a and d. An opener without its closer only separates words, so
// abc"def gives two terms.
TEST(ParseQuery, Table) {
  struct Case {
    std::string name;
    std::string text;
    // Compared byte for byte, so spelling matters: items come out composed but keep their case and
    // accents. q with U+0303 has no composed form and stays two code points.
    Items items;
    bool phrase_query;
    // Judged on the whole text, not on the items: "tokyo" 東 sets it though 東 is discarded, and
    // U+2F00 sets it with no item at all.
    bool has_cjk;
  };
  const Case cases[] = {
      {"empty", "", {}, false, false},
      {"spaces and punctuation only", "  ¡¿ -- ... !? ", {}, false, false},
      {"empty quotes", "\"\"", {}, false, false},
      {"quotes around punctuation only", "\"-- ,\" ", {}, false, false},
      {"terms", "alpha beta", {"alpha", "beta"}, false, false},
      {"phrase then an ignored word", "\"to be\" or", {"to be"}, true, false},
      {"words between phrases are ignored", "a \"b c\" d \"e\"", {"b c", "e"}, true, false},
      {"punctuation inside a phrase joins by one space", "\"to -- be,  or\"", {"to be or"}, true, false},
      {"case and accent duplicates keep the first", "Café cafe CAFÉ", {"Café"}, false, false},
      {"phrase duplicates after folding", "\"Le Café\" \"le cafe\"", {"Le Café"}, true, false},
      {"apostrophe separates", "l'école", {"l", "école"}, false, false},
      {"apostrophe in a phrase", "\"l'école\"", {"l école"}, true, false},
      {"hyphen and underscore separate", "e-mail snake_case", {"e", "mail", "snake", "case"}, false, false},
      {"unclosed guillemet", "«sans fin", {"sans", "fin"}, false, false},
      {"guillemets", "«sans fin» et", {"sans fin"}, true, false},
      {"unclosed ASCII quote is a space", "abc\"def", {"abc", "def"}, false, false},
      {"quote as last code point", "abc \"", {"abc"}, false, false},
      {"low quote closed by left double quote", "„Zitat“", {"Zitat"}, true, false},
      {"low quote closed by right double quote", "„Zitat”", {"Zitat"}, true, false},
      {"left double quote is not closed by itself", "“Zitat“", {"Zitat"}, false, false},
      {"curly quotes", "“two words” x", {"two words"}, true, false},
      {"other openers inside a phrase are content", "\"a «b\" c", {"a b"}, true, false},
      {"unclosed opener before a pair", "« \"x y\"", {"x y"}, true, false},
      {"decomposed input is composed", "cafe\u0301", {"caf\u00E9"}, false, false},
      {"combining mark stays inside a word", "q\u0303y", {"q\u0303y"}, false, false},
      {"numbers are words", "1984 ½ Ⅻ", {"1984", "½", "Ⅻ"}, false, false},
      {"Han", "東京 大学", {"東京", "大学"}, false, true},
      {"Han in discarded rest text", "\"tokyo\" 東", {"tokyo"}, true, true},
      {"Hangul syllables", "한국어", {"한국어"}, false, true},
      {"halfwidth Katakana", "ｶﾀｶﾅ", {"ｶﾀｶﾅ"}, false, true},
      {"ideograph of the supplementary plane", "𠀋", {"𠀋"}, false, true},
      {"fullwidth Latin is no CJK", "ＡＢＣ", {"ＡＢＣ"}, false, false},
      {"ideographic full stop is neither CJK nor a word", "a\u3002b", {"a", "b"}, false, false},
      {"Kangxi radical: a symbol, yet CJK", "\u2F00", {}, false, true},
  };
  for (const Case& c : cases) {
    // Every row fails at the same source line, so the trace is what tells which one did.
    SCOPED_TRACE(c.name);
    Query query = parse_query(c.text);
    EXPECT_EQ(query.items, c.items);
    EXPECT_EQ(query.phrase_query, c.phrase_query);
    EXPECT_EQ(query.has_cjk, c.has_cjk);
  }
}

TEST(WordTokens, Table) {
  struct Case {
    std::string text;
    Items words;
  };
  // The literal "\xFF" "ab" is in two pieces because a and b are hex digits and would otherwise be
  // read as part of the escape.
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"one,two;  three", {"one", "two", "three"}},
      {"it's", {"it", "s"}},
      {"a\u00A0b\u3000c", {"a", "b", "c"}},
      {"e\u0301t\u00E9", {"e\u0301t\u00E9"}},  // not normalised
      {"x\u200By", {"x", "y"}},                  // a format character separates
      {"\xFF" "ab", {"ab"}},                      // ill-formed UTF-8 reads as U+FFFD, a symbol
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(word_tokens(c.text), c.words);
  }
}

TEST(FoldKey, Table) {
  struct Case {
    std::string a;
    std::string b;
    // The false rows matter as much as the true ones: they fix where folding stops, so a wider
    // fold that merged ß with ss would fail here.
    bool same;
  };
  const Case cases[] = {
      {"Café", "cafe", true},
      {"CAFÉ", "café", true},
      {"cafe\u0301", "café", true},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", true},   // final capital sigma lowers to ς
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", false},  // not to σ
      {"Straße", "strasse", false},  // lower-casing does not case-fold ß
      {"ﬁ", "fi", false},            // no compatibility decomposition
      {"\u212B", "a", true},         // ANGSTROM SIGN decomposes canonically
      {"ø", "o", false},             // a letter of its own, not o with a mark
      {"\uD55C", "\u1112\u1161\u11AB", true},  // a Hangul syllable and its jamo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(fold_key(c.a) == fold_key(c.b), c.same);
  }
  // The table only compares keys with each other; these two assertions pin the key itself.
  EXPECT_EQ(fold_key("Caf\u00C9"), "cafe");
  EXPECT_EQ(fold_key("\u0130"), "i") << "marks are dropped before lower-casing";
}

TEST(MatchExpression, Table) {
  struct Case {
    std::string name;
    // Filled by position as items, phrase_query, has_cjk. Swapping the two adjacent bools would
    // still compile and turn AND into OR.
    Query query;
    std::optional<std::string> expression;
  };
  // In the last row each inner quote is doubled and a pair is put around the item, hence three
  // quotes at the end.
  const Case cases[] = {
      {"no items", Query{}, std::nullopt},
      {"one term", Query{{"alpha"}, false, false}, "\"alpha\""},
      {"terms", Query{{"alpha", "beta"}, false, false}, "\"alpha\" OR \"beta\""},
      {"phrases", Query{{"to be", "or not"}, true, false}, "\"to be\" AND \"or not\""},
      {"double quote doubled", Query{{"say \"hi\""}, false, false}, "\"say \"\"hi\"\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_expression(c.query), c.expression);
  }
  EXPECT_EQ(match_expression(parse_query("\"\"")), std::nullopt);
  // has_cjk is true here, yet the terms are joined by OR as other terms are.
  EXPECT_EQ(match_expression(parse_query("Tokyo  東京")), "\"Tokyo\" OR \"東京\"");
}

}  // namespace
}  // namespace tolm::format
