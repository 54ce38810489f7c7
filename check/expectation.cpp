/*
 * Reads an expectation file (screen lines, masks, colour rules, settings), compares a screen
 * snapshot with it, words the differences and rewrites the file from a newer screen.
 * ParseExpectation fills an Expectation, which also keeps the byte offsets of the screen section.
 * Compare turns it and a snapshot into a Comparison, and DifferenceText prints that.
 * UpdatedExpectation replaces only the bytes between those offsets, so the bytes and the
 * Expectation it gets must come from the same parse. UpdateExpectation then parses and compares
 * the new bytes before it reports success. Checking and updating share ReadsTiles, CellMatches and
 * MaskGrid, so both judge a cell alike.
 */
#include "check/expectation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <utility>

#include "check/cells_table.h"
#include "screen/glyph.h"
#include "view/text_rendition.h"

namespace quorlen1 {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// The words lie row by row, so on an 80-column screen row 2, column 5 is word 165. The caller
// keeps row and col inside the snapshot.
GlyphChoice Cell(const ScreenSnapshot& snap, int row, int col) {
  return SelectGlyph(snap.words[static_cast<std::size_t>(row) * static_cast<std::size_t>(snap.cols) +
                                static_cast<std::size_t>(col)],
                     snap.colors);
}

// The result holds the device's own code points, not yet mapped by Shown, and is snap.cols long
// with its end blanks, so an index into it is a screen column.
std::u32string LineGlyphs(const ScreenSnapshot& snap, int row) {
  std::u32string line;
  for (int c = 0; c < snap.cols; ++c) line += Cell(snap, row, c).codePoint;
  return line;
}

// Takes off U+0020 and nothing else. A line written without its end blanks thus equals the same
// line padded to the screen's width.
void TrimEnd(std::u32string& s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
}

// Fixes the mapping to Glyphs::Nearest, so that matching, printing and updating all speak of the
// same standard character for a glyph.
char32_t Shown(char32_t cp) { return quorlen1::Shown(cp, Glyphs::Nearest); }

// A character as a difference prints it: a control character as its picture
// (U+2400..), one column like every other, so the marks below stay in place.
char32_t Printed(char32_t cp) {
  // The pictures follow the order of the control characters: 0x1B becomes U+241B.
  if (cp < 0x20) return 0x2400 + cp;
  // 0x7F lies outside the run of the first 32 codes, so its picture has to be named apart.
  if (cp == 0x7F) return 0x2421;
  return Shown(cp);
}

// Gives one printed character for each code point of s, which the caret line in DifferenceText
// relies on.
std::string ShownText(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) out += EncodeUtf8(Printed(cp));
  return out;
}

// How many glyphs the device draws look like each standard character shown for
// them: the glyph map's entries, less the even codes of the pairs (never drawn:
// the pair's odd glyph is).
const std::set<char32_t>& SeveralLookAlike() {
  // Built on the first call and kept for the rest of the run; CellMatches may ask for it once per
  // cell.
  static const std::set<char32_t> several = [] {
    // A set, so a code point that the map holds at several codes is one glyph here and does not
    // count as its own double.
    std::set<char16_t> drawn(GlyphMap.begin(), GlyphMap.end());
    for (int code : {0x00, 0x08, 0x0A, 0x0C}) drawn.erase(GlyphMap[static_cast<std::size_t>(code)]);
    std::set<char32_t> seen, twice;
    for (char16_t cp : drawn) {
      const char32_t shown = Shown(cp);
      // insert gives false when another glyph already led to this character. From the second glyph
      // on, the character is ambiguous.
      if (!seen.insert(shown).second) twice.insert(shown);
    }
    return twice;
  }();
  return several;
}

// A cell matches by the wildcard, by its exact code point, or by the standard character it is
// shown as. The last way is closed when several glyphs share that character: the file must then
// hold the exact code point, or one glyph would pass for another.
bool CellMatches(char32_t expected, char32_t captured, char32_t wildcard) {
  return expected == wildcard || expected == captured ||
         (expected == Shown(captured) && !LooksLikeSeveral(expected));
}

// "3", "3-5" or "*" (lo 0, hi -1); false when it is none of them.
bool ParseRange(const std::string& t, int* lo, int* hi) {
  // The last row or column is not known while parsing, so hi stays -1 until MaskGrid or Compare
  // puts the screen's size in its place.
  if (t == "*") {
    *lo = 0;
    *hi = -1;
    return true;
  }
  const std::size_t dash = t.find('-');
  auto whole = [](const std::string& s, int* v) {
    // Three digits at most keep the number within 999, far from overflow. An empty part, as in
    // "3-" or "-5", is refused here too.
    if (s.empty() || s.size() > 3) return false;
    int n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *v = n;
    return true;
  };
  // A single number is a range of one: "7" gives lo 7 and hi 7.
  if (dash == std::string::npos) {
    if (!whole(t, lo)) return false;
    *hi = *lo;
    return true;
  }
  // The split is at the first dash, so "3-5-7" leaves "5-7" as its upper part and fails on the
  // second dash. "5-3" fails the last test, which lets later code count on lo <= hi. The outputs
  // may be partly written when the result is false.
  return whole(t.substr(0, dash), lo) && whole(t.substr(dash + 1), hi) && *lo <= *hi;
}

// For "*" the colour itself is left untouched, so readers must look at any before they use color.
bool ParseColor(const std::string& t, bool* any, ColorRef* color) {
  if (t == "*") {
    *any = true;
    return true;
  }
  // The length is settled first, which keeps the indexes 1 to 6 of the loop inside the string.
  if (t.size() != 7 || t[0] != '#') return false;
  unsigned v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    // toupper is undefined for negative values, and a byte above 0x7F may be negative as a plain
    // char; hence the cast.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    if (c >= '0' && c <= '9') {
      // Each digit moves the earlier ones up by four bits, so "#1A2B3C" ends as 0x1A2B3C, whose
      // bytes from the top are red 0x1A, green 0x2B and blue 0x3C.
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

// Runs of whitespace count as one separator, and a blank line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  return t;
}

// A rule's line without its comment: from a '#' that stands alone as a word,
// or starts a word after the rule's own.
std::string WithoutComment(const std::string& line) {
  // Each '#' is tried in turn, because a colour begins with one as well and the first found need
  // not start the comment.
  for (std::size_t i = line.find('#'); i != std::string::npos; i = line.find('#', i + 1)) {
    const bool startsWord = i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t';
    const bool alone = i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t';
    // A word "#..." after the rule's four is a comment (a colour is one of them).
    std::vector<std::string> before = Words(line.substr(0, i));
    // With "on" left out of the count, both forms of a rule reach four words at the same place. In
    // "0 * #FF0000 on #000000 #note" the background has three words before it and is kept, while
    // "#note" has four and is cut.
    before.erase(std::remove(before.begin(), before.end(), "on"), before.end());
    if (startsWord && (alone || before.size() >= 4)) {
      std::string kept = line.substr(0, i);
      while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.pop_back();
      return kept;
    }
  }
  return line;
}

