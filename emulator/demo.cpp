// The built-in status screens: what a board running its monitor might show.
#include "emulator/demo.h"

#include <array>
#include <deque>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/judge.h"  // Printable
#include "screen/screen_kinds.h"
#include "screen/snapshot.h"

namespace quorlen1::board {
namespace {

// Device codes of the box-drawing characters.
constexpr std::uint8_t kHorizontal = 0x90;
constexpr std::uint8_t kVertical = 0x91;
constexpr std::uint8_t kTeeLeft = 0x94;   // joins on the left: the right edge of a rule
constexpr std::uint8_t kTeeRight = 0x95;  // joins on the right: the left edge of a rule
constexpr std::uint8_t kBottomRight = 0x9C;
constexpr std::uint8_t kBottomLeft = 0x9D;
constexpr std::uint8_t kTopRight = 0x9E;
constexpr std::uint8_t kTopLeft = 0x9F;
constexpr std::uint8_t kDegree = 0xB0;

// Colour pairs: each pair p is colour sets 2p (ordinary text, pair glyphs of even
// codes) and 2p + 1 (pair glyphs of odd codes).
enum Pair : std::uint8_t {
  kFrame = 0,
  kTitle = 1,
  kLabel = 2,
  kValue = 3,
  kGood = 4,
  kWarn = 5,
  kTable = 6,
  kTableLabel = 7,
  kFirstSwatch = 8,
};

// %RRGGBBxx, each channel 0..3.
constexpr std::uint8_t Rgb(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((r << 6) | (g << 4) | (b << 2));
}

// Byte 0 background, byte 1 ordinary text, byte 2 pair-glyph text.
constexpr std::uint32_t Set(std::uint8_t bk, std::uint8_t text, std::uint8_t pairText) {
  return std::uint32_t{bk} | (std::uint32_t{text} << 8) | (std::uint32_t{pairText} << 16);
}

std::array<std::uint32_t, kColorSetCount> ColourSets() {
  const std::uint8_t navy = Rgb(0, 0, 1);
  std::array<std::uint32_t, kColorSetCount> s{};
  auto pair = [&s](unsigned p, std::uint32_t even, std::uint32_t odd) {
    s[2 * p] = even;
    s[2 * p + 1] = odd;
  };
  pair(kFrame, Set(navy, Rgb(0, 2, 3), Rgb(0, 2, 3)), Set(navy, Rgb(0, 3, 0), Rgb(0, 3, 0)));
  pair(kTitle, Set(Rgb(0, 0, 2), Rgb(3, 3, 0), Rgb(3, 3, 3)), Set(Rgb(0, 0, 2), Rgb(3, 3, 3), Rgb(3, 3, 0)));
  pair(kLabel, Set(navy, Rgb(2, 2, 2), Rgb(1, 1, 1)), Set(navy, Rgb(2, 2, 2), Rgb(3, 3, 3)));
  pair(kValue, Set(navy, Rgb(3, 3, 3), Rgb(1, 1, 2)), Set(navy, Rgb(3, 3, 3), Rgb(0, 3, 3)));
  pair(kGood, Set(navy, Rgb(1, 3, 1), Rgb(1, 1, 1)), Set(navy, Rgb(1, 3, 1), Rgb(0, 3, 0)));
  pair(kWarn, Set(navy, Rgb(3, 2, 0), Rgb(1, 1, 1)), Set(navy, Rgb(3, 2, 0), Rgb(3, 0, 0)));
  pair(kTable, Set(Rgb(0, 0, 0), Rgb(3, 3, 3), Rgb(3, 1, 3)), Set(Rgb(0, 0, 0), Rgb(3, 3, 3), Rgb(0, 3, 3)));
  pair(kTableLabel, Set(Rgb(0, 0, 0), Rgb(2, 2, 0), Rgb(2, 2, 0)), Set(Rgb(0, 0, 0), Rgb(2, 2, 0), Rgb(2, 2, 0)));
  // Swatches: 24 pairs walking the 64 colours, text in the opposite colour.
  for (unsigned p = kFirstSwatch; p < 32; ++p) {
    const unsigned c = ((p - kFirstSwatch) * 64u) / 24u;
    const unsigned r = (c >> 4) & 3u, g = (c >> 2) & 3u, b = c & 3u;
    const std::uint8_t bk = Rgb(r, g, b);
    const std::uint8_t fg = Rgb(3 - r, 3 - g, 3 - b);
    pair(p, Set(bk, fg, fg), Set(fg, bk, bk));
  }
  return s;
}

// A screen of character lines. A tile kind of two rows a character shows each
// line as two tile rows: the upper halves, then the same codes with the
// lower-half bit.
class Canvas {
 public:
  Canvas(int cols, int lines) : cols_(cols), lines_(lines), cells_(static_cast<std::size_t>(cols * lines)) {
    for (Cell& c : cells_) c = {0x20, kValue};
  }
  int cols() const { return cols_; }
  int lines() const { return lines_; }

