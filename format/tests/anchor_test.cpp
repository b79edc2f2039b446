/*
 * Pins how a JSON anchor, with an optional end anchor, turns into a Locator and then into the
 * fragment of a "tolm:" URI. Tables of JSON texts go through parse_anchor, where a malformed
 * member is dropped or defaulted and no error arises, and then through anchor_uri, which adds the
 * document identifier and does return an error when the main anchor is no object. Further tests
 * look at the parsed values directly and at the two text helpers, document_uri_id and
 * percent_encode. The tests share no state, so they can run in any order.
 */
#include "tolm/format/anchor.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

// A Locator written with an empty document and without the "tolm:" prefix: the fields in URI form, which
// shows every field that parse_anchor set ("" when none).
std::string fields(const Locator& locator) {
  // The first '#' is the one that starts the fragment, because a '#' inside a text is written as
  // %23. A locator with no fields has no '#' at all, hence the empty result.
  std::string uri = locator.uri();
  auto hash = uri.find('#');
  return hash == std::string::npos ? std::string() : uri.substr(hash + 1);
}

// Covers what parse_anchor keeps, defaults or drops for each anchor type. Expected strings follow
// the fixed field order of the URI, not the order of the JSON members: the web row gives f, s,
// para although its JSON has path, paragraph, printed.
TEST(ParseAnchor, Table) {
  struct Case {
    std::string name;
    std::string anchor;
    std::string end;  // empty: no end anchor
    std::string fields;
  };
  // Indexes must be whole and not negative: 3.0 passes, while 3.5, -1 and "3" drop the field.
  // Times and region sides fall back to 0 instead, so {"t1":4} gives t=0,4. End values equal to
  // the start are left out, as is an end anchor of another type for pages and times; a section
  // takes its end's printed text whatever the type. The chars pair needs two valid indexes, is not
  // reordered, and survives an unknown type that loses its physical page.
  const Case cases[] = {
      {"page with label", R"({"type":"page","physical":12,"printed":"xii"})", "", "p=12&f=xii"},
      {"page range", R"({"type":"page","physical":12,"printed":"xii"})",
       R"({"type":"page","physical":14,"printed":"xiv"})", "p=12&pe=14&f=xii&fe=xiv"},
      {"page range repeating the start", R"({"type":"page","physical":12,"printed":"xii"})",
       R"({"type":"page","physical":12,"printed":"xii"})", "p=12&f=xii"},
      {"page with a time end anchor", R"({"type":"page","physical":12})", R"({"type":"time","t1":9,"physical":3})",
       "p=12"},
      {"physical 3.0 counts as 3", R"({"type":"page","physical":3.0})", "", "p=3"},
      {"physical 3.5", R"({"type":"page","physical":3.5})", "", ""},
      {"physical -1", R"({"type":"page","physical":-1})", "", ""},
      {"physical as a string", R"({"type":"page","physical":"3"})", "", ""},
      {"printed as a number", R"({"type":"page","physical":1,"printed":7})", "", "p=1&f=7"},
      {"printed as a fraction", R"({"type":"page","printed":12.5})", "", "f=12.5"},
      {"printed null", R"({"type":"page","physical":1,"printed":null})", "", "p=1"},
      {"end page without start page", R"({"type":"page","printed":"a"})", R"({"type":"page","physical":4})",
       "pe=4&f=a"},
      {"time without t0", R"({"type":"time","t1":4})", "", "t=0,4"},
      {"time end anchor without t1", R"({"type":"time","t0":5,"t1":9})", R"({"type":"time","t0":7})", "t=5"},
      {"time end anchor with t1", R"({"type":"time","t0":5,"t1":9})", R"({"type":"time","t1":12})", "t=5,12"},
      {"time end of another type", R"({"type":"time","t0":5,"t1":9})", R"({"type":"page","t1":12})", "t=5,9"},
      {"time t0 not a number", R"({"type":"time","t0":"5"})", "", "t=0"},
      {"slide", R"({"type":"slide","n":3})", "", "sl=3"},
      {"slide without n", R"({"type":"slide"})", "", ""},
      {"verse with equal lines", R"({"type":"verse","line_from":4,"line_to":4})", "", "v=4"},
      {"verse without line_from", R"({"type":"verse","line_to":4})", "", ""},
      {"sheet without row_to", R"({"type":"sheet","sheet":"S","row_from":5})", "", "sh=S"},
      {"sheet name as a number", R"({"type":"sheet","sheet":2023,"row_from":0,"row_to":1})", "", "sh=2023&rows=0-1"},
      {"section with an empty path", R"({"type":"section","path":[],"paragraph":2})", "", "para=2"},
      {"section path of a string and a number", R"({"type":"section","path":["A",5]})", "", "s=A/"},
      {"section path not an array", R"({"type":"section","path":"A"})", "", ""},
      {"section printed with any end anchor", R"({"type":"section","printed":"5"})", R"({"printed":"9"})",
       "f=5&fe=9"},
      {"section printed equal to the end's", R"({"type":"section","printed":"5"})", R"({"printed":5})", "f=5"},
      {"section end printed without start printed", R"({"type":"section","paragraph":1})", R"({"printed":"9"})",
       "para=1"},
      {"web anchor", R"({"type":"web","url":"https://x","path":["Intro"],"paragraph":0,"printed":"3"})", "",
       "f=3&s=Intro&para=0"},
      {"canonical without ref", R"({"type":"canonical","scheme":"Bible"})", "", ""},
      {"chars with one element", R"({"type":"page","physical":1,"chars":[3]})", "", "p=1"},
      {"chars in reverse order", R"({"type":"image","chars":[9,2]})", "", "char=9,2"},
      {"chars with a third element", R"({"type":"image","chars":[1,2,"x"]})", "", "char=1,2"},
      {"chars with a fraction", R"({"type":"image","chars":[1,2.5]})", "", ""},
      {"region empty object", R"({"type":"image","region":{}})", "", "xywh=percent:0,0,0,0"},
      {"region as an array", R"({"type":"image","region":[1,2,3,4]})", "", ""},
      {"image with chars", R"({"type":"image","chars":[0,10]})", "", "char=0,10"},
      {"unknown type with chars", R"({"type":"scroll","physical":2,"chars":[0,10]})", "", "char=0,10"},
      {"type not a string", R"({"type":1,"physical":2,"printed":"x"})", "", ""},
      {"printed dropped for other types", R"({"type":"slide","n":1,"printed":"x"})", "", "sl=1"},
      {"anchor not an object", "[1,2]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without an end anchor passes a default Json, which stands for "no end" and must yield
    // no pe, fe or end time.
    Json end = c.end.empty() ? Json() : parsed(c.end);
    Locator locator = parse_anchor(parsed(c.anchor), end);
    // An anchor says where in a document, not which one, so the document has to stay empty until
    // the caller supplies it.
    EXPECT_TRUE(locator.document.empty());
    EXPECT_EQ(fields(locator), c.fields);
  }
}

// Reads the Locator members themselves, for values that the URI form rounds, scales or encodes.
TEST(ParseAnchor, FieldValues) {
  // 1e30 lies far above the 64-bit maximum of about 1.8e19. Such an index is clamped, unlike a
  // fraction or a negative number, which is dropped.
  Locator page = parse_anchor(parsed(R"({"type":"page","physical":1e30})"));
  EXPECT_EQ(page.page, std::numeric_limits<std::uint64_t>::max());  // saturates

  // A segment that is no string becomes "" rather than disappearing, so "Chapter 2" keeps its
  // depth as the third segment.
  Locator section = parse_anchor(parsed(R"({"type":"section","path":["Part I",null,"Chapter 2"]})"));
  ASSERT_TRUE(section.section_path.has_value());
  EXPECT_EQ(*section.section_path, (std::vector<std::string>{"Part I", "", "Chapter 2"}));

  Locator time = parse_anchor(parsed(R"({"type":"time","t0":61.5,"t1":75})"));
  EXPECT_EQ(time.times, (std::vector<double>{61.5, 75.0}));

  // Each side defaults on its own: the text in y and the missing w become 0 while x and h survive.
  // Sides are stored as fractions here; the URI multiplies them by 100, so 0.1 would be written as
  // 10.
  Locator region = parse_anchor(parsed(R"({"type":"page","region":{"x":0.1,"y":"a","h":0.5}})"));
  ASSERT_TRUE(region.region.has_value());
  EXPECT_EQ(region.region->x, 0.1);
  EXPECT_EQ(region.region->y, 0.0);
  EXPECT_EQ(region.region->w, 0.0);
  EXPECT_EQ(region.region->h, 0.5);

  // The value helpers take a pointer so that null can mean an absent member; the answer is then
  // nullopt, not 0.
  EXPECT_EQ(anchor_index_value(nullptr), std::nullopt);
  Json u64_max = parsed("18446744073709551615");
  EXPECT_EQ(anchor_index_value(&u64_max), std::numeric_limits<std::uint64_t>::max());
  // JSON text has no way to write NaN, so the value is built directly instead of through parsed().
  Json nan = Json(std::nan(""));
  EXPECT_EQ(anchor_index_value(&nan), std::nullopt);
  // A boolean is not coerced: it gives neither the text "true" nor the number 1.
  Json boolean = Json(true);
  EXPECT_EQ(anchor_text_value(&boolean), std::nullopt);
  EXPECT_EQ(anchor_number_value(&boolean), std::nullopt);
}

// Follows whole anchors to the finished URI, including number formatting and encoding, which the
// parsing table mostly leaves aside.
TEST(AnchorUri, Examples) {
  struct Case {
    std::string name;
    std::string anchor;
    std::string end;  // empty: none
    std::string uri;
  };
  // Times are rounded to six decimals and lose trailing zeros: 12.3456789 gives 12.345679 and
  // 5.0000001 gives 5. A value that rounds to negative zero is written as 0. Region sides become
  // percentages with four decimals, so 0.333333333 gives 33.3333. Separators that belong to the
  // syntax stay bare while the same characters inside a text are encoded: "Bible" and "Gen 1:1"
  // join as Bible:Gen%201%3A1. An end anchor that is no object counts as none.
  const Case cases[] = {
      {"page", R"({"type":"page","physical":12,"printed":"xii"})", "", "tolm:sha256-ab12#p=12&f=xii"},
      {"page range", R"({"type":"page","physical":12,"printed":"xii"})",
       R"({"type":"page","physical":14,"printed":"xiv"})", "tolm:sha256-ab12#p=12&pe=14&f=xii&fe=xiv"},
      {"time span", R"({"type":"time","t0":61.5,"t1":75})", "", "tolm:sha256-ab12#t=61.5,75"},
      {"time start only", R"({"type":"time","t0":3})", "", "tolm:sha256-ab12#t=3"},
      {"time rounded to six digits", R"({"type":"time","t0":12.3456789,"t1":5.0000001})", "",
       "tolm:sha256-ab12#t=12.345679,5"},
      {"time negative zero", R"({"type":"time","t0":-0.0,"t1":-1e-9})", "", "tolm:sha256-ab12#t=0,0"},
      {"time 0.1", R"({"type":"time","t0":0.1})", "", "tolm:sha256-ab12#t=0.1"},
      {"section", R"({"type":"section","path":["Part I","Chapter 2"],"paragraph":4})", "",
       "tolm:sha256-ab12#s=Part%20I/Chapter%202&para=4"},
      {"section segment with a slash", R"({"type":"section","path":["a/b"]})", "", "tolm:sha256-ab12#s=a%2Fb"},
      {"sheet", R"({"type":"sheet","sheet":"Data 2023","row_from":5,"row_to":9})", "",
       "tolm:sha256-ab12#sh=Data%202023&rows=5-9"},
      {"verse range", R"({"type":"verse","line_from":3,"line_to":16})", "", "tolm:sha256-ab12#v=3-16"},
      {"verse single", R"({"type":"verse","line_from":3})", "", "tolm:sha256-ab12#v=3"},
      {"canonical", R"({"type":"canonical","scheme":"Bible","ref":"Gen 1:1"})", "",
       "tolm:sha256-ab12#ref=Bible:Gen%201%3A1"},
      {"page with chars", R"({"type":"page","physical":2,"chars":[0,42]})", "", "tolm:sha256-ab12#p=2&char=0,42"},
      {"folio with e acute", R"({"type":"page","printed":"\u00e9"})", "", "tolm:sha256-ab12#f=%C3%A9"},
      {"separators inside texts are encoded", R"({"type":"page","printed":"a&b,c#d=e"})", "",
       "tolm:sha256-ab12#f=a%26b%2Cc%23d%3De"},
      {"region", R"({"type":"image","region":{"x":0.1,"y":0.25,"w":0.5,"h":0.123456}})", "",
       "tolm:sha256-ab12#xywh=percent:10,25,50,12.3456"},
      {"region rounded to four digits", R"({"type":"image","region":{"x":0.0000004,"y":1,"w":-0.0000001,"h":0.333333333}})",
       "", "tolm:sha256-ab12#xywh=percent:0,100,0,33.3333"},
      {"image alone", R"({"type":"image"})", "", "tolm:sha256-ab12"},
      {"empty object", "{}", "", "tolm:sha256-ab12"},
      {"end anchor an array", R"({"type":"page","physical":1})", "[1]", "tolm:sha256-ab12#p=1"},
      {"end anchor a number", R"({"type":"page","physical":1})", "7", "tolm:sha256-ab12#p=1"},
      {"end anchor null", R"({"type":"page","physical":1})", "null", "tolm:sha256-ab12#p=1"},
      {"every part in order",
       R"({"type":"page","physical":1,"printed":"i","chars":[0,1],"region":{"x":0,"y":0,"w":1,"h":1}})",
       R"({"type":"page","physical":2,"printed":"ii"})", "tolm:sha256-ab12#p=1&pe=2&f=i&fe=ii&char=0,1&xywh=percent:0,0,100,100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json end = c.end.empty() ? Json() : parsed(c.end);
    auto uri = anchor_uri("sha256-ab12", parsed(c.anchor), end);
    // Must be fatal: on failure uri holds an error, and the dereference below would be undefined.
    ASSERT_TRUE(uri.has_value()) << uri.error().message();
    EXPECT_EQ(*uri, c.uri);
  }
}

// parse_anchor turns an array into an empty locator, but anchor_uri must refuse it; otherwise a
// broken anchor would pass for a link to the whole document. Only the main anchor is held to this,
// not the end anchor.
TEST(AnchorUri, RefusesAnchorsThatAreNoObject) {
  for (std::string_view text : {"[1]", "null", "\"page\"", "12"}) {
    SCOPED_TRACE(text);
    auto uri = anchor_uri("sha256-ab12", parsed(text));
    ASSERT_FALSE(uri.has_value());
    EXPECT_EQ(uri.error().kind(), FormatErrorKind::InvalidAnchor);
    EXPECT_EQ(uri.error().message(), "invalid anchor: anchor must be a JSON object");
  }
}

// Both spellings of a digest must give one identifier, or the same document would have two
// different URIs.
TEST(AnchorUri, DocumentIdentifier) {
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_EQ(document_uri_id(upper), "sha256-" + lower);
  EXPECT_EQ(document_uri_id(lower), "sha256-" + lower);
  // Seven characters of "sha256-" plus 64 hex digits make 71. All of them are unreserved in URIs,
  // so percent encoding leaves the identifier as it is.
  EXPECT_EQ(document_uri_id(upper).size(), 71u);
  EXPECT_EQ(percent_encode(document_uri_id(upper)), document_uri_id(upper));
  EXPECT_EQ(document_uri_id("\xC3\x89Z"), "sha256-\xC3\x89z");  // only A to Z are lowered

  // uri() encodes the document name too, and writes no '#' when no field is set.
  Locator locator;
  locator.document = "a b";
  EXPECT_EQ(locator.uri(), "tolm:a%20b");
}

TEST(AnchorUri, PercentEncode) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // Encoding works byte by byte with uppercase hex digits, so the two UTF-8 bytes of an accented
  // letter give two triplets. Letters, digits and "-._~" pass unchanged. The row with a NUL byte
  // states its length of 3, since a string built from the bare literal would end at the NUL and be
  // empty.
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {":&,#?%+=", "%3A%26%2C%23%3F%25%2B%3D"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text), c.encoded);
  }
}

}  // namespace
}  // namespace tolm::format