// Both forms are spliced into error messages, so they have to say what ParseRange and ParseColor
// accept.
const char kRangeForm[] = "N, N-M (N up to M) or *";
const char kColorForm[] = "#RRGGBB or *";

// Empty when the rule is read; else what is wrong with it.
std::string ParseRule(const std::string& text, ColorRule* rule) {
  std::vector<std::string> t = Words(text);
  // With five words the fourth can only be "on". Once it is taken out, the two forms of a rule
  // have their parts at the same indexes 0 to 3.
  if (t.size() == 5 && t[3] != "on") return "the word between the colours is 'on' or nothing, not '" + t[3] + "'";
  if (t.size() == 5) t.erase(t.begin() + 3);
  if (t.size() != 4) {
    return "a colour rule is ROWS COLS TEXT [on] BACKGROUND, four words (five with 'on'); '" + text +
           "' has " + std::to_string(Words(text).size());
  }
  // The words are read in order and the first bad one ends the work, so after an error the rule is
  // half filled and must not be used.
  if (!ParseRange(t[0], &rule->rowLo, &rule->rowHi)) return "ROWS '" + t[0] + "' is not " + kRangeForm;
  if (!ParseRange(t[1], &rule->colLo, &rule->colHi)) return "COLS '" + t[1] + "' is not " + kRangeForm;
  if (!ParseColor(t[2], &rule->anyText, &rule->textColor)) {
    return "the text colour '" + t[2] + "' is not " + kColorForm;
  }
  if (!ParseColor(t[3], &rule->anyBk, &rule->bkColor)) {
    return "the background '" + t[3] + "' is not " + kColorForm;
  }
  return "";
}


std::string ColorsOf(ColorRef text, ColorRef bk) { return HexColor(text) + " on " + HexColor(bk); }


// The lines of the rendition the file is read against: each the tile rows it shows.
std::vector<std::vector<int>> RenditionRows(const ScreenSnapshot& snap, bool tiles) {
  std::vector<std::vector<int>> rows;
  // Takes the row lists out of the temporary text lines without copying them; the cells of those
  // lines are dropped.
  for (TextLine& line : TextLines(snap, tiles)) rows.push_back(std::move(line.tileRows));
  return rows;
}

// Whether the file is read as tile rows: as it says; else as asked; else, with
// one line per tile row where --text would have fewer, as --tiles printed it.
bool ReadsTiles(const ScreenSnapshot& snap, const Expectation& e, const CompareOptions& o,
                bool* guessed) {
  *guessed = false;
  // The file's own rows setting outranks the option, so a file means the same whichever way the
  // screen was asked for.
  if (e.rows != RowsKind::Unset) return e.rows == RowsKind::Tiles;
  if (o.tiles) return true;
  // --tiles prints each folded character line twice: a file with more lines
  // than --text prints, whose lines repeat as the folded tile rows do.
  if (!e.checksText) return false;
  // Blank lines at the end do not count, or a text file padded with them could pass for one with a
  // line per tile row.
  std::size_t significant = e.lines.size();
  while (significant > 0 && e.lines[significant - 1].find_first_not_of(U' ') == std::u32string::npos) --significant;
  const std::vector<TextLine> folded = TextLines(snap, false);
  // A screen of 25 tile rows that folds into 20 text lines leaves 21 to 25 lines as the only
  // counts worth a closer look.
  if (significant <= folded.size() || significant > static_cast<std::size_t>(snap.rows)) return false;
  bool repeats = false;
  for (const TextLine& line : folded) {
    // A line made of one tile row is printed once in both renditions, so it says nothing about
    // which one this is.
    if (line.tileRows.size() != 2) continue;
    const auto upper = static_cast<std::size_t>(line.tileRows[0]), lower = static_cast<std::size_t>(line.tileRows[1]);
    // Pairs beyond the file's last line cannot be tested; the answer then rests on the pairs
    // already seen.
    if (lower >= e.lines.size()) break;
    std::u32string a = e.lines[upper], b = e.lines[lower];
    TrimEnd(a);
    TrimEnd(b);
    // One unequal pair is enough to refuse the guess, so an edited tile file may need the rows
    // setting to be read as one.
    if (a != b) return false;
    repeats = true;
  }
  *guessed = repeats;
  // When no pair could be compared, this is false and the file is read as text lines.
  return repeats;
}

// Which cells of the screen the masks cover, made once from all of them: a
// file may hold as many masks as the screen has cells, each over all of it.
// Every mask adds one to the corners of its region in a table of differences,
// whose running sums then count the masks over each cell.
class MaskGrid {
 public:
  // Work grows with the number of masks plus the number of cells, not with their product.
  MaskGrid(const ScreenSnapshot& snap, const std::vector<MaskRule>& masks)
      : rows_(std::max(0, snap.rows)), cols_(std::max(0, snap.cols)) {
    // masked_ stays empty here, and the call operator takes that as nothing being masked.
    if (masks.empty() || rows_ == 0 || cols_ == 0) return;
    // The table has one column and one row more than the screen, as a region that reaches the edge
    // puts its closing corners just past it.
    const std::size_t w = static_cast<std::size_t>(cols_) + 1;
    std::vector<int> sums(w * (static_cast<std::size_t>(rows_) + 1), 0);
    const auto at = [&](int r, int c) -> int& { return sums[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)]; };
    for (const MaskRule& m : masks) {
      // A mask that begins beyond the screen covers none of it. It has to be passed over here,
      // since its corner would index outside the table.
      if (m.rowLo >= rows_ || m.colLo >= cols_) continue;
      // r1 and c1 are the first row and column after the region. A region running over the edge is
      // clipped: rows 2-99 on a screen of 25 give r1 = 25. Colour rules differ here, as Compare
      // reports them as outside.
      const int r1 = (m.rowHi < 0 ? rows_ - 1 : std::min(m.rowHi, rows_ - 1)) + 1;
      const int c1 = (m.colHi < 0 ? cols_ - 1 : std::min(m.colHi, cols_ - 1)) + 1;
      // A mask of rows 1-2 and columns 3-4 adds one at (1,3) and (3,5) and takes one at (1,5) and
      // (3,3), so the sums are one inside the region and zero elsewhere.
      ++at(m.rowLo, m.colLo);
      --at(m.rowLo, c1);
      --at(r1, m.colLo);
      ++at(r1, c1);
    }
    masked_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), false);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) {
        // The sums are made in place, which works only in this order: the cells above and to the
        // left are already totals. The cell diagonally above is part of both and is taken off
        // once.
        if (r > 0) at(r, c) += at(r - 1, c);
        if (c > 0) at(r, c) += at(r, c - 1);
        if (r > 0 && c > 0) at(r, c) -= at(r - 1, c - 1);
        masked_[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c)] = at(r, c) > 0;
      }
    }
  }
  // Whether a mask covers column col of any of the tile rows.
  bool operator()(const std::vector<int>& rows, int col) const {
    // Columns past the screen are never masked, so text written beyond the right edge cannot hide
    // under a mask.
    if (masked_.empty() || col < 0 || col >= cols_) return false;
    // A text line can stand for two tile rows; a mask over either half covers the whole character.
    for (int r : rows) {
      if (r >= 0 && r < rows_ &&
          masked_[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col)]) {
        return true;
      }
    }
    return false;
  }

 private:
  int rows_, cols_;
  // One flag per cell, row by row; empty when there were no masks or no cells.
  std::vector<bool> masked_;
};

