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

// One line, as every document is written. The status and reasons are ours and
// ASCII, but a replaced character must not make the document fail: invalid
// UTF-8 becomes U+FFFD.
std::string Dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The screen's cells or lines are written straight into the document's text,
// each as Dumped would write it there (the members in the order the document
// gives them), as the largest screen has 65,025 cells: numbers, colours and
// characters formatted by hand into a buffer, nothing taken from the heap but
// the text itself.

// Decimal, at most 20 characters.
char* PutNumber(char* at, long long v) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* p = end;
  unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  std::memcpy(at, p, static_cast<std::size_t>(end - p));
  return at + (end - p);
}

// "#RRGGBB" with its quotes, as HexColor gives it.
char* PutColor(char* at, ColorRef color) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned parts[3] = {RedOf(color), GreenOf(color), BlueOf(color)};
  *at++ = '"';
  *at++ = '#';
  for (unsigned part : parts) {
    *at++ = kHex[(part >> 4) & 0xFu];
    *at++ = kHex[part & 0xFu];
  }
  *at++ = '"';
  return at;
}

// One code point's UTF-8 inside a string, at most 6 bytes: plain where it needs
// no escape and is whole UTF-8 (outside the surrogates, within Unicode), else
// as the library writes it (an escape, or U+FFFD).
char* PutCodePoint(char* at, char32_t cp) {
  if (cp < 0x20 || cp == U'"' || cp == U'\\' || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    const std::string dumped = Dumped(Json(EncodeUtf8(cp)));  // with its quotes
    std::memcpy(at, dumped.data() + 1, dumped.size() - 2);
    return at + (dumped.size() - 2);
  }
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | (cp >> 6));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *at++ = static_cast<char>(0xE0 | (cp >> 12));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (cp >> 18));
    *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return at;
}

// A piece of the document made in a buffer on the stack, then handed on.
class Piece {
 public:
  // The longest piece: a cell's member names and punctuation (under 200
  // bytes), eleven numbers of at most 11 characters and two strings of at most
  // 14; a colour run is shorter.
  static constexpr std::size_t kLongest = 512;

  template <std::size_t N>
  void Text(const char (&text)[N]) {
    std::memcpy(at_, text, N - 1);
    at_ += N - 1;
  }
  void Char(char c) { *at_++ = c; }
  void Number(long long v) { at_ = PutNumber(at_, v); }
  void Color(ColorRef color) { at_ = PutColor(at_, color); }
  void String(char32_t cp) {
    *at_++ = '"';
    at_ = PutCodePoint(at_, cp);
    *at_++ = '"';
  }
  void MoveTo(std::string& out) {
    out.append(buf_, static_cast<std::size_t>(at_ - buf_));
    at_ = buf_;
  }

 private:
  char buf_[kLongest];
  char* at_ = buf_;
};

// One cell of "cells".
void PutCell(Piece& p, const ScreenCell& c, int line) {
  p.Text("{\"index\":");
  p.Number(c.index);
  p.Text(",\"row\":");
  p.Number(c.row);
  p.Text(",\"col\":");
  p.Number(c.col);
  if (c.glyph.kind == GlyphKind::PairGlyph) {
    p.Text(",\"kind\":\"PairGlyph\",\"codePoint\":");
  } else {
    p.Text(",\"kind\":\"Ordinary\",\"codePoint\":");
  }
  p.Number(static_cast<long long>(c.glyph.codePoint));
  p.Text(",\"char\":");
  p.String(c.glyph.codePoint);
  p.Text(",\"textColor\":");
  p.Color(c.glyph.textColor);
  p.Text(",\"bkColor\":");
  p.Color(c.glyph.bkColor);
  if (c.glyph.lowerHalf) {
    p.Text(",\"lowerHalf\":true,\"x\":");
  } else {
    p.Text(",\"lowerHalf\":false,\"x\":");
  }
  p.Number(c.x);
  p.Text(",\"yText\":");
  p.Number(c.yText);
  p.Text(",\"clip\":[");
  p.Number(c.clipRect.left);
  p.Char(',');
  p.Number(c.clipRect.top);
  p.Char(',');
  p.Number(c.clipRect.right);
  p.Char(',');
  p.Number(c.clipRect.bottom);
  p.Text("],\"line\":");
  p.Number(line);
  p.Text(",\"nearest\":");
  p.String(Shown(c.glyph.codePoint, Glyphs::Nearest));
  p.Char('}');
}

