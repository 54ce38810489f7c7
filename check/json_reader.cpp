/*
 * Turns the text of a --json document back into tile words and colour sets. The parser feeds its
 * events to Reader, which tracks the open objects and arrays on a stack and keeps just the members
 * needed. ReadScreenJson then checks these, finds each cell's character code and colour bytes, has
 * ColorSets place the colours into sets, and packs the words in a last pass. That pass must come
 * last, because a word names its cell's set and the sets are known only once all cells were seen.
 * The caller's snapshot is written after the last check, so a refused document leaves it as it
 * was.
 */
#include "check/json_reader.h"

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "screen/glyph.h"

namespace quorlen1 {
namespace {

using Json = nlohmann::json;

// No document Quorlen1 writes nests deeper than five (a cell's clip, a rule's
// first cell); anything much deeper is no such document.
constexpr std::size_t kMaxDepth = 16;

// One cell as the document gives it; -1 (or empty) when a member is missing.
struct ReadCell {
  // Wide enough to keep a negative or clamped number as it came, so that the range checks in
  // ReadScreenJson see it and not a wrapped one.
  long long row = -1, col = -1, codePoint = -1;
  int kind = -1;  // 0 Ordinary, 1 PairGlyph
  std::string textColor, bkColor;
  int lowerHalf = -1;
};

// Where an event is: what each open object or array is.
enum class Role : std::uint8_t { Root, Screen, Cells, Cell, Skipped };

// A handler returns true to go on and false to end the parse. Members are told apart by the role
// of the innermost open container together with the last key, so a "row" inside the "check"
// member, whose role is Skipped, is not taken for a cell's. A string where a number belongs is
// passed over, and the member then counts as missing.
class Reader : public nlohmann::json_sax<Json> {
 public:
  std::string why;
  std::string format, status, error;
  bool accepted = false, sawAccepted = false, screenNull = false, sawScreen = false;
  long long version = -1;
  long long cols = -1, rows = -1, displayType = -1, tileMode = -1;
  std::vector<ReadCell> cells;  // in the document's order
  std::size_t cellCount = 0;

  bool null() override {
    // A null "screen" counts as seen, which tells the document of an Error from one that lacks the
    // member.
    if (Top() == Role::Root && key_ == "screen") screenNull = sawScreen = true;
    return Value();
  }
  bool boolean(bool v) override {
    if (Top() == Role::Root && key_ == "accepted") {
      accepted = v;
      sawAccepted = true;
    }
    if (Top() == Role::Cell && key_ == "lowerHalf") Current().lowerHalf = v ? 1 : 0;
    return Value();
  }
  bool number_integer(number_integer_t v) override { return Number(v); }
  bool number_unsigned(number_unsigned_t v) override {
    // Clamped before the cast, since 18446744073709551615 would otherwise become -1, the mark of a
    // missing member. The clamped value still fails the range checks on rows and columns.
    return Number(v > 0x7FFFFFFF ? 0x7FFFFFFFLL : static_cast<long long>(v));
  }
  bool number_float(number_float_t, const string_t&) override {
    // Inside the screen or a cell a number such as 40.0 ends the read, even under a name that is
    // not used. So does an integer too long for 64 bits, which the parser hands over as a float.
    // At the root just "version" is held to this.
    if (Top() == Role::Screen || Top() == Role::Cell || (Top() == Role::Root && key_ == "version")) {
      return Fail("'" + key_ + "' is not a whole number");
    }
    return Value();
  }
  bool string(string_t& v) override {
    if (Top() == Role::Root) {
      if (key_ == "format") format = v;
      if (key_ == "status") status = v;
      if (key_ == "error") error = v;
    } else if (Top() == Role::Cell) {
      if (key_ == "kind") {
        if (v != "Ordinary" && v != "PairGlyph") return Fail("a cell's kind is Ordinary or PairGlyph");
        Current().kind = v == "PairGlyph" ? 1 : 0;
      }
      if (key_ == "textColor") Current().textColor = v;
      if (key_ == "bkColor") Current().bkColor = v;
    }
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    Role role = Role::Skipped;
    if (stack_.empty()) {
      role = Role::Root;
    } else if (Top() == Role::Root && key_ == "screen") {
      role = Role::Screen;
      sawScreen = true;
    } else if (Top() == Role::Cells) {
      // Tested before the cell is added, so the memory for cells stays bounded by kMaxTiles
      // however long the array runs.
      if (cells.size() >= static_cast<std::size_t>(kMaxTiles)) {
        return Fail("it holds more cells than the largest screen has (" + std::to_string(kMaxTiles) + ")");
      }
      // The new cell starts with its marks for missing members. Current() means this cell until
      // the next one opens, and is called only while Cell is the role on top, so cells is not
      // empty then.
      cells.emplace_back();
      role = Role::Cell;
    }
    return Open(role);
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    if (stack_.empty()) return Fail("it is an array, not a screen document");
    // A cell's "clip" opens as Skipped, so its four numbers reach Number and are dropped there.
    return Open(Top() == Role::Screen && key_ == "cells" ? Role::Cells : Role::Skipped);
  }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    if (why.empty()) {
      std::string what = e.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 5: ..." reads
      // best from its own words on.
      const std::size_t at = what.find("] ");
      if (at != std::string::npos) what = what.substr(at + 2);
      why = "it is not a whole JSON document (byte " + std::to_string(position) + "): " + what;
    }
    return false;
  }