// Names that CodePointName puts after a code point in messages. A character without an entry is
// described by its number alone.
const struct {
  char16_t cp;
  const char* name;
} kNames[] = {
    {0x0020, "SPACE"},
    {0x25C6, "BLACK DIAMOND"}, {0x25A0, "BLACK SQUARE"}, {0x25CF, "BLACK CIRCLE"},
    {0x25B2, "BLACK UP-POINTING TRIANGLE"}, {0x2581, "LOWER ONE EIGHTH BLOCK"},
    {0x2582, "LOWER ONE QUARTER BLOCK"}, {0x2583, "LOWER THREE EIGHTHS BLOCK"},
    {0x2584, "LOWER HALF BLOCK"}, {0x2585, "LOWER FIVE EIGHTHS BLOCK"},
    {0x2586, "LOWER THREE QUARTERS BLOCK"}, {0x2587, "LOWER SEVEN EIGHTHS BLOCK"},
    {0x2588, "FULL BLOCK"}, {0x258C, "LEFT HALF BLOCK"}, {0x2590, "RIGHT HALF BLOCK"},
    {0x2302, "HOUSE"}, {0x2598, "QUADRANT UPPER LEFT"}, {0x259D, "QUADRANT UPPER RIGHT"},
    {0x2580, "UPPER HALF BLOCK"}, {0x2596, "QUADRANT LOWER LEFT"},
    {0x259E, "QUADRANT UPPER RIGHT AND LOWER LEFT"},
    {0x259B, "QUADRANT UPPER LEFT AND UPPER RIGHT AND LOWER LEFT"},
    {0x2597, "QUADRANT LOWER RIGHT"}, {0x259A, "QUADRANT UPPER LEFT AND LOWER RIGHT"},
    {0x259C, "QUADRANT UPPER LEFT AND UPPER RIGHT AND LOWER RIGHT"},
    {0x2599, "QUADRANT UPPER LEFT AND LOWER LEFT AND LOWER RIGHT"},
    {0x259F, "QUADRANT UPPER RIGHT AND LOWER LEFT AND LOWER RIGHT"},
    {0x2195, "UP DOWN ARROW"}, {0x2194, "LEFT RIGHT ARROW"}, {0x2196, "NORTH WEST ARROW"},
    {0x2197, "NORTH EAST ARROW"}, {0x2198, "SOUTH EAST ARROW"}, {0x2199, "SOUTH WEST ARROW"},
    {0x21D0, "LEFTWARDS DOUBLE ARROW"}, {0x21D2, "RIGHTWARDS DOUBLE ARROW"},
    {0x21D1, "UPWARDS DOUBLE ARROW"}, {0x21D3, "DOWNWARDS DOUBLE ARROW"},
    {0x21BA, "ANTICLOCKWISE OPEN CIRCLE ARROW"}, {0x21BB, "CLOCKWISE OPEN CIRCLE ARROW"},
    {0x266A, "EIGHTH NOTE"}, {0x266B, "BEAMED EIGHTH NOTES"}, {0x263A, "WHITE SMILING FACE"},
    {0x263B, "BLACK SMILING FACE"}, {0x2660, "BLACK SPADE SUIT"}, {0x2663, "BLACK CLUB SUIT"},
    {0x2665, "BLACK HEART SUIT"}, {0x2666, "BLACK DIAMOND SUIT"}, {0x2713, "CHECK MARK"},
};

// Null means that the table has no name for the character; callers test for it before they build
// text from the result.
const char* StandardName(char32_t cp) {
  for (const auto& n : kNames) {
    if (n.cp == cp) return n.name;
  }
  return nullptr;
}

// The setting lines of § expect.
std::string ParseSetting(const std::string& line, Expectation* out) {
  // The split is at the first colon, so a colon can itself be the wildcard: "wildcard: :" leaves
  // ":" as the value.
  const std::size_t colon = line.find(':');
  std::string key = colon == std::string::npos ? line : line.substr(0, colon);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
  // Just one blank belongs to the separator. With two blanks after "wildcard:" the value is a
  // blank, which gets its own message below rather than counting as empty.
  if (!value.empty() && value.front() == ' ') value.erase(0, 1);
  const char kSettings[] = " (the settings: rows: text|tiles, wildcard: CHAR)";
  if (colon == std::string::npos) return "'" + line + "' is no setting" + kSettings;
  if (key == "rows") {
    std::string v = value;
    while (!v.empty() && v.back() == ' ') v.pop_back();
    if (v == "text") {
      out->rows = RowsKind::Text;
    } else if (v == "tiles") {
      out->rows = RowsKind::Tiles;
    } else {
      return "rows: takes text (the lines as --text folds them) or tiles (one a tile row), not '" + v + "'";
    }
    return "";
  }
  if (key == "wildcard") {
    const std::u32string cp = DecodeUtf8(value);
    if (cp.empty()) return "wildcard: needs a character";
    if (cp[0] == U' ' || cp[0] == U'\t') {
      return "a blank cannot be the wildcard: every blank of the screen lines would match any cell";
    }
    // Blanks after the character are tolerated; a second character of any other kind is an error.
    std::u32string rest = cp.substr(1);
    TrimEnd(rest);
    // Control characters are refused, and so is U+FFFD, the replacement character that stands for
    // bytes which are not valid UTF-8.
    if (!rest.empty() || cp[0] < 0x20 || cp[0] == 0x7F || cp[0] == U'\uFFFD') {
      return "wildcard: takes one printable character, not '" + value + "'";
    }
    out->wildcard = cp[0];
    return "";
  }
  return "unknown setting '" + key + "'" + kSettings;
}

}  // namespace

std::string PrintedText(const std::u32string& codePoints) { return ShownText(codePoints); }

