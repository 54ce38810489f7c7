#include "check/json_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "check/cells_table.h"
#include "view/layout.h"
#include "view/text_rendition.h"

namespace quorlen1 {
namespace {

using Json = nlohmann::ordered_json;

Json OrNull(char32_t cp) { return cp == 0 ? Json(nullptr) : Json(EncodeUtf8(cp)); }
Json CodeOrNull(char32_t cp) { return cp == 0 ? Json(nullptr) : Json(static_cast<unsigned>(cp)); }

Json CheckJson(const CheckResult& check) {
  Json result;
  result["kind"] = check.kind;
  result["holds"] = check.holds;
  result["reason"] = check.holds ? Json(nullptr) : Json(check.reason);
  result["difference"] = check.holds ? std::string() : check.difference;
  result["failure"] = check.holds || check.failure == nullptr ? Json(nullptr) : Json(check.failure);
  Json cells = Json::array();
  for (const CellDifference& d : check.cells) {
    Json c;
    c["row"] = d.row < 0 ? Json(nullptr) : Json(d.row);
    c["line"] = d.line;
    c["col"] = d.col;
    c["fileLine"] = d.fileLine == 0 ? Json(nullptr) : Json(d.fileLine);
    c["expected"] = OrNull(d.expected);
    c["expectedCodePoint"] = CodeOrNull(d.expected);
    c["captured"] = OrNull(d.captured);
    c["capturedCodePoint"] = CodeOrNull(d.captured);
    c["nearest"] = d.captured == 0 ? Json(nullptr) : Json(EncodeUtf8(Shown(d.captured, Glyphs::Nearest)));
    cells.push_back(std::move(c));
  }
  result["cells"] = std::move(cells);
  Json rules = Json::array();
  for (const RuleDifference& d : check.rules) {
    Json r;
    r["fileLine"] = d.fileLine;
    r["rule"] = d.rule;
    r["outside"] = d.outside;
    r["characters"] = d.characters;
    if (d.outside) {
      r["first"] = nullptr;
    } else {
      r["first"] = {{"row", d.row}, {"line", d.line}, {"col", d.col}, {"textColor", HexColor(d.textColor)},
                    {"bkColor", HexColor(d.bkColor)}};
    }
    rules.push_back(std::move(r));
  }
  result["rules"] = std::move(rules);
  result["cellsNotListed"] = check.cellsNotListed;
  result["rulesNotListed"] = check.rulesNotListed;
  return result;
}

// --json=rows: a text line a string, in both spellings, with its runs of colours.
Json RowsJson(const ScreenSnapshot& snap) {
  Json lines = Json::array();
  int index = 0;
  for (const TextLine& line : TextLines(snap, false)) {
    Json l;
    l["line"] = index++;
    l["rows"] = line.tileRows;
    l["text"] = LineText(line, Glyphs::Font);
    l["nearest"] = LineText(line, Glyphs::Nearest);
    Json runs = Json::array();
    for (std::size_t c = 0; c < line.cells.size();) {
      std::size_t e = c;
      const GlyphChoice& g = line.cells[c];
      while (e < line.cells.size() && line.cells[e].textColor == g.textColor && line.cells[e].bkColor == g.bkColor) ++e;
      runs.push_back({{"col", c}, {"length", e - c}, {"textColor", HexColor(g.textColor)},
                      {"bkColor", HexColor(g.bkColor)}});
      c = e;
    }
    l["colors"] = std::move(runs);
    lines.push_back(std::move(l));
  }
  return lines;
}

// One line, as every document is written. The status and reasons are ours and
// ASCII, but a replaced character must not make the document fail: invalid
// UTF-8 becomes U+FFFD.
std::string Dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The cells are written straight into the document's text, each as Dumped
// would write it there (the members in the order the document gives them), as
// the largest screen has 65,025 of them: into a buffer on the stack a cell at a
// time, numbers and colours formatted by hand, nothing taken from the heap.
class CellWriter {
 public:
  // The longest cell: its member names and punctuation (under 200 bytes), eleven
  // numbers of at most 11 characters and two strings of at most 14.
  static constexpr std::size_t kLongestCell = 512;

  void Cell(const ScreenCell& c, int line) {
    Text("{\"index\":");
    Number(c.index);
    Text(",\"row\":");
    Number(c.row);
    Text(",\"col\":");
    Number(c.col);
    if (c.glyph.kind == GlyphKind::PairGlyph) {
      Text(",\"kind\":\"PairGlyph\",\"codePoint\":");
    } else {
      Text(",\"kind\":\"Ordinary\",\"codePoint\":");
    }
    Number(static_cast<long long>(c.glyph.codePoint));
    Text(",\"char\":");
    String(c.glyph.codePoint);
    Text(",\"textColor\":");
    Color(c.glyph.textColor);
    Text(",\"bkColor\":");
    Color(c.glyph.bkColor);
    if (c.glyph.lowerHalf) {
      Text(",\"lowerHalf\":true,\"x\":");
    } else {
      Text(",\"lowerHalf\":false,\"x\":");
    }
    Number(c.x);
    Text(",\"yText\":");
    Number(c.yText);
    Text(",\"clip\":[");
    Number(c.clipRect.left);
    *at_++ = ',';
    Number(c.clipRect.top);
    *at_++ = ',';
    Number(c.clipRect.right);
    *at_++ = ',';
    Number(c.clipRect.bottom);
    Text("],\"line\":");
    Number(line);
    Text(",\"nearest\":");
    String(Shown(c.glyph.codePoint, Glyphs::Nearest));
    *at_++ = '}';
  }