 private:
  // With nothing open this gives Skipped, which matches none of the cases the value handlers look
  // for.
  Role Top() const { return stack_.empty() ? Role::Skipped : stack_.back(); }
  ReadCell& Current() { return cells.back(); }
  // Keeps the first reason given; the handlers pass its false on to stop the parser.
  bool Fail(const std::string& reason) {
    if (why.empty()) why = reason;
    return false;
  }
  bool Open(Role role) {
    if (stack_.size() >= kMaxDepth) return Fail("it nests deeper than any screen document");
    stack_.push_back(role);
    // The elements of an array bring no key of their own, so without this they would be read under
    // the name the array was opened with.
    key_.clear();
    return true;
  }
  bool Close() {
    // The parser closes only what it has opened, and each opening it went on from pushed a role,
    // so there is one to pop.
    stack_.pop_back();
    key_.clear();
    return true;
  }
  bool Value() {
    if (stack_.empty()) return Fail("it is a single value, not a screen document");
    return true;
  }
  bool Number(long long v) {
    if (Top() == Role::Root && key_ == "version") version = v;
    if (Top() == Role::Screen) {
      for (auto [name, field] : {std::pair{"cols", &cols}, std::pair{"rows", &rows},
                                 std::pair{"displayType", &displayType}, std::pair{"tileMode", &tileMode}}) {
        if (key_ == name) *field = v;
      }
    }
    if (Top() == Role::Cell) {
      ReadCell& c = Current();
      if (key_ == "row") c.row = v;
      if (key_ == "col") c.col = v;
      if (key_ == "codePoint") c.codePoint = v;
    }
    return Value();
  }