// Maps each tile row to its text line: when rows 0 and 1 fold together and row 2 stands alone, the
// result is 0, 0, 1. Compare uses it for line numbers even when it reads tile rows.
std::vector<int> TextLineOfRows(const ScreenSnapshot& snap) {
  std::vector<int> of(static_cast<std::size_t>(std::max(0, snap.rows)), 0);
  int line = 0;
  for (const TextLine& l : TextLines(snap, false)) {
    for (int r : l.tileRows) of[static_cast<std::size_t>(r)] = line;
    ++line;
  }
  return of;
}

// Expects ascending numbers and joins neighbours: 1, 2, 3, 7 becomes "1-3, 7".
std::string Columns(const std::vector<int>& cols) {
  std::string out;
  // The loop has no step of its own, because i jumps past each run at the end of the body.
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

bool LooksLikeSeveral(char32_t shown) { return SeveralLookAlike().count(shown) > 0; }

// Chooses the form an update writes for a glyph. The readable standard character is taken only
// when CellMatches would accept it for this glyph alone; otherwise the exact code point is
// written, so that the new file matches the screen it came from.
char32_t WrittenGlyph(char32_t codePoint) {
  const char32_t shown = Shown(codePoint);
  return shown != codePoint && shown != U'\uFFFD' && !LooksLikeSeveral(shown) ? shown : codePoint;
}

std::string CodePointName(char32_t cp) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
  std::string out = hex;
  // In this range the low byte is the device's glyph code: U+F041 is described as device glyph 41,
  // with the name of its standard likeness when the table has one.
  if (cp >= 0xF000 && cp <= 0xF0FF) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(cp - 0xF000));
    const char* like = StandardName(Shown(cp));
    return out + " (device glyph " + code + (like ? std::string(", like ") + like : std::string()) + ")";
  }
  // Control characters are dealt with before the name lookup and are described in words, never
  // printed raw.
  if (cp < 0x20 || cp == 0x7F) return out + " (a control character)";
  if (const char* name = StandardName(cp)) out += std::string(" ") + name;
  return out;
}

// On failure why holds the line number and the reason, while out keeps whatever was read up to
// there and should not be used.
bool ParseExpectation(const std::string& input, Expectation* out, std::string* why) {
  *out = Expectation{};
  std::size_t start = 0;
  // The mark is skipped by moving start, not by cutting the input. Offsets kept in out therefore
  // count from the first byte of the file, and an update leaves the mark in place.
  if (input.compare(0, 3, kBom) == 0) {
    out->bom = true;
    out->notes.push_back("it starts with a UTF-8 byte-order mark, which is ignored");
    start = 3;
  }
  const std::string& utf8 = input;
  // Start lasts until the first line is seen. After is entered by a mask outside the colour block,
  // and there only blank lines, comments and further sections may follow.
  enum class In { Start, Settings, Screen, Colors, After } in = In::Start;
  bool sawScreen = false;
  int number = 0;
  // Zero means that no colour block was seen, as line numbers begin at 1.
  int colorsAt = 0;
  // Returns false so that an error can be reported and the parse left in one statement. number is
  // captured by reference and is the current line at the time of the call.
  auto fail = [&](const std::string& what) {
    *why = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  out->checksText = false;
  // A final line break does not open another line: "a\n" is one line, since start then equals the
  // size.
  while (start < utf8.size()) {
    std::size_t end = utf8.find('\n', start);
    const std::size_t lineStart = start;
    // A last line without a line break ends at the end of the input. start then becomes one more
    // than the size, which is why the screen offsets are clamped further down.
    if (end == std::string::npos) end = utf8.size();
    ++number;
    // Tested before the line is copied or decoded, so an enormous line costs no more than the
    // search for its end.
    if (end - start > kMaxLineBytes) {
      return fail(std::to_string(end - start) + " bytes long, longer than any line of an expectation file can be (" +
                  std::to_string(kMaxLineBytes) + " at most: a screen line of " + std::to_string(kMaxScreenColumns) +
                  " characters of up to 4 bytes)");
    }
    std::string line = utf8.substr(start, end - start);
    start = end + 1;
    // The carriage return is taken off every line, but only the first line decides which line
    // ending an update writes.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();  // written on Windows
      if (number == 1) out->crlf = true;
    }
    // sizeof counts the terminating null, hence the -1. The mark is compared as bytes, before any
    // decoding.
    const bool section = line.compare(0, sizeof kSectionMark - 1, kSectionMark) == 0;
    if (in == In::Start && !section) {
      in = In::Screen;  // the screen from the first line
      sawScreen = out->checksText = true;
      out->screenBegin = lineStart;
    }
    if (section) {
      // The screen stops where the section line starts, so that line and all that follows stay
      // outside the part an update replaces.
      if (in == In::Screen) out->screenEnd = lineStart;
      std::string rest = line.substr(sizeof kSectionMark - 1);
      const std::vector<std::string> w = Words(rest);
      const std::string name = w.empty() ? "" : w[0];
      const std::string known = " (the sections: \u00a7 expect, \u00a7 screen, \u00a7 mask ROWS COLS, \u00a7 colours)";
      // A blank and a name must follow the mark directly, as a bare mark or one glued to a word is
      // not a section.
      if (rest.empty() || rest[0] != ' ' || name.empty()) {
        return fail("'" + line + "' is no section: a section line is '\u00a7 NAME'" + known +
                    "; no screen line starts with \u00a7");
      }
      if (name == "expect") {
        if (number != 1) return fail("\u00a7 expect comes first in the file, before the screen");
        if (w.size() > 1) return fail("\u00a7 expect takes nothing after it; its settings follow, one a line");
        in = In::Settings;
      } else if (name == "screen") {
        // Also true when the file began with plain screen lines, so a later screen section is
        // refused in that case too.
        if (sawScreen) return fail("a second screen section; the screen is written once");
        if (w.size() > 1) return fail("\u00a7 screen takes nothing after it; the screen's lines follow");
        in = In::Screen;
        sawScreen = out->checksText = true;
        // The section line itself stays outside the replaced part. Begin and end are equal until a
        // screen line follows, which makes an empty section a valid blank screen.
        out->screenBegin = start > utf8.size() ? utf8.size() : start;
        out->screenEnd = out->screenBegin;
      } else if (name == "mask") {
        MaskRule mask;
        mask.fileLine = number;
        mask.text = line;
        while (!mask.text.empty() && mask.text.back() == ' ') mask.text.pop_back();
        // The word "mask" is the first of the three. A comment here needs a '#' standing alone: "1
        // 2 # clock" leaves the two ranges, while "#clock" would remain as one word too many.
        const std::vector<std::string> m = Words(WithoutComment(rest));
        if (m.size() != 3 || !ParseRange(m[1], &mask.rowLo, &mask.rowHi) ||
            !ParseRange(m[2], &mask.colLo, &mask.colHi)) {
          return fail("\u00a7 mask takes ROWS COLS (tile rows and columns, each " + std::string(kRangeForm) +
                      "), not '" + line + "'");
        }
        // Masks and colour rules share one limit, and the same test guards the rules below.
        // Equality is enough because the lists grow by one entry at a time.
        if (out->masks.size() + out->colors.size() == kMaxExpectedRules) {
          return fail("more masks and colour rules than a screen has cells (" +
                      std::to_string(kMaxExpectedRules) + " at most)");
        }
        out->masks.push_back(mask);
        // A mask within the colour block does not end it, so colour rules may go on after the
        // mask.
        if (in != In::Colors) in = In::After;
      } else if (name == "colours" || name == "colors") {
        if (colorsAt != 0) {
          return fail("a second colour block; the first starts at line " + std::to_string(colorsAt));
        }
        if (w.size() > 1) return fail("\u00a7 " + name + " takes nothing after it; its rules follow, one a line");
        colorsAt = number;
        in = In::Colors;
      } else {
        return fail("unknown section '\u00a7 " + name + "'" + known);
      }
      continue;
    }
    switch (in) {
      case In::Start:
      case In::Screen: {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) {
          // The column counts characters from 0, not bytes, so the text before the tab is decoded
          // first.
          return fail("a tab, at column " + std::to_string(DecodeUtf8(line.substr(0, tab)).size()) +
                      ": a screen holds no tabs; write the blanks it stands for (or the wildcard)");
        }
        if (out->lines.size() == kMaxExpectedLines) {
          return fail("more screen lines than any screen has (" + std::to_string(kMaxExpectedLines) +
                      " tile rows at most)");
        }
        // The line is stored with its end blanks so that an update can keep them; only the width
        // test looks at the trimmed copy.
        std::u32string text = DecodeUtf8(line);
        std::u32string shown = text;
        TrimEnd(shown);
        if (shown.size() > kMaxScreenColumns) {
          return fail(std::to_string(shown.size()) + " characters, more than any screen line has (" +
                      std::to_string(kMaxScreenColumns) + " at most)");
        }
        out->lines.push_back(std::move(text));
        // lines and lineNumbers grow together, and an index into one is used for the other by
        // Compare and DifferenceText.
        out->lineNumbers.push_back(number);
        // Moves on with each screen line, so a file that ends with its screen has the end in the
        // right place without further work.
        out->screenEnd = start > utf8.size() ? utf8.size() : start;
        break;
      }
      case In::Settings:
      case In::Colors:
      case In::After: {
        const std::size_t first = line.find_first_not_of(" \t");
        // A '#' as the first character that is not blank makes the whole line a comment, in
        // settings as well as among the rules.
        if (first == std::string::npos || line[first] == '#') break;
        if (in == In::After) {
          return fail("'" + line.substr(first) + "' after the screen belongs to no section (a colour rule goes after \u00a7 colours)");
        }
        if (in == In::Settings) {
          const std::string problem = ParseSetting(line.substr(first), out);
          if (!problem.empty()) return fail(problem);
          break;
        }
        ColorRule rule;
        rule.fileLine = number;
        // The comment is cut before the text is stored, because this text is quoted in messages
        // and in the differences.
        rule.text = WithoutComment(line.substr(first));
        const std::string problem = ParseRule(rule.text, &rule);
        if (!problem.empty()) return fail("colour rule '" + rule.text + "': " + problem);
        if (out->masks.size() + out->colors.size() == kMaxExpectedRules) {
          return fail("more masks and colour rules than a screen has cells (" +
                      std::to_string(kMaxExpectedRules) + " at most)");
        }
        out->colors.push_back(rule);
        break;
      }
    }
  }
  if (!sawScreen) {
    // An empty file is a blank screen; one of sections only checks no text.
    out->checksText = number == 0;
    // With nothing to replace, both offsets stand at the end of the input: an update of an empty
    // file puts the screen there, after a byte-order mark if there is one.
    out->screenBegin = out->screenEnd = utf8.size();
  }
  return true;
}

