// docs/operations.md lists exactly the lines of the catalogue: one row per
// entry, in the table of the entry's section, with the entry's log, category,
// text and cause (GBK shown as UTF-8). The check reads the page and the
// catalogue's source from the source tree; its own faults are planted into a
// copy of the page.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_info.h"
#include "log/log_lines.h"
#include "util/gbk_to_utf8.h"

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR names the source tree"
#endif

namespace velmora {
namespace {

// Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened gives
// an empty string, which SetUp turns into a failure.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Changes ASCII letters only, without regard to the locale. Headings of the page and section marks
// of the source both pass through it, so their case does not matter when they are compared.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // An all-blank cell has no first character to cut from; substr would throw on npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A cell's content without its one pair of backticks.
std::string Unquote(const std::string& cell) {
  // The length check keeps a lone backtick from counting as both the opening and the closing one.
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    return cell.substr(1, cell.size() - 2);
  }
  return cell;
}

// The cells of a table row; "\|" is a bar inside a cell.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts after the leading bar and stores a cell only at its closing bar, so "| a | b\|c |"
  // gives "a" and "b|c". Text after the last bar is dropped, and a row that lacks its closing bar
  // comes out one cell short.
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// Findings reads the cells by position: 0 name, 1 log, 2 category, 3 text, 4 cause, 5 when, 6 what
// to do. A new column on the page shifts them.
struct Row {
  std::string section;  // the "###" heading above it, lower case
  std::vector<std::string> cells;
};

// The rows of the tables under "## Lines the plug-in writes".
std::vector<Row> LineRows(const std::string& page) {
  std::vector<Row> rows;
  std::istringstream in(page);
  bool in_lines = false;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    // The page is read in binary, so a CR may remain, and the exact comparison with the heading
    // below would then fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A "###" heading does not match, as its third character is not a space. Any other "##"
    // heading ends the part that is read.
    if (line.rfind("## ", 0) == 0) {
      in_lines = line == "## Lines the plug-in writes";
      section.clear();
    } else if (in_lines && line.rfind("### ", 0) == 0) {
      section = Lower(Trim(line.substr(4)));
    } else if (in_lines && line.rfind("|", 0) == 0) {
      // The header row is known by its first cell and the rule by its dashes; written otherwise,
      // they would be taken for data rows.
      if (line.rfind("| id |", 0) == 0 || line.rfind("|---", 0) == 0) continue;
      rows.push_back(Row{section, Cells(line)});
    }
  }
  return rows;
}

// Each entry's name and the section of the catalogue it is declared in,
// from the source: "// --- <section>: begin" starts a section.
std::map<std::string, std::string> SectionsOfEntries(const std::string& catalogue) {
  std::map<std::string, std::string> sections;
  std::istringstream in(catalogue);
  std::string section;
  bool in_entry = false;  // its name may be on a later line
  std::string pending;
  for (std::string line; std::getline(in, line);) {
    const std::string begin_mark = "// --- ";
    // The length check keeps size() - 7 from wrapping round on a short line. "// --- Routing:
    // begin" has 21 characters, less 7 for each mark, which leaves "routing" as the section.
    if (line.rfind(begin_mark, 0) == 0 && line.size() > 7 &&
        line.compare(line.size() - 7, 7, ": begin") == 0) {
      section = Lower(line.substr(begin_mark.size(), line.size() - begin_mark.size() - 7));
      continue;
    }
    // Skipped before the search for the macro, so an entry named in a comment line is not taken
    // for a real one.
    if (line.rfind("//", 0) == 0) continue;
    const size_t macro = line.find("VELMORA_LINE(");
    if (macro != std::string::npos) {
      in_entry = true;
      // 13 is the length of "VELMORA_LINE(", so the search for the name starts behind it.
      pending = line.substr(macro + 13);
    } else if (in_entry) {
      pending += line;
    } else {
      continue;
    }
    const size_t open = pending.find('"');
    // A missing opening quote is passed on as npos; npos + 1 would wrap to 0 and search from the
    // start.
    const size_t close = open == std::string::npos ? open : pending.find('"', open + 1);
    // The name is not complete yet, so the entry stays open and the next line is added to it.
    if (close == std::string::npos) continue;
    sections[pending.substr(open + 1, close - open - 1)] = section;
    in_entry = false;
  }
  return sections;
}