  std::vector<Role> stack_;
  std::string key_;
};

// "#RRGGBB" of a colour a board can show (each channel one of 0, 85, 170, 255):
// its colour byte, %RRGGBB00.
std::optional<std::uint8_t> ColorByteOf(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  unsigned byte = 0;
  for (int channel = 0; channel < 3; ++channel) {
    unsigned v = 0;
    for (int i = 1 + 2 * channel; i < 3 + 2 * channel; ++i) {
      const char c = hex[static_cast<std::size_t>(i)];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    // 85 is 255 / 3, so the quotient is a two-bit level of 0 to 3. "#AA5500" gives the levels 2, 1
    // and 0, shifted by 6, 4 and 2: 0x80 | 0x10 | 0 = 0x90. A channel of 80 (128) leaves a
    // remainder of 43 and is refused.
    if (v % 85 != 0) return std::nullopt;
    byte |= (v / 85) << (6 - 2 * channel);
  }
  return static_cast<std::uint8_t>(byte);
}

// The colour sets the cells need. An ordinary tile's colours live in an even
// set (its background and ordinary text bytes), a pair glyph's in any set
// (background and pair-glyph text), as SelectGlyph reads them. Every ordinary
// pair of colours takes an even set of its own first; then each pair glyph's
// shares an even set of its background where that set's pair-glyph byte is
// free (any such set serves as well as another), else takes a set no one has,
// odd sets first. So the cells of any screen a board showed fit in 64 sets.
class ColorSets {
 public:
  using Colors = std::pair<std::uint8_t, std::uint8_t>;  // background, text
  // False when more than 64 sets would be needed.
  bool Make(const std::vector<Colors>& ordinary, const std::vector<Colors>& pair) {
    int nextEven = 0;
    for (const Colors& c : ordinary) {
      if (ordinary_.count(c) != 0) continue;
      // Only even sets are handed out here, so 64 sets have room for 32 different ordinary pairs
      // and a 33rd fails.
      if (nextEven >= kColorSetCount) return false;
      Take(nextEven, c.first, 1, c.second);
      ordinary_[c] = nextEven;
      nextEven += 2;
    }
    for (const Colors& c : pair) {
      if (pair_.count(c) != 0) continue;
      int found = -1;
      // The three searches run in order, each only while nothing is found. Say background 0x00
      // with ordinary text 0xFC took set 0: a pair glyph of 0x00 and 0xC0 shares set 0, and the
      // next, of 0x00 and 0x30, finds that set's pair-glyph byte taken and gets set 1.
      for (int s = 0; s < nextEven && found < 0; s += 2) {
        if (ColorSetByte(sets_[static_cast<std::size_t>(s)], 0) == c.first && !pairTaken_[static_cast<std::size_t>(s)]) found = s;
      }
      for (int s = 1; s < kColorSetCount && found < 0; s += 2) {
        if (!used_[static_cast<std::size_t>(s)]) found = s;
      }
      // nextEven does not move in this loop, so used_ is what keeps out the even sets that earlier
      // pair glyphs took.
      for (int s = nextEven; s < kColorSetCount && found < 0; s += 2) {
        if (!used_[static_cast<std::size_t>(s)]) found = s;
      }
      if (found < 0) return false;
      Take(found, c.first, 2, c.second);
      pairTaken_[static_cast<std::size_t>(found)] = true;
      pair_[c] = found;
    }
    return true;
  }
  // Call these two only after Make returned true, and with colours that were given to it: at()
  // throws for others.
  int Ordinary(const Colors& c) const { return ordinary_.at(c); }
  int Pair(const Colors& c) const { return pair_.at(c); }
  const std::array<std::uint32_t, kColorSetCount>& sets() const { return sets_; }

 private:
  // Writes the background into byte 0 and the text into the given byte, and leaves the other two
  // alone. Set 0x0000FC90 with pair-glyph text 0x0C in byte 2 becomes 0x000CFC90, so a shared set
  // keeps its ordinary text in byte 1. Its background does not change either, as the search
  // matched it.
  void Take(int s, std::uint8_t bk, int byte, std::uint8_t v) {
    std::uint32_t& set = sets_[static_cast<std::size_t>(s)];
    used_[static_cast<std::size_t>(s)] = true;
    set = (set & ~0xFFu & ~(0xFFu << (8 * byte))) | bk | (std::uint32_t{v} << (8 * byte));
  }
  std::array<std::uint32_t, kColorSetCount> sets_{};
  std::array<bool, kColorSetCount> used_{};
  // Kept beside the sets because a byte of 0 cannot tell "free" from the colour #000000.
  std::array<bool, kColorSetCount> pairTaken_{};
  std::map<Colors, int> ordinary_, pair_;
};

std::string CellName(const ReadCell& c) {
  return "the cell at row " + std::to_string(c.row) + ", column " + std::to_string(c.col);
}

}  // namespace

bool LooksLikeJson(const std::string& bytes) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  while (i < bytes.size() && blank(bytes[i])) ++i;
  if (i == bytes.size() || bytes[i] != '{') return false;
  // An object's first member's name, or its end, follows its brace; a
  // document cut short after the brace is one too.
  for (++i; i < bytes.size() && blank(bytes[i]); ++i) {
  }
  return i == bytes.size() || bytes[i] == '"' || bytes[i] == '}';
}