// Goes through the screen lines first and the colour rules second. The result says which rendition
// and wildcard were used, so that DifferenceText can print to match.
Comparison Compare(const ScreenSnapshot& snap, const Expectation& e, const CompareOptions& o) {
  Comparison result;
  const auto stopped = [&] {
    // Once cut is set it stays set and the callback is not asked again. A missing callback means
    // that the work is never stopped.
    if (!result.cut && o.stop && o.stop()) result.cut = true;
    return result.cut;
  };
  result.tiles = ReadsTiles(snap, e, o, &result.tilesGuessed);
  // A wildcard set in the file comes before the one from the options; 0 means that the file sets
  // none.
  result.wildcard = e.wildcard != 0 ? e.wildcard : o.wildcard;
  const std::vector<std::vector<int>> lines = RenditionRows(snap, result.tiles);
  const std::vector<int> lineOf = TextLineOfRows(snap);
  const MaskGrid masked(snap, e.masks);
  int listedLines = 0;
  // A line's differing cells go into the list while it has room for the line;
  // past it they are only counted.
  std::vector<CellDifference> lineCells;
  const auto lineDone = [&] {
    if (lineCells.empty()) return;
    // The limit is on lines, not cells, so a listed line has all its differing cells and its
    // carets are complete.
    if (listedLines < kListedLines) {
      result.cells.insert(result.cells.end(), lineCells.begin(), lineCells.end());
      ++listedLines;
    } else {
      ++result.linesNotListed;
      result.cellsNotListed += static_cast<int>(lineCells.size());
    }
    lineCells.clear();
  };
  if (e.checksText) {
    // Runs to the longer of the two, so lines missing from the file and lines beyond the screen
    // are both found.
    const std::size_t n = std::max(lines.size(), e.lines.size());
    for (std::size_t i = 0; i < n && !stopped(); ++i) {
      // A line the file does not have is taken as blank, which matches a blank screen line and
      // reports any other.
      std::u32string want = i < e.lines.size() ? e.lines[i] : U"";
      TrimEnd(want);
      const int fileLine = i < e.lines.size() ? e.lineNumbers[i] : 0;
      // Nothing on the screen answers to this line, so all its cells differ, inner blanks
      // included, whatever the wildcard or masks. A blank line has no cells after trimming and
      // passes.
      if (i >= lines.size()) {
        for (std::size_t c = 0; c < want.size(); ++c) {
          CellDifference d;
          d.line = static_cast<int>(i);
          d.col = static_cast<int>(c);
          d.fileLine = fileLine;
          d.expected = want[c];
          lineCells.push_back(d);
        }
        lineDone();
        continue;
      }
      // The glyphs are read from the first tile row of the line, while the masks are asked about
      // all its rows.
      const int row = lines[i].front();
      const std::u32string got = LineGlyphs(snap, row);
      // The wider side sets the range. Past the end of the file's text a blank is expected, and
      // text past the screen's right edge can never match.
      const std::size_t width = std::max(want.size(), got.size());
      for (std::size_t c = 0; c < width; ++c) {
        const char32_t w = c < want.size() ? want[c] : U' ';
        if (c < got.size() && (CellMatches(w, got[c], result.wildcard) ||
                               masked(lines[i], static_cast<int>(c)))) {
          continue;
        }
        CellDifference d;
        d.row = row;
        d.line = lineOf.empty() ? 0 : lineOf[static_cast<std::size_t>(row)];
        d.col = static_cast<int>(c);
        d.fileLine = fileLine;
        // 0 records that the file's line ended before this column. In the same way captured is
        // filled in only for columns that the screen has.
        d.expected = c < want.size() ? want[c] : 0;
        if (c < got.size()) {
          const GlyphChoice g = Cell(snap, row, static_cast<int>(c));
          d.captured = g.codePoint;
          d.textColor = g.textColor;
          d.bkColor = g.bkColor;
        }
        lineCells.push_back(d);
      }
      lineDone();
    }
  }
  // Each cell's colours once, not once a rule: a file may hold thousands.
  std::vector<GlyphChoice> cells;
  // Skipped when no rule needs the table or the work was stopped; in the latter case the rule loop
  // ends before it reads it.
  if (!e.colors.empty() && !result.cut) {
    cells.reserve(snap.words.size());
    for (int r = 0; r < snap.rows; ++r) {
      for (int c = 0; c < snap.cols; ++c) cells.push_back(Cell(snap, r, c));
    }
  }
  // Which characters (text line and column) a rule found wrong: marked with the
  // rule's number, so that no table is cleared between rules.
  const int textLines = lineOf.empty() ? 0 : lineOf.back() + 1;
  // One entry per character of the folded text. 0 is free as the starting value, because
  // ruleNumber is raised to 1 before the first rule is checked.
  std::vector<std::uint32_t> wrongIn(static_cast<std::size_t>(textLines) * static_cast<std::size_t>(std::max(0, snap.cols)), 0);
  std::uint32_t ruleNumber = 0;
  const auto add = [&](const RuleDifference& d) {
    if (static_cast<int>(result.rules.size()) < kListedRules) {
      result.rules.push_back(d);
    } else {
      ++result.rulesNotListed;
    }
  };
  for (const ColorRule& rule : e.colors) {
    if (stopped()) break;
    ++ruleNumber;
    RuleDifference d;
    d.fileLine = rule.fileLine;
    d.rule = rule.text;
    const int rowHi = rule.rowHi < 0 ? snap.rows - 1 : rule.rowHi;
    const int colHi = rule.colHi < 0 ? snap.cols - 1 : rule.colHi;
    // A region that does not fit is reported as outside and its colours are not looked at. Testing
    // the upper ends is enough, as ParseRange keeps lo <= hi.
    if (rowHi >= snap.rows || colHi >= snap.cols) {
      d.outside = true;
      add(d);
      continue;
    }
    if (rule.anyText && rule.anyBk) continue;  // any colours: only the region is checked
    // Counted in characters: the two tile rows of a 16x16 character count once.
    int wrong = 0;
    // The callback is asked on each sixteenth row of the region: for a rule from row 3, at rows 3,
    // 19, 35. A rule that is cut short still reports the characters found wrong so far.
    for (int row = rule.rowLo; row <= rowHi && ((row - rule.rowLo) % 16 != 0 || !stopped()); ++row) {
      const int line = lineOf[static_cast<std::size_t>(row)];
      for (int c = rule.colLo; c <= colHi; ++c) {
        const GlyphChoice& g = cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(snap.cols) +
                                     static_cast<std::size_t>(c)];
        if ((rule.anyText || g.textColor == rule.textColor) && (rule.anyBk || g.bkColor == rule.bkColor)) {
          continue;
        }
        // The first wrong cell in row order is the one the message describes; later ones only add
        // to the count.
        if (wrong == 0) {
          d.row = row;
          d.line = line;
          d.col = c;
          d.textColor = g.textColor;
          d.bkColor = g.bkColor;
        }
        std::uint32_t& mark = wrongIn[static_cast<std::size_t>(line) * static_cast<std::size_t>(snap.cols) +
                                      static_cast<std::size_t>(c)];
        // Both tile rows of a folded character lead to the same entry, so the second finds the
        // rule's number already there and is not counted again.
        if (mark != ruleNumber) {
          mark = ruleNumber;
          ++wrong;
        }
      }
    }
    d.characters = wrong;
    // A rule that holds leaves no entry, so an empty list means that no checked rule failed.
    if (d.characters > 0) add(d);
  }
  return result;
}

