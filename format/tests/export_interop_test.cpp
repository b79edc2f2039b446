// The exports as their real readers take them: BibTeX through bibtex, biber and pdflatex, CSL-JSON through
// citeproc-js with the styles and locales in csl/. One table of hostile metadata serves them all.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "tolm/format/export.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

namespace fs = std::filesystem;
using test_support::parsed;
using test_support::run_program;
using test_support::RunOptions;

struct Row {
  std::string_view name;
  std::string_view metadata;
  std::string_view key;
  // What the field style typesets for the entry, "field|text" one a line, in entry order: the entry type
  // first, then each name list as its count and its names ("First von Last Jr"), then the other fields.
  std::string_view typeset;
};

const Row rows[] = {
    {"braces without a partner",
     R"({"type":"book","title":"Close } then open { here","author":[{"family":"Smith","given":"Ann"}],
         "publisher":"Pub {lone","issued":{"date-parts":[[2020]]}})",
     "smith2020",
     "type|book\nauthor.count|1\nauthor.1|Ann Smith\ntitle|Close } then open { here\nyear|2020\n"
     "publisher|Pub {lone"},
    {"paired braces, a backslash and numbers",
     R"({"type":"article-journal","title":"C++ {Templates} \\ Notes","author":[{"family":"Stroustrup","given":"B."}],
         "container-title":"Journal of {Brackets} & Co","volume":12,"issue":3,"page":"5-9",
         "issued":{"date-parts":[[1999]]}})",
     "stroustrup1999",
     "type|article\nauthor.count|1\nauthor.1|B. Stroustrup\ntitle|C++ {Templates} \\ Notes\nyear|1999\n"
     "journal|Journal of {Brackets} & Co\nvolume|12\nnumber|3\npages|5-9"},
    {"every TeX special",
     R"({"type":"report","title":"Profit & Loss: $5 for 50% of #1 a_b ~c ^d","author":[{"literal":"R&D Dept. #5"}],
         "publisher":"A&B_C","publisher-place":"50% Town","note":"100% sure # yes ~ ^ $",
         "issued":{"date-parts":[[2021]]}})",
     "rddept2021",
     "type|techreport\nauthor.count|1\nauthor.1|R&D Dept. #5\ntitle|Profit & Loss: $5 for 50% of #1 a_b ~c ^d\n"
     "year|2021\npublisher|A&B_C\naddress|50% Town\nnote|100% sure # yes ~ ^ $"},
    {"names that hold \"and\" or a comma",
     R"({"type":"book","title":"Many Hands","author":[{"family":"Smith and Wesson","given":"John"},
         {"family":"Doe","given":"Jr., Jane"},{"family":"Gogh","given":"Vincent","non-dropping-particle":"van"},
         {"literal":"Ben & Jerry, and Co"},{"family":"AND","given":"Y"},{"given":"Cher"}],
         "editor":[{"family":"Anderson","given":"Band"}],"issued":{"date-parts":[[2019]]}})",
     "smithandwesson2019",
     "type|book\nauthor.count|6\nauthor.1|John Smith and Wesson\nauthor.2|Jr., Jane Doe\n"
     "author.3|Vincent van Gogh\nauthor.4|Ben & Jerry, and Co\nauthor.5|Y AND\nauthor.6|Cher\n"
     "editor.count|1\neditor.1|Band Anderson\ntitle|Many Hands\nyear|2019"},
    {"links",
     R"({"type":"webpage","title":"Links","URL":"https://x.org/a_b?q=50%#~c{d}","DOI":"10.1000/x_y%z#w"})",
     "linksnd", "type|misc\ntitle|Links\nurl|https://x.org/a_b?q=50%#~c%7Bd%7D"},
    {"a DOI holding \"%\"",
     R"({"type":"article-journal","title":"Percent","DOI":"10.1000/50%off#x?y~z&w_v$u{t}"})",
     "percentnd", "type|article\ntitle|Percent\nurl|https://doi.org/10.1000/50%25off%23x%3Fy~z&w_v$u%7Bt%7D"},
    {"a DOI without \"%\"",
     R"({"type":"book","title":"Plain","DOI":"10.1/a_b#c~d&e$f","URL":"https://x.org/p?a=1&b=2#c"})",
     "plainnd", "type|book\ntitle|Plain\ndoi|10.1/a_b#c~d&e$f\nurl|https://x.org/p?a=1&b=2#c"},
    {"control characters and accents",
     R"({"type":"thesis","title":"Bell\u0007 here: año, Über, ça, ß","author":[{"family":"García Márquez","given":"Gabriel"}],
         "publisher":"Éditions\u0001 Ça","issued":{"date-parts":[[1967]]}})",
     "garciamarquez1967",
     "type|phdthesis\nauthor.count|1\nauthor.1|Gabriel García Márquez\ntitle|Bell here: año, Über, ça, ß\n"
     "year|1967\npublisher|Éditions Ça"},
    {"a chapter with an editor",
     R"({"type":"chapter","title":"Uno & dos","container-title":"Gran {Libro","editor":[{"family":"Solo"}],
         "collection-title":"Serie_1","edition":2,"page":7,"issued":{"date-parts":[[2000]]}})",
     "uno2000",
     "type|incollection\neditor.count|1\neditor.1|Solo\ntitle|Uno & dos\nyear|2000\nbooktitle|Gran {Libro\n"
     "series|Serie_1\npages|7\nedition|2"},
    {"a plain entry after the others",
     R"({"type":"book","title":"Still Here","author":[{"family":"Last","given":"First"}],"issued":{"date-parts":[[2024]]}})",
     "last2024", "type|book\nauthor.count|1\nauthor.1|First Last\ntitle|Still Here\nyear|2024"},
};