const char* LogName(LineLog log) { return log == LineLog::kRecv ? "recv" : "push"; }

// The category number is the index into the names, so their order must follow the numbers. A
// number outside the table gives "?", which then differs from any real name on the page.
std::string CategoryName(int category) {
  static const char* const kNames[] = {"Plain", "Event", "Warning", "Error",
                                       "Sub",   "UnSub", "Http",    "Query"};
  if (category < 0 || category >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
    return "?";
  }
  return kNames[category];
}

// What differs between the page and the catalogue, one finding a line.
std::vector<std::string> Findings(const std::string& page, const std::string& catalogue) {
  std::vector<std::string> findings;
  const std::map<std::string, std::string> sections = SectionsOfEntries(catalogue);
  // Points into all_rows, which must therefore stay unchanged while this map is in use. Each
  // matched row is erased, so what is left at the end has no entry.
  std::map<std::string, const Row*> rows;
  const std::vector<Row> all_rows = LineRows(page);
  for (const Row& row : all_rows) {
    if (row.cells.size() != 7) {
      findings.push_back("a row without 7 cells: " + (row.cells.empty() ? "" : row.cells[0]));
      // The row stays out of the map, so its entry is reported as having no row as well.
      continue;
    }
    const std::string name = Unquote(row.cells[0]);
    // The first row of a name is kept and compared; a second one is only reported.
    if (!rows.emplace(name, &row).second) findings.push_back(name + ": two rows");
  }
  size_t count = 0;
  const LineEntry* lines = AllLines(&count);
  for (size_t i = 0; i < count; ++i) {
    const LineEntry& line = lines[i];
    const auto found = rows.find(line.name);
    if (found == rows.end()) {
      findings.push_back(std::string(line.name) + ": no row");
      continue;
    }
    const Row& row = *found->second;
    const auto section = sections.find(line.name);
    if (section == sections.end()) {
      findings.push_back(std::string(line.name) + ": not found in the catalogue's source");
    } else if (section->second != row.section) {
      findings.push_back(std::string(line.name) + ": row under \"" + row.section +
                         "\", entry in section \"" + section->second + "\"");
    }
    // In the same order as `columns` and as cells 1 to 4 of a row. An entry without a cause
    // expects an empty cell.
    const std::string expected[] = {
        LogName(line.log),
        CategoryName(line.category),
        GbkToUtf8(line.text),
        line.cause != nullptr ? GbkToUtf8(line.cause) : "",
    };
    const char* const columns[] = {"log", "category", "text", "cause"};
    for (int c = 0; c < 4; ++c) {
      // Log and category are compared as written, in cells 1 and 2; text and cause, in cells 3 and
      // 4, lose their backticks first.
      const std::string cell = c >= 2 ? Unquote(row.cells[3 + c - 2]) : row.cells[1 + c];
      if (cell != expected[c]) {
        findings.push_back(std::string(line.name) + ": " + columns[c] + " is \"" + cell +
                           "\", the catalogue says \"" + expected[c] + "\"");
      }
    }
    // The catalogue holds nothing to compare these two with, so they only have to be filled in.
    if (Trim(row.cells[5]).empty() || Trim(row.cells[6]).empty()) {
      findings.push_back(std::string(line.name) + ": \"when\" or \"what to do\" left empty");
    }
    rows.erase(found);
  }
  for (const auto& extra : rows) findings.push_back(extra.first + ": a row without an entry");
  return findings;
}

// Gives an empty string when nothing differs, so a comparison with "" prints every finding when it
// fails.
std::string Joined(const std::vector<std::string>& findings) {
  std::string out;
  for (const std::string& f : findings) out += f + "\n";
  return out;
}

class LineCatalogueDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = ReadSource("docs/operations.md");
    catalogue_ = ReadSource("log/log_line_catalogue.h");
    ASSERT_FALSE(page_.empty()) << "docs/operations.md not read";
    ASSERT_FALSE(catalogue_.empty()) << "log/log_line_catalogue.h not read";
  }

  // The page with the first `from` after the row of `name` replaced by `to`
  // (the whole row when `from` is empty).
  std::string Planted(const std::string& name, const std::string& from,
                      const std::string& to) const {
    std::string page = page_;
    const size_t row = page.find("| `" + name + "` |");
    // A function that returns a value cannot use ASSERT, so the page goes back unchanged and the
    // case fails for lack of its finding.
    EXPECT_NE(row, std::string::npos) << name;
    if (row == std::string::npos) return page;
    const size_t end = page.find('\n', row);
    // The line break stays, so an empty `to` leaves a blank line, which LineRows passes over.
    if (from.empty()) return page.replace(row, end - row, to);
    const size_t at = page.find(from, row);
    // The search may run on into later rows; a hit there would plant the fault in another entry.
    EXPECT_LT(at, end) << from;
    return page.replace(at, from.size(), to);
  }

  std::string page_;
  std::string catalogue_;
};