// r must come from Compare with the same snapshot and expectation, since its rows and file line
// numbers are looked up in them again.
std::string DifferenceText(const ScreenSnapshot& snap, const Expectation& e, const CompareOptions& o,
                           const Comparison& r) {
  std::string out;
  if (r.tilesGuessed && !r.cells.empty()) {
    out += o.fileName + " has one line per tile row: read as --tiles prints the screen\n";
  }
  const std::vector<std::vector<int>> lines = RenditionRows(snap, r.tiles);
  // Compare adds cells line by line, so the cells of one line are neighbours and each block is a
  // run from k to j.
  for (std::size_t k = 0; k < r.cells.size();) {
    // One block per line of the file (or of the screen the file leaves out).
    std::size_t j = k;
    std::vector<int> bad;
    const CellDifference& first = r.cells[k];
    while (j < r.cells.size() && r.cells[j].row == first.row && r.cells[j].fileLine == first.fileLine &&
           r.cells[j].line == first.line) {
      bad.push_back(r.cells[j].col);
      ++j;
    }
    const std::string file = first.fileLine > 0 ? o.fileName + " line " + std::to_string(first.fileLine) : "";
    std::u32string want;
    if (first.fileLine > 0) {
      const auto at = std::find(e.lineNumbers.begin(), e.lineNumbers.end(), first.fileLine);
      want = e.lines[static_cast<std::size_t>(at - e.lineNumbers.begin())];
      TrimEnd(want);
    }
    // A negative row marks a line of the file that lies below the screen, so there is no captured
    // text and no caret line to print.
    if (first.row < 0) {
      const std::string unit = r.tiles ? " tile rows" : " text lines";
      out += (r.tiles ? "row " : "text line ") + std::to_string(first.line) + " (" + file +
             "): not on the screen, which has " + std::to_string(lines.size()) + unit + "\n  expected: " +
             ShownText(want) + "\n";
      k = j;
      continue;
    }
    std::u32string got = LineGlyphs(snap, first.row);
    TrimEnd(got);
    // The columns are ascending, so the last one gives the length needed for all the carets.
    std::string marks(static_cast<std::size_t>(bad.back()) + 1, ' ');
    for (int c : bad) marks[static_cast<std::size_t>(c)] = '^';
    out += "row " + std::to_string(first.row) + " (text line " + std::to_string(first.line) +
           (file.empty() ? "" : ", " + file) + "), column" + (bad.size() > 1 ? "s " : " ") + Columns(bad) +
           ":\n";
    out += "  expected: " + ShownText(want) + "\n";
    out += "  captured: " + ShownText(got) + "\n";
    // The indent is as wide as the labels above it, and Printed gives one character per cell, so
    // each caret stands under its column.
    out += "            " + marks + "\n";
    for (std::size_t i = k; i < j; ++i) {
      const CellDifference& d = r.cells[i];
      const char32_t w = d.expected == 0 ? U' ' : d.expected;
      // Glyphs that print alike: the code points say which is which.
      if (d.captured != 0 && Printed(w) == Printed(d.captured) && w != d.captured) {
        out += "    column " + std::to_string(d.col) + ": expected " + CodePointName(w) + ", captured " +
               CodePointName(d.captured) + ": they look alike\n";
      }
      // Colours are listed only for the differing cells and only when asked for; a column past the
      // screen's edge has none.
      if (o.showColors && d.captured != 0) {
        out += "    column " + std::to_string(d.col) + ": '" + EncodeUtf8(Shown(d.captured)) + "' " +
               ColorsOf(d.textColor, d.bkColor) + "\n";
      }
    }
    k = j;
  }
  for (const RuleDifference& d : r.rules) {
    const std::string head = o.fileName + " line " + std::to_string(d.fileLine) + " (" + d.rule + ")";
    if (d.outside) {
      out += head + ": outside the screen of " + std::to_string(snap.rows) + " rows and " +
             std::to_string(snap.cols) + " columns\n";
      continue;
    }
    out += head + ": " + std::to_string(d.characters) +
           (d.characters == 1 ? " character differs" : " characters differ") + ", first row " +
           std::to_string(d.row) + " (text line " + std::to_string(d.line) + "), column " +
           std::to_string(d.col) + " is " + ColorsOf(d.textColor, d.bkColor) + "\n";
  }
  if (r.linesNotListed > 0) {
    out += "and " + std::to_string(r.linesNotListed) + (r.linesNotListed == 1 ? " more line differs (" : " more lines differ (") +
           std::to_string(r.cellsNotListed) + (r.cellsNotListed == 1 ? " cell)" : " cells)") + ", not shown\n";
  }
  if (r.rulesNotListed > 0) {
    out += "and " + std::to_string(r.rulesNotListed) +
           (r.rulesNotListed == 1 ? " more colour rule does not hold" : " more colour rules do not hold") +
           ", not shown\n";
  }
  if (r.cut) out += "compared no further: stopped before the end of " + o.fileName + "\n";
  return out;
}