std::vector<Document> row_documents() {
  std::vector<Document> documents;
  for (const Row& row : rows) {
    Document document;
    document.id = std::string(row.key);
    document.metadata = parsed(row.metadata);
    documents.push_back(std::move(document));
  }
  return documents;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The program, or a failure naming what is missing: the set-up (tools/deps.sh) installs them all.
bool have_program(std::string_view program) {
  if (program.ends_with("-NOTFOUND") || program.empty()) {
    ADD_FAILURE() << "a program the export tests need is not installed (" << program << "); run tools/deps.sh";
    return false;
  }
  return true;
}

// Text as compared: compatibility-decomposed, TeX's curly apostrophes back to straight ones, every run of
// white space one blank, none at the ends.
std::string comparable(std::string_view text) {
  std::string decomposed = nfkd(text);
  std::string out;
  bool blank = false;
  std::size_t pos = 0;
  while (pos < decomposed.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_next(decomposed, pos);
    if (is_white_space(cp)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    if (cp == U'\u2019') out.push_back('\'');
    else out.append(decomposed, start, pos - start);
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const char* const latex_preamble =
    "\\documentclass{article}\n\\usepackage[T1]{fontenc}\n\\usepackage{lmodern}\n\\usepackage{url}\n";

// A page wide enough for the longest field on one line.
constexpr std::string_view wide_page =
    "\\pdfpagewidth=60cm \\paperwidth=60cm \\textwidth=55cm \\hoffset=-1in \\oddsidemargin=1cm\n";

// Typesets `tex` (a document citing every entry of hostile.bib) with `bibliography_program` (bibtex or
// biber) between two pdflatex runs; the log says what went wrong.
void typeset(const fs::path& dir, std::string_view tex, const char* bibliography_program = TOLM_BIBTEX_PROGRAM) {
  write_text(dir / "doc.tex", tex);
  const fs::path log = dir / "run.log";
  const RunOptions options{dir, {"max_print_line=100000"}, 120};
  const std::vector<std::string> latex = {TOLM_PDFLATEX_PROGRAM, "-interaction=nonstopmode", "-halt-on-error", "doc.tex"};
  ASSERT_EQ(run_program(latex, log, options), 0) << read_text(log);
  ASSERT_EQ(run_program({bibliography_program, "doc"}, log, options), 0) << read_text(log);
  ASSERT_EQ(run_program(latex, log, options), 0) << read_text(log);
}

// bibtex reads every entry whole and pdflatex typesets every field with its text as the metadata has it: a
// style that prints each field as BibTeX read it, then the text of the PDF.
TEST(BibtexExport, EveryFieldTypesetsIntact) {
  if (!have_program(TOLM_PDFLATEX_PROGRAM) || !have_program(TOLM_BIBTEX_PROGRAM) ||
      !have_program(TOLM_PDFTOTEXT_PROGRAM)) {
    return;
  }
  test_support::TempDir dir;
  write_text(dir.file("hostile.bib"), export_bibtex(row_documents()));
  fs::copy_file(fs::path(TOLM_FORMAT_TEST_DATA) / "tolmfields.bst", dir.file("tolmfields.bst"));
  typeset(dir.path(), std::string(latex_preamble) + std::string(wide_page) +
                          "\\urlstyle{same}\\pagestyle{empty}\n"
                          "\\parindent=0pt \\hyphenpenalty=10000 \\exhyphenpenalty=10000 \\raggedright\n"
                          "\\long\\def\\tolmentry#1#2{\\par @@#1|type|#2\\par}\n"
                          "\\long\\def\\tolmfield#1#2#3{\\par @@#1|#2|#3\\par}\n"
                          "\\def\\tolmlink#1#2{\\par @@#1|#2|}\n"
                          "\\begin{document}\\nocite{*}\\bibliographystyle{tolmfields}\\bibliography{hostile}"
                          "\\end{document}\n");
  if (HasFatalFailure()) return;
  const fs::path log = dir.file("run.log");
  ASSERT_EQ(run_program({TOLM_PDFTOTEXT_PROGRAM, "-enc", "UTF-8", "doc.pdf", "doc.txt"}, log, {dir.path(), {}, 120}), 0)
      << read_text(log);

  // "@@key|field|text" for every line the style printed.
  std::map<std::string, std::string, std::less<>> typeset;
  std::vector<std::string> keys;
  const std::string text = read_text(dir.file("doc.txt"));
  for (std::size_t at = text.find("@@"); at != std::string::npos;) {
    const std::size_t next = text.find("@@", at + 2);
    const std::string line = comparable(std::string_view(text).substr(at + 2, next - at - 2));
    const std::size_t bar = line.find('|');
    const std::string key = line.substr(0, bar);
    if (typeset.find(key) == typeset.end()) keys.push_back(key);
    typeset[key] += line.substr(bar + 1) + "\n";
    at = next;
  }
  std::vector<std::string> expected_keys;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expected_keys.emplace_back(row.key);
    std::string expected;
    for (std::string_view line : split_lines(row.typeset)) expected += comparable(line) + "\n";
    EXPECT_EQ(typeset[std::string(row.key)], expected);
  }
  EXPECT_EQ(keys, expected_keys);
}

// A style people use typesets the whole file.
TEST(BibtexExport, TypesetsWithAStandardStyle) {
  if (!have_program(TOLM_PDFLATEX_PROGRAM) || !have_program(TOLM_BIBTEX_PROGRAM)) return;
  test_support::TempDir dir;
  write_text(dir.file("hostile.bib"), export_bibtex(row_documents()));
  typeset(dir.path(), std::string(latex_preamble) +
                          "\\usepackage{natbib}\n\\begin{document}\\nocite{*}\\bibliographystyle{plainnat}"
                          "\\bibliography{hostile}\\end{document}\n");
  if (HasFatalFailure()) return;
  const std::string bbl = read_text(dir.file("doc.bbl"));
  for (const Row& row : rows) EXPECT_NE(bbl.find(fmt::format("]{{{}}}", row.key)), std::string::npos) << row.key;
}

// The file of a LaTeX package or BibTeX style as kpathsea finds it, or a failure naming it: the set-up
// (tools/deps.sh) installs them all.
bool have_tex_file(std::string_view name) {
  const fs::path kpsewhich = fs::path(TOLM_PDFLATEX_PROGRAM).parent_path() / "kpsewhich";
  test_support::TempDir dir;
  const fs::path log = dir.file("kpsewhich.log");
  if (run_program({kpsewhich.string(), std::string(name)}, log, {dir.path(), {}, 120}) != 0) {
    ADD_FAILURE() << "a TeX file the export tests need is not installed (" << name << "); run tools/deps.sh";
    return false;
  }
  return true;
}

// The text of doc.pdf in `dir` without any white space, so that a link broken across lines reads whole.
std::string pdf_text_unbroken(const fs::path& dir) {
  const fs::path log = dir / "run.log";
  EXPECT_EQ(run_program({TOLM_PDFTOTEXT_PROGRAM, "-enc", "UTF-8", "doc.pdf", "doc.txt"}, log, {dir, {}, 120}), 0)
      << read_text(log);
  std::string text;
  for (char c : read_text(dir / "doc.txt")) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '\r') text.push_back(c);
  }
  return text;
}

// Every DOI and URL of the table is printed exactly: after the style's label (`doi_label`, `url_label`) and
// before the period or comma that ends it.
void expect_links_printed(std::string_view text, std::string_view doi_label, std::string_view url_label) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::string_view line : split_lines(row.typeset)) {
      for (const auto& [field, label] : {std::pair{"doi|", doi_label}, std::pair{"url|", url_label}}) {
        if (!line.starts_with(field)) continue;
        const std::string printed = fmt::format("{}{}", label, line.substr(4));
        bool found = false;
        for (std::size_t at = text.find(printed); at != std::string_view::npos && !found;
             at = text.find(printed, at + 1)) {
          const std::size_t end = at + printed.size();
          found = end < text.size() && (text[end] == '.' || text[end] == ',');
        }
        EXPECT_TRUE(found) << printed << " in\n" << text;
      }
    }
  }
}