  // Hands the cell written on and starts the next.
  void MoveTo(std::string& out) {
    out.append(buf_, static_cast<std::size_t>(at_ - buf_));
    at_ = buf_;
  }

 private:
  template <std::size_t N>
  void Text(const char (&text)[N]) {
    std::memcpy(at_, text, N - 1);
    at_ += N - 1;
  }

  void Number(long long v) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    std::memcpy(at_, p, static_cast<std::size_t>(end - p));
    at_ += end - p;
  }

  // "#RRGGBB", as HexColor gives it.
  void Color(ColorRef color) {
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned parts[3] = {RedOf(color), GreenOf(color), BlueOf(color)};
    *at_++ = '"';
    *at_++ = '#';
    for (unsigned part : parts) {
      *at_++ = kHex[(part >> 4) & 0xFu];
      *at_++ = kHex[part & 0xFu];
    }
    *at_++ = '"';
  }

  // The UTF-8 of one code point as a string: plain where it needs no escape and
  // is whole UTF-8 (outside the surrogates, within Unicode), else through the
  // library, as Dumped writes it.
  void String(char32_t cp) {
    if (cp < 0x20 || cp == U'"' || cp == U'\\' || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      const std::string dumped = Dumped(Json(EncodeUtf8(cp)));
      std::memcpy(at_, dumped.data(), dumped.size());  // a six-character escape, or U+FFFD
      at_ += dumped.size();
      return;
    }
    *at_++ = '"';
    if (cp < 0x80) {
      *at_++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *at_++ = static_cast<char>(0xC0 | (cp >> 6));
      *at_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *at_++ = static_cast<char>(0xE0 | (cp >> 12));
      *at_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *at_++ = static_cast<char>(0xF0 | (cp >> 18));
      *at_++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *at_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at_++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    *at_++ = '"';
  }

  char buf_[kLongestCell];
  char* at_ = buf_;
};

// Where the cells go in the document's text: control characters no status,
// reason or difference holds (they are dumped as \u0001 escapes).
constexpr char kCellsMark[] = "\x01quorlen1 cells\x01";

}  // namespace

std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check, bool rows) {
  const bool cells = accepted && !rows;
  Json doc;
  doc["format"] = rows ? "quorlen1-screen-rows" : "quorlen1-screen";
  doc["version"] = kJsonVersion;
  doc["accepted"] = accepted;
  doc["status"] = status;
  doc["error"] = accepted ? Json(nullptr) : Json(error);
  if (!accepted) {
    doc["screen"] = nullptr;
  } else {
    Json screen;
    const CellSize size = CellSizeFor(snap.tileMode);
    screen["displayType"] = snap.displayType;
    screen["tileMode"] = snap.tileMode;
    screen["cols"] = snap.cols;
    screen["rows"] = snap.rows;
    screen["cellWidth"] = size.cellWidth;
    screen["cellHeight"] = size.cellHeight;
    // The cells are written into the text where the mark is: a tree of 65,025
    // of them would hold several times the bytes of the text it makes.
    screen[rows ? "lines" : "cells"] = rows ? RowsJson(snap) : Json(kCellsMark);
    doc["screen"] = std::move(screen);
  }
  doc["check"] = check == nullptr ? Json(nullptr) : CheckJson(*check);
  const std::string text = Dumped(doc);
  if (!cells) return text + "\n";

  // Each tile row's text line in --text: a 16x16 character's two rows share one.
  std::vector<int> lineOf(static_cast<std::size_t>(std::max(0, snap.rows)), 0);
  int index = 0;
  for (const TextLine& line : TextLines(snap, false)) {
    for (int r : line.tileRows) lineOf[static_cast<std::size_t>(r)] = index;
    ++index;
  }
  // The member that holds the mark: only the structure of the document can
  // have `"cells":"` unescaped, and only the screen's cells hold the mark.
  const std::string mark = "\"cells\":" + Dumped(Json(kCellsMark));
  const std::size_t at = text.find(mark);
  const std::size_t count = static_cast<std::size_t>(std::max(0, snap.rows)) * static_cast<std::size_t>(std::max(0, snap.cols));
  std::string out;
  // Most cells take 200 to 230 bytes; the text grows past this only for a
  // screen of longer numbers and escaped characters.
  out.reserve(text.size() + count * 232 + 8);
  out.append(text, 0, at).append("\"cells\":[");
  CellWriter writer;
  bool first = true;
  LayoutCells(snap, [&](const ScreenCell& c) {
    if (!first) out += ',';
    first = false;
    writer.Cell(c, c.row >= 0 && c.row < snap.rows ? lineOf[static_cast<std::size_t>(c.row)] : 0);
    writer.MoveTo(out);
  });
  out += ']';
  out.append(text, at + mark.size(), std::string::npos).append("\n");
  return out;
}

std::string RetractionJson(long long frame, const std::string& reason) {
  Json doc;
  doc["format"] = "quorlen1-retraction";
  doc["version"] = 1;
  doc["retracts"] = frame;
  doc["reason"] = reason;
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorlen1