TEST_F(LineCatalogueDocsTest, ThePageListsExactlyTheCatalogue) {
  EXPECT_EQ(Joined(Findings(page_, catalogue_)), "");
}

TEST_F(LineCatalogueDocsTest, EveryDriftIsFound) {
  // One entry with a cause and one with a Chinese text, from the catalogue
  // itself, so that the cases follow its changes.
  const LineEntry& error_line = EntryOf(LineId::kRoutingQueryRefused);
  const LineEntry& gbk_line = EntryOf(LineId::kTimedQueryOn);
  const std::string error_name = error_line.name;
  const std::string gbk_name = gbk_line.name;
  const std::string gbk_text = GbkToUtf8(gbk_line.text);
  // The entry chosen for error_line must have a cause, and one longer than 11 bytes for the
  // changed-cause case.
  const std::string cause = GbkToUtf8(error_line.cause);
  const std::string catalogue_without_sections = [&] {
    std::string text = catalogue_;
    // With the marks gone no section ever starts, so every entry is still found but with an empty
    // section name.
    for (size_t at; (at = text.find("// --- ")) != std::string::npos;) text.erase(at, 7);
    return text;
  }();
  static const char* const cases[] = {
      "a missing row",  "a changed log",          "a changed category",
      "a changed text", "a changed cause",        "GBK shown as its bytes",
      "a row too many", "a row in another table", "an entry in no section",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const std::string name = c;
    // Each case starts from fresh copies, so one planted fault does not carry over into the next.
    std::string page = page_;
    std::string catalogue = catalogue_;
    std::string expected;
    if (name == "a missing row") {
      page = Planted(error_name, "", "");
      expected = error_name + ": no row";
    } else if (name == "a changed log") {
      // Needs an entry of the recv log; if it moves to the other log, Planted reports that the
      // text is not in the row.
      page = Planted(error_name, "| recv |", "| push |");
      expected = error_name + ": log is";
    } else if (name == "a changed category") {
      page = Planted(error_name, "| Error |", "| Warning |");
      expected = error_name + ": category is";
    } else if (name == "a changed text") {
      page = Planted(gbk_name, "{seconds}", "{second}");
      expected = gbk_name + ": text is";
    } else if (name == "a changed cause") {
      // The first 12 bytes locate the cause in the row and only the twelfth changes, so the length
      // stays the same and only the content can give it away.
      page = Planted(error_name, cause.substr(0, 12), cause.substr(0, 11) + "X");
      expected = error_name + ": cause is";
    } else if (name == "GBK shown as its bytes") {
      page = Planted(gbk_name, gbk_text, gbk_line.text);
      expected = gbk_name + ": text is";
    } else if (name == "a row too many") {
      page = Planted(error_name, "| `" + error_name + "` |", "| `no.such.line` |");
      expected = "no.such.line: a row without an entry";
    } else if (name == "a row in another table") {
      const size_t row = page.find("| `" + gbk_name + "` |");
      const std::string line = page.substr(row, page.find('\n', row) + 1 - row);
      page.erase(row, line.size());
      // Looked up after the erase, because removing the row shifts everything below it. The two
      // entries must belong to different sections for the move to count as drift.
      const size_t other = page.find("| `" + error_name + "` |");
      page.insert(other, line);
      expected = gbk_name + ": row under";
    } else {
      catalogue = catalogue_without_sections;
      expected = gbk_name + ": row under";
    }
    const std::string found = Joined(Findings(page, catalogue));
    // Looks for the expected finding among all of them, since one fault can cause several: the
    // renamed row also leaves its entry without a row.
    EXPECT_NE(found.find(expected), std::string::npos) << found;
  }
}

}  // namespace
}  // namespace velmora