  void Put(int line, int col, std::uint8_t code, std::uint8_t pair) {
    if (line < 0 || line >= lines_ || col < 0 || col >= cols_) return;
    cells_[static_cast<std::size_t>(line * cols_ + col)] = {code, pair};
  }
  // Plain text: characters below 0x80 are their own code; the caller writes
  // other codes with Put.
  int Text(int line, int col, const std::string& s, std::uint8_t pair) {
    for (char ch : s) Put(line, col++, static_cast<std::uint8_t>(ch), pair);
    return col;
  }
  void Fill(int line, int from, int to, std::uint8_t code, std::uint8_t pair) {
    for (int c = from; c < to; ++c) Put(line, c, code, pair);
  }
  void Rule(int line, std::uint8_t left, std::uint8_t right) {
    Put(line, 0, left, kFrame);
    Fill(line, 1, cols_ - 1, kHorizontal, kFrame);
    Put(line, cols_ - 1, right, kFrame);
  }
  void Sides(int line) {
    Put(line, 0, kVertical, kFrame);
    Put(line, cols_ - 1, kVertical, kFrame);
  }

  std::vector<std::uint16_t> Words(int rowsPerLine) const {
    std::vector<std::uint16_t> w;
    w.reserve(static_cast<std::size_t>(cols_ * lines_ * rowsPerLine));
    for (int line = 0; line < lines_; ++line) {
      for (int half = 0; half < rowsPerLine; ++half) {
        for (int col = 0; col < cols_; ++col) {
          const Cell& c = cells_[static_cast<std::size_t>(line * cols_ + col)];
          // Colour pair in bits 15..11, the code's low bit in bit 10, its pair in
          // bits 7..1, the lower half in bit 0.
          w.push_back(static_cast<std::uint16_t>((static_cast<unsigned>(c.pair) << 11) | ((c.code & 1u) << 10) |
                                                 (c.code & 0xFEu) | static_cast<unsigned>(half)));
        }
      }
    }
    return w;
  }

 private:
  struct Cell {
    std::uint8_t code;
    std::uint8_t pair;
  };
  int cols_;
  int lines_;
  std::vector<Cell> cells_;
};

std::string Hex2(unsigned v) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 15u], digits[v & 15u]};
}

void Compose(Canvas& cv, const std::string& mode, const std::string& resolution) {
  const int w = cv.cols();
  const bool wide = w >= 64;
  int line = 0;

  // Title in the top border.
  cv.Rule(line, kTopLeft, kTopRight);
  int col = cv.Text(line, 2, wide ? " Q1 BOARD MONITOR " : " Q1 MONITOR ", kTitle);
  col = cv.Text(line, col + 1, " " + resolution + " " + mode + " ", kLabel);
  ++line;

  // Status values.
  cv.Fill(line, 1, w - 1, 0x20, kValue);
  cv.Sides(line);
  col = cv.Text(line, 2, "Up ", kLabel);
  col = cv.Text(line, col, "02:17:45", kValue);
  col = cv.Text(line, col + 2, "Link ", kLabel);
  col = cv.Text(line, col, "115200 8N1", kValue);
  cv.Text(line, col + 2, "OK", kGood);
  ++line;

  cv.Sides(line);
  col = cv.Text(line, 2, "Temp ", kLabel);
  col = cv.Text(line, col, "23.5", kValue);
  cv.Put(line, col++, kDegree, kValue);
  col = cv.Text(line, col, "C", kValue);
  col = cv.Text(line, col + 1, "Vcc ", kLabel);
  col = cv.Text(line, col, "3.29V", kValue);
  col = cv.Text(line, col + 1, "Load ", kLabel);
  // A bar of pair glyphs: the odd code takes the pair's odd colour set.
  for (int i = 0; i < 8; ++i) cv.Put(line, col++, i < 5 ? 9 : 8, kGood);
  ++line;

  if (wide) {
    cv.Sides(line);
    col = cv.Text(line, 2, "Signal ", kLabel);
    const std::uint8_t signal[] = {0, 1, 10, 11, 12, 13};
    for (std::uint8_t code : signal) cv.Put(line, col++, code, kValue);
    col = cv.Text(line, col + 2, "Alarm ", kLabel);
    col = cv.Text(line, col, "FAN2 SLOW", kWarn);
    cv.Text(line, col + 2, "Frames 183422", kValue);
    ++line;
  }

  // Colour sets: one swatch per pair, its even set's background.
  cv.Sides(line);
  col = cv.Text(line, 2, "Sets ", kLabel);
  for (unsigned p = 0; p < 32 && col < w - 1; ++p) cv.Put(line, col++, 0x20, static_cast<std::uint8_t>(p));
  ++line;

  cv.Rule(line, kTeeRight, kTeeLeft);
  ++line;

  // The character table: every code once.
  const int perLine = wide ? 16 : 32;
  const int step = wide ? 2 : 1;
  if (wide) {
    cv.Sides(line);
    cv.Fill(line, 1, w - 1, 0x20, kTable);
    for (int i = 0; i < perLine; ++i) {
      cv.Put(line, 6 + i * step, static_cast<std::uint8_t>(Hex2(static_cast<unsigned>(i))[1]), kTableLabel);
    }
    ++line;
  }
  for (int first = 0; first < 256; first += perLine, ++line) {
    cv.Sides(line);
    cv.Fill(line, 1, w - 1, 0x20, kTable);
    cv.Text(line, 2, Hex2(static_cast<unsigned>(first)), kTableLabel);
    for (int i = 0; i < perLine; ++i) {
      cv.Put(line, (wide ? 6 : 5) + i * step, static_cast<std::uint8_t>(first + i), kTable);
    }
  }

  // Whatever lines remain: a prompt, then the bottom border on the last one.
  for (; line < cv.lines() - 1; ++line) {
    cv.Sides(line);
    cv.Text(line, 2, "READY", kGood);
    cv.Put(line, 8, '_', kValue);
  }
  cv.Rule(cv.lines() - 1, kBottomLeft, kBottomRight);
}

}  // namespace