// "cells": every cell in layout order.
void AppendCells(std::string& out, const ScreenSnapshot& snap) {
  // Each tile row's text line in --text: a 16x16 character's two rows share one.
  std::vector<int> lineOf(static_cast<std::size_t>(std::max(0, snap.rows)), 0);
  int index = 0;
  for (const TextLine& line : TextLines(snap, false)) {
    for (int r : line.tileRows) lineOf[static_cast<std::size_t>(r)] = index;
    ++index;
  }
  Piece piece;
  bool first = true;
  out += '[';
  LayoutCells(snap, [&](const ScreenCell& c) {
    if (!first) piece.Char(',');
    first = false;
    PutCell(piece, c, c.row >= 0 && c.row < snap.rows ? lineOf[static_cast<std::size_t>(c.row)] : 0);
    piece.MoveTo(out);
  });
  out += ']';
}

// A line's glyphs as a string, in both spellings (LineText).
void AppendLineText(std::string& out, const TextLine& line, Glyphs glyphs) {
  char buf[8];
  out += '"';
  for (const GlyphChoice& g : line.cells) out.append(buf, static_cast<std::size_t>(PutCodePoint(buf, Shown(g.codePoint, glyphs)) - buf));
  out += '"';
}

// --json=rows: "lines", a text line a member with its runs of colours.
void AppendLines(std::string& out, const ScreenSnapshot& snap) {
  Piece piece;
  int index = 0;
  out += '[';
  for (const TextLine& line : TextLines(snap, false)) {
    if (index > 0) piece.Char(',');
    piece.Text("{\"line\":");
    piece.Number(index++);
    piece.Text(",\"rows\":[");
    piece.MoveTo(out);
    for (std::size_t r = 0; r < line.tileRows.size(); ++r) {
      if (r > 0) piece.Char(',');
      piece.Number(line.tileRows[r]);
      piece.MoveTo(out);
    }
    out += "],\"text\":";
    AppendLineText(out, line, Glyphs::Font);
    out += ",\"nearest\":";
    AppendLineText(out, line, Glyphs::Nearest);
    out += ",\"colors\":[";
    for (std::size_t c = 0; c < line.cells.size();) {
      std::size_t e = c;
      const GlyphChoice& g = line.cells[c];
      while (e < line.cells.size() && line.cells[e].textColor == g.textColor && line.cells[e].bkColor == g.bkColor) ++e;
      if (c > 0) piece.Char(',');
      piece.Text("{\"col\":");
      piece.Number(static_cast<long long>(c));
      piece.Text(",\"length\":");
      piece.Number(static_cast<long long>(e - c));
      piece.Text(",\"textColor\":");
      piece.Color(g.textColor);
      piece.Text(",\"bkColor\":");
      piece.Color(g.bkColor);
      piece.Char('}');
      piece.MoveTo(out);
      c = e;
    }
    out += "]}";
  }
  out += ']';
}

// Where the cells or lines go in the document's text: control characters no
// status, reason or difference holds (they are dumped as \u0001 escapes).
constexpr char kCellsMark[] = "\x01quorlen1 cells\x01";

}  // namespace

std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check, bool rows) {
  const char* const member = rows ? "lines" : "cells";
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
    // Written into the text where the mark is: a tree of 65,025 cells would
    // hold several times the bytes of the text it makes.
    screen[member] = kCellsMark;
    doc["screen"] = std::move(screen);
  }
  doc["check"] = check == nullptr ? Json(nullptr) : CheckJson(*check);
  const std::string text = Dumped(doc);
  if (!accepted) return text + "\n";

  // The member that holds the mark: only the structure of the document can
  // have `"cells":"` unescaped, and only the screen's member holds the mark.
  const std::string mark = "\"" + std::string(member) + "\":" + Dumped(Json(kCellsMark));
  const std::size_t at = text.find(mark);
  const std::size_t count = static_cast<std::size_t>(std::max(0, snap.rows)) * static_cast<std::size_t>(std::max(0, snap.cols));
  std::string out;
  // Most cells take 200 to 230 bytes, and a line of the rows form 100 and a
  // few bytes a cell; the text grows past this only where it must.
  out.reserve(text.size() + (rows ? count * 8 + static_cast<std::size_t>(std::max(0, snap.rows)) * 128 : count * 232) + 8);
  out.append(text, 0, at).append("\"").append(member).append("\":");
  if (rows) {
    AppendLines(out, snap);
  } else {
    AppendCells(out, snap);
  }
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
