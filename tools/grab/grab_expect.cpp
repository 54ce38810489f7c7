/*
 * Reads an expectation file into screen lines and colour rules, and checks a captured snapshot
 * against them. ParseExpectation fills an Expectation; Difference splits the snapshot into
 * rendition lines once, hands them to the text comparison and then to the colour comparison, and
 * joins the two reports. ScreenContains takes the same lines but looks only for a piece of text. A
 * line is held as its tile rows: glyphs come from the first row, while colours are checked on each
 * of them.
 */
#include "tools/grab/grab_expect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "screen/glyph.h"
#include "tools/grab/grab_format.h"
#include "view/text_rendition.h"

namespace quorlen1::grab {
namespace {

// The rendition's lines: each the tile rows it shows (a folded line two), the
// first of them the one whose glyphs it prints.
std::vector<std::vector<int>> RenditionRows(const ScreenSnapshot& snap, bool tiles) {
  std::vector<std::vector<int>> rows;
  for (TextLine& line : TextLines(snap, tiles)) rows.push_back(std::move(line.tileRows));
  return rows;
}

// Words lie row by row, so column 5 of row 2 on an 80-column screen is word 165. Nothing is
// checked here: row and col must be inside the snapshot, and a col past the last would land in the
// next row.
GlyphChoice Cell(const ScreenSnapshot& snap, int row, int col) {
  return SelectGlyph(snap.words[static_cast<std::size_t>(row) * static_cast<std::size_t>(snap.cols) +
                                static_cast<std::size_t>(col)],
                     snap.colors);
}

// Adds one code point a column, blanks included, so an index into the result is a column number;
// TextDifference relies on that.
std::u32string LineGlyphs(const ScreenSnapshot& snap, int row) {
  std::u32string line;
  for (int c = 0; c < snap.cols; ++c) line += Cell(snap, row, c).codePoint;
  return line;
}

void TrimEnd(std::u32string& s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
}

char32_t Shown(char32_t cp) { return quorlen1::Shown(cp, Glyphs::Nearest); }

std::string ShownText(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) out += EncodeUtf8(Shown(cp));
  return out;
}

// The wildcard counts only on the expected side. A special glyph matches both as the font's own
// code point and as its nearest standard character.
bool CellMatches(char32_t expected, char32_t captured, char32_t wildcard) {
  return expected == wildcard || expected == captured || expected == Shown(captured);
}

// "3", "3-5" or "*" (lo 0, hi -1); false when it is none of them.
bool ParseRange(const std::string& t, int* lo, int* hi) {
  if (t == "*") {
    *lo = 0;
    *hi = -1;
    return true;
  }
  const std::size_t dash = t.find('-');
  // Three digits at most, so n stays at 999 or below and cannot overflow; signs, blanks and an
  // empty string are refused.
  auto whole = [](const std::string& s, int* v) {
    if (s.empty() || s.size() > 3) return false;
    int n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *v = n;
    return true;
  };
  if (dash == std::string::npos) {
    if (!whole(t, lo)) return false;
    *hi = *lo;
    return true;
  }
  // Splitting at the first dash makes "-5" fail on its empty left side and "3-4-5" on "4-5". A
  // reversed range such as 5-3 is refused, so later loops can count upwards.
  return whole(t.substr(0, dash), lo) && whole(t.substr(dash + 1), hi) && *lo <= *hi;
}

bool ParseColor(const std::string& t, bool* any, ColorRef* color) {
  if (t == "*") {
    *any = true;
    return true;
  }
  if (t.size() != 7 || t[0] != '#') return false;
  // Six hex digits build one number, red highest: #1234AB gives 0x1234AB, and the byte casts below
  // cut it into 0x12, 0x34 and 0xAB.
  unsigned v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    if (c >= '0' && c <= '9') {
      v = v * 16 + static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      v = v * 16 + static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  *any = false;
  *color = MakeRgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v));
  return true;
}