// Each way of typesetting links people use prints every DOI and URL as it stands: a bibtex style that passes
// them to hyperref's \\href (plainurl.bst), and biblatex with the entries read by biber.
TEST(BibtexExport, LinksPrintExactly) {
  struct Style {
    std::string_view name;
    std::vector<std::string_view> tex_files;
    const char* program;
    std::string_view document;
    std::string_view doi_label;
    std::string_view url_label;  // biblatex sets the labels in small capitals, which read back in lower case
  };
  const Style styles[] = {
      {"plainurl", {"plainurl.bst", "hyperref.sty"}, TOLM_BIBTEX_PROGRAM,
       "\\usepackage{hyperref}\n\\begin{document}\\nocite{*}\\bibliographystyle{plainurl}\\bibliography{hostile}"
       "\\end{document}\n",
       "doi:", "URL:"},
      {"biblatex", {"biblatex.sty", "hyperref.sty"}, TOLM_BIBER_PROGRAM,
       "\\usepackage[backend=biber]{biblatex}\n\\usepackage{hyperref}\n\\addbibresource{hostile.bib}\n"
       "\\begin{document}\\nocite{*}\\printbibliography\\end{document}\n",
       "doi:", "url:"},
  };
  if (!have_program(TOLM_PDFLATEX_PROGRAM) || !have_program(TOLM_PDFTOTEXT_PROGRAM)) return;
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    if (!have_program(style.program) ||
        !std::ranges::all_of(style.tex_files, [](std::string_view name) { return have_tex_file(name); })) {
      continue;
    }
    test_support::TempDir dir;
    write_text(dir.file("hostile.bib"), export_bibtex(row_documents()));
    typeset(dir.path(), std::string(latex_preamble) + std::string(wide_page) + std::string(style.document),
            style.program);
    if (HasFatalFailure()) return;
    expect_links_printed(pdf_text_unbroken(dir.path()), style.doi_label, style.url_label);
  }
}