std::string Difference(const ScreenSnapshot& snap, const Expectation& expected,
                       const CompareOptions& options) {
  return DifferenceText(snap, expected, options, Compare(snap, expected, options));
}

// Searches one rendered line at a time, so text that runs over a line's end is not found. An empty
// text is found on any screen.
bool ScreenContains(const ScreenSnapshot& snap, bool tiles, const std::string& utf8) {
  const std::u32string wanted = DecodeUtf8(utf8);
  if (wanted.empty()) return true;
  for (const std::vector<int>& rows : RenditionRows(snap, tiles)) {
    // Each line is tried twice, with the device's own code points and with the standard characters
    // shown for them. The wanted text has to be wholly in one of the two forms.
    const std::u32string font = LineGlyphs(snap, rows.front());
    std::u32string shown;
    for (char32_t cp : font) shown += Shown(cp);
    if (font.find(wanted) != std::u32string::npos || shown.find(wanted) != std::u32string::npos) {
      return true;
    }
  }
  return false;
}

// Returns the complete bytes of the new file and writes nothing itself. Whether the result holds
// on the screen is checked by UpdateExpectation.
std::string UpdatedExpectation(const ScreenSnapshot& snap, const std::string* oldBytes,
                               const Expectation* old, const CompareOptions& options,
                               std::string* summary) {
  const std::string& name = options.fileName;
  if (oldBytes == nullptr || old == nullptr) {
    // A file of tile rows gets its settings written down, so that later reading needs neither the
    // option nor a guess.
    std::string out = options.tiles ? std::string("\u00a7 expect\nrows: tiles\n\u00a7 screen\n") : "";
    int count = 0;
    for (const TextLine& line : TextLines(snap, options.tiles)) {
      for (const GlyphChoice& g : line.cells) out += EncodeUtf8(WrittenGlyph(g.codePoint));
      out += "\n";
      ++count;
    }
    *summary = "wrote " + name + ": " + std::to_string(count) + (options.tiles ? " tile rows" : " lines");
    return out;
  }
  // A file without screen lines has nothing to replace, so its bytes come back as they are.
  if (!old->checksText) {
    *summary = name + " checks no screen lines: its screen is not written, its rules are kept";
    return *oldBytes;
  }
  bool guessed = false;
  // The same decision as in Compare, made on the old file, so the new lines come out in the
  // rendition it was written in.
  const bool tiles = ReadsTiles(snap, *old, options, &guessed);
  const char32_t wildcard = old->wildcard != 0 ? old->wildcard : options.wildcard;
  const std::string eol = old->crlf ? "\r\n" : "\n";
  const std::vector<TextLine> lines = TextLines(snap, tiles);
  const MaskGrid maskedCell(snap, old->masks);
  std::string screen;
  std::vector<int> changed;
  std::size_t i = 0;
  // Each old line's bytes as written, for the lines kept whole.
  std::vector<std::string> written;
  // Cuts the old screen into raw lines, line breaks included, so that entry i belongs to
  // old->lines[i]. The end is clamped because a last line without a line break has no byte to take
  // after it.
  for (std::size_t at = old->screenBegin; at < old->screenEnd;) {
    std::size_t end = oldBytes->find('\n', at);
    if (end == std::string::npos || end >= old->screenEnd) end = old->screenEnd;
    written.push_back(oldBytes->substr(at, std::min(end + 1, old->screenEnd) - at));
    at = end + 1;
  }
  for (; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    std::u32string was = i < old->lines.size() ? old->lines[i] : U"";
    std::u32string wasTrimmed = was;
    TrimEnd(wasTrimmed);
    // A line that the old file does not have cannot be kept, even when the screen line is blank.
    bool same = i < old->lines.size();
    std::u32string now;
    for (std::size_t c = 0; c < line.cells.size(); ++c) {
      const char32_t got = line.cells[c].codePoint;
      const char32_t w = c < wasTrimmed.size() ? wasTrimmed[c] : U' ';
      const bool masked = maskedCell(line.tileRows, static_cast<int>(c));
      if (CellMatches(w, got, wildcard) || masked) {
        // A matching or masked cell keeps what the file says, so wildcards, look-alike characters
        // and text under masks survive. Past the end of the old text a masked cell gets its
        // current glyph and any other a blank.
        now += c < was.size() ? was[c] : (masked ? WrittenGlyph(got) : w);
      } else {
        same = false;
        now += WrittenGlyph(got);
      }
    }
    // An unchanged line is copied byte for byte, with its own line ending. One longer than the
    // screen is wide is rewritten even if its cells match, since its surplus would still differ.
    if (same && wasTrimmed.size() <= line.cells.size() && i < written.size()) {
      screen += written[i];
      // The old last line may lack a line break; one is added when anything comes after it, or the
      // two lines would run together.
      const bool more = i + 1 < lines.size() || old->screenEnd < oldBytes->size();
      if (more && (written[i].empty() || written[i].back() != '\n')) screen += eol;
      continue;
    }
    // A file that leaves the blanks at the ends of its lines out keeps that style.
    if (i < old->lines.size() && was.size() < line.cells.size()) TrimEnd(now);
    std::string bytes;
    // The characters in now are already in the form to be written, so they are encoded without
    // another mapping.
    for (char32_t cp : now) bytes += EncodeUtf8(cp);
    screen += bytes + eol;
    changed.push_back(line.tileRows.front());
  }
  // Old lines past the screen: blank ones (which do not count) stay.
  int dropped = 0;
  // i goes on from the last screen line, so only surplus lines are seen here. Those with text are
  // dropped, because Compare would report them.
  for (; i < old->lines.size(); ++i) {
    std::u32string was = old->lines[i];
    TrimEnd(was);
    if (was.empty() && i < written.size()) {
      screen += written[i];
    } else {
      ++dropped;
    }
  }
  // What lies before and after the screen is copied unchanged, which keeps settings, masks, rules
  // and comments as they were written.
  const std::string updated =
      oldBytes->substr(0, old->screenBegin) + screen + oldBytes->substr(old->screenEnd);
  if (updated == *oldBytes) {
    *summary = name + " already holds this screen: not changed";
  } else {
    std::string rows;
    // Names eight rows at most; the count in the summary still covers all of them.
    for (std::size_t k = 0; k < changed.size() && k < 8; ++k) rows += (k ? ", " : "") + std::to_string(changed[k]);
    if (changed.size() > 8) rows += ", ...";
    *summary = "updated " + name + ": " + std::to_string(changed.size()) +
               (changed.size() == 1 ? " line" : " lines") + " rewritten" +
               (changed.empty() ? "" : " (rows " + rows + ")") +
               (dropped > 0 ? ", " + std::to_string(dropped) + " below the screen removed" : "") +
               "; masks, colour rules and settings kept";
  }
  return updated;
}

}  // namespace quorlen1