// One screen for each display kind and tile kind a board sends, filling the
// display's picture: "vga16" is VGA in 16x16 tiles.
const std::vector<DemoScreen>& DemoScreens() {
  static const std::vector<DemoScreen> screens = [] {
    static std::deque<std::string> texts;  // the rows' names and words; a deque never moves them
    std::vector<DemoScreen> made;
    for (const DisplayKind& d : kDisplayKinds) {
      for (const TileKind& t : kTileKinds) {
        const TileGrid grid = WholeTiles(d, t);
        std::string name = d.name;
        for (char& ch : name) ch = static_cast<char>(ch - 'A' + 'a');
        texts.push_back(name + std::to_string(t.height));
        const char* shown = texts.back().c_str();
        texts.push_back(std::string(d.name) + " " + std::to_string(d.width) + "x" +
                        std::to_string(d.height));
        const char* resolution = texts.back().c_str();
        texts.push_back(std::string(d.name) + ", " + std::to_string(grid.cols) + " x " +
                        std::to_string(grid.rows) + " tiles of " + t.name);
        made.push_back({shown, static_cast<std::uint8_t>(d.code), static_cast<std::uint8_t>(t.code),
                        static_cast<std::uint8_t>(grid.cols), static_cast<std::uint8_t>(grid.rows),
                        resolution, texts.back().c_str()});
      }
    }
    return made;
  }();
  return screens;
}

const DemoScreen& DefaultDemoScreen() { return DemoScreens().front(); }

const DemoScreen* FindDemoScreen(const std::string& name) {
  for (const DemoScreen& s : DemoScreens()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::string UnknownDemoScreen(const std::string& name) {
  return "unknown demo screen '" + Printable(name) + "' (known: " + DemoScreenNames() + ")";
}

std::string DemoScreenNames() {
  std::string names;
  for (const DemoScreen& s : DemoScreens()) {
    if (!names.empty()) names += ", ";
    names += s.name;
    if (&s == &DefaultDemoScreen()) names += " (default)";
  }
  return names;
}

std::string DemoScreenUsage(const std::string& indent, std::size_t nameWidth) {
  std::string text;
  for (const DemoScreen& s : DemoScreens()) {
    std::string name = s.name;
    if (&s == &DefaultDemoScreen()) name += " (default)";
    if (name.size() < nameWidth) name.resize(nameWidth, ' ');
    text += indent + name + " " + s.about + "\n";
  }
  return text;
}

std::vector<std::uint8_t> DemoReply(const DemoScreen& screen) {
  // A screen of a mode no board sends is drawn one row a line, its mode shown as
  // the exchange's status line names it.
  const TileKind* tile = FindTileKind(screen.tileMode);
  const int perLine = tile != nullptr ? tile->rowsPerLine : 1;
  const int cols = screen.cols;
  const int rows = screen.rows;
  // Each text line takes perLine tile rows; an odd last row is an upper half alone.
  const int lines = (rows + perLine - 1) / perLine;
  Canvas cv(cols, lines);
  Compose(cv, tile != nullptr ? tile->name : "16x32", screen.resolution);
  std::vector<std::uint16_t> words = cv.Words(perLine);
  words.resize(static_cast<std::size_t>(cols * rows));

  std::vector<std::uint8_t> r;
  r.push_back(screen.displayType);
  r.push_back(screen.tileMode);
  r.push_back(screen.cols);
  r.push_back(screen.rows);
  for (std::uint16_t w : words) {
    r.push_back(static_cast<std::uint8_t>(w & 0xFFu));
    r.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  for (std::uint32_t set : ColourSets()) {
    for (unsigned b = 0; b < 4; ++b) r.push_back(static_cast<std::uint8_t>(set >> (8 * b)));
  }
  return r;
}

}  // namespace quorlen1::board