// The name lists of an entry as biber read them: for each list, the number of names.
std::map<std::string, std::size_t, std::less<>> biber_name_counts(std::string_view entry) {
  std::map<std::string, std::size_t, std::less<>> counts;
  constexpr std::string_view open = "<bltx:names type=\"";
  for (std::size_t at = entry.find(open); at != std::string_view::npos; at = entry.find(open, at + 1)) {
    const std::size_t type_end = entry.find('"', at + open.size());
    const std::size_t end = entry.find("</bltx:names>", at);
    const std::string_view names = entry.substr(at, end - at);
    std::size_t count = 0;
    for (std::size_t name = names.find("<bltx:name>"); name != std::string_view::npos;
         name = names.find("<bltx:name>", name + 1)) {
      ++count;
    }
    counts[std::string(entry.substr(at + open.size(), type_end - at - open.size()))] = count;
  }
  return counts;
}

// biber parses every entry, with no warning from its BibTeX reader, and finds every name of each list.
TEST(BibtexExport, BiberParsesEveryEntry) {
  if (!have_program(TOLM_BIBER_PROGRAM)) return;
  test_support::TempDir dir;
  write_text(dir.file("hostile.bib"), export_bibtex(row_documents()));
  const fs::path log = dir.file("biber.log");
  ASSERT_EQ(run_program({TOLM_BIBER_PROGRAM, "--tool", "--output-format=biblatexml", "--output-file=hostile.xml",
                         "hostile.bib"},
                        log, {dir.path(), {}, 120}),
            0)
      << read_text(log);
  const std::string biber_log = read_text(log);
  EXPECT_EQ(biber_log.find("ERROR"), std::string::npos) << biber_log;
  EXPECT_EQ(biber_log.find("BibTeX subsystem"), std::string::npos) << biber_log;

  const std::string xml = read_text(dir.file("hostile.xml"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t at = xml.find(fmt::format("<bltx:entry id=\"{}\"", row.key));
    ASSERT_NE(at, std::string::npos);
    const std::string_view entry = std::string_view(xml).substr(at, xml.find("</bltx:entry>", at) - at);
    std::map<std::string, std::size_t, std::less<>> expected;
    for (std::string_view line : split_lines(row.typeset)) {
      for (std::string_view list : {"author", "editor"}) {
        if (line.starts_with(std::string(list) + ".count|")) {
          expected[std::string(list)] = std::stoul(std::string(line.substr(list.size() + 7)));
        }
      }
    }
    EXPECT_EQ(biber_name_counts(entry), expected);
  }
}

// citeproc-js renders the CSL-JSON of the same table in both styles and both locales without an error: every
// item has its bibliography entry, holding its title and volume, and its citation.
TEST(CslJsonExport, CiteprocRendersEveryStyleAndLocale) {
  if (!have_program(TOLM_NODE_PROGRAM)) return;
  const fs::path citeproc_dir = TOLM_CITEPROC_DIR;
  ASSERT_TRUE(fs::exists(citeproc_dir / "node_modules" / "citeproc"))
      << "citeproc-js is not installed: run `npm ci` in " << citeproc_dir << " (tools/test.sh does)";
  test_support::TempDir dir;
  const Json items = export_csl_json(row_documents());
  write_text(dir.file("items.json"), export_csl_json_text(row_documents()));
  const fs::path log = dir.file("node.log");
  ASSERT_EQ(run_program({TOLM_NODE_PROGRAM, (citeproc_dir / "render.js").string(), dir.file("items.json").string(),
                         TOLM_CSL_DIR, dir.file("rendered.json").string()},
                        log),
            0)
      << read_text(log);
  auto rendered = parse_json(read_text(dir.file("rendered.json")));
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  ASSERT_EQ(rendered->size(), 4U);
  for (const Json& record : *rendered) {
    SCOPED_TRACE(fmt::format("{} {}", record.at("style").get<std::string>(), record.at("locale").get<std::string>()));
    EXPECT_EQ(json_compact(record.at("errors")), "[]");
    for (const Json& item : items) {
      const std::string id = item.at("id").get<std::string>();
      SCOPED_TRACE(id);
      const Json* entry = json_find(record.at("entries"), id);
      ASSERT_NE(entry, nullptr);
      const std::string text = ascii_lower(comparable(entry->get<std::string>()));
      EXPECT_NE(text.find(ascii_lower(comparable(item.at("title").get<std::string>()))), std::string::npos) << text;
      if (const Json* volume = json_find(item, "volume")) {
        EXPECT_NE(text.find(volume->get<std::string>()), std::string::npos) << text;
      }
      const Json* citation = json_find(record.at("citations"), id);
      ASSERT_NE(citation, nullptr);
      EXPECT_FALSE(citation->get<std::string>().empty());
    }
  }
}

}  // namespace
}  // namespace tolm::format