bool ParseRule(const std::string& line, ColorRule* rule) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  if (t.size() == 5 && t[3] == "on") t.erase(t.begin() + 3);
  return t.size() == 4 && ParseRange(t[0], &rule->rowLo, &rule->rowHi) &&
         ParseRange(t[1], &rule->colLo, &rule->colHi) &&
         ParseColor(t[2], &rule->anyText, &rule->textColor) &&
         ParseColor(t[3], &rule->anyBk, &rule->bkColor);
}

// Joins neighbouring columns into ranges: 2, 3, 4, 7 becomes "2-4, 7". The list must be ascending,
// as TextDifference builds it.
std::string Columns(const std::vector<int>& cols) {
  std::string out;
  for (std::size_t i = 0; i < cols.size();) {
    std::size_t j = i;
    while (j + 1 < cols.size() && cols[j + 1] == cols[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(cols[i]);
    if (j > i) out += "-" + std::to_string(cols[j]);
    i = j + 1;
  }
  return out;
}

std::string ColorsOf(const GlyphChoice& g) {
  return HexColor(g.textColor) + " on " + HexColor(g.bkColor);
}

// The text lines' differences, one block per line.
std::string TextDifference(const ScreenSnapshot& snap, const Expectation& e,
                           const CompareOptions& o, const std::vector<std::vector<int>>& lines) {
  std::string out;
  // The longer side sets the count: screen lines the file does not reach are compared with a blank
  // line, and file lines past the screen are reported unless blank.
  const std::size_t n = std::max(lines.size(), e.lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::u32string want = i < e.lines.size() ? e.lines[i] : U"";
    TrimEnd(want);
    const std::string where =
        "row " + std::to_string(i) +
        (i < e.lines.size() ? " (" + o.fileName + " line " + std::to_string(e.lineNumbers[i]) + ")"
                            : "");
    if (i >= lines.size()) {
      if (want.empty()) continue;
      out += where + ": not on the screen, which has " + std::to_string(lines.size()) +
             " lines\n  expected: " + ShownText(want) + "\n";
      continue;
    }
    const int row = lines[i].front();
    std::u32string got = LineGlyphs(snap, row);
    std::vector<int> bad;
    const std::size_t width = std::max(want.size(), got.size());
    for (std::size_t c = 0; c < width; ++c) {
      const char32_t w = c < want.size() ? want[c] : U' ';
      // Past the right edge there is no cell to compare, so the column is wrong even where the
      // file has a wildcard.
      if (c >= got.size()) {
        bad.push_back(static_cast<int>(c));
        continue;
      }
      if (!CellMatches(w, got[c], o.wildcard)) bad.push_back(static_cast<int>(c));
    }
    if (bad.empty()) continue;
    // Trimmed only for printing: until here got.size() had to stay the screen's width.
    TrimEnd(got);
    // Columns were added in rising order, so the last one sets the length: columns 2 and 4 need
    // five characters.
    std::string marks(static_cast<std::size_t>(bad.back()) + 1, ' ');
    for (int c : bad) marks[static_cast<std::size_t>(c)] = '^';
    out += where + ", column" + (bad.size() > 1 ? "s " : " ") + Columns(bad) + ":\n";
    out += "  expected: " + ShownText(want) + "\n";
    out += "  captured: " + ShownText(got) + "\n";
    out += "            " + marks + "\n";
    if (o.showColors) {
      for (int c : bad) {
        // An expected line can be wider than the screen; those columns have no cell and would
        // index past the row.
        if (c >= snap.cols) continue;
        const GlyphChoice g = Cell(snap, row, c);
        out += "    column " + std::to_string(c) + ": '" + EncodeUtf8(Shown(g.codePoint)) + "' " +
               ColorsOf(g) + "\n";
      }
    }
  }
  return out;
}

std::string ColorDifference(const ScreenSnapshot& snap, const Expectation& e,
                            const CompareOptions& o, const std::vector<std::vector<int>>& lines) {
  std::string out;
  const int lineCount = static_cast<int>(lines.size());
  // Each cell's colours once, not once a rule: a file may hold thousands.
  std::vector<GlyphChoice> cells;
  if (!e.colors.empty()) {
    cells.reserve(snap.words.size());
    for (int r = 0; r < snap.rows; ++r) {
      for (int c = 0; c < snap.cols; ++c) cells.push_back(Cell(snap, r, c));
    }
  }
  for (const ColorRule& rule : e.colors) {
    const std::string head = o.fileName + " line " + std::to_string(rule.fileLine) + " (" +
                             rule.text + ")";
    // A high end of -1 comes from "*" and becomes the last line or column: 25 lines give 0 to 24.
    const int rowHi = rule.rowHi < 0 ? lineCount - 1 : rule.rowHi;
    const int colHi = rule.colHi < 0 ? snap.cols - 1 : rule.colHi;
    if (rowHi >= lineCount || colHi >= snap.cols) {
      out += head + ": outside the screen of " + std::to_string(lineCount) + " lines and " +
             std::to_string(snap.cols) + " columns\n";
      continue;
    }
    if (rule.anyText && rule.anyBk) continue;  // any colours: only the region is checked
    int wrong = 0;
    std::string first;
    for (int line = rule.rowLo; line <= rowHi; ++line) {
      // A folded line has two tile rows and both are checked, so one character of the wrong colour
      // can count as two cells.
      for (int row : lines[static_cast<std::size_t>(line)]) {
        for (int c = rule.colLo; c <= colHi; ++c) {
          const GlyphChoice& g = cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(snap.cols) +
                                       static_cast<std::size_t>(c)];
          if ((rule.anyText || g.textColor == rule.textColor) &&
              (rule.anyBk || g.bkColor == rule.bkColor)) {
            continue;
          }
          if (wrong++ == 0) {
            first = "row " + std::to_string(line) + ", column " + std::to_string(c) + " is " +
                    ColorsOf(g);
          }
        }
      }
    }
    if (wrong > 0) {
      out += head + ": " + std::to_string(wrong) + (wrong == 1 ? " cell differs" : " cells differ") +
             ", first " + first + "\n";
    }
  }
  return out;
}

}  // namespace