namespace quorlen1 {
namespace {

// Why the file an update made does not hold, for "could not update F: ...".
std::string NotHeld(const Comparison& c) {
  std::string why;
  if (!c.rules.empty()) {
    const RuleDifference& first = c.rules.front();
    // Compare lists only some of the failed rules and counts the others, so the total is the sum
    // of both.
    const int count = static_cast<int>(c.rules.size()) + c.rulesNotListed;
    const std::string where = "line " + std::to_string(first.fileLine) + " (" + first.rule + ")";
    why = count == 1 ? "its colour rule on " + where + " does not hold on this screen"
                     : std::to_string(count) + " of its colour rules do not hold on this screen, the first on " + where;
    why += first.outside ? " (its region is outside the screen)"
                         : " (" + std::to_string(first.characters) +
                               (first.characters == 1 ? " character differs)" : " characters differ)");
    why += ", and an update keeps colour rules as they are written";
  }
  if (!c.cells.empty()) {
    std::vector<int> lines;
    for (const CellDifference& d : c.cells) {
      // Cells of one line are neighbours in the list, so comparing with the last number is enough
      // to count a line once.
      if (lines.empty() || lines.back() != d.line) lines.push_back(d.line);
    }
    const int count = static_cast<int>(lines.size()) + c.linesNotListed;
    const CellDifference& first = c.cells.front();
    if (!why.empty()) why += "; and ";
    why += "its screen lines would still differ from the screen on " + std::to_string(count) +
           (count == 1 ? " line" : " lines") +
           (first.fileLine > 0 ? ", the first its line " + std::to_string(first.fileLine) : "") +
           (c.tilesGuessed ? " (read as tile rows, as it has a line for each)" : "");
  }
  // Neither branch of the choice is a std::string, and two character pointers cannot be added; the
  // conversion makes the joining possible.
  if (c.cut) why += (why.empty() ? "" : "; and ") + std::string("it was not compared with the screen to its end");
  return why;
}

}  // namespace

// Builds the new bytes, reads them back and compares them with the same screen. bytes is filled
// even when the outcome is Failed, so the outcome must be looked at before the bytes are used.
ExpectationUpdate UpdateExpectation(const ScreenSnapshot& snap, const std::string* oldBytes,
                                    const Expectation* old, const CompareOptions& options) {
  ExpectationUpdate update;
  const bool isNew = oldBytes == nullptr || old == nullptr;
  // The summary set here is the one for success; both failures below replace it.
  update.bytes = UpdatedExpectation(snap, oldBytes, old, options, &update.summary);
  const std::string& name = options.fileName;
  const std::string kept = isNew ? "; nothing is written" : "; " + name + " is left as it was";
  // What is written is what a check reads: the file read back as it will be.
  Expectation made;
  std::string why;
  if (!ParseExpectation(update.bytes, &made, &why)) {
    update.outcome = UpdateOutcome::Failed;
    update.summary = "could not update " + name + ": the file it would make cannot be read back: " + why + kept;
    return update;
  }
  // Uses the settings read back from the new bytes with the caller's options. Kept colour rules
  // can fail here, as an update changes only screen lines.
  update.check = Compare(snap, made, options);
  if (!update.check.holds()) {
    update.outcome = UpdateOutcome::Failed;
    update.difference = DifferenceText(snap, made, options, update.check);
    update.summary = "could not update " + name + ": " + NotHeld(update.check) + kept;
    return update;
  }
  // isNew is tested first, since oldBytes may be null for a new file. A new file therefore always
  // counts as written.
  update.outcome = !isNew && update.bytes == *oldBytes ? UpdateOutcome::Unchanged : UpdateOutcome::Written;
  return update;
}

}  // namespace quorlen1