// On Screen this writes *snap and *status, on NoScreen *why and *status, on Invalid *why alone.
// The checks go from the whole document to the single cell, so that the later steps can index and
// cast without checking again.
JsonScreenRead ReadScreenJson(const std::string& bytes, ScreenSnapshot* snap, std::string* status,
                              std::string* why) {
  if (bytes.size() > kMaxJsonDocumentBytes) {
    *why = "it is larger than any screen document can be (" + std::to_string(kMaxJsonDocumentBytes) +
           " bytes at most)";
    return JsonScreenRead::Invalid;
  }
  Reader r;
  // The last argument makes the parse strict: anything but blanks after the document's end is an
  // error.
  const bool parsed = Json::sax_parse(bytes, &r, nlohmann::detail::input_format_t::json, true);
  if (!parsed) {
    *why = r.why.empty() ? "it is not a whole JSON document" : r.why;
    return JsonScreenRead::Invalid;
  }
  const auto fail = [why](const std::string& reason) {
    *why = reason;
    return JsonScreenRead::Invalid;
  };
  if (r.format == "quorlen1-screen-rows") {
    return fail("a --json=rows document keeps text and colour runs, not every tile: compare documents of --json");
  }
  if (r.format != "quorlen1-screen") {
    return fail(r.format.empty() ? "it has no \"format\": not a screen document of --json"
                                 : "its format is '" + r.format + "', not quorlen1-screen");
  }
  // Versions above 1 are taken too, since a later one only adds members and Reader passes over
  // names it does not know.
  if (r.version < 1) return fail("it has no \"version\" of 1 or later");
  if (!r.sawAccepted || !r.sawScreen) return fail("it lacks \"accepted\" or \"screen\"");
  // Must come before the size checks, because the document of an Error has no columns, rows or
  // cells to check.
  if (!r.accepted || r.screenNull) {
    *why = "it holds no screen: its capture was an Error" + (r.error.empty() ? std::string() : " (" + r.error + ")");
    *status = r.status;
    return JsonScreenRead::NoScreen;
  }
  for (auto [name, v] : {std::pair{"cols", r.cols}, std::pair{"rows", r.rows},
                         std::pair{"displayType", r.displayType}, std::pair{"tileMode", r.tileMode}}) {
    // A missing member is still -1 and fails here as well. The bound also keeps count at 255 x 255
    // = 65025 or less.
    if (v < 0 || v > 255) return fail(std::string("its screen's \"") + name + "\" is missing or not 0..255");
  }
  if (r.cols == 0 || r.rows == 0) return fail("its screen has no cells (0 columns or rows)");
  const std::size_t count = static_cast<std::size_t>(r.cols) * static_cast<std::size_t>(r.rows);
  if (r.cells.size() != count) {
    return fail("its screen of " + std::to_string(r.cols) + " x " + std::to_string(r.rows) + " tiles has " +
                std::to_string(r.cells.size()) + " cells, not " + std::to_string(count));
  }
  // The codes that draw each glyph: ordinary codes by their GlyphMap entry.
  std::map<char32_t, int> codeOf;
  for (int c = 0; c < 256; ++c) {
    // emplace keeps the entry that is there, so a glyph drawn by several codes gets the lowest of
    // them.
    if (!IsPairGlyphCode(c)) codeOf.emplace(GlyphMap[static_cast<std::size_t>(c)], c);
  }
  ScreenSnapshot out;
  out.cols = static_cast<std::int32_t>(r.cols);
  out.rows = static_cast<std::int32_t>(r.rows);
  out.displayType = static_cast<std::int32_t>(r.displayType);
  out.tileMode = static_cast<std::int32_t>(r.tileMode);
  out.words.assign(count, 0);
  std::vector<bool> seen(count, false);
  std::vector<int> codes;  // each cell's character code, in the document's order
  codes.reserve(count);
  // These two hold the colours by kind, as Make wants them; colorsOf, like codes, runs parallel to
  // r.cells so that the last pass can look up both by the same index.
  std::vector<ColorSets::Colors> ordinary, pair;
  std::vector<ColorSets::Colors> colorsOf;
  colorsOf.reserve(count);
  for (const ReadCell& c : r.cells) {
    if (c.row < 0 || c.row >= r.rows || c.col < 0 || c.col >= r.cols) {
      return fail("a cell's row or column is missing or off its screen (row " + std::to_string(c.row) +
                  ", column " + std::to_string(c.col) + ")");
    }
    const std::size_t at = static_cast<std::size_t>(c.row) * static_cast<std::size_t>(r.cols) +
                           static_cast<std::size_t>(c.col);
    // The number of cells already equals the number of tiles, so with no cell off the screen and
    // none given twice, each tile is filled exactly once. No search for missing tiles is needed
    // afterwards.
    if (seen[at]) return fail(CellName(c) + " is given twice");
    seen[at] = true;
    if (c.kind < 0 || c.codePoint < 0 || c.lowerHalf < 0 || c.textColor.empty() || c.bkColor.empty()) {
      return fail(CellName(c) + " lacks its kind, codePoint, colours or lowerHalf");
    }
    const std::optional<std::uint8_t> text = ColorByteOf(c.textColor), bk = ColorByteOf(c.bkColor);
    if (!text || !bk) {
      return fail(CellName(c) + " has a colour no board shows (" + c.textColor + " on " + c.bkColor +
                  "; each channel is 00, 55, AA or FF)");
    }
    int code = -1;
    if (c.kind == 1) {
      // Even codes are enough, because the member bit of a pair glyph's word is taken from its
      // colour set and not from its code.
      for (int even : {0x00, 0x08, 0x0A, 0x0C}) {
        if (c.codePoint == PairGlyphCodePoint(even)) code = even;
      }
    } else {
      const auto found = codeOf.find(static_cast<char32_t>(c.codePoint));
      if (found != codeOf.end()) code = found->second;
    }
    if (code < 0) {
      return fail(CellName(c) + " has the code point " + std::to_string(c.codePoint) +
                  ", which no " + (c.kind == 1 ? "pair glyph" : "ordinary tile") + " of the device font draws");
    }
    codes.push_back(code);
    colorsOf.emplace_back(*bk, *text);
    (c.kind == 1 ? pair : ordinary).emplace_back(*bk, *text);
  }
  ColorSets sets;
  if (!sets.Make(ordinary, pair)) return fail("its cells have more colours than a board's 64 colour sets hold");
  for (std::size_t i = 0; i < r.cells.size(); ++i) {
    const ReadCell& c = r.cells[i];
    const int code = codes[i];
    const int set = c.kind == 1 ? sets.Pair(colorsOf[i]) : sets.Ordinary(colorsOf[i]);
    // Bits 15..10 the colour set (an ordinary tile: its pair, and the code's low
    // bit as the member bit), 7..1 the character pair, 0 the lower half.
    const unsigned member = c.kind == 1 ? static_cast<unsigned>(set) & 1u : static_cast<unsigned>(code) & 1u;
    // Ordinary code 0x41 in set 4, upper half: 2 << 11 is 0x1000, the member bit 0x0400, the
    // character pair 0x40, together 0x1440. A pair glyph of code 0x08 in set 5 gives 0x1000 |
    // 0x0400 | 0x08 = 0x1408. Shifting out the set's low bit loses nothing for an ordinary tile,
    // as its set is even.
    const unsigned word = (static_cast<unsigned>(set >> 1) << 11) | (member << 10) |
                          (static_cast<unsigned>(code) & 0xFEu) | static_cast<unsigned>(c.lowerHalf);
    out.words[static_cast<std::size_t>(c.row) * static_cast<std::size_t>(r.cols) + static_cast<std::size_t>(c.col)] =
        static_cast<std::uint16_t>(word);
  }
  out.colors = sets.sets();
  *snap = std::move(out);
  *status = r.status;
  return JsonScreenRead::Screen;
}

}  // namespace quorlen1