bool ParseExpectation(const std::string& utf8, Expectation* out, std::string* why) {
  *out = Expectation{};
  bool inColors = false;
  int number = 0;
  std::size_t start = 0;
  // A final newline adds no empty line: a file of two lines gives two entries whether or not the
  // second is ended.
  while (start < utf8.size()) {
    std::size_t end = utf8.find('\n', start);
    if (end == std::string::npos) end = utf8.size();
    std::string line = utf8.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    // The marker has to be the whole line. Before it a line starting with '#' is screen text;
    // after it, a comment.
    if (!inColors && line == kColorMarker) {
      inColors = true;
      continue;
    }
    if (!inColors) {
      out->lines.push_back(DecodeUtf8(line));
      out->lineNumbers.push_back(number);
      continue;
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ColorRule rule;
    rule.fileLine = number;
    rule.text = line.substr(first);
    // On failure *out keeps the lines and rules read so far; only the return value tells that it
    // is incomplete.
    if (!ParseRule(line, &rule)) {
      *why = "line " + std::to_string(number) +
             ": a colour rule is ROWS COLS TEXT [on] BACKGROUND (N, N-M or * ; #RRGGBB or *), not '" +
             rule.text + "'";
      return false;
    }
    out->colors.push_back(rule);
  }
  return true;
}

std::string Difference(const ScreenSnapshot& snap, const Expectation& expected,
                       const CompareOptions& options) {
  const std::vector<std::vector<int>> lines = RenditionRows(snap, options.tiles);
  return TextDifference(snap, expected, options, lines) +
         ColorDifference(snap, expected, options, lines);
}

bool ScreenContains(const ScreenSnapshot& snap, bool tiles, const std::string& utf8) {
  const std::u32string wanted = DecodeUtf8(utf8);
  if (wanted.empty()) return true;
  for (const std::vector<int>& rows : RenditionRows(snap, tiles)) {
    const std::u32string font = LineGlyphs(snap, rows.front());
    std::u32string shown;
    for (char32_t cp : font) shown += Shown(cp);
    // The text must be in one spelling throughout, font or nearest, and within a single line;
    // wildcards have no meaning here.
    if (font.find(wanted) != std::u32string::npos || shown.find(wanted) != std::u32string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace quorlen1::grab
