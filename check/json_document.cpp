#include "check/json_document.h"

#include <nlohmann/json.hpp>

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

// A string member's value as Dumped writes it: plain where it needs no escape
// and is whole UTF-8 (the UTF-8 of one glyph's code point, outside the
// surrogates), else through the library.
void AppendString(std::string& out, char32_t cp) {
  const std::string utf8 = EncodeUtf8(cp);
  if (cp < 0x20 || cp == U'"' || cp == U'\\' || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    out += Dumped(Json(utf8));
    return;
  }
  out.append("\"").append(utf8).append("\"");
}

// One cell of the screen, byte for byte as Dumped writes it inside the document
// (the members in the order the document gives them): written out directly, as
// the largest screen has 65,025 of them.
void AppendCell(std::string& out, const ScreenCell& c, int line) {
  const auto number = [&out](const char* key, long long v) {
    out.append("\"").append(key).append("\":").append(std::to_string(v));
  };
  out += "{";
  number("index", c.index);
  out += ",";
  number("row", c.row);
  out += ",";
  number("col", c.col);
  out.append(",\"kind\":").append(c.glyph.kind == GlyphKind::PairGlyph ? "\"PairGlyph\"" : "\"Ordinary\"");
  out += ",";
  number("codePoint", static_cast<long long>(c.glyph.codePoint));
  out += ",\"char\":";
  AppendString(out, c.glyph.codePoint);
  out.append(",\"textColor\":\"").append(HexColor(c.glyph.textColor));
  out.append("\",\"bkColor\":\"").append(HexColor(c.glyph.bkColor)).append("\",");
  out.append("\"lowerHalf\":").append(c.glyph.lowerHalf ? "true" : "false").append(",");
  number("x", c.x);
  out += ",";
  number("yText", c.yText);
  out.append(",\"clip\":[").append(std::to_string(c.clipRect.left)).append(",");
  out.append(std::to_string(c.clipRect.top)).append(",").append(std::to_string(c.clipRect.right)).append(",");
  out.append(std::to_string(c.clipRect.bottom)).append("],");
  number("line", line);
  out += ",\"nearest\":";
  AppendString(out, Shown(c.glyph.codePoint, Glyphs::Nearest));
  out += "}";
}

// Where the cells go in the document's text: control characters no status,
// reason or difference holds (they are dumped as \u0001 escapes).
constexpr char kCellsMark[] = "\x01quorlen1 cells\x01";

}  // namespace

std::string ScreenJson(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                       const std::string& error, const CheckResult* check, bool rows) {
  std::string cells;  // the screen's cells as the document holds them, once written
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
    if (rows) {
      screen["lines"] = RowsJson(snap);
    } else {
      // Each tile row's text line in --text: a 16x16 character's two rows share one.
      std::vector<int> lineOf(static_cast<std::size_t>(std::max(0, snap.rows)), 0);
      int index = 0;
      for (const TextLine& line : TextLines(snap, false)) {
        for (int r : line.tileRows) lineOf[static_cast<std::size_t>(r)] = index;
        ++index;
      }
      // The cells are written one by one into the text below, each as it would
      // be dumped inside the document: a tree of 65,025 of them would hold
      // several times the bytes of the text it makes.
      screen["cells"] = kCellsMark;
      cells.reserve(static_cast<std::size_t>(snap.rows) * static_cast<std::size_t>(snap.cols) * 240);
      LayoutCells(snap, [&](const ScreenCell& c) {
        cells += cells.empty() ? "[" : ",";
        AppendCell(cells, c, c.row >= 0 && c.row < snap.rows ? lineOf[static_cast<std::size_t>(c.row)] : 0);
      });
      cells += cells.empty() ? "[]" : "]";
    }
    doc["screen"] = std::move(screen);
  }
  doc["check"] = check == nullptr ? Json(nullptr) : CheckJson(*check);
  std::string text = Dumped(doc);
  if (cells.empty()) return text + "\n";
  // The member that holds the mark: only the structure of the document can
  // have `"cells":"` unescaped, and only the screen's cells hold the mark.
  const std::string mark = "\"cells\":" + Dumped(Json(kCellsMark));
  const std::size_t at = text.find(mark);
  std::string out;
  out.reserve(text.size() - mark.size() + cells.size() + 10);
  out.append(text, 0, at).append("\"cells\":");
  out += cells;
  cells = std::string();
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
